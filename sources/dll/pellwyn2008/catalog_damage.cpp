// What a damaged catalog would lose without a word: data pages whose allocation unit no
// catalog row ties to a table. They go to the table whose records they hold, found by the
// record layout the rowset columns give (fixed-part length and column count), when exactly
// one table without pages has it; whatever is still unclaimed is counted and named.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/allocation.h"
#include "common/backupreader.h"
#include "common/catalogorigins.h"
#include "common/catalogpages.h"
#include "common/dataloss.h"
#include "common/executionlog.h"
#include "common/page.h"
#include "pellwyn2008.h"
#include "platform/files.h"
#include "record.h"

namespace {

struct Layout {
  int fixedEnd = 0;
  int columns = 0;
  bool operator<(const Layout& o) const { return fixedEnd != o.fixedEnd ? fixedEnd < o.fixedEnd : columns < o.columns; }
};

}  // namespace

void CSQLServer2008::NoteScanWarning(const CString& text) {
  m_vecScanWarnings.push_back(text.str());
  CExecutionLog::WriteLog(0, 0, "Warning: " + text, true);
}

bool PageRecordLayout(const BYTE* page, int& fixedEnd, int& columns) {
  if (!page || PageTypeOf(page) != kPageData) return false;
  std::vector<BYTE> copy(page, page + kPageSize);
  RestoreTornBitsIfPresent(copy.data());
  bool found = false;
  ForEachSlot(copy.data(), [&](int, WORD entry) {
    if (entry + 4 > kPageSize) return true;
    const BYTE status = copy[entry];
    // A primary data record with a null bitmap.
    if ((status & 0x0E) != 0 || !(status & 0x10)) return true;
    const WORD f = ReadU16(copy.data() + entry + 2);
    if (f < 4 || entry + f + 2 > kPageSize) return true;
    fixedEnd = f;
    columns = ReadU16(copy.data() + entry + f);
    found = true;
    return false;
  });
  return found;
}

const char* CSQLServer2008::SystemTableName(DWORD objectId) {
  static const struct {
    DWORD id;
    const char* name;
  } kNames[] = {
      {3, "sysrscols"},        {4, "sysrowsetcolumns"}, {5, "sysrowsets"},     {7, "sysallocunits"},
      {13, "syshobtcolumns"},  {27, "sysowners"},       {34, "sysschobjs"},    {41, "syscolpars"},
      {50, "sysscalartypes"},  {54, "sysidxstats"},     {55, "sysiscols"},     {60, "sysobjvalues"},
      {64, "sysclsobjs"},      {74, "syssingleobjrefs"},
  };
  for (const auto& n : kNames)
    if (n.id == objectId) return n.name;
  return nullptr;
}

void CSQLServer2008::CheckCatalogFirstPages() {
  // Files of the 2005 previews (before on-disk version 611) lay their allocation rows out
  // otherwise: there the first-page field names other pages.
  if (ReadOnDiskVersion() < 611) return;
  m_catalogChecks.CheckFirstPages([this](CCatalogPageCheck& check) { FinishCatalogPageCheck(check); });
}

void CSQLServer2008::FinishCatalogPageCheck(CCatalogPageCheck& check) {
  const bool backup = m_nDataSetCount > 0;
  check.Finish(1, backup, [this, backup](DWORD pageId, BYTE* buffer) {
    if (!backup) return ReadSourcePage(pageId, buffer);
    DWORD index = 0;
    return LocateThroughExtent(pageId, [this](DWORD id, DWORD& at) { return StreamIndexOfPageId(id, at); }, index) &&
           ReadSourcePage(index, buffer);
  }, false, m_catalogChecks.HeldPages(check.ObjectId()));
}

void CSQLServer2008::KeepCatalogRowIds(CCatalogPageCheck& check) const {
  using K = CatalogRowKind;
  const bool ghosts = m_bRecoverDeleted;
  // Where each system table keeps the id of the object a row belongs to (see the row layouts
  // of its decoder); the tables whose objects have several rows each are ordered by it.
  switch (check.ObjectId()) {
    case 41: check.KeepRowIds({{K::kColumns, 4}}, ghosts, 0); break;
    // An object's own id, and the parent of a key, constraint or trigger.
    case 34: check.KeepRowIds({{K::kObject, 4}, {K::kParts, 19}}, ghosts); break;
    case 60: check.KeepRowIds({{K::kDefinition, 5}}, ghosts, 0); break;
    case 54: check.KeepRowIds({{K::kIndexes, 4}}, ghosts, 0); break;
    case 5: check.KeepRowIds({{K::kRowsets, 13}}, ghosts); break;
    case 7: check.KeepRowIds({{K::kUnits, 13, true}}, ghosts); break;  // the owning rowset
    default: break;
  }
}

void CSQLServer2008::TellCatalogPageRows() {
  CatalogOriginLinks links;
  links.parentOf = [this](DWORD objectId) -> DWORD {
    const auto it = m_mapConstraintObjects.find(int(objectId));
    return it == m_mapConstraintObjects.end() || it->second.parentId <= 0 ? 0 : DWORD(it->second.parentId);
  };
  links.rowsetObject = [this](INT64 rowsetId) -> DWORD {
    const auto it = m_mapTableRowsets.find(rowsetId);
    return it == m_mapTableRowsets.end() ? 0 : it->second;
  };
  TellCatalogRowOrigins(*this, m_catalogChecks.RowOrigins(), links,
                        [this](const std::string& warning) { NoteScanWarning(CString(warning)); });
}

bool CSQLServer2008::PageGroupLayout(const CTable& group, int& fixedEnd, int& columns) {
  std::vector<BYTE> page(kPageSize);
  for (DWORD index : group.m_vecDataPages)
    if (ReadSourcePage(index, page.data()) && PageRecordLayout(page.data(), fixedEnd, columns)) return true;
  return false;
}

void CSQLServer2008::RecoverUnclaimedPages() {
  // Tables the catalog names, with columns, but no page: where lost pages may belong.
  // A layout some table with pages shares says nothing of whose pages these are.
  std::map<Layout, std::vector<CTable*>> waiting;
  std::map<Layout, int> tablesOfLayout;
  std::vector<CTable*> rowsetsLost;
  for (auto& entry : m_mapTables) {
    CTable* t = entry.second;
    if (!t || t->m_dwObjectId < 200 || !t->m_pColumnHead) continue;
    const RecordShape shape = RecordPlan(*t).Shape();
    if (shape.fixedEnd <= 0) continue;
    const Layout layout{shape.fixedEnd, shape.columnCount};
    ++tablesOfLayout[layout];
    // Only a table its rowsets say holds rows is waiting for pages: an empty one has none. A
    // table whose rowset rows were all lost may hold rows too, but pages given to it by layout
    // alone could be another unit's (an empty table took a system unit's row): it is named.
    if (t->m_vecDataPages.empty() && m_mapCatalogRowCounts.count(t->m_dwObjectId)) waiting[layout].push_back(t);
    if (t->m_vecDataPages.empty() && !m_setTablesWithRowsets.count(t->m_dwObjectId)) rowsetsLost.push_back(t);
  }
  int unreadPages = 0;
  for (auto& entry : m_mapPageGroups) {
    CTable* group = entry.second;
    if (!group || group->m_vecDataPages.empty() || m_setLinkedUnits.count(entry.first)) continue;
    const size_t pages = group->m_vecDataPages.size();
    Layout layout;
    const bool known = PageGroupLayout(*group, layout.fixedEnd, layout.columns);
    auto it = known ? waiting.find(layout) : waiting.end();
    if (it != waiting.end() && it->second.size() == 1 && tablesOfLayout[layout] == 1) {
      CTable* table = it->second.front();
      table->m_vecDataPages = group->m_vecDataPages;
      table->m_vecFreedPages = group->m_vecFreedPages;
      table->m_nUnwitnessedPages = group->m_nUnwitnessedPages;
      waiting.erase(it);
      CExecutionLog::WriteLog(0, 0,
                              FormatString("Table %s: %d data pages no catalog row ties to it were given to it by the "
                                           "layout of their records (allocation unit %s)",
                                           table->m_strName, int(pages), entry.first.c_str()),
                              true);
      continue;
    }
    unreadPages += int(pages);
    NoteScanWarning(FormatString("%d data pages of allocation unit %s belong to no table the catalog names%s: "
                                 "they were left unread",
                                 int(pages), entry.first.c_str(),
                                 it != waiting.end() ? " (their layout fits more than one table)" : ""));
  }
  // A table its rowsets say holds rows, with no page: its rows are lost, and said so.
  for (const auto& [layout, tables] : waiting)
    for (CTable* t : tables) {
      const CString lost = FormatString("its rowsets count %I64d rows but no data page could be tied to it: no rows "
                                        "were recovered",
                                        m_mapCatalogRowCounts[t->m_dwObjectId]);
      t->m_vecDataLosses.push_back(lost);
      NoteScanWarning(FormatString("table %s.%s: %s", t->m_strOwner, t->m_strName, lost));
    }
  // Its rowset rows are lost: it may be empty, or its rows are on pages left unread, or on
  // pages the source does not hold (a cut source). A whole file has a rowset row for every
  // table, empty or not.
  for (CTable* t : rowsetsLost) {
    if (unreadPages > 0) {
      NoteScanWarning(FormatString("table %s.%s: its rowset rows were lost and no data page could be tied to it: its "
                                   "rows, if it had any, are among the %d data pages left unread",
                                   t->m_strOwner, t->m_strName, unreadPages));
    } else {
      const char* lost = "its rowset rows were lost and no data page of it was found: its rows, if it had any, are lost";
      t->m_vecDataLosses.push_back(lost);
      NoteScanWarning(FormatString("table [%s].[%s]: %s", t->m_strOwner, t->m_strName, lost));
    }
  }
  // Its rowsets say it was a table, but no object row names it and no page made it one: its
  // name and columns cannot be told apart from another object's, so only its id is left.
  for (const DWORD id : m_setTablesWithRowsets) {
    if (id < 200 || m_setObjectRowIds.count(id) || m_mapTables.Contains(FormatString("%lu", id).view()))
      continue;
    const auto rows = m_mapCatalogRowCounts.find(id);
    NoteScanWarning(FormatString("a table with object id %lu: its object row was lost, so its name is not known; its "
                                 "rowsets count %I64d rows and no data page was tied to it: it is not exported",
                                 id, rows == m_mapCatalogRowCounts.end() ? INT64(0) : rows->second));
  }
}

void CSQLServer2008::TellDataLosses() {
  const CAllocationEvidence* evidence = m_catalogChecks.Evidence();
  // The allocation rows of the 2005 previews are laid out otherwise, and a differential read
  // without its base holds only the extents it changed: neither says which pages are missing.
  if (!evidence || ReadOnDiskVersion() < 611) return;
  const bool backup = m_nDataSetCount > 0;
  if (backup && (!m_pCurrentSet || (m_pCurrentSet->m_nBackupType == 2 && !m_pBaseSet))) return;
  UINT64 filePages = 0;
  if (!backup) {
    CSourceFile file;
    filePages = file.Open(m_strFilePath) ? file.Size() / kPageSize : 0;
  }
  // The census keeps a backup's pages by their place in the stream; the audit asks by page id.
  const CPageIdsByPlace byPlace(backup ? &m_vecPageIdRuns : nullptr);
  CPagesRead::IdOf idOf;
  if (!byPlace.Plain()) idOf = [&byPlace](DWORD place, DWORD& pageId) { return byPlace.IdOf(place, pageId); };
  CTablePageAudit audit(*evidence, m_vecPageFaults, backup, filePages, [this, backup](DWORD pageId, BYTE* buffer) {
    if (!backup) return ReadSourcePage(pageId, buffer);
    DWORD index = 0;
    return LocateThroughExtent(pageId, [this](DWORD id, DWORD& at) { return StreamIndexOfPageId(id, at); }, index) &&
           ReadSourcePage(index, buffer);
  });
  struct Found {
    std::vector<LostPage> data, text;
    std::vector<PageFault> textChanged;  // text pages whose checksum or torn-page stamps fail
    size_t textHeld = 0;
    std::vector<std::string> iams;  // allocation pages lost
  };
  std::map<CTable*, Found> found;
  // The units audited, and which user table holds each census place, for the units whose
  // allocation rows were lost.
  std::set<INT64> audited;
  // Looked up only for the rare unit whose allocation row was lost: a map of every data page
  // would cost more than the whole census.
  auto tableAt = [this](DWORD index) -> CTable* {
    for (const auto& entry : m_mapTables) {
      CTable* t = entry.second;
      if (t && t->m_dwObjectId >= 100 && !t->m_strName.IsEmpty() &&
          std::find(t->m_vecDataPages.begin(), t->m_vecDataPages.end(), index) != t->m_vecDataPages.end())
        return t;
    }
    return nullptr;
  };
  // `firstIamKnown`: its allocation row names its first IAM page, which LostIam judges.
  auto auditData = [&](INT64 unitId, CTable* table, bool firstIamKnown) {
    audited.insert(unitId);
    // An IAM page names its unit as the unit id's two header fields do (see DataUnitOf).
    const DWORD iamObject = DWORD(UINT64(unitId) >> 16);
    const WORD iamIndex = WORD(UINT64(unitId) >> 48);
    size_t held = 0;
    const CPagesRead read(table->m_vecDataPages, &table->m_vecFreedPages, idOf);
    for (const LostPage& p : audit.Lost(iamObject, iamIndex, iamIndex, read, &held)) found[table].data.push_back(p);
    // Data pages with no IAM page that holds them: in a whole source every unit's IAM pages
    // hold its pages in use.
    if (held == 0 && !firstIamKnown && !table->m_vecDataPages.empty() && !audit.AnyPageHeld(iamObject, iamIndex)) {
      const auto rows = m_mapCatalogRowCounts.find(table->m_dwObjectId);
      std::string text = "no allocation page of its data was found: which of its data pages were lost is not known";
      if (rows != m_mapCatalogRowCounts.end()) text += "; its catalog counts " + std::to_string(rows->second) + " rows";
      found[table].iams.push_back(text);
    }
  };
  // A backup's census kept the place of every text page it read: those need not be read again.
  std::vector<DWORD> textIds;
  if (backup)
    for (const auto& entry : m_mapTextPages) textIds.push_back(DWORD(std::strtoul(std::string(entry.first).c_str(), nullptr, 10)));
  std::sort(textIds.begin(), textIds.end());
  const CPagesRead textRead(textIds);
  for (const auto& [unitId, owner] : m_mapUnitRowsets) {
    const auto rowset = m_mapTableRowsets.find(owner.rowset);
    // Object ids below 100 are system tables, whose pages the catalog page checks tell.
    if (rowset == m_mapTableRowsets.end() || rowset->second < 100) continue;
    CTable* table = nullptr;
    if (!m_mapTables.Lookup(FormatString("%lu", rowset->second).view(), table) || !table || table->m_strName.IsEmpty()) continue;
    // An IAM page names its unit as the unit id's two header fields do (see DataUnitOf).
    const DWORD iamObject = DWORD(UINT64(unitId) >> 16);
    const WORD iamIndex = WORD(UINT64(unitId) >> 48);
    Found& f = found[table];
    if (owner.type == 1) {
      auditData(unitId, table, owner.firstIam.pageId != 0);
    } else {
      size_t held = 0;
      for (const LostPage& p : audit.Lost(iamObject, iamIndex, iamIndex, textRead, &held)) f.text.push_back(p);
      f.textHeld += held;
      for (const PageFault& p : audit.ChangedHeld(iamObject, iamIndex, iamIndex)) f.textChanged.push_back(p);
    }
    // Where its allocation pages are lost too, the pages they held cannot be counted. A table
    // left with no data page at all is named already, with the rows its rowsets count.
    if (owner.type == 1 && table->m_vecDataPages.empty()) continue;
    if (const std::optional<LostPage> iam = audit.LostIam(owner.firstIam.pageId, owner.firstIam.fileId, iamObject, iamIndex)) {
      const auto rows = m_mapCatalogRowCounts.find(rowset->second);
      f.iams.push_back(LostIamSentence(owner.type == 1 ? "data" : "text", *iam,
                                       owner.type == 1 && rows != m_mapCatalogRowCounts.end() ? rows->second : -1));
    }
  }
  // A unit whose allocation row was lost is still named by the headers of its data pages,
  // which the census grouped it by.
  for (const auto& [key, group] : m_mapPageGroups) {
    if (!group || group->m_vecDataPages.empty() || key.find(' ') != std::string::npos) continue;
    const INT64 unitId = std::strtoll(std::string(key).c_str(), nullptr, 10);
    if (unitId == 0 || audited.count(unitId)) continue;
    if (CTable* at = tableAt(group->m_vecDataPages.front())) auditData(unitId, at, false);
  }
  for (const auto& [objectId, ids] : m_mapStoredColumnsUnnamed) {
    CTable* table = nullptr;
    if (!m_mapTables.Lookup(FormatString("%lu", objectId).view(), table) || !table || table->m_strName.IsEmpty()) continue;
    const std::string loss = StoredColumnsMissing(std::vector<int>(ids.begin(), ids.end()));
    if (table->m_strCatalogLoss.IsEmpty()) table->m_strCatalogLoss = CString(loss);
    NoteScanWarning(FormatString("table [%s].[%s]: its catalog lacks columns its rows store: %s; they are not exported",
                                 table->m_strOwner, table->m_strName, loss.c_str()));
  }
  for (auto& [table, f] : found) {
    std::vector<std::string> sentences;
    if (!f.data.empty()) {
      const auto rows = m_mapCatalogRowCounts.find(table->m_dwObjectId);
      sentences.push_back(LostPagesSentence("data", table->m_vecDataPages.size() + f.data.size(), f.data,
                                            RowsAnExportReads(*table),
                                            rows == m_mapCatalogRowCounts.end() ? -1 : rows->second));
    }
    if (!f.text.empty()) sentences.push_back(LostPagesSentence("text", f.textHeld, f.text));
    sentences.insert(sentences.end(), f.iams.begin(), f.iams.end());
    for (const std::string& s : sentences) {
      table->m_vecDataLosses.push_back(CString(s));
      NoteScanWarning(FormatString("table [%s].[%s]: %s", table->m_strOwner, table->m_strName, s.c_str()));
    }
    const std::string changed = ChangedPagesSentence(table->m_strOwner.str(), table->m_strName.str(),
                                                     audit.Changed(CPagesRead(table->m_vecDataPages, nullptr, idOf)));
    const std::string textChanged =
        ChangedTextPagesSentence(table->m_strOwner.str(), table->m_strName.str(), f.textChanged);
    for (const std::string* s : {&changed, &textChanged}) {
      if (s->empty()) continue;
      table->m_vecDataLosses.push_back(CString(*s));
      NoteScanWarning(CString(*s));
    }
  }
}
