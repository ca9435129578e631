/*
 * Writes and applies scan-file extension sections that carry schema facts: per-table column
 * default names and identity settings, index sort order, included columns and filters, foreign
 * keys and CHECK constraints; user type nullability and bindings; column rules; indexes on views;
 * module ANSI_NULLS and QUOTED_IDENTIFIER settings; whole table types; and current identity
 * values. Each writer first counts its non-null entries, because the count precedes them, then
 * writes each entry under its map key. Each applier finds its section by tag and logs when it is
 * absent, sometimes only when objects of that kind exist. It reads the whole section into local
 * structures and changes loaded objects only if the reader is still ok, skipping keys no loaded
 * object has.
 */
#include "schemasection.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/executionlog.h"
#include "common/scanextension.h"

namespace {

void Log(const CString& text) { CExecutionLog::WriteLog(0, 0, text.c_str(), false); }

// The four flags have no names in the section, so ReadState must take them in exactly this order.
void WriteState(ScanExtensionWriter& w, const ConstraintState& s) {
  w.Flag(s.notTrusted).Flag(s.disabled).Flag(s.notForReplication).Flag(s.systemNamed);
}

ConstraintState ReadState(ScanExtensionReader& r) {
  ConstraintState s;
  s.notTrusted = r.Flag();
  s.disabled = r.Flag();
  s.notForReplication = r.Flag();
  s.systemNamed = r.Flag();
  return s;
}

// One saved column, matched to the loaded table's column by its position in the column list, not
// by name.
struct ColumnExtra {
  CString defaultName;
  INT64 seed = 0;
  INT64 increment = 0;
};

// One table as read from the section, held until the whole section has parsed, so a damaged
// section changes no table; the foreign keys are owned here until they are released into the
// table's list.
struct TableExtra {
  std::string key;
  std::vector<ColumnExtra> columns;
  struct IndexExtra {
    std::string key;
    std::vector<bool> descending;
    std::vector<int> included;
  };
  std::vector<IndexExtra> indexes;
  std::vector<std::unique_ptr<CForeignKey>> keys;
  std::vector<CCheckConstraint> checks;
};

}  // namespace

// Columns are written in list order and read back by position, so this writer and
// ReadSchemaSection must walk the same lists in the same order.
void WriteSchemaSection(CScanFileExtension& extension, const CStringKeyMap<CTable*>& tables) {
  ScanExtensionWriter& w = extension.Add(kSchemaSectionTag);
  size_t count = 0;
  for (const auto& e : tables) count += e.second ? 1 : 0;
  w.Count(count);
  for (const auto& [key, table] : tables) {
    if (!table) continue;
    w.Text(CString(key));
    size_t columns = 0;
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext) ++columns;
    w.Count(columns);
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext)
      w.Text(c->m_strDefaultName).I64(c->m_nIdentitySeed64).I64(c->m_nIdentityIncrement64);
    size_t indexes = 0;
    // Null index entries are skipped both here and in the writing loop, so the count matches what
    // follows.
    for (const auto& i : table->m_mapTableIndexes) indexes += i.second ? 1 : 0;
    w.Count(indexes);
    for (const auto& [indexKey, index] : table->m_mapTableIndexes) {
      if (!index) continue;
      // Only the descending flags and included column ids are written; the key columns themselves
      // come from the index the first layout already loaded.
      w.Text(CString(indexKey)).Count(index->m_vecDescending.size());
      for (bool d : index->m_vecDescending) w.Flag(d);
      w.Count(index->m_vecIncluded.size());
      for (int id : index->m_vecIncluded) w.I32(id);
    }
    size_t keys = 0;
    for (const CForeignKey* k = table->m_pForeignKeyHead; k; k = k->m_pNext) ++keys;
    w.Count(keys);
    for (const CForeignKey* k = table->m_pForeignKeyHead; k; k = k->m_pNext) {
      w.U32(k->m_dwConstraintId).U32(k->m_dwTableId).U32(k->m_dwRefTableId).Text(k->m_strName);
      w.U8(k->m_bDeleteAction).U8(k->m_bUpdateAction);
      WriteState(w, k->m_state);
      // Only matched pairs are written: 3 key columns against 2 referenced columns write 2 pairs,
      // and the third key column is lost.
      const size_t pairs = std::min(k->m_vecKeyColumns.size(), k->m_vecRefColumns.size());
      w.Count(pairs);
      for (size_t i = 0; i < pairs; ++i) w.U16(k->m_vecKeyColumns[i]).U16(k->m_vecRefColumns[i]);
    }
    w.Count(table->m_vecChecks.size());
    for (const CCheckConstraint& c : table->m_vecChecks) {
      w.U32(c.m_dwId).Text(c.m_strName).Text(c.m_strText).U16(c.m_wColumnId);
      WriteState(w, c.m_state);
    }
  }
  // Added after the tables, so a reader that stops there still reads the rest: the
  // predicates of filtered indexes, by table and index key.
  size_t filters = 0;
  // A first pass over the same tests as the writing loop gives the filter count that must precede
  // the entries.
  for (const auto& [key, table] : tables)
    if (table)
      for (const auto& i : table->m_mapTableIndexes) filters += i.second && !i.second->m_strFilter.IsEmpty() ? 1 : 0;
  w.Count(filters);
  for (const auto& [key, table] : tables) {
    if (!table) continue;
    for (const auto& [indexKey, index] : table->m_mapTableIndexes)
      if (index && !index->m_strFilter.IsEmpty()) w.Text(CString(key)).Text(CString(indexKey)).Text(index->m_strFilter);
  }
}

// Parses the whole section first; on damage it logs, returns false and leaves every table as it
// was; otherwise it applies what it read and returns true.
bool ReadSchemaSection(const std::string& bytes, CStringKeyMap<CTable*>& tables) {
  ScanExtensionReader r(bytes);
  std::vector<TableExtra> extras;
  // Every item's least size keeps a damaged count from reserving what the section cannot hold.
  const size_t count = r.Count(17);
  // Each loop also stops as soon as the reader fails, so a damaged count drives no further item
  // reads.
  for (size_t t = 0; t < count && r.ok(); ++t) {
    TableExtra x;
    x.key = r.Text().str();
    const size_t columns = r.Count(17);
    for (size_t i = 0; i < columns && r.ok(); ++i) {
      ColumnExtra c;
      c.defaultName = r.Text();
      c.seed = r.I64();
      c.increment = r.I64();
      x.columns.push_back(c);
    }
    const size_t indexes = r.Count(9);
    for (size_t i = 0; i < indexes && r.ok(); ++i) {
      TableExtra::IndexExtra ix;
      ix.key = r.Text().str();
      // The flag vector is sized from the saved count, then filled; a failed read stops the fill
      // and the section is later rejected.
      ix.descending.resize(r.Count(1));
      for (size_t f = 0; f < ix.descending.size() && r.ok(); ++f) ix.descending[f] = r.Flag();
      ix.included.resize(r.Count(4));
      for (size_t f = 0; f < ix.included.size() && r.ok(); ++f) ix.included[f] = r.I32();
      x.indexes.push_back(std::move(ix));
    }
    const size_t keys = r.Count(23);
    for (size_t i = 0; i < keys && r.ok(); ++i) {
      auto k = std::make_unique<CForeignKey>();
      k->m_dwConstraintId = r.U32();
      k->m_dwTableId = r.U32();
      k->m_dwRefTableId = r.U32();
      k->m_strName = r.Text();
      k->m_bDeleteAction = r.U8();
      k->m_bUpdateAction = r.U8();
      k->m_state = ReadState(r);
      const size_t pairs = r.Count(4);
      for (size_t p = 0; p < pairs && r.ok(); ++p) {
        k->m_vecKeyColumns.push_back(r.U16());
        k->m_vecRefColumns.push_back(r.U16());
      }
      x.keys.push_back(std::move(k));
    }
    const size_t checks = r.Count(12);
    for (size_t i = 0; i < checks && r.ok(); ++i) {
      CCheckConstraint c;
      c.m_dwId = r.U32();
      c.m_strName = r.Text();
      c.m_strText = r.Text();
      c.m_wColumnId = r.U16();
      c.m_state = ReadState(r);
      x.checks.push_back(c);
    }
    extras.push_back(std::move(x));
  }
  // A section written before filtered indexes were kept ends after its tables.
  struct FilterExtra {
    std::string table, index;
    CString text;
  };
  std::vector<FilterExtra> filters;
  // A reader still ok but not at the end has the filter block; at the end it is the older layout
  // and no filter changes.
  if (r.ok() && !r.AtEnd()) {
    const size_t n = r.Count(3);
    for (size_t i = 0; i < n && r.ok(); ++i) {
      FilterExtra f;
      f.table = r.Text().str();
      f.index = r.Text().str();
      f.text = r.Text();
      filters.push_back(std::move(f));
    }
  }
  if (!r.ok()) {
    Log("Scan file: its schema section is damaged: foreign keys, CHECK constraints and default names not loaded");
    return false;
  }
  for (TableExtra& x : extras) {
    CTable* table = nullptr;
    if (!tables.Lookup(x.key, table) || !table) continue;
    size_t i = 0;
    // Saved columns are applied by position: if the loaded table has more columns, the extra ones
    // keep their values; if fewer, the surplus saved columns are dropped.
    for (CColumn* c = table->m_pColumnHead; c; c = c->m_pNext, ++i) {
      if (i >= x.columns.size()) break;
      c->m_strDefaultName = x.columns[i].defaultName;
      c->m_nIdentitySeed64 = x.columns[i].seed;
      c->m_nIdentityIncrement64 = x.columns[i].increment;
    }
    for (auto& ix : x.indexes) {
      CIndexInfo* index = nullptr;
      if (!table->m_mapTableIndexes.Lookup(ix.key, index) || !index) continue;
      // The flags are padded with ascending or cut to the index's own key count: 2 saved flags for
      // a 3-column key leave the third column ascending.
      ix.descending.resize(index->m_vecColumns.size(), false);
      index->m_vecDescending = ix.descending;
      index->m_vecIncluded = ix.included;
    }
    // The section's keys are the whole list: they replace what the first layout carried.
    for (CForeignKey* k = table->m_pForeignKeyHead; k;) {
      CForeignKey* next = k->m_pNext;
      delete k;
      k = next;
    }
    // Head and tail are cleared before appending, so AppendForeignKey builds a fresh list rather
    // than extending the freed one.
    table->m_pForeignKeyHead = table->m_pForeignKeyTail = nullptr;
    // release hands ownership of each key to the table's list.
    for (auto& k : x.keys) table->AppendForeignKey(k.release());
    table->m_vecChecks = std::move(x.checks);
  }
  // Filters are applied after all tables by table key and index key; a pair that names no loaded
  // table or index is passed over.
  for (const FilterExtra& f : filters) {
    CTable* table = nullptr;
    CIndexInfo* index = nullptr;
    if (tables.Lookup(f.table, table) && table && table->m_mapTableIndexes.Lookup(f.index, index) && index)
      index->m_strFilter = f.text;
  }
  return true;
}

void ApplySchemaSection(const CScanFileExtension& extension, CStringKeyMap<CTable*>& tables) {
  // The result of ReadSchemaSection is not used here; damage is already logged there.
  if (const std::string* bytes = extension.Find(kSchemaSectionTag)) ReadSchemaSection(*bytes, tables);
  else Log(kSchemaSectionMissing);
}

// One entry per non-null type: its key and its not-null flag.
void WriteTypeSection(CScanFileExtension& extension, const CStringKeyMap<CDataType*>& types) {
  ScanExtensionWriter& w = extension.Add(kTypeSectionTag);
  size_t count = 0;
  for (const auto& e : types) count += e.second ? 1 : 0;
  w.Count(count);
  for (const auto& [key, type] : types)
    if (type) w.Text(CString(key)).Flag(type->m_bNotNull);
}

// An absent section is logged only when there are types; the types' m_bNotNull is then left
// untouched.
void ApplyTypeSection(const CScanFileExtension& extension, CStringKeyMap<CDataType*>& types) {
  const std::string* bytes = extension.Find(kTypeSectionTag);
  if (!bytes) {
    if (types.GetCount() > 0) Log("Scan file written before type nullability was kept: its user data types load as nullable");
    return;
  }
  ScanExtensionReader r(*bytes);
  // The flags are gathered before any type is changed, so a damaged section sets none.
  std::vector<std::pair<std::string, bool>> flags;
  const size_t count = r.Count(2);
  for (size_t i = 0; i < count && r.ok(); ++i) {
    std::string key = r.Text().str();
    const bool notNull = r.Flag();
    flags.emplace_back(std::move(key), notNull);
  }
  if (!r.ok()) {
    Log("Scan file: its type nullability section is damaged: user data types load as nullable");
    return;
  }
  for (const auto& [key, notNull] : flags) {
    CDataType* type = nullptr;
    if (types.Lookup(key, type) && type) type->m_bNotNull = notNull;
  }
}

// Only tables where some column has a rule name are written, but each such table writes every
// column's name, empty ones included, so positions line up on read.
void WriteRuleSection(CScanFileExtension& extension, const CStringKeyMap<CTable*>& tables) {
  auto hasRule = [](const CTable* table) {
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext)
      if (!c->m_strRuleName.IsEmpty()) return true;
    return false;
  };
  ScanExtensionWriter& w = extension.Add(kRuleSectionTag);
  size_t count = 0;
  // hasRule is applied in both passes, so the count matches the entries written.
  for (const auto& e : tables) count += e.second && hasRule(e.second) ? 1 : 0;
  w.Count(count);
  for (const auto& [key, table] : tables) {
    if (!table || !hasRule(table)) continue;
    size_t columns = 0;
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext) ++columns;
    w.Text(CString(key)).Count(columns);
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext) w.Text(c->m_strRuleName);
  }
}

// rulesExist decides whether an absent section is worth logging.
void ApplyRuleSection(const CScanFileExtension& extension, CStringKeyMap<CTable*>& tables, bool rulesExist) {
  const std::string* bytes = extension.Find(kRuleSectionTag);
  if (!bytes) {
    if (rulesExist) Log("Scan file written before column rules were kept: no rule is bound in its exports");
    return;
  }
  ScanExtensionReader r(*bytes);
  std::vector<std::pair<std::string, std::vector<CString>>> rules;
  const size_t count = r.Count(5);
  for (size_t t = 0; t < count && r.ok(); ++t) {
    std::string key = r.Text().str();
    std::vector<CString> names(r.Count(1));
    for (size_t i = 0; i < names.size() && r.ok(); ++i) names[i] = r.Text();
    rules.emplace_back(std::move(key), std::move(names));
  }
  if (!r.ok()) {
    Log("Scan file: its column rule section is damaged: no rule is bound in its exports");
    return;
  }
  for (const auto& [key, names] : rules) {
    CTable* table = nullptr;
    if (!tables.Lookup(key, table) || !table) continue;
    size_t i = 0;
    // Stops at the shorter of the column list and the saved names; later columns keep their rule
    // names.
    for (CColumn* c = table->m_pColumnHead; c && i < names.size(); c = c->m_pNext, ++i) c->m_strRuleName = names[i];
  }
}

// One entry per non-null type: default object id, rule id, rule name and default text.
void WriteTypeBindingSection(CScanFileExtension& extension, const CStringKeyMap<CDataType*>& types) {
  ScanExtensionWriter& w = extension.Add(kTypeBindingSectionTag);
  size_t count = 0;
  for (const auto& e : types) count += e.second ? 1 : 0;
  w.Count(count);
  for (const auto& [key, type] : types)
    if (type) w.Text(CString(key)).U32(type->m_dwDefaultObjectId).U32(type->m_dwRuleId).Text(type->m_strRuleName).Text(type->m_strDefaultText);
}

// Same shape as the other appliers: absent section logged only when types exist, whole section
// parsed, nothing changed if damaged.
void ApplyTypeBindingSection(const CScanFileExtension& extension, CStringKeyMap<CDataType*>& types) {
  const std::string* bytes = extension.Find(kTypeBindingSectionTag);
  if (!bytes) {
    if (types.GetCount() > 0) Log("Scan file written before type bindings were kept: no rule or default is bound to a user data type in its exports");
    return;
  }
  struct Binding {
    std::string key;
    DWORD defaultId;
    DWORD ruleId;
    CString ruleName;
    CString defaultText;
  };
  ScanExtensionReader r(*bytes);
  std::vector<Binding> bindings;
  const size_t count = r.Count(10);
  for (size_t i = 0; i < count && r.ok(); ++i) {
    Binding b;
    b.key = r.Text().str();
    b.defaultId = r.U32();
    b.ruleId = r.U32();
    b.ruleName = r.Text();
    b.defaultText = r.Text();
    bindings.push_back(std::move(b));
  }
  if (!r.ok()) {
    Log("Scan file: its type binding section is damaged: no rule or default is bound to a user data type in its exports");
    return;
  }
  for (const Binding& b : bindings) {
    CDataType* type = nullptr;
    if (!types.Lookup(b.key, type) || !type) continue;
    type->m_dwDefaultObjectId = b.defaultId;
    type->m_dwRuleId = b.ruleId;
    type->m_strRuleName = b.ruleName;
    type->m_strDefaultText = b.defaultText;
  }
}

// Only views with at least one index are written; owner and the full column list go with them,
// because the applier replaces those fields wholesale.
void WriteViewIndexSection(CScanFileExtension& extension, const CStringKeyMap<CViewStoredProc*>& views) {
  ScanExtensionWriter& w = extension.Add(kViewIndexSectionTag);
  size_t count = 0;
  for (const auto& e : views) count += e.second && !e.second->m_vecIndexes.empty() ? 1 : 0;
  w.Count(count);
  for (const auto& [key, view] : views) {
    if (!view || view->m_vecIndexes.empty()) continue;
    w.Text(CString(key)).Text(view->m_strOwner).Count(view->m_vecColumns.size());
    for (const ViewColumn& c : view->m_vecColumns) w.I32(c.id).Text(c.name);
    w.Count(view->m_vecIndexes.size());
    for (const CIndexInfo& index : view->m_vecIndexes) {
      w.U32(index.m_dwId).Text(index.m_strName);
      w.U8(index.m_bClustered).U8(index.m_bNonClustered).U8(index.m_bUnique).U8(index.m_bFlag6).U8(index.m_bFlag7);
      w.Count(index.m_vecColumns.size());
      // Each key column carries its own flag, false where the descending vector is shorter:
      // columns {3, 5} with descending {true} write (3, true), (5, false).
      for (size_t p = 0; p < index.m_vecColumns.size(); ++p)
        w.I32(index.m_vecColumns[p]).Flag(p < index.m_vecDescending.size() && index.m_vecDescending[p]);
      w.Count(index.m_vecIncluded.size());
      for (int id : index.m_vecIncluded) w.I32(id);
    }
  }
}

// A found view gets its owner, columns and indexes replaced; views not in the section keep theirs.
void ApplyViewIndexSection(const CScanFileExtension& extension, CStringKeyMap<CViewStoredProc*>& views) {
  const std::string* bytes = extension.Find(kViewIndexSectionTag);
  if (!bytes) {
    if (views.GetCount() > 0) Log("Scan file written before indexes on views were kept: its views load without indexes");
    return;
  }
  struct ViewExtra {
    std::string key;
    CString owner;
    std::vector<ViewColumn> columns;
    std::vector<CIndexInfo> indexes;
  };
  ScanExtensionReader r(*bytes);
  std::vector<ViewExtra> extras;
  // Least sizes: a view of two empty texts and two counts, a column of an id and an empty
  // name, an index of its id, empty name, five flags and two counts, a key of id and flag.
  const size_t count = r.Count(10);
  for (size_t v = 0; v < count && r.ok(); ++v) {
    ViewExtra x;
    x.key = r.Text().str();
    x.owner = r.Text();
    const size_t columns = r.Count(5);
    for (size_t i = 0; i < columns && r.ok(); ++i) {
      ViewColumn c;
      c.id = r.I32();
      c.name = r.Text();
      x.columns.push_back(c);
    }
    const size_t indexes = r.Count(18);
    for (size_t i = 0; i < indexes && r.ok(); ++i) {
      CIndexInfo index;
      index.m_dwId = r.U32();
      index.m_strName = r.Text();
      index.m_bClustered = r.U8();
      index.m_bNonClustered = r.U8();
      index.m_bUnique = r.U8();
      index.m_bFlag6 = r.U8();
      index.m_bFlag7 = r.U8();
      const size_t keys = r.Count(5);
      for (size_t k = 0; k < keys && r.ok(); ++k) {
        index.m_vecColumns.push_back(r.I32());
        // Column and flag are read together, so the two vectors always have equal length.
        index.m_vecDescending.push_back(r.Flag());
      }
      const size_t included = r.Count(4);
      for (size_t k = 0; k < included && r.ok(); ++k) index.m_vecIncluded.push_back(r.I32());
      x.indexes.push_back(std::move(index));
    }
    extras.push_back(std::move(x));
  }
  if (!r.ok()) {
    Log("Scan file: its view index section is damaged: its views load without indexes");
    return;
  }
  for (ViewExtra& x : extras) {
    CViewStoredProc* view = nullptr;
    if (!views.Lookup(x.key, view) || !view) continue;
    view->m_strOwner = x.owner;
    view->m_vecColumns = std::move(x.columns);
    view->m_vecIndexes = std::move(x.indexes);
  }
}

// A map's position in the vector is the kind byte written for each module, so the applier must be
// given its maps in the same order; a null map is skipped but keeps its position.
void WriteModuleSettingSection(CScanFileExtension& extension,
                               const std::vector<const CStringKeyMap<CViewStoredProc*>*>& maps) {
  ScanExtensionWriter& w = extension.Add(kModuleSettingSectionTag);
  size_t count = 0;
  for (const auto* map : maps)
    if (map)
      for (const auto& e : *map) count += e.second ? 1 : 0;
  w.Count(count);
  for (size_t kind = 0; kind < maps.size(); ++kind) {
    if (!maps[kind]) continue;
    for (const auto& [key, module] : *maps[kind]) {
      if (!module) continue;
      // Flags byte: 1 for ANSI_NULLS, 2 for QUOTED_IDENTIFIER; ANSI_NULLS on and QUOTED_IDENTIFIER
      // off writes 1, both on write 3.
      w.U8(BYTE(kind)).Text(CString(key)).U8(BYTE((module->m_bAnsiNulls ? 1 : 0) | (module->m_bQuotedIdentifier ? 2 : 0)));
    }
  }
}

// anyModule only decides whether an absent section is logged.
void ApplyModuleSettingSection(const CScanFileExtension& extension,
                               const std::vector<CStringKeyMap<CViewStoredProc*>*>& maps) {
  const std::string* bytes = extension.Find(kModuleSettingSectionTag);
  bool anyModule = false;
  for (const auto* map : maps) anyModule = anyModule || (map && map->GetCount() > 0);
  if (!bytes) {
    if (anyModule)
      Log("Scan file written before module settings were kept: its views, procedures, functions and triggers are "
          "created with ANSI_NULLS and QUOTED_IDENTIFIER ON");
    return;
  }
  auto damaged = [] {
    Log("Scan file: its module settings section is damaged: every module is created with ANSI_NULLS and "
        "QUOTED_IDENTIFIER ON");
  };
  struct Setting {
    size_t kind;
    std::string key;
    BYTE flags;
  };
  ScanExtensionReader r(*bytes);
  std::vector<Setting> settings;
  // Least size: a kind, an empty key and the flags.
  const size_t count = r.Count(3);
  for (size_t i = 0; i < count && r.ok(); ++i) {
    Setting s;
    s.kind = r.U8();
    s.key = r.Text().str();
    s.flags = r.U8();
    // A kind past the maps or flags above 3 is treated as damage, checked only when the reads
    // themselves succeeded; it ends the apply before any module changes, and it guarantees
    // maps[s.kind] is in range below.
    if (r.ok() && (s.kind >= maps.size() || s.flags > 3)) {
      damaged();
      return;
    }
    settings.push_back(std::move(s));
  }
  if (!r.ok()) {
    damaged();
    return;
  }
  for (const Setting& s : settings) {
    CViewStoredProc* module = nullptr;
    // The map at that position may be null, as the writer's may have been.
    if (!maps[s.kind] || !maps[s.kind]->Lookup(s.key, module) || !module) continue;
    module->m_bAnsiNulls = (s.flags & 1) != 0;
    module->m_bQuotedIdentifier = (s.flags & 2) != 0;
  }
}

// The whole definition is written because the applier builds the types from this section alone:
// key, object id, owner, name, each column's fields, each index's flags and key columns with their
// sort order, and only the text of each check.
void WriteTableTypeSection(CScanFileExtension& extension, const CStringKeyMap<CTable*>& types) {
  ScanExtensionWriter& w = extension.Add(kTableTypeSectionTag);
  size_t count = 0;
  for (const auto& e : types) count += e.second ? 1 : 0;
  w.Count(count);
  for (const auto& [key, type] : types) {
    if (!type) continue;
    w.Text(CString(key)).U32(type->m_dwObjectId).Text(type->m_strOwner).Text(type->m_strName);
    size_t columns = 0;
    for (const CColumn* c = type->m_pColumnHead; c; c = c->m_pNext) ++columns;
    w.Count(columns);
    for (const CColumn* c = type->m_pColumnHead; c; c = c->m_pNext) {
      w.Text(c->m_strName).Text(c->m_strType).Text(c->m_strUserType).U16(c->m_wLength).U8(c->m_bPrecision);
      // m_bDropped is written as a flag, any nonzero value as true; it reads back as 0 or 1.
      w.U8(c->m_bScale).U16(c->m_wColOrder).Flag(c->m_bNullable).Flag(c->m_bIdentity).Flag(c->m_bDropped != 0);
      w.I64(c->m_nIdentitySeed64).I64(c->m_nIdentityIncrement64).Text(c->m_strDefault).Text(c->m_strComputed);
    }
    size_t indexes = 0;
    for (const auto& i : type->m_mapTableIndexes) indexes += i.second ? 1 : 0;
    w.Count(indexes);
    for (const auto& [id, index] : type->m_mapTableIndexes) {
      if (!index) continue;
      w.Text(CString(id)).Flag(index->m_bPrimaryKey).Flag(index->m_bUnique).Flag(index->m_bClustered);
      w.Flag(index->m_bNonClustered).Count(index->m_vecColumns.size());
      for (size_t p = 0; p < index->m_vecColumns.size(); ++p)
        w.I32(index->m_vecColumns[p]).Flag(p < index->m_vecDescending.size() && index->m_vecDescending[p]);
    }
    w.Count(type->m_vecChecks.size());
    for (const CCheckConstraint& check : type->m_vecChecks) w.Text(check.m_strText);
  }
}

// make supplies a new CTable for each saved type; typesNamed decides whether an absent section is
// logged.
void ApplyTableTypeSection(const CScanFileExtension& extension, CStringKeyMap<CTable*>& types,
                           const std::function<CTable*()>& make, bool typesNamed) {
  const std::string* bytes = extension.Find(kTableTypeSectionTag);
  if (!bytes) {
    if (typesNamed) Log("Scan file written before table types were kept: its table types are not exported");
    return;
  }
  // Read whole before any record is made: a damaged section adds no type at all.
  struct Column {
    CString name, type, userType, defaultText, computed;
    WORD length = 0, order = 0;
    BYTE precision = 0, scale = 0;
    bool nullable = false, identity = false, dropped = false;
    INT64 seed = 0, increment = 0;
  };
  struct Index {
    std::string id;
    bool primaryKey = false, unique = false, clustered = false, nonClustered = false;
    std::vector<int> columns;
    std::vector<bool> descending;
  };
  struct Type {
    std::string key;
    DWORD objectId = 0;
    CString owner, name;
    std::vector<Column> columns;
    std::vector<Index> indexes;
    std::vector<CString> checks;
  };
  ScanExtensionReader r(*bytes);
  std::vector<Type> read;
  // Least sizes: a type of three empty texts, an id and three counts; a column of five empty
  // texts and its fixed fields; an index of an empty id, four flags and a count; a key.
  const size_t count = r.Count(19);
  for (size_t t = 0; t < count && r.ok(); ++t) {
    Type x;
    x.key = r.Text().str();
    x.objectId = r.U32();
    x.owner = r.Text();
    x.name = r.Text();
    const size_t columns = r.Count(30);
    for (size_t i = 0; i < columns && r.ok(); ++i) {
      Column c;
      c.name = r.Text();
      c.type = r.Text();
      c.userType = r.Text();
      c.length = r.U16();
      c.precision = r.U8();
      c.scale = r.U8();
      c.order = r.U16();
      c.nullable = r.Flag();
      c.identity = r.Flag();
      c.dropped = r.Flag();
      c.seed = r.I64();
      c.increment = r.I64();
      c.defaultText = r.Text();
      c.computed = r.Text();
      x.columns.push_back(std::move(c));
    }
    const size_t indexes = r.Count(9);
    for (size_t i = 0; i < indexes && r.ok(); ++i) {
      Index index;
      index.id = r.Text().str();
      index.primaryKey = r.Flag();
      index.unique = r.Flag();
      index.clustered = r.Flag();
      index.nonClustered = r.Flag();
      const size_t keys = r.Count(5);
      for (size_t k = 0; k < keys && r.ok(); ++k) {
        index.columns.push_back(r.I32());
        index.descending.push_back(r.Flag());
      }
      x.indexes.push_back(std::move(index));
    }
    const size_t checks = r.Count(1);
    for (size_t i = 0; i < checks && r.ok(); ++i) x.checks.push_back(r.Text());
    read.push_back(std::move(x));
  }
  if (!r.ok()) {
    Log("Scan file: its table type section is damaged: no table type is exported");
    return;
  }
  for (Type& x : read) {
    CTable* type = make();
    // If make returns null the apply ends; types already made stay in the map, later ones are not
    // added.
    if (!type) return;
    type->m_dwObjectId = x.objectId;
    type->m_strOwner = x.owner;
    type->m_strName = x.name;
    for (Column& c : x.columns) {
      auto* column = new CColumn;
      column->m_strName = c.name;
      column->m_strType = c.type;
      column->m_strUserType = c.userType;
      column->m_wLength = c.length;
      column->m_bPrecision = c.precision;
      column->m_bScale = c.scale;
      column->m_wColOrder = c.order;
      column->m_bNullable = c.nullable;
      column->m_bIdentity = c.identity;
      column->m_bDropped = c.dropped ? 1 : 0;
      column->m_nIdentitySeed64 = c.seed;
      column->m_nIdentityIncrement64 = c.increment;
      column->m_strDefault = c.defaultText;
      column->m_strComputed = c.computed;
      type->AppendColumn(column);
    }
    for (Index& i : x.indexes) {
      auto* index = new CIndexInfo;
      index->m_bPrimaryKey = i.primaryKey ? 1 : 0;
      index->m_bUnique = i.unique ? 1 : 0;
      index->m_bClustered = i.clustered ? 1 : 0;
      index->m_bNonClustered = i.nonClustered ? 1 : 0;
      index->m_vecColumns = std::move(i.columns);
      index->m_vecDescending = std::move(i.descending);
      CIndexInfo* old = nullptr;
      // When the id is already in the type's map, the earlier index is deleted before SetAt stores
      // the new one.
      if (type->m_mapTableIndexes.Lookup(i.id, old)) delete old;
      type->m_mapTableIndexes.SetAt(i.id, index);
    }
    for (CString& text : x.checks) {
      // Only the text is restored; the other check fields keep their defaults.
      CCheckConstraint check;
      check.m_strText = text;
      type->m_vecChecks.push_back(std::move(check));
    }
    // Each type is stored under its saved key.
    types.SetAt(x.key, type);
  }
}

// One entry per identity column whose current value is known, identified by table key and column
// position.
void WriteIdentitySection(CScanFileExtension& extension, const CStringKeyMap<CTable*>& tables) {
  struct Entry {
    std::string key;
    size_t column;
    INT64 value;
  };
  std::vector<Entry> entries;
  for (const auto& [key, table] : tables) {
    if (!table) continue;
    size_t i = 0;
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext, ++i)
      if (c->m_bIdentity && c->m_bIdentityCurrentKnown) entries.push_back({std::string(key), i, c->m_nIdentityCurrent64});
  }
  ScanExtensionWriter& w = extension.Add(kIdentitySectionTag);
  w.Count(entries.size());
  for (const Entry& e : entries) w.Text(CString(e.key)).Count(e.column).I64(e.value);
}

void ApplyIdentitySection(const CScanFileExtension& extension, CStringKeyMap<CTable*>& tables) {
  const std::string* bytes = extension.Find(kIdentitySectionTag);
  // An absent section is not logged.
  if (!bytes) return;
  ScanExtensionReader r(*bytes);
  struct Entry {
    std::string key;
    size_t column;
    INT64 value;
  };
  std::vector<Entry> entries;
  const size_t count = r.Count(16);
  for (size_t i = 0; i < count && r.ok(); ++i) {
    Entry e;
    e.key = r.Text().str();
    // Read with Count, as the writer wrote the column position.
    e.column = r.Count(0);
    e.value = r.I64();
    entries.push_back(std::move(e));
  }
  if (!r.ok()) {
    Log("Scan file: its identity section is damaged: identities are reseeded to the highest value exported");
    return;
  }
  for (const Entry& e : entries) {
    CTable* table = nullptr;
    if (!tables.Lookup(e.key, table) || !table) continue;
    size_t i = 0;
    // The value lands only on the column at the saved position, and only if it is an identity
    // column; a position past the list sets nothing.
    for (CColumn* c = table->m_pColumnHead; c; c = c->m_pNext, ++i)
      if (i == e.column && c->m_bIdentity) {
        c->m_nIdentityCurrent64 = e.value;
        c->m_bIdentityCurrentKnown = true;
      }
  }
}
