/*
 * Describes what a table's recovered catalog lacks and records it for scripts. DescribeCatalogLoss
 * reports gaps in the column order numbers and indexes whose key columns are absent, joined by ";
 * ". MarkCatalogLosses stores that text on each named table of the engine and counts the tables
 * that got any. CatalogLossComment reads only the stored text, so it gives nothing until
 * MarkCatalogLosses has run.
 */
#include "ui/core/catalogloss.h"

#include <set>

#include "common/dataloss.h"
#include "common/sqlserver.h"

namespace uicore {

std::string DescribeCatalogLoss(const CTable& table) {
  std::set<int> present;
  for (const CColumn* c = table.m_pColumnHead; c; c = c->m_pNext) present.insert(c->m_wColOrder);
  std::vector<std::string> parts;
  if (present.empty()) {
    parts.push_back("every column is missing");
  } else {
    std::vector<int> missing;
    // Only gaps below the highest present number can be seen: with columns 1, 2 and 5 present, 3
    // and 4 are reported, but a lost column 6 is not.
    for (int id = 1; id < *present.rbegin(); ++id)
      if (!present.count(id)) missing.push_back(id);
    if (!missing.empty())
      parts.push_back((missing.size() == 1 ? "column " : "columns ") + IdRangesText(missing) + " missing");
  }
  for (const auto& entry : table.m_mapTableIndexes) {
    const CIndexInfo* index = entry.second;
    if (!index) continue;
    // Key columns are held by key position; positions no row named stay 0.
    bool named = false, lost = false;
    for (int id : index->m_vecColumns) {
      if (id == 0) continue;
      named = true;
      lost = lost || !present.count(id);
    }
    // An index with every key position left at 0 names no column at all, so it counts as lost too.
    lost = lost || !named;
    if (lost) parts.push_back("key columns of index " + index->m_strName.str() + " missing");
  }
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

int MarkCatalogLosses(CSQLServer& engine) {
  int marked = 0;
  for (const auto& entry : engine.m_mapTables) {
    CTable* table = entry.second;
    if (!table || table->m_strName.IsEmpty()) continue;
    const std::string loss = DescribeCatalogLoss(*table);
    // Assigned even when empty, so a table that is now complete loses any earlier mark.
    table->m_strCatalogLoss = loss.c_str();
    marked += !loss.empty();
  }
  return marked;
}

std::string CatalogLossComment(const CTable& table) {
  if (table.m_strCatalogLoss.IsEmpty()) return std::string();
  return "-- The catalog of this table is incomplete (the source was cut off before its end): " +
         table.m_strCatalogLoss.str() + ". This script holds only what was read.\r\n";
}

}  // namespace uicore
