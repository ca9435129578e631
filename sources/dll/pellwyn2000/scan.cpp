// The scan of the 2000 format: the backup sets, where a page lies, the page census, the
// skeleton of the system-table readers, and the scan thread, which runs the census and then the
// system tables in their fixed order, meeting the progress partner once per page and three times
// between stages.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "common/allocation.h"
#include "common/collations.h"
#include "common/backupreader.h"
#include "common/enginesupport.h"
#include "common/executionlog.h"
#include "common/setsources.h"
#include "common/page.h"
#include "common/pagefaults.h"
#include "common/placement.h"
#include "pellwyn2000.h"

namespace {
constexpr int kBootPage = 9;
constexpr int kMaxSystemTableSlots = 500;
// Rows start inside the page: 96 to 8191.
constexpr int kLastRowStart = kPageSize - 1;

// A backup's stream leaves out unallocated extents, so a text page's place in it is noted
// under its page id.
void NoteTextPage(CMapStringToString& textPages, const BYTE* page, DWORD index) {
  const BYTE type = PageTypeOf(page);
  if (type == kPageTextMix || type == kPageTextTree || type == kPageSort)
    textPages.SetAt(FormatString("%ld", PageIdOf(page)).view(), FormatString("%ld", index));
}
}  // namespace

bool CSQLServer2000::IsBackupSource() const { return IsBackupExtensionText(m_strExtension); }

void CSQLServer2000::ScanDataSets() {
  m_strExtension = GetFileExtension();
  // Listing the sets starts a new load: the file as it is now, not one pinned earlier.
  m_sourcePin.Release();
  PinEngineSource(*this);
  if (!IsBackupSource()) return;
  // The reader and its sets live as long as the engine; a second call replaces them.
  m_pCurrentSet = nullptr;
  m_pBaseSet = nullptr;
  m_nDataSetCount = 0;
  m_nDataSetCount = ReadBackupSets(m_strFilePath, m_pBackupReader);
}

void CSQLServer2000::LocateDataSet() {
  if (!IsBackupSource()) return;
  m_llDataSetStart = 0;
  m_llDataSetLength = 0;
  m_pCurrentSet = nullptr;
  m_pBaseSet = nullptr;
  if (!m_pBackupReader) return;
  CBackupSet* set = m_pBackupReader->GetSet(m_nSelectedDataSet);
  m_pCurrentSet = set;
  if (!set) {
    CExecutionLog::WriteLog(1, 0, FormatString("No backup set %d in the backup", m_nSelectedDataSet), true);
    return;
  }
  if (set->m_pStream && set->m_pStream->nOffset > 0) {
    m_llDataSetStart = INT64(set->m_pStream->nOffset);
    if (set->m_pStream->nLength > 0) m_llDataSetLength = INT64(set->m_pStream->nLength);
  }
  // A differential holds only the extents changed since its base: read alone, its catalog
  // has holes. Read over its base (in this file or one of its own), as a restore would, it is
  // the whole database. This engine numbers a set's pages by their place in one stream, so
  // the stripes of a backup written to several files are not read together.
  m_vecSetFiles.clear();
  m_vecSetSegments.clear();
  m_pBaseReader.reset();
  if (!set->m_pStream) return;
  SetSources sources = LocateSetSources(*this);
  for (const std::string& warning : sources.warnings) CExecutionLog::WriteLog(0, 0, warning.c_str(), false);
  if (sources.refusal.empty() && sources.ownSegments > 1) sources.refusal = StripesNotReadRefusal();
  if (!sources.refusal.empty()) {
    CExecutionLog::WriteLog(0, 0, sources.refusal.c_str(), true);
    sources.files.resize(1);
    sources.segments.resize(1);
    sources.base = nullptr;
  }
  m_pBaseSet = sources.base;
  m_pBaseReader = std::move(sources.baseReader);
  m_vecSetFiles = sources.files;
  m_vecSetSegments = sources.segments;
}

std::vector<PageSegment> CSQLServer2000::SetSegments() const {
  if (!m_vecSetSegments.empty()) return m_vecSetSegments;
  std::vector<PageSegment> segments;
  for (const CBackupSet* s : {static_cast<const CBackupSet*>(m_pCurrentSet), static_cast<const CBackupSet*>(m_pBaseSet)})
    if (s && s->m_pStream) segments.push_back({s->m_pStream->nOffset, StreamPageCount(s)});
  return segments;
}

void CSQLServer2000::GetPageOffset(int page, INT64* offset) {
  if (!offset) return;
  *offset = 0;
  if (page < 0) return;
  if (m_nDataSetCount > 0) {
    // Page n of the chosen set is the n-th block of its own stream, full or differential, and
    // past a differential's own pages its base's; without a located set the source has none.
    *offset = m_pCurrentSet && m_pCurrentSet->m_pStream ? INT64(SegmentPageOffset(SetSegments(), UINT64(page))) : 0;
    return;
  }
  *offset = INT64(page) * kPageSize;
}

bool CSQLServer2000::OpenPageSource(CPageSource& source) {
  bool opened = false;
  if (m_nDataSetCount > 0) {
    if (!m_pCurrentSet || !m_pCurrentSet->m_pStream) {
      CExecutionLog::WriteLog(1, 0, "No backup set is located: the source has no pages", true);
      return false;
    }
    std::vector<CString> files = m_vecSetFiles.empty() ? std::vector<CString>{m_strFilePath} : m_vecSetFiles;
    files[0] = m_strFilePath;
    opened = source.OpenSegments(files, SetSegments());
  } else if (IsBackupSource()) {
    // A backup whose sets are not listed (a scan loaded from a scan file, or a backup with
    // no readable set): reading it as a database file would take tape blocks for pages.
    return false;
  } else {
    opened = source.OpenPlain(m_strFilePath);
  }
  if (!opened) CExecutionLog::WriteLog(0, 0, "Error in opening a file", true);
  return opened;
}

void CSQLServer2000::ReadAllPages() {
  CEngineStatus* status = m_pStatus;
  // A stale signal of an earlier scan in this process must not release this census.
  ResetEvent(status->m_hPageRead);
  ResetEvent(status->m_hRecordEvent);
  ResetEvent(status->m_hPageReadComplete);
  status->m_bAllPagesRead = 0;
  m_nCensusPagesRead = 0;
  m_vecPageIdRuns.clear();

  CPageSource source;
  OpenPageSource(source);
  const UINT64 limit = std::min<UINT64>(source.PageCount(), 0x7FFFFFFF);
  status->m_nTotalPages = int(limit);
  const bool backup = m_nDataSetCount > 0;

  auto kept = std::make_shared<CAllocationEvidence>();
  CAllocationEvidence& evidence = *kept;
  DWORD lastPageId = 0;
  // The data pages as their headers name them, filed as they are read: runs of pages at
  // consecutive places with consecutive ids and one header owner, so a large table costs a
  // few runs here, not an entry per page. Their page chains are read again only for the
  // tables that need them.
  struct FiledRun {
    DWORD index;     // where the first was read
    DWORD pageId;    // its page id (its place in a plain file)
    DWORD count;
    DWORD objectId;  // as the page header names it
    WORD indexId;
    WORD fileId;
  };
  std::vector<FiledRun> filed;
  std::map<DWORD, CTable*> groups;
  CTable* lastGroup = nullptr;
  DWORD lastObject = 0;
  auto groupOf = [&](DWORD objectId) {
    if (lastGroup && lastObject == objectId) return lastGroup;
    CTable*& slot = groups[objectId];
    if (!slot) {
      const CString key = FormatString("%ld", objectId);
      if (!m_mapTables.Lookup(key.view(), slot) || !slot) {
        slot = NewTable();
        slot->m_dwObjectId = objectId;
        slot->m_dwValue6 = objectId;
        m_mapTables.SetAt(key.view(), slot);
      }
    }
    lastGroup = slot;
    lastObject = objectId;
    return slot;
  };

  // place: where the page stands in the file's numbering (its index in a plain file, or the
  // page it stands for when it was read in place of a page the file does not hold). An
  // allocation page out of its place is no evidence all the same: it is judged where it lies.
  auto file = [&](const BYTE* page, DWORD index, DWORD place) {
    const BYTE type = PageTypeOf(page);
    evidence.AddPage(page, backup ? CAllocationEvidence::kInsideBackup : INT64(index));
    if (PageFileIdOf(page) == 1) lastPageId = std::max(lastPageId, PageIdOf(page));
    if (type == kPageData) {
      const DWORD pageId = backup ? PageIdOf(page) : place;
      const DWORD objectId = PageObjectId(page);
      const WORD indexId = PageIndexId(page);
      const WORD fileId = PageFileIdOf(page);
      if (!filed.empty()) {
        FiledRun& r = filed.back();
        if (r.index + r.count == index && UINT64(r.pageId) + r.count == pageId && r.objectId == objectId &&
            r.indexId == indexId && r.fileId == fileId) {
          ++r.count;
          return;
        }
      }
      filed.push_back({index, pageId, 1, objectId, indexId, fileId});
    } else if (backup) {
      NoteTextPage(m_mapTextPages, page, index);
    }
  };
  // A page out of its place is neither evidence nor filed until the census knows whether the
  // page it names is anywhere else.
  CPagePlacement placement(backup, limit);
  // A differential read over its base holds the newer copy of each page it has: the base's
  // copies of those pages (same file and page id) are passed over.
  const UINT64 ownPages = m_pBaseSet && !source.Segments().empty() ? source.Segments().front().pages : 0;
  std::unordered_set<UINT64> newer;
  int superseded = 0;
  // Each page is held to its own protection as it is read, once.
  CPageFaultCheck pageChecks(!backup);
  // A backup's pages of file 1 by their place in the stream, in census order. A zeroed page
  // names no file and is left out: it is found through the pages of its extent.
  std::vector<PageIdRun> streamRuns;
  const bool finished = RunCensusLoop(source, limit, status, m_nCensusHandOverEvery, m_nCensusPagesRead,
                                      [&](const BYTE* page, DWORD index, PageVerdict verdict) {
    if (ownPages > 0) {
      const UINT64 key = UINT64(PageFileIdOf(page)) << 32 | PageIdOf(page);
      if (index < ownPages) {
        // An unformatted page (type 0) names no page it could replace.
        if (PageTypeOf(page) != 0) newer.insert(key);
      } else if (newer.count(key)) {
        ++superseded;
        return;
      }
    }
    pageChecks.Check(page, index, verdict);
    if (backup && PageFileIdOf(page) == 1) AddToPageIdRuns(streamRuns, PageIdOf(page), index);
    if (placement.Admit(page, index)) file(page, index, index);
  }, [&](DWORD index) { pageChecks.Unreadable(index); });
  {
    std::vector<BYTE> page(kPageSize);
    for (const CPagePlacement::Stand& s : placement.Finish())
      if (source.ReadPage(s.index, page.data())) file(page.data(), s.index, s.pageId);
  }
  for (const CString& line : placement.LogLines()) CExecutionLog::WriteLog(0, 0, line, false);

  // Allocation pages may follow the data pages they describe, so pages are sorted into
  // live and set aside once every page has been seen; each list keeps page order.
  evidence.Finish();
  m_vecPageFaults = pageChecks.Finish(evidence);
  if (const CString line = CPageFaultCheck::LogLine(m_vecPageFaults); !line.IsEmpty())
    CExecutionLog::WriteLog(0, 0, line, false);
  // A page's table has two witnesses: the object id in its header, and the IAM pages of the
  // heap or clustered index (index id 0 or 1) that hold it. Where they disagree the IAM
  // pages place it: a damaged header field must not file a system table's rows as another
  // table's.
  CUnitWitnessLog placementLog;
  // Freed pages of their header's table that an IAM page of another claims against their PFS
  // byte (one damaged IAM byte claims a freed extent so).
  int staleCount = 0;
  // The table of one data page, by its witnesses; false for a freed page of its header's
  // table (set aside).
  struct Placed {
    CTable* table = nullptr;
    bool owned = false;  // an IAM page of its table holds it
    bool stale = false;
  };
  auto placeOf = [&](const FiledRun& r, DWORD k, bool log) {
    Placed p;
    const DWORD pageId = r.pageId + k;
    DWORD objectId = r.objectId;
    CAllocationEvidence::IamUnit owner;
    const bool claimed = evidence.InUseOwner(r.fileId, pageId, owner);
    p.owned = claimed && owner.indexId <= 1;
    if (claimed && (!p.owned || owner.objectId != objectId) && evidence.ContradictedByIamOnly(r.fileId, pageId)) {
      // Claimed against its PFS byte by an index or table its header does not name.
      p.stale = true;
      p.owned = false;
      if (log) ++staleCount;
    } else if (p.owned && owner.objectId != objectId) {
      if (log) placementLog.Moved(r.fileId, pageId, {r.indexId, r.objectId}, owner);
      objectId = owner.objectId;
    }
    p.table = groupOf(objectId);
    return p;
  };
  // First the pages of each table are counted, so each list is made once at its size, and the
  // tables whose page chain must speak (some page has no PFS byte to witness it) are found.
  std::map<CTable*, size_t> counts;
  std::map<CTable*, std::vector<ChainLinks>> chains;
  for (const FiledRun& r : filed) {
    for (DWORD k = 0; k < r.count; ++k) {
      const Placed p = placeOf(r, k, true);
      p.table->m_nBitColumns = 0;
      ++counts[p.table];
      const CAllocationEvidence::Verdict v = evidence.Judge(r.fileId, r.pageId + k);
      if (v == CAllocationEvidence::Verdict::kNoPfs || v == CAllocationEvidence::Verdict::kPfsContradicted)
        chains[p.table];
    }
  }
  for (const auto& [table, n] : counts) table->m_vecDataPages.reserve(table->m_vecDataPages.size() + n);
  if (!chains.empty()) {
    // Those tables' page links, read again: only where a PFS page is lost or contradicted.
    std::vector<BYTE> page(kPageSize);
    for (const FiledRun& r : filed) {
      for (DWORD k = 0; k < r.count; ++k) {
        const Placed p = placeOf(r, k, false);
        auto it = chains.find(p.table);
        if (it == chains.end()) continue;
        const bool read = source.ReadPage(r.index + k, page.data());
        ChainLinks links = read ? ChainLinksOf(page.data(), r.fileId, r.pageId + k, p.owned) : ChainLinks{};
        links.self = UINT64(r.fileId) << 32 | (r.pageId + k);
        links.heldByIam = p.owned;
        it->second.push_back(links);
      }
    }
  }
  std::map<CTable*, std::vector<CAllocationEvidence::Chain>> chainWords;
  for (auto& [table, links] : chains) {
    chainWords[table] = evidence.ChainWords(links);
    std::vector<ChainLinks>().swap(links);
  }
  std::map<CTable*, size_t> done;
  for (const FiledRun& r : filed) {
    for (DWORD k = 0; k < r.count; ++k) {
      const Placed p = placeOf(r, k, false);
      CTable* table = p.table;
      auto words = chainWords.find(table);
      const CAllocationEvidence::Chain chain =
          words == chainWords.end() ? CAllocationEvidence::Chain::kUnknown : words->second[done[table]++];
      CAllocationEvidence::Verdict verdict = CAllocationEvidence::Verdict::kInUse;
      if (p.stale || evidence.SetAside(r.fileId, r.pageId + k, chain, &verdict)) {
        table->m_vecFreedPages.push_back(r.index + k);
      } else {
        table->m_vecDataPages.push_back(r.index + k);
        if (chain == CAllocationEvidence::Chain::kUnknown && CAllocationEvidence::Unwitnessed(verdict))
          ++table->m_nUnwitnessedPages;
      }
    }
  }
  if (staleCount)
    CExecutionLog::WriteLog(0, 0,
                            FormatString("Page census: %d data pages set aside: free by their PFS byte and by their "
                                         "header, which names another table than the IAM page that claims them",
                                         staleCount),
                            false);
  for (const CString& line : placementLog.LogLines()) CExecutionLog::WriteLog(0, 0, line, false);
  for (const CString& line : evidence.LogLines()) CExecutionLog::WriteLog(0, 0, line, false);
  m_catalogChecks.KeepEvidence(kept, backup, lastPageId, UINT64(limit));
  if (backup) m_vecPageIdRuns = IndexByPageId(streamRuns);
  if (const CString lost = evidence.LostPfsWarning(); !lost.IsEmpty()) NoteScanWarning(lost);
  if (backup && m_pCurrentSet && m_pCurrentSet->m_nBackupType == 2) {
    if (m_pBaseSet) {
      const std::string base = BaseDescription(*m_pBackupReader, m_pBaseSet, m_vecSetFiles, bool(m_pBaseReader));
      CExecutionLog::WriteLog(0, 0,
                              FormatString("Page census: differential backup set %d read over its base, %s; "
                                           "%d pages of the full backup replaced by the differential's",
                                           m_nSelectedDataSet, base.c_str(), superseded),
                              false);
    } else {
      CExecutionLog::WriteLog(0, 0,
                              FormatString("Page census: the base full backup of differential backup set %d is "
                                           "missing: only the changed pages were read",
                                           m_nSelectedDataSet),
                              false);
    }
  }
  // Before the final "PageRead", so a partner that wakes on it sees the census has ended.
  status->m_bAllPagesRead = 1;
  if (finished) SetEvent(status->m_hPageRead);
}

bool CSQLServer2000::HasPageSource() const {
  return !IsBackupSource() || (m_nDataSetCount > 0 && m_pCurrentSet && m_pCurrentSet->m_pStream);
}

bool CSQLServer2000::IndexTextPages() {
  CPageSource source;
  if (!OpenPageSource(source)) return false;
  m_mapTextPages.RemoveAll();
  if (m_nDataSetCount <= 0) return true;  // a plain file: a page's place is its id
  constexpr size_t kChunkPages = 64;
  std::vector<BYTE> chunk(kChunkPages * kPageSize);
  std::vector<BYTE> single(kPageSize);
  const UINT64 ownPages = m_pBaseSet && !source.Segments().empty() ? source.Segments().front().pages : 0;
  CString noted;
  for (UINT64 first = 0; first < source.PageCount(); first += kChunkPages) {
    const size_t count = size_t(std::min<UINT64>(kChunkPages, source.PageCount() - first));
    const size_t whole = source.ReadPages(first, count, chunk.data());
    for (size_t k = 0; k < count; ++k) {
      const BYTE* page = chunk.data() + k * kPageSize;
      // A piece that came back short: the rest of it page by page, as the census reads it.
      if (k >= whole) {
        if (!source.ReadPage(first + k, single.data())) continue;
        page = single.data();
      }
      // Past a differential's own pages, a base page the differential also holds stays its.
      if (first + k >= ownPages && ownPages > 0 && m_mapTextPages.Lookup(FormatString("%ld", PageIdOf(page)).view(), noted))
        continue;
      NoteTextPage(m_mapTextPages, page, DWORD(first + k));
    }
  }
  CExecutionLog::WriteLog(0, 0, FormatString("Text pages of backup set %d indexed: %d", m_nSelectedDataSet,
                                             int(m_mapTextPages.GetCount())), false);
  return true;
}

bool CSQLServer2000::ReadSystemTable(const SystemTable& systemTable) {
  CTable* table = nullptr;
  if (!m_mapTables.Lookup(systemTable.objectId, table) || !table) {
    CExecutionLog::WriteLog(1, 0, systemTable.missingMessage, true);
    return false;
  }
  CPageSource source;
  if (!OpenPageSource(source)) return true;
  CExecutionLog::WriteLog(0, 0, FormatString("Found : %d", int(table->m_vecDataPages.size())), false);
  SlotWalkOptions options;
  options.repairFirstSlot = systemTable.repairFirstSlot;
  options.maxEntry = kLastRowStart;
  options.skipPageAbove = kMaxSystemTableSlots;
  std::vector<BYTE> page(kPageSize);
  const DWORD objectId = DWORD(std::strtoul(systemTable.objectId, nullptr, 10));
  CCatalogPageCheck check = m_catalogChecks.Start(objectId);
  KeepCatalogRowIds(check);
  std::vector<int> failed;
  // The page list is copied: a parser may add pages to no list, but it must not matter.
  const std::vector<DWORD> pages = table->m_vecDataPages;
  for (DWORD index : pages) {
    if (!source.ReadPage(index, page.data()) || PageTypeOf(page.data()) != kPageData) continue;
    RestoreTornBitsIfPresent(page.data());
    if (!check.Walked(page.data(), options, failed, CatalogPageFailureAt(m_vecPageFaults, index))) continue;
    BYTE* body = page.data() + kPageHeaderSize;
    ForEachSlot(page.data(), options, [&](int slot, WORD entry) {
      if (std::binary_search(failed.begin(), failed.end(), slot)) return true;
      try {
        (this->*systemTable.parser)(body, WORD(entry - kPageHeaderSize));
      } catch (...) {
        // A row that cannot be parsed is left out; the walk goes on with the next slot.
      }
      return true;
    });
  }
  FinishCatalogPageCheck(check, source);
  m_catalogChecks.Keep(std::move(check));
  return true;
}

bool CSQLServer2000::ReadPageById(CPageSource& source, DWORD pageId, BYTE* buffer) const {
  if (m_nDataSetCount <= 0) return source.ReadPage(pageId, buffer);
  // A page that names no id (zeroed) is found through the pages of its extent, which a
  // backup keeps together.
  DWORD index = 0;
  auto locate = [this](DWORD id, DWORD& at) { return PlaceOfPageId(m_vecPageIdRuns, id, at); };
  return LocateThroughExtent(pageId, locate, index) && source.ReadPage(index, buffer);
}

void CSQLServer2000::FinishCatalogPageCheck(CCatalogPageCheck& check, CPageSource& source) {
  check.Finish(1, m_nDataSetCount > 0,
               [&](DWORD pageId, BYTE* buffer) { return ReadPageById(source, pageId, buffer); }, false,
               m_catalogChecks.HeldPages(check.ObjectId()));
}

void CSQLServer2000::CheckCatalogFirstPages() {
  CPageSource source;
  if (!OpenPageSource(source)) return;
  m_catalogChecks.CheckFirstPages([&](CCatalogPageCheck& check) { FinishCatalogPageCheck(check, source); });
}

void CSQLServer2000::NoteScanWarning(const CString& text) {
  m_vecScanWarnings.push_back(text.str());
  CExecutionLog::WriteLog(0, 0, "Warning: " + text, true);
}

const char* CSQLServer2000::SystemTableName(DWORD objectId) {
  static const struct {
    DWORD id;
    const char* name;
  } kNames[] = {
      {1, "sysobjects"}, {2, "sysindexes"}, {3, "syscolumns"},  {4, "systypes"},
      {6, "syscomments"}, {10, "sysusers"}, {14, "sysreferences"},
  };
  for (const auto& n : kNames)
    if (n.id == objectId) return n.name;
  return nullptr;
}

void CSQLServer2000::ReadExtentPages(DWORD extent, CString objectId) {
  CPageSource source;
  if (!OpenPageSource(source)) return;
  RowParser parser = nullptr;
  if (objectId == "3") parser = &CSQLServer2000::DecodeColumnRow;
  else if (objectId == "6") parser = &CSQLServer2000::ParseSysCommentsRow;
  else if (objectId == "1") parser = &CSQLServer2000::ParseSysObjectsRow;
  else if (objectId == "2") parser = &CSQLServer2000::ParseSysIndexesRow;
  const bool catalog = parser || objectId == "2";
  SlotWalkOptions options;
  options.maxEntry = kLastRowStart;
  std::vector<BYTE> page(kPageSize);
  const UINT64 first = UINT64(extent) * 8;
  for (UINT64 p = first; p < first + 8; ++p) {
    if (!source.ReadPage(p, page.data()) || PageTypeOf(page.data()) != kPageData) continue;
    CTable* table = nullptr;
    if (!catalog && m_mapTables.Lookup(objectId.view(), table) && table) table->m_vecExtentPages.push_back(int(p));
    if (!parser) continue;
    BYTE* body = page.data() + kPageHeaderSize;
    ForEachSlot(page.data(), options, [&](int, WORD entry) {
      try {
        (this->*parser)(body, WORD(entry - kPageHeaderSize));
      } catch (...) {
      }
      return true;
    });
  }
  if (objectId == "6") StoreObjectTexts();
}

CString CSQLServer2000::GetDatabaseName() {
  CPageSource source;
  if (!OpenPageSource(source)) return CString();
  std::vector<BYTE> page(kPageSize);
  CString name = source.ReadPage(kBootPage, page.data()) ? DatabaseNameFromBootPage(page.data()) : CString();
  // A differential without its own copy of the boot page: its base's.
  if (name.IsEmpty() && m_pBaseSet && !source.Segments().empty() &&
      source.ReadPage(source.Segments().front().pages + kBootPage, page.data()))
    name = DatabaseNameFromBootPage(page.data());
  return name;
}

// The scan thread.
namespace {
void Log(const char* text) { CExecutionLog::WriteLog(0, 0, text, false); }
}  // namespace

DWORD CSQLServer2000::RecoverSQLServerMDF(void* arg) {
  auto* engine = arg ? static_cast<CSQLServer2000*>(arg) : this;
  if (engine != this) return engine->RecoverSQLServerMDF(engine);
  m_bBusy = 1;
  RunScan();
  m_bBusy = 0;
  return 1;
}

bool CSQLServer2000::Stage(const char* text) {
  if (ScanStopped()) return false;
  Log(text);
  return true;
}

bool CSQLServer2000::HandShake(const char* waitingText, const char* receivedText) {
  if (ScanStopped()) return false;
  SetEvent(m_pStatus->m_hSysRead);
  if (waitingText) Log(waitingText);
  if (!WaitUnlessStopped(m_pStatus->m_hSystemTabRdyEvent, &m_pStatus->m_bStopScan)) return false;
  if (receivedText) Log(receivedText);
  ResetEvent(m_pStatus->m_hSystemTabRdyEvent);
  return true;
}

void CSQLServer2000::PublishCounts() {
  m_pStatus->m_nTableCount = m_mapTables.GetCount();
  m_pStatus->m_nViewCount = m_mapViews.GetCount();
  m_pStatus->m_nProcCount = m_mapStoredProcs.GetCount();
  m_pStatus->m_nRuleCount = m_mapRules.GetCount();
  m_pStatus->m_nTriggerCount = m_mapTriggers.GetCount();
  m_pStatus->m_nFunctionCount = m_mapFunctions.GetCount();
  m_nTableCount = m_pStatus->m_nTableCount;
  m_nViewCount = m_pStatus->m_nViewCount;
  m_nProcCount = m_pStatus->m_nProcCount;
  m_nRuleCount = m_pStatus->m_nRuleCount;
  m_nTriggerCount = m_pStatus->m_nTriggerCount;
  m_nFunctionCount = m_pStatus->m_nFunctionCount;
  m_nDataTypeCount = m_mapDataTypes.GetCount();
  m_nIndexCount = m_mapObjectTexts.GetCount();
}

void CSQLServer2000::RunScan() {
  PinEngineSource(*this);
  if (IsBackupSource()) LocateDataSet();
  FreeRecoveredObjects();
  m_vecScanWarnings.clear();
  m_catalogChecks.Clear();
  m_mapUnitRows.clear();
  // Substitute names are numbered per scan, and an unnamed table takes the owner last seen in
  // this scan, so scanning a file again names it the same way.
  m_nUnicodeNameCounter = 1;
  m_strLastOwnerName = "";
  const CString name = GetDatabaseName();
  m_pStatus->m_strDatabaseName = name;
  m_strDatabaseName = m_pStatus->m_strDatabaseName;
  m_dwDatabaseCollation = 0;
  if (CPageSource source; OpenPageSource(source)) {
    std::vector<BYTE> page(kPageSize);
    if (source.ReadPage(kBootPage, page.data())) m_dwDatabaseCollation = CollationFromBootPage(page.data());
  }

  // A stop ends the scan at the next stage or hand-shake; what was read so far is still
  // cleaned and counted, so the maps never hold system tables or unnamed tables.
  auto stopped = [this] {
    NameUnnamedTables();
    PublishCounts();
    Log("Scan stopped");
  };
  if (!Stage("Read All Pages")) return stopped();
  ReadAllPages();
  // The progress partner says when it has counted the last page; then what the census's
  // last hand-over left signalled is cleared, so a later recovery in this process starts in
  // step.
  if (!WaitUnlessStopped(m_pStatus->m_hPageReadComplete, &m_pStatus->m_bStopScan)) return stopped();
  ResetEvent(m_pStatus->m_hPageRead);
  ResetEvent(m_pStatus->m_hRecordEvent);
  if (!Stage("Gathering datatypes")) return stopped();
  ReadSysTypes();
  ReadSysUsers();
  if (!Stage("Reading sysobjects")) return stopped();
  ReadSysObjects();
  Log("Reading sysobjects completed.");
  if (!HandShake("Waiting For Event after reading sysobjects.", "Event recieved")) return stopped();
  if (ScanStopped()) return stopped();
  ReadSysIndexes();
  ReadSysForeignKeys();
  if (!Stage("Gathering view, stored procedures,triggers etc")) return stopped();
  ReadSysComments();
  if (!Stage("Reading column information")) return stopped();
  ReadSysColumns();
  CheckCatalogFirstPages();
  TellDataLosses();
  m_catalogChecks.ForgetEvidence();
  if (ScanStopped()) return stopped();
  Log("Waiting For Event after reading column information.");
  if (!HandShake(nullptr, "Event recieved")) return stopped();
  NameUnnamedTables();
  AttachConstraints();
  TellCatalogPageRows();
  for (const auto& entry : m_mapTables)
    if (entry.second && entry.second->m_nUnwitnessedPages > 0 && !entry.second->m_strName.IsEmpty())
      NoteScanWarning(UnwitnessedPagesWarning(entry.second->m_strOwner, entry.second->m_strName,
                                              entry.second->m_nUnwitnessedPages,
                                              int(entry.second->m_vecDataPages.size())));
  PublishCounts();
  if (!HandShake(nullptr, nullptr)) {
    Log("Scan stopped");
    return;
  }
  ReportSourceChange(*this, "scan");
  Log("Parse Complete");
}
