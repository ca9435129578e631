/*
 * Turns the failed catalog pages behind each object's rows into one warning per object, kind of
 * rows and system table. Each origin's key is resolved to an object id (through
 * `links.rowsetObject` for kUnits) and labelled from the engine's table and module maps, or
 * failing that from the table `links.parentOf` names. Origins with equal label, kind and system
 * table share one entry, whose pages are merged and sorted. Each entry then yields one sentence,
 * for `note` and, for a table, its losses.
 */
#include "catalogorigins.h"

#include <map>
#include <set>
#include <tuple>

#include "common/records.h"
#include "common/sqlserver.h"

namespace {

// Ids below this get no label, so their rows are never told here.
constexpr DWORD kFirstUserObjectId = 100;

// The object the catalog names with this id, as a warning names it; empty when it names none.
// `table` gets a user table.
std::string ObjectLabel(CSQLServer& engine, DWORD objectId, CTable** table) {
  *table = nullptr;
  if (objectId < kFirstUserObjectId) return std::string();
  const std::string key = std::to_string(objectId);
  CTable* t = nullptr;
  // A table found with an empty name is passed over, and the module maps are tried next.
  if (engine.m_mapTables.Lookup(key, t) && t && !t->m_strName.IsEmpty()) {
    *table = t;
    return "table [" + t->m_strOwner.str() + "].[" + t->m_strName.str() + "]";
  }
  const struct {
    CStringKeyMap<CViewStoredProc*>* map;
    const char* kind;
  } kModules[] = {{&engine.m_mapViews, "view"},         {&engine.m_mapStoredProcs, "procedure"},
                  {&engine.m_mapFunctions, "function"}, {&engine.m_mapTriggers, "trigger"},
                  {&engine.m_mapRules, "rule"}};
  for (const auto& m : kModules) {
    CViewStoredProc* object = nullptr;
    if (!m.map->Lookup(key, object) || !object || object->m_strName.IsEmpty()) continue;
    std::string label = std::string(m.kind) + " [";
    // A module with no owner is labelled "view [name]", without the owner part.
    if (!object->m_strOwner.IsEmpty()) label += object->m_strOwner.str() + "].[";
    return label + object->m_strName.str() + "]";
  }
  return std::string();
}

}  // namespace

void TellCatalogRowOrigins(CSQLServer& engine, const std::vector<CatalogRowOrigin>& origins,
                           const CatalogOriginLinks& links, const std::function<void(const std::string&)>& note) {
  struct Told {
    CTable* table = nullptr;
    CatalogRowOrigin merged;
    std::set<std::pair<CatalogPageRef, CatalogPageFailure>> pages;
  };
  // By object, then kind of rows and system table: rows of several keys (two constraints of
  // one table) are told as one.
  std::map<std::tuple<std::string, CatalogRowKind, std::string>, Told> told;
  for (const CatalogRowOrigin& origin : origins) {
    CatalogRowKind kind = origin.kind;
    DWORD objectId = kind == CatalogRowKind::kUnits ? (links.rowsetObject ? links.rowsetObject(origin.key) : 0)
                                                    : DWORD(origin.key);
    // Without `rowsetObject`, every kUnits origin has object id 0 and is dropped here.
    if (origin.key <= 0 || objectId == 0) continue;
    CTable* table = nullptr;
    std::string label = ObjectLabel(engine, objectId, &table);
    if (label.empty() && links.parentOf) {
      // A key's, constraint's or trigger's row: the table it belongs to.
      const DWORD parent = links.parentOf(objectId);
      if (parent == 0) continue;
      label = ObjectLabel(engine, parent, &table);
      // A constraint's own object row tells of its table's parts, so it takes kParts wording.
      if (kind == CatalogRowKind::kObject) kind = CatalogRowKind::kParts;
    }
    if (label.empty()) continue;
    // Example: constraints 301 and 302 of one table both label "table [dbo].[T]" as kParts from
    // one system table, so they share this entry and their pages merge.
    Told& t = told[{label, kind, origin.systemTable}];
    t.table = table;
    t.merged.kind = kind;
    t.merged.systemTable = origin.systemTable;
    t.pages.insert(origin.pages.begin(), origin.pages.end());
  }
  for (auto& [what, t] : told) {
    t.merged.pages.assign(t.pages.begin(), t.pages.end());
    const std::string sentence = CatalogRowsSentence(t.merged);
    if (t.table) t.table->m_vecDataLosses.push_back(CString(sentence));
    if (note) note(std::get<0>(what) + ": " + sentence);
  }
}
