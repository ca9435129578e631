/*
 * Saves and restores per-table scan facts as extension sections: freed pages, column collations,
 * data-loss sentences, and catalog-loss marks with the scan's stop flag, plus the database and
 * table-type collations. Every per-table section is a count of tables followed by each table's key
 * text and value. Reading parses a whole section before touching any table, so a damaged one
 * changes nothing and is only logged. ApplyScanFactSections returns whether the scan was stopped.
 */
#include "scanfacts.h"

#include <string>
#include <utility>
#include <vector>

#include "common/executionlog.h"
#include "common/scanextension.h"

namespace {

void Log(const char* text) { CExecutionLog::WriteLog(0, 0, text, false); }

// Skips null entries, matching WritePerTable, which writes only non-null tables, so the count
// agrees with the entries that follow.
size_t CountTables(const CStringKeyMap<CTable*>& tables) {
  size_t count = 0;
  for (const auto& e : tables) count += e.second ? 1 : 0;
  return count;
}

template <class Fill>
void WritePerTable(CScanFileExtension& extension, const char* tag, const CStringKeyMap<CTable*>& tables,
                   Fill fill) {
  ScanExtensionWriter& w = extension.Add(tag);
  w.Count(CountTables(tables));
  // Text returns the writer, so fill appends the table's value right after its key.
  for (const auto& [key, table] : tables)
    if (table) fill(w.Text(CString(key)), *table);
}

// Reads a per-table section whole before any table is changed: a damaged one changes none.
// read(r) gives one table's value; apply(table, value) sets it.
template <class Value, class Read, class Apply>
bool ReadPerTable(const std::string& bytes, size_t minItemBytes, CStringKeyMap<CTable*>& tables, Read read,
                  Apply apply) {
  ScanExtensionReader r(bytes);
  std::vector<std::pair<std::string, Value>> values;
  // Count rejects a table count whose minimum size exceeds the bytes left, so a damaged count
  // cannot drive a long loop; the loop also stops at the first failed read.
  const size_t count = r.Count(minItemBytes);
  for (size_t i = 0; i < count && r.ok(); ++i) {
    std::string key = r.Text().str();
    Value v = read(r);
    values.emplace_back(std::move(key), std::move(v));
  }
  // Any failed read discards every value parsed so far.
  if (!r.ok()) return false;
  for (auto& [key, v] : values) {
    CTable* table = nullptr;
    // Keys of tables not in the map, or mapped to null, are skipped.
    if (tables.Lookup(key, table) && table) apply(*table, v);
  }
  return true;
}

std::vector<DWORD> ReadDwords(ScanExtensionReader& r) {
  // Each item is a four-byte DWORD, so a count of 10 needs 40 bytes left before the vector is
  // sized.
  std::vector<DWORD> v(r.Count(4));
  for (size_t i = 0; i < v.size() && r.ok(); ++i) v[i] = r.U32();
  return v;
}

// A table's column collations, in the columns' order.
void WriteCollations(ScanExtensionWriter& w, const CTable& t) {
  size_t columns = 0;
  // Columns are counted first because the count precedes the ids.
  for (const CColumn* c = t.m_pColumnHead; c; c = c->m_pNext) ++columns;
  w.Count(columns);
  for (const CColumn* c = t.m_pColumnHead; c; c = c->m_pNext) w.U32(c->m_dwCollation);
}

// Columns in their saved order; a column the section does not reach keeps its id.
void ApplyCollations(CTable& t, const std::vector<DWORD>& ids) {
  size_t i = 0;
  // Ids beyond the table's columns are ignored.
  for (CColumn* c = t.m_pColumnHead; c && i < ids.size(); c = c->m_pNext, ++i) c->m_dwCollation = ids[i];
}

}  // namespace

void WriteScanFactSections(CScanFileExtension& extension, const CStringKeyMap<CTable*>& tables, bool stopped) {
  // Per table: its page count, then each page number as a DWORD.
  WritePerTable(extension, kFreedPagesSectionTag, tables, [](ScanExtensionWriter& w, const CTable& t) {
    w.Count(t.m_vecFreedPages.size());
    for (DWORD page : t.m_vecFreedPages) w.U32(page);
  });
  WritePerTable(extension, kCollationSectionTag, tables, WriteCollations);
  WritePerTable(extension, kDataLossSectionTag, tables, [](ScanExtensionWriter& w, const CTable& t) {
    w.Count(t.m_vecDataLosses.size());
    for (const CString& loss : t.m_vecDataLosses) w.Text(loss);
  });
  // The stop flag comes first, the tables' marks after it.
  ScanExtensionWriter& w = extension.Add(kCatalogLossSectionTag);
  w.Flag(stopped).Count(CountTables(tables));
  for (const auto& [key, table] : tables)
    if (table) w.Text(CString(key)).Text(table->m_strCatalogLoss);
}

bool ApplyScanFactSections(const CScanFileExtension& extension, CStringKeyMap<CTable*>& tables) {
  if (const std::string* bytes = extension.Find(kFreedPagesSectionTag)) {
    // Each table: its key's length prefix and its page count at least.
    if (!ReadPerTable<std::vector<DWORD>>(*bytes, 5, tables, ReadDwords,
                                          [](CTable& t, std::vector<DWORD>& pages) { t.m_vecFreedPages = pages; }))
      Log("Scan file: its freed-pages section is damaged: no deleted rows are recovered from freed pages");
  } else {
    Log(kFreedPagesSectionMissing);
  }
  if (const std::string* bytes = extension.Find(kCollationSectionTag)) {
    // Five bytes: the key's one-byte length prefix and the four-byte column count.
    if (!ReadPerTable<std::vector<DWORD>>(*bytes, 5, tables, ReadDwords, ApplyCollations))
      Log("Scan file: its collations section is damaged: previews show char, varchar and text values in the "
          "default code page");
  } else {
    Log(kCollationSectionMissing);
  }
  if (const std::string* bytes = extension.Find(kDataLossSectionTag)) {
    // Each table: its key's length prefix and its sentence count at least; each sentence its
    // length prefix.
    auto readTexts = [](ScanExtensionReader& r) {
      std::vector<CString> texts(r.Count(1));
      for (size_t i = 0; i < texts.size() && r.ok(); ++i) texts[i] = r.Text();
      return texts;
    };
    if (!ReadPerTable<std::vector<CString>>(*bytes, 5, tables, readTexts,
                                            [](CTable& t, std::vector<CString>& losses) { t.m_vecDataLosses = losses; }))
      Log("Scan file: its data-losses section is damaged: its tables carry no marks of rows lost with damaged or "
          "missing pages");
  } else {
    Log(kDataLossSectionMissing);
  }
  const std::string* bytes = extension.Find(kCatalogLossSectionTag);
  if (!bytes) {
    Log(kCatalogLossSectionMissing);
    // Without the section the scan is taken as not stopped.
    return false;
  }
  ScanExtensionReader r(*bytes);
  const bool stopped = r.Flag();
  std::vector<std::pair<std::string, CString>> marks;
  // Each table takes at least two bytes: the one-byte prefixes of its key and its mark.
  const size_t count = r.Count(2);
  for (size_t i = 0; i < count && r.ok(); ++i) {
    std::string key = r.Text().str();
    marks.emplace_back(std::move(key), r.Text());
  }
  if (!r.ok()) {
    // A damaged section may have lost a stop: the scan is taken as partial, which only asks.
    Log("Scan file: its catalog-loss section is damaged: the scan is treated as a stopped recovery");
    return true;
  }
  // Marks are applied only after the whole section parsed, and the stop flag is returned only
  // then.
  for (auto& [key, mark] : marks) {
    CTable* table = nullptr;
    if (tables.Lookup(key, table) && table) table->m_strCatalogLoss = mark;
  }
  return stopped;
}

void WriteDatabaseCollationSection(CScanFileExtension& extension, DWORD collation) {
  // One DWORD, with no table count.
  extension.Add(kDatabaseCollationSectionTag).U32(collation);
}

void WriteTableTypeCollationSection(CScanFileExtension& extension, const CStringKeyMap<CTable*>& tableTypes) {
  WritePerTable(extension, kTableTypeCollationSectionTag, tableTypes, WriteCollations);
}

void ApplyTableTypeCollationSection(const CScanFileExtension& extension, CStringKeyMap<CTable*>& tableTypes) {
  const std::string* bytes = extension.Find(kTableTypeCollationSectionTag);
  // A missing table-type section is not logged; only a damaged one is.
  if (bytes && !ReadPerTable<std::vector<DWORD>>(*bytes, 5, tableTypes, ReadDwords, ApplyCollations))
    Log("Scan file: its table-type-collations section is damaged: the table types' character columns name no "
        "collation");
}

DWORD ReadDatabaseCollationSection(const CScanFileExtension& extension) {
  const std::string* bytes = extension.Find(kDatabaseCollationSectionTag);
  // A missing section, or one shorter than four bytes, gives 0.
  if (!bytes) return 0;
  ScanExtensionReader r(*bytes);
  const DWORD collation = r.U32();
  return r.ok() ? collation : 0;
}
