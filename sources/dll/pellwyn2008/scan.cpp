// The scan thread: locate the chosen set, read the database name, run the page census in
// step with the progress partner, then the catalog stages in their fixed order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#include "common/allocation.h"
#include "common/collations.h"
#include "common/backupreader.h"
#include "common/enginesupport.h"
#include "common/executionlog.h"
#include "common/page.h"
#include "common/pagefaults.h"
#include "common/pagesource.h"
#include "common/placement.h"
#include "common/setsources.h"
#include "pellwyn2008.h"
#include "platform/threads.h"
#include "record.h"

namespace {

void Log(const char* text) { CExecutionLog::WriteLog(0, 0, text, false); }

// Data pages as the census met them: pages read one after the other whose headers name one
// unit (index id, object id); `first` counts data pages over the runs.
struct HeaderRun {
  DWORD index;
  DWORD first;
  DWORD count;
  DWORD objectId;
  WORD indexId;
};

// The unit a data page can belong to, by the two header fields that form its allocation
// unit id (index id << 48 | object id << 16). Index id 0 or 1 is a system table's heap or
// clustered index, whose unit id is that small number; 256 starts every other unit id
// (1 << 56). Any other index id is no unit data pages live in: a damaged field.
struct DataUnit {
  enum Kind : BYTE { kNone, kSystem, kUser };
  Kind kind = kNone;
  DWORD objectId = 0;
  INT64 unitId = 0;
  bool operator!=(const DataUnit& o) const { return kind != o.kind || unitId != o.unitId; }
};

DataUnit DataUnitOf(WORD indexId, DWORD objectId) {
  DataUnit u;
  u.objectId = objectId;
  u.unitId = INT64(UINT64(indexId) << 48 | UINT64(objectId) << 16);
  if (indexId == 0 || indexId == 1) {
    u.kind = DataUnit::kSystem;
    u.unitId = objectId;
  } else if (indexId == 256) {
    u.kind = DataUnit::kUser;
  }
  return u;
}

}  // namespace

CString CSQLServer2008::GetFileExtension() const { return EngineSourceExtension(*this); }

bool CSQLServer2008::IsBackupExtension() const { return IsBackupExtensionText(m_strExtension); }

void CSQLServer2008::ScanDataSets() {
  m_strExtension = GetFileExtension();
  // Listing the sets starts a new load: the file as it is now, not one pinned earlier.
  m_sourcePin.Release();
  PinEngineSource(*this);
  if (!IsBackupExtension()) return;
  // The reader and its sets live as long as the engine; a second call replaces them.
  m_pCurrentSet = nullptr;
  m_pBaseSet = nullptr;
  m_vecSetSegments.clear();
  m_nDataSetCount = ReadBackupSets(m_strFilePath, m_pBackupReader);
}

void CSQLServer2008::ScanMdfFile() {
  m_bBusy = 1;
  if (!StartDetachedThread([this] { RecoverSQLServerMDF(this); })) m_bBusy = 0;
}

void CSQLServer2008::LocateBackupDataSet() {
  m_nDataSetStart = 0;
  m_nDataSetLength = 0;
  m_pCurrentSet = nullptr;
  m_pBaseSet = nullptr;
  m_pBaseReader.reset();
  m_vecSetSegments.clear();
  m_vecSetFiles.clear();
  m_nOwnSegments = 1;
  if (!m_pBackupReader) return;
  CBackupSet* set = nullptr;
  if (!m_pBackupReader->m_mapSets.Lookup(FormatString("%d", m_nSelectedDataSet).view(), set)) return;
  m_pCurrentSet = set;
  if (!set || !set->m_pStream || set->m_pStream->nOffset == 0) return;
  m_nDataSetStart = INT64(set->m_pStream->nOffset);
  // The chosen set's own stream length, so the page total belongs to this set alone.
  m_nDataSetLength = INT64(set->m_pStream->nLength);
  // The set's pages may lie in several files: the other stripes of a backup written to several
  // files at once, and a differential's base (read over it, as a restore lays it, the
  // differential is the whole database). Files that do not belong are not read at all.
  SetSources sources = LocateSetSources(*this);
  for (const std::string& warning : sources.warnings) Log(warning.c_str());
  if (!sources.refusal.empty()) {
    CExecutionLog::WriteLog(0, 0, sources.refusal.c_str(), true);
    sources.segments.resize(1);
    sources.files.resize(1);
    sources.ownSegments = 1;
    sources.base = nullptr;
  }
  m_pBaseSet = sources.base;
  m_pBaseReader = std::move(sources.baseReader);
  m_nOwnSegments = std::max<size_t>(sources.ownSegments, 1);
  m_vecSetFiles = sources.files;
  // Each stream bounded by what its file holds.
  for (const PageSegment& s : sources.segments) {
    CSourceFile file;
    const UINT64 size = s.file < m_vecSetFiles.size() && file.Open(m_vecSetFiles[s.file]) ? file.Size() : 0;
    const UINT64 held = s.offset >= size ? 0 : (size - s.offset) / kPageSize;
    m_vecSetSegments.push_back({s.offset, std::min<UINT64>(std::min(held, s.pages), 0x7FFFFFFF), s.file});
  }
}

void CSQLServer2008::GetPageOffset(int page, INT64* position) {
  if (!position) return;
  CBackupSet* set = m_pCurrentSet;
  if (page < 0 || !set || !set->m_pStream) {
    *position = 0;
    return;
  }
  if (m_vecSetSegments.empty()) {
    // Page n of the set is the n-th 8192-byte block of its own data stream; pages beyond
    // the stream are not in the set.
    const UINT64 pages = set->m_pStream->nLength / kPageSize;
    *position = UINT64(page) < pages ? INT64(set->m_pStream->nOffset + UINT64(page) * kPageSize) : 0;
    return;
  }
  *position = INT64(SegmentPageOffset(m_vecSetSegments, UINT64(page)));
}

bool CSQLServer2008::OpenSource() {
  // Callers hold m_csSource.
  const bool backup = m_nDataSetCount > 0;
  if (m_source.IsOpen() && m_strSourceOpened == m_strFilePath && m_bSourceIsBackup == backup &&
      (!backup || (m_vecSourceSegments == m_vecSetSegments && m_vecSourceFiles == SetFiles())))
    return true;
  m_source.Close();
  m_strSourceOpened = m_strFilePath;
  m_bSourceIsBackup = backup;
  m_vecSourceSegments = backup ? m_vecSetSegments : std::vector<PageSegment>();
  m_vecSourceFiles = backup ? SetFiles() : std::vector<CString>();
  return backup ? m_source.OpenSegments(m_vecSourceFiles, m_vecSourceSegments) : m_source.OpenPlain(m_strFilePath);
}

std::vector<CString> CSQLServer2008::SetFiles() const {
  // Before a set is located (or for a scan reopened from its file) the own file alone.
  if (m_vecSetFiles.empty()) return {m_strFilePath};
  std::vector<CString> files = m_vecSetFiles;
  files[0] = m_strFilePath;
  return files;
}

bool CSQLServer2008::ReadSourcePage(DWORD page, BYTE* buffer) {
  if (!buffer) return false;
  std::memset(buffer, 0, kPageSize);
  // A backup without a located set (for example a scan loaded from file): reading it as a
  // plain database file would decode tape blocks as pages.
  if (m_nDataSetCount <= 0 && IsBackupExtension()) return false;
  std::lock_guard<std::mutex> lock(m_csSource);
  if (!OpenSource()) return false;
  return m_source.ReadPage(page, buffer);
}

bool CSQLServer2008::StreamIndexOfPageId(DWORD pageId, DWORD& index) const {
  return PlaceOfPageId(m_vecPageIdRuns, pageId, index);
}

bool CSQLServer2008::ReadPageById(DWORD pageId, BYTE* buffer) {
  if (m_nDataSetCount > 0) {
    DWORD index = 0;
    CString text;
    if (m_mapTextPages.Lookup(FormatString("%ld", pageId).view(), text) && !text.IsEmpty()) {
      index = DWORD(std::strtoul(text, nullptr, 10));
    } else if (!StreamIndexOfPageId(pageId, index)) {
      // The set does not hold this page: a page id is never a stream position.
      std::memset(buffer, 0, kPageSize);
      return false;
    }
    return ReadSourcePage(index, buffer);
  }
  return ReadSourcePage(pageId, buffer);
}

bool CSQLServer2008::WaitUnlessStopped(const EVENT_HANDLE& event) {
  return ::WaitUnlessStopped(event, m_pStatus ? &m_pStatus->m_bStopScan : nullptr);
}

void CSQLServer2008::ReadAllPages() {
  CEngineStatus* status = m_pStatus;
  // A stale signal of an earlier scan in this process must not release this census.
  ResetEvent(status->m_hPageRead);
  ResetEvent(status->m_hRecordEvent);
  ResetEvent(status->m_hPageReadComplete);
  status->m_bAllPagesRead = 0;
  m_nCensusPagesRead = 0;
  m_vecPageIdRuns.clear();

  CPageSource source;
  OpenCensusSource(source);
  const bool backup = m_nDataSetCount > 0;
  const CensusPlan plan = PlanCensus(source);
  status->m_nTotalPages = int(plan.totalPages);

  auto kept = std::make_shared<CAllocationEvidence>();
  CAllocationEvidence& evidence = *kept;
  DWORD lastPageId = 0;
  // Every page read, in census order.
  std::vector<CensusRun> runs;

  // Page groups looked up by integer key, the last one remembered (neighbouring pages mostly
  // share an owner); the text keys are formatted once per group. A system table's pages are
  // grouped by its object id, every other unit's by its allocation unit id; the pages no
  // witness places by the unit id their header names, under a key no catalog row has.
  std::map<DWORD, CTable*> catalogGroups;
  std::map<INT64, CTable*> unitGroups;
  std::map<INT64, CTable*> unplacedGroups;
  CTable* lastGroup = nullptr;
  INT64 lastKey = -1;
  DataUnit::Kind lastKind = DataUnit::kNone;
  auto groupOf = [&](const DataUnit& unit) -> CTable* {
    const INT64 key = unit.kind == DataUnit::kSystem ? INT64(unit.objectId) : unit.unitId;
    if (lastGroup && lastKey == key && lastKind == unit.kind) return lastGroup;
    CTable*& slot = unit.kind == DataUnit::kSystem ? catalogGroups[DWORD(key)]
                    : unit.kind == DataUnit::kUser ? unitGroups[key]
                                                   : unplacedGroups[key];
    if (!slot) {
      if (unit.kind == DataUnit::kSystem) {
        CString text = FormatString("%ld", DWORD(key));
        if (!m_mapTables.Lookup(text.view(), slot) || !slot) {
          slot = NewTable();
          slot->m_dwObjectId = DWORD(key);
          m_mapTables.SetAt(text.view(), slot);
        }
      } else {
        CString text = unit.kind == DataUnit::kUser ? FormatString("%I64d", key) : FormatString("%I64d (unplaced)", key);
        if (!m_mapPageGroups.Lookup(text.view(), slot) || !slot) {
          slot = NewTable();
          m_mapPageGroups.SetAt(text.view(), slot);
        }
      }
    }
    lastGroup = slot;
    lastKey = key;
    lastKind = unit.kind;
    return slot;
  };
  // Data pages with the unit their header names, filed once the IAM pages (which may come
  // later in the stream) can witness it: runs of pages read one after the other whose headers
  // name one unit, so a large table costs a few runs here, not an entry per page.
  std::vector<HeaderRun> dataRuns;
  size_t dataPageCount = 0;

  // A page out of its place is neither evidence nor filed until the census knows whether the
  // page it names is anywhere else.
  CPagePlacement placement(backup, plan.totalPages);
  // Plain file: the pages read in place of the page their header names.
  std::map<DWORD, DWORD> standsFor;
  // An allocation page out of its place is no evidence, even where it stands in for the page
  // it names: it is judged where it lies.
  auto file = [&](const BYTE* page, DWORD index) {
    const BYTE type = PageTypeOf(page);
    const DWORD pageId = PageIdOf(page);
    evidence.AddPage(page, backup ? CAllocationEvidence::kInsideBackup : INT64(index));
    if (PageFileIdOf(page) == 1) lastPageId = std::max(lastPageId, pageId);
    if (type == kPageData) {
      const WORD indexId = PageIndexId(page);
      const DWORD objectId = PageObjectId(page);
      if (!dataRuns.empty() && dataRuns.back().index + dataRuns.back().count == index &&
          dataRuns.back().indexId == indexId && dataRuns.back().objectId == objectId)
        ++dataRuns.back().count;
      else
        dataRuns.push_back({index, DWORD(dataPageCount), 1, objectId, indexId});
      ++dataPageCount;
    } else if (backup && (type == kPageTextMix || type == kPageTextTree || type == kPageSort)) {
      m_mapTextPages.SetAt(FormatString("%ld", pageId).view(), FormatString("%ld", index));
    }
  };
  // Data pages are filed as live here; what the allocation pages say, which may come later
  // in the stream, sorts them out once every page has been read.
  // Each page is held to its own protection as it is read, once.
  CPageFaultCheck pageChecks(!backup);
  auto census = [&](const BYTE* page, DWORD index, PageVerdict verdict) {
    pageChecks.Check(page, index, verdict);
    AddToRuns(runs, page, index);
    if (placement.Admit(page, index)) file(page, index);
  };

  // The partner is handed every page (or every N pages) in turn, read or not.
  const int handOver = m_nCensusHandOverEvery;
  bool stopped = false;
  const int superseded = WalkCensusPages(source, plan, census, [&](int n) {
    m_nCensusPagesRead.store(n, std::memory_order_release);
    if (handOver <= 1 || n % handOver == 0 || n == plan.limit) {
      SetEvent(status->m_hPageRead);
      if (!WaitUnlessStopped(status->m_hRecordEvent)) {
        stopped = true;
        return false;
      }
      ResetEvent(status->m_hRecordEvent);
    }
    return true;
  }, [&](DWORD index) { pageChecks.Unreadable(index); }, true);

  {
    std::vector<BYTE> page(kPageSize);
    for (const CPagePlacement::Stand& s : placement.Finish()) {
      if (!source.ReadPage(s.index, page.data())) continue;
      standsFor[s.index] = s.pageId;
      file(page.data(), s.index);
    }
  }
  for (const CString& line : placement.LogLines()) Log(line);
  // Sort the data pages out by the allocation evidence of every page read.
  evidence.Finish();
  m_vecPageFaults = pageChecks.Finish(evidence);
  if (const CString line = CPageFaultCheck::LogLine(m_vecPageFaults); !line.IsEmpty()) Log(line);
  // The run holding a census index: mostly the one of the page before, or the next one.
  size_t lastRun = 0;
  auto locate = [&](DWORD index, WORD& fileId, DWORD& pageId) {
    auto holds = [&](size_t r) { return r < runs.size() && index >= runs[r].index && index - runs[r].index < runs[r].count; };
    if (!holds(lastRun)) {
      if (holds(lastRun + 1)) {
        ++lastRun;
      } else {
        auto it = std::upper_bound(runs.begin(), runs.end(), index,
                                   [](DWORD i, const CensusRun& r) { return i < r.index; });
        if (it == runs.begin()) return false;
        lastRun = size_t(it - runs.begin()) - 1;
        if (!holds(lastRun)) return false;
      }
    }
    fileId = runs[lastRun].fileId;
    pageId = runs[lastRun].pageId + (index - runs[lastRun].index);
    return true;
  };
  // Where a page stands: in a plain file its place is its id, whatever its (maybe damaged)
  // header says.
  auto placeOf = [&](DWORD index, WORD& fileId, DWORD& pageId) {
    const bool located = locate(index, fileId, pageId);
    if (!backup) {
      auto stand = standsFor.find(index);
      pageId = stand == standsFor.end() ? index : stand->second;
    }
    return located;
  };
  // A page's unit has witnesses: its header, the IAM pages of the unit that holds it, and the
  // layout of its records. Where the header and the IAM pages disagree the IAM pages place
  // it. A page in use that no IAM page holds keeps its header's unit, unless the header names
  // no unit, or names one whose IAM-held pages are laid out otherwise: then it goes to the
  // one of the system table and the user unit of its object id whose records have its
  // layout, when only one has. A page no witness places is filed under the unit id its
  // header names with a key no catalog row has, so it is counted and named with the other
  // unclaimed pages.
  using Unit = CAllocationEvidence::IamUnit;
  CUnitWitnessLog placementLog;
  // Data page i (counted over the runs) and its header.
  size_t lastDataRun = 0;
  auto dataRunOf = [&](size_t i) -> const HeaderRun& {
    if (lastDataRun >= dataRuns.size() || i < dataRuns[lastDataRun].first ||
        i - dataRuns[lastDataRun].first >= dataRuns[lastDataRun].count) {
      auto it = std::upper_bound(dataRuns.begin(), dataRuns.end(), i,
                                 [](size_t n, const HeaderRun& r) { return n < r.first; });
      lastDataRun = size_t(it - dataRuns.begin()) - 1;
    }
    return dataRuns[lastDataRun];
  };
  // A page's place and what its witnesses say of it, worked out again wherever it is asked:
  // cheaper than keeping it for every page.
  struct Placed {
    DataUnit unit;
    bool located = false;
    bool witnessed = false;  // an IAM page holds it
    bool candidate = false;  // in use, no IAM page holds it
    // Free by its PFS byte and its header, which names another unit than the IAM page that
    // claims it against that byte (one damaged IAM byte claims a freed extent so).
    bool stale = false;
    DWORD index = 0;
    WORD fileId = 0;
    DWORD pageId = 0;
    WORD indexId = 0;  // its header's
    DWORD objectId = 0;
  };
  // Pages the layout of their records placed elsewhere than their header and IAM pages did,
  // and the order they were placed in.
  std::map<size_t, DataUnit> refiled;
  std::vector<size_t> refileOrder;
  // What the witnesses say of each page, worked out once: a byte a page, and the unit only
  // for the pages the IAM pages place elsewhere than their header.
  // kUnwitnessed: no PFS byte to witness it (none, or one an IAM page contradicts), so its
  // unit's page chain must speak.
  // kWeighed: a candidate whose layout was weighed against its header's unit.
  // kElsewhere: placed in another unit than its header names (movedTo, refiled), so only those
  // pages are looked up there.
  enum : BYTE { kWitnessed = 2, kCandidate = 4, kStale = 8, kUnwitnessed = 16, kWeighed = 32, kElsewhere = 64 };
  std::vector<BYTE> said;
  std::map<size_t, DataUnit> movedTo;
  // Every data page is asked about, mostly in page order.
  CAllocationEvidence::Cursor ask(evidence);
  auto judge = [&](size_t i, CAllocationEvidence::IamUnit* moved) {
    const HeaderRun& r = dataRunOf(i);
    Placed p;
    p.index = r.index + DWORD(i - r.first);
    p.indexId = r.indexId;
    p.objectId = r.objectId;
    CAllocationEvidence::IamUnit owner;
    p.located = placeOf(p.index, p.fileId, p.pageId);
    const bool owned = p.located && ask.InUseOwner(p.fileId, p.pageId, owner);
    const DataUnit byHeader = DataUnitOf(r.indexId, r.objectId);
    DataUnit byIam = owned ? DataUnitOf(owner.indexId, owner.objectId) : DataUnit{};
    p.unit = byHeader;
    if (byIam.kind != DataUnit::kNone && byIam != byHeader && evidence.ContradictedByIamOnly(p.fileId, p.pageId)) {
      p.stale = true;
      byIam = DataUnit{};
    }
    p.witnessed = byIam.kind != DataUnit::kNone;
    if (p.witnessed && byIam != byHeader) {
      p.unit = byIam;
      if (moved) *moved = owner;
    }
    p.candidate = !p.stale && !p.witnessed &&
                  (!p.located || ask.Judge(p.fileId, p.pageId) != CAllocationEvidence::Verdict::kFree);
    return p;
  };
  // The unit a page is filed under: its header's, unless a witness placed it elsewhere.
  auto unitOf = [&](size_t i) {
    const HeaderRun& r = dataRunOf(i);
    DataUnit unit = DataUnitOf(r.indexId, r.objectId);
    if (!(said[i] & kElsewhere)) return unit;
    if (auto to = movedTo.find(i); to != movedTo.end()) unit = to->second;
    if (auto again = refiled.find(i); again != refiled.end()) unit = again->second;
    return unit;
  };
  auto witnessesOf = [&](size_t i, CAllocationEvidence::IamUnit*) {
    const HeaderRun& r = dataRunOf(i);
    Placed p;
    p.index = r.index + DWORD(i - r.first);
    p.indexId = r.indexId;
    p.objectId = r.objectId;
    p.located = placeOf(p.index, p.fileId, p.pageId);
    const BYTE f = said[i];
    p.witnessed = f & kWitnessed;
    p.candidate = f & kCandidate;
    p.stale = f & kStale;
    p.unit = unitOf(i);
    return p;
  };
  bool anyCandidate = false;
  int staleCount = 0;
  said.assign(dataPageCount, 0);
  for (size_t i = 0; i < dataPageCount; ++i) {
    CAllocationEvidence::IamUnit owner;
    const Placed p = judge(i, &owner);
    const CAllocationEvidence::Verdict v =
        p.located ? ask.Judge(p.fileId, p.pageId) : CAllocationEvidence::Verdict::kInUse;
    const bool unwitnessed =
        v == CAllocationEvidence::Verdict::kNoPfs || v == CAllocationEvidence::Verdict::kPfsContradicted;
    said[i] = BYTE((p.witnessed ? kWitnessed : 0) | (p.candidate ? kCandidate : 0) | (p.stale ? kStale : 0) |
                   (unwitnessed ? kUnwitnessed : 0));
    if (p.witnessed && p.unit != DataUnitOf(p.indexId, p.objectId)) {
      movedTo[i] = p.unit;
      said[i] |= kElsewhere;
      placementLog.Moved(p.fileId, p.pageId, {p.indexId, p.objectId}, owner);
    }
    staleCount += p.stale ? 1 : 0;
    anyCandidate = anyCandidate || p.candidate;
  }
  if (anyCandidate) {
    // The pages of each (kind, object id) the candidates could belong to.
    auto keyOf = [](const DataUnit& u) { return UINT64(u.kind) << 32 | u.objectId; };
    std::map<UINT64, size_t> members;  // key -> pages
    // Neighbouring pages mostly share an object and a unit: each is looked up once per run.
    DWORD lastObject = 0;
    bool anyObject = false;
    for (size_t i = 0; i < dataPageCount; ++i) {
      if (!(said[i] & kCandidate)) continue;
      const DataUnit unit = unitOf(i);
      if (anyObject && unit.objectId == lastObject) continue;
      members[keyOf(DataUnitOf(1, unit.objectId))];
      members[keyOf(DataUnitOf(256, unit.objectId))];
      lastObject = unit.objectId;
      anyObject = true;
    }
    UINT64 lastKey = ~UINT64(0);
    size_t* lastMembers = nullptr;
    for (size_t i = 0; i < dataPageCount; ++i) {
      const UINT64 key = keyOf(unitOf(i));
      if (key != lastKey) {
        auto it = members.find(key);
        lastMembers = it == members.end() ? nullptr : &it->second;
        lastKey = key;
      }
      if (lastMembers) ++*lastMembers;
    }
    // Each page's layout is read once, and only where it is weighed: a group's is that of its
    // first page an IAM page holds, else of its first other page, and each group keeps the
    // first two pages that have one (the page being weighed is never its own witness). A large
    // unit no IAM page vouches for is so weighed in one pass, not once per page.
    std::vector<BYTE> buffer(kPageSize);
    std::map<size_t, std::pair<int, int>> layouts;  // found
    std::set<size_t> noLayout;
    auto layoutOf = [&](size_t i, std::pair<int, int>& layout) {
      if (auto it = layouts.find(i); it != layouts.end()) {
        layout = it->second;
        return true;
      }
      if (noLayout.count(i)) return false;
      const HeaderRun& r = dataRunOf(i);
      std::pair<int, int> found;
      if (source.ReadPage(r.index + DWORD(i - r.first), buffer.data()) &&
          PageRecordLayout(buffer.data(), found.first, found.second)) {
        layouts.emplace(i, found);
        layout = found;
        return true;
      }
      noLayout.insert(i);
      return false;
    };
    std::map<std::pair<UINT64, bool>, std::pair<long long, long long>> firstTwo;
    auto groupLayout = [&](const DataUnit& unit, size_t except, std::pair<int, int>& layout, bool witnessedOnly) {
      auto it = members.find(keyOf(unit));
      if (it == members.end()) return false;
      auto cached = firstTwo.find({it->first, witnessedOnly});
      if (cached == firstTwo.end()) {
        std::pair<long long, long long> found{-1, -1};
        std::pair<int, int> any;
        for (bool witnessed : {true, false}) {
          if (!witnessed && witnessedOnly) break;
          // A group's pages in page order, those placed in it by their layout after them.
          auto consider = [&](size_t i) {
            const Placed p = witnessesOf(i, nullptr);
            if (keyOf(p.unit) != it->first || p.witnessed != witnessed || !layoutOf(i, any)) return false;
            (found.first < 0 ? found.first : found.second) = (long long)(i);
            return found.second >= 0;
          };
          bool two = false;
          for (size_t i = 0; i < dataPageCount && !two; ++i)
            if (!(said[i] & kElsewhere) || !refiled.count(i)) two = consider(i);
          for (size_t k = 0; k < refileOrder.size() && !two; ++k) two = consider(refileOrder[k]);
          if (found.second >= 0) break;
        }
        cached = firstTwo.emplace(std::make_pair(it->first, witnessedOnly), found).first;
      }
      const long long pick = cached->second.first != (long long)(except) ? cached->second.first : cached->second.second;
      if (pick < 0) return false;
      layout = layouts[size_t(pick)];
      return true;
    };
    // Pages of a group other than `except` (a page is in the group of its own unit).
    auto others = [&](const DataUnit& unit, const DataUnit& own) {
      auto it = members.find(keyOf(unit));
      if (it == members.end()) return size_t(0);
      return it->second - (keyOf(own) == it->first ? 1 : 0);
    };
    // The unit whose candidates were last found to need no weighing: neither witness can speak
    // against its header. That holds for every candidate of the unit (none is a witness of its
    // own unit's layout) until a page is refiled, so a large unit no IAM page vouches for is
    // looked at once, not once per page.
    DataUnit unweighed;
    bool unweighedKnown = false;
    // A page placed here counts for its new unit when later pages are weighed.
    auto refile = [&](size_t i, const DataUnit& from, const DataUnit& to) {
      for (const DataUnit& u : {from, to}) {
        firstTwo.erase({keyOf(u), true});
        firstTwo.erase({keyOf(u), false});
      }
      if (auto it = members.find(keyOf(from)); it != members.end() && it->second > 0) --it->second;
      if (auto it = members.find(keyOf(to)); it != members.end()) ++it->second;
      refiled[i] = to;
      said[i] |= kElsewhere;
      refileOrder.erase(std::remove(refileOrder.begin(), refileOrder.end(), i), refileOrder.end());
      refileOrder.push_back(i);
      unweighedKnown = false;
    };
    // Pages whose header names a unit first, then those whose header names none: a page
    // damaged one way is not the evidence that places a page damaged the other. A page is
    // weighed once.
    for (bool namesNone : {false, true}) {
      for (size_t i = 0; i < dataPageCount; ++i) {
        if ((said[i] & (kCandidate | kWeighed)) != kCandidate) continue;
        if (!namesNone && unweighedKnown && !(unitOf(i) != unweighed)) {
          said[i] |= kWeighed;
          continue;
        }
        const Placed p = witnessesOf(i, nullptr);
        if ((p.unit.kind == DataUnit::kNone) != namesNone) continue;
        // The header's word stands unless it names no unit, or the unit it names has pages
        // its IAM pages hold, laid out otherwise (two witnesses speak against it then), or it
        // names a user unit with no other data page where the system table of its object id
        // has more than one (a system page's index id damaged, its IAM page lost with it).
        const DataUnit asSystem = DataUnitOf(1, p.unit.objectId);
        const DataUnit asUser = DataUnitOf(256, p.unit.objectId);
        // The last is only a doubt: it moves the page when the layout fits, and unplaces none.
        std::pair<int, int> own, layout;
        const bool witnessLayout = !namesNone && groupLayout(p.unit, i, layout, true);
        const bool doubted = p.unit.kind == DataUnit::kUser && others(p.unit, p.unit) == 0 && others(asSystem, p.unit) >= 2;
        // The page's own layout is read only where a witness could speak against its header.
        if (!namesNone && !witnessLayout && !doubted) {
          said[i] |= kWeighed;
          unweighed = p.unit;
          unweighedKnown = true;
          continue;
        }
        if (!layoutOf(i, own)) continue;
        said[i] |= kWeighed;
        const bool contradicted = namesNone || (witnessLayout && layout != own);
        if (!contradicted && !doubted) continue;
        const bool fitsSystem =
            p.unit.kind != DataUnit::kSystem && groupLayout(asSystem, i, layout, false) && layout == own;
        const bool fitsUser = p.unit.kind != DataUnit::kUser && groupLayout(asUser, i, layout, false) && layout == own;
        const Unit header{p.indexId, p.objectId};
        if (fitsSystem != fitsUser) {
          placementLog.ByLayout(p.fileId, p.pageId, header, {WORD(fitsSystem ? 1 : 256), p.unit.objectId});
          refile(i, p.unit, fitsSystem ? asSystem : asUser);
        } else if (contradicted && !namesNone) {
          placementLog.NotItsUnits(p.fileId, p.pageId, header);
          DataUnit none;
          none.objectId = p.unit.objectId;
          none.unitId = INT64(UINT64(header.indexId) << 48 | UINT64(header.objectId) << 16);
          refile(i, p.unit, none);
        }
      }
    }
  }
  // Each group's pages, counted first so its list is made once at its size; the groups whose
  // page chain must speak (some page has no PFS byte to witness it) are found on the way.
  std::map<CTable*, size_t> counts;
  std::map<CTable*, std::vector<ChainLinks>> chains;
  CTable* lastCounted = nullptr;  // neighbouring pages mostly share a group
  size_t* lastCount = nullptr;
  for (size_t i = 0; i < dataPageCount; ++i) {
    const DataUnit unit = unitOf(i);
    if (unit.kind == DataUnit::kNone) {
      const Placed p = witnessesOf(i, nullptr);
      if (DataUnitOf(p.indexId, 0).kind == DataUnit::kNone) placementLog.Unplaced(p.fileId, p.pageId, {p.indexId, p.objectId});
    }
    CTable* group = groupOf(unit);
    if (group != lastCounted) {
      lastCount = &counts[group];
      lastCounted = group;
    }
    ++*lastCount;
    if (said[i] & kUnwitnessed) chains[group];
  }
  for (const auto& [group, n] : counts) group->m_vecDataPages.reserve(group->m_vecDataPages.size() + n);
  std::set<size_t> staleIndex;  // census indices
  {
    std::vector<BYTE> page(chains.empty() ? 0 : kPageSize);
    for (size_t i = 0; i < dataPageCount; ++i) {
      const HeaderRun& r = dataRunOf(i);
      const DWORD index = r.index + DWORD(i - r.first);
      CTable* group = groupOf(unitOf(i));
      group->m_vecDataPages.push_back(index);
      if (said[i] & kStale) staleIndex.insert(index);
      auto chain = chains.find(group);
      if (chain == chains.end()) continue;
      const Placed p = witnessesOf(i, nullptr);
      // Those groups' page links, read again: only where a PFS page is lost or contradicted.
      ChainLinks links = source.ReadPage(p.index, page.data()) ? ChainLinksOf(page.data(), 0, 0, false) : ChainLinks{};
      links.self = UINT64(p.fileId) << 32 | p.pageId;
      links.heldByIam = p.witnessed;
      chain->second.push_back(links);
    }
  }
  for (const CString& line : placementLog.LogLines()) Log(line);
  auto sortOut = [&](CTable* group) {
    // Where no PFS page is left for some of a unit's pages, its page chain speaks for them.
    std::vector<CAllocationEvidence::Chain> chain;
    if (auto links = chains.find(group); links != chains.end() && links->second.size() == group->m_vecDataPages.size()) {
      chain = evidence.ChainWords(links->second);
      std::vector<ChainLinks>().swap(links->second);
    }
    // The pages kept stay in the list, in order; no second list is made.
    size_t kept = 0;
    for (size_t k = 0; k < group->m_vecDataPages.size(); ++k) {
      const DWORD index = group->m_vecDataPages[k];
      const CAllocationEvidence::Chain word = chain.empty() ? CAllocationEvidence::Chain::kUnknown : chain[k];
      WORD fileId = 0;
      DWORD pageId = 0;
      const bool located = placeOf(index, fileId, pageId);
      CAllocationEvidence::Verdict verdict = CAllocationEvidence::Verdict::kInUse;
      if ((!staleIndex.empty() && staleIndex.count(index)) ||
          (located && evidence.SetAside(fileId, pageId, word, &verdict))) {
        group->m_vecFreedPages.push_back(index);
      } else {
        group->m_vecDataPages[kept++] = index;
        if (word == CAllocationEvidence::Chain::kUnknown && CAllocationEvidence::Unwitnessed(verdict))
          ++group->m_nUnwitnessedPages;
      }
    }
    group->m_vecDataPages.resize(kept);
  };
  for (auto& g : catalogGroups) sortOut(g.second);
  for (auto& g : unitGroups) sortOut(g.second);
  for (auto& g : unplacedGroups) sortOut(g.second);
  for (const CString& line : evidence.LogLines()) Log(line);
  if (staleCount)
    Log(FormatString("Page census: %d data pages set aside: free by their PFS byte and by their header, which names "
                     "another unit than the IAM page that claims them",
                     staleCount));
  m_catalogChecks.KeepEvidence(kept, backup, lastPageId, plan.totalPages);
  if (const CString lost = evidence.LostPfsWarning(); !lost.IsEmpty()) NoteScanWarning(lost);
  if (backup && m_pCurrentSet && m_pCurrentSet->m_nBackupType == 2) {
    if (plan.overlay) {
      const std::string base = BaseDescription(*m_pBackupReader, m_pBaseSet, m_vecSetFiles, bool(m_pBaseReader));
      Log(FormatString("Page census: differential backup set %d read over its base, %s; "
                       "%d pages of the full backup replaced by the differential's",
                       m_nSelectedDataSet, base.c_str(), superseded));
    } else {
      Log(FormatString("Page census: the base full backup of differential backup set %d is missing: "
                       "only the changed pages were read",
                       m_nSelectedDataSet));
    }
  }

  if (backup) SetPageIdIndex(runs);
  // Before the final "PageRead", so a partner that wakes on it sees the census has ended.
  status->m_bAllPagesRead = 1;
  if (stopped) {
    // Nobody counts any more; leave nothing signalled for a later recovery.
    ResetEvent(status->m_hPageRead);
    ResetEvent(status->m_hRecordEvent);
  } else {
    SetEvent(status->m_hPageRead);
  }
}

void CSQLServer2008::OpenCensusSource(CPageSource& source) const {
  if (m_nDataSetCount > 0) source.OpenSegments(SetFiles(), m_vecSetSegments);
  else source.OpenPlain(m_strFilePath);
}

CSQLServer2008::CensusPlan CSQLServer2008::PlanCensus(const CPageSource& source) const {
  CensusPlan plan;
  const bool backup = m_nDataSetCount > 0;
  // One piece after the other, numbering the pages on: the file itself, or the chosen set's
  // stream and then its base's (each bounded by the file).
  if (backup) {
    if (m_pCurrentSet) plan.pieces = source.IsOpen() ? source.Segments() : m_vecSetSegments;
  } else if (source.IsOpen()) {
    plan.pieces = source.Segments();
  }
  for (PageSegment& piece : plan.pieces) {
    piece.pages = std::min<UINT64>(piece.pages, 0x7FFFFFFF - plan.totalPages);
    plan.totalPages += piece.pages;
  }
  plan.limit = int(plan.totalPages);
  // A set read from its own file alone is bounded by its own page count as well; stripes and
  // a base add pages of other streams.
  if (backup && !m_pBaseSet && m_nOwnSegments <= 1)
    plan.limit = m_pCurrentSet ? std::min(plan.limit, std::max(m_pCurrentSet->m_nPages, 0)) : 0;
  plan.overlay = backup && m_pBaseSet && plan.pieces.size() > m_nOwnSegments;
  for (size_t k = 0; plan.overlay && k < m_nOwnSegments; ++k) plan.ownPages += plan.pieces[k].pages;
  return plan;
}

int CSQLServer2008::WalkCensusPages(const CPageSource& source, const CensusPlan& plan, const SourcePageVisit& visit,
                                    const std::function<bool(int counted)>& counted,
                                    const std::function<void(DWORD index)>& unread, bool judge) const {
  // A differential read over its base holds the newer copy of each page it has: the base's
  // copies of those pages are passed over. Keys (file, page id) of the differential's pages.
  std::vector<UINT64> newer;
  bool newerSorted = false;
  int superseded = 0;
  const UINT64 ownPages = plan.overlay ? plan.ownPages : 0;
  auto keyOf = [](const BYTE* page) { return UINT64(PageFileIdOf(page)) << 32 | PageIdOf(page); };
  ForEachSourcePage(
      source, UINT64(std::max(plan.limit, 0)),
      [&](const BYTE* page, DWORD index, PageVerdict verdict) {
        if (!plan.overlay) {
          visit(page, index, verdict);
        } else if (index < ownPages) {
          // An unformatted page (type 0) names no page it could replace.
          if (PageTypeOf(page) != 0) newer.push_back(keyOf(page));
          visit(page, index, verdict);
        } else {
          if (!newerSorted) {
            std::sort(newer.begin(), newer.end());
            newer.erase(std::unique(newer.begin(), newer.end()), newer.end());
            newerSorted = true;
          }
          if (std::binary_search(newer.begin(), newer.end(), keyOf(page))) ++superseded;
          else visit(page, index, verdict);
        }
      },
      [&](UINT64 n) { return counted(int(n)); }, unread, judge);
  return superseded;
}

void CSQLServer2008::AddToRuns(std::vector<CensusRun>& runs, const BYTE* page, DWORD index) {
  const DWORD pageId = PageIdOf(page);
  const WORD fileId = PageFileIdOf(page);
  if (!runs.empty() && runs.back().index + runs.back().count == index && runs.back().fileId == fileId &&
      UINT64(runs.back().pageId) + runs.back().count == pageId)
    ++runs.back().count;
  else
    runs.push_back({pageId, index, 1, fileId});
}

void CSQLServer2008::SetPageIdIndex(const std::vector<CensusRun>& runs) {
  std::vector<PageIdRun> inOrder;
  inOrder.reserve(runs.size());
  for (const CensusRun& r : runs) inOrder.push_back({r.pageId, r.index, r.count});
  m_vecPageIdRuns = IndexByPageId(inOrder);
}

bool CSQLServer2008::IndexSourcePages() {
  if (m_nDataSetCount <= 0 || !m_pCurrentSet) return false;
  CPageSource source;
  OpenCensusSource(source);
  if (!source.IsOpen()) return false;
  const CensusPlan plan = PlanCensus(source);
  std::vector<CensusRun> runs;
  WalkCensusPages(source, plan, [&](const BYTE* page, DWORD index, PageVerdict) { AddToRuns(runs, page, index); },
                  [](int) { return true; });
  SetPageIdIndex(runs);
  Log(FormatString("Pages of backup set %d indexed: %d", m_nSelectedDataSet, int(plan.totalPages)));
  return true;
}

bool CSQLServer2008::Stage(const char* text) {
  if (ScanStopped()) return false;
  Log(text);
  return true;
}

bool CSQLServer2008::HandShake(const char* waitingText) {
  if (ScanStopped()) return false;
  SetEvent(m_pStatus->m_hSysRead);
  if (waitingText) Log(waitingText);
  if (!WaitUnlessStopped(m_pStatus->m_hSystemTabRdyEvent)) return false;
  if (waitingText) Log("Event found");
  ResetEvent(m_pStatus->m_hSystemTabRdyEvent);
  return true;
}

CString CSQLServer2008::GetDatabaseName() {
  // The name is read only from the real boot page (type 13, page id 9).
  std::vector<BYTE> page(kPageSize, 0);
  if (m_nDataSetCount <= 0) {
    CSourceFile file;
    if (!file.Open(m_strFilePath)) return CString();
    return file.ReadExact(kBootPageOffset, page.data(), kPageSize) ? DatabaseNameFromBootPage(page.data()) : CString();
  }
  // A whole stream lays its pages in order, the boot page tenth; a stripe's share starts with
  // whichever extent it was given, so the first extents of every stream are looked at. A
  // differential whose own stream lacks the page takes it from its base.
  CPageSource source;
  OpenCensusSource(source);
  constexpr UINT64 kBootSearchPages = 64;
  UINT64 first = 0;
  for (const PageSegment& s : source.Segments()) {
    if (s.pages > 9 && source.ReadPage(first + 9, page.data())) {
      const CString name = DatabaseNameFromBootPage(page.data());
      if (!name.IsEmpty()) return name;
    }
    for (UINT64 k = 0; k < std::min(s.pages, kBootSearchPages); ++k) {
      if (k == 9 || !source.ReadPage(first + k, page.data())) continue;
      const CString name = DatabaseNameFromBootPage(page.data());
      if (!name.IsEmpty()) return name;
    }
    first += s.pages;
  }
  return CString();
}

DWORD CSQLServer2008::RecoverSQLServerMDF(void* arg) {
  auto* engine = arg ? static_cast<CSQLServer2008*>(arg) : this;
  if (engine != this) return engine->RecoverSQLServerMDF(engine);
  m_bBusy = 1;
  RunScan();
  m_bBusy = 0;
  return 1;
}

void CSQLServer2008::RunScan() {
  PinEngineSource(*this);
  if (IsBackupExtension()) LocateBackupDataSet();
  CString name = GetDatabaseName();
  m_pStatus->m_strDatabaseName = name;
  m_strDatabaseName = name;
  m_dwDatabaseCollation = 0;
  if (CSourceFile file; file.Open(m_strFilePath)) {
    // The boot page GetDatabaseName reads: the file's, or the located set's.
    std::vector<BYTE> page(kPageSize, 0);
    const UINT64 start = m_nDataSetCount <= 0 ? 0 : UINT64(std::max<INT64>(m_nDataSetStart, 0));
    if (file.ReadExact(start + kBootPageOffset, page.data(), kPageSize))
      m_dwDatabaseCollation = CollationFromBootPage(page.data());
  }
  FreeRecoveredObjects();
  m_vecScanWarnings.clear();
  m_catalogChecks.Clear();
  // A stopped scan ends at the next stage or hand-shake and leaves the maps as they are.
  if (!Stage("Reading all the pages of mdf file")) return;
  ReadAllPages();
  if (!Stage("Reading allocation information")) return;
  ReadAllocationInfo();
  if (!Stage("Reading Rowsets")) return;
  ReadRowsets();
  if (!Stage("Gathering Datatypes")) return;
  GatherDataTypes();
  if (!WaitUnlessStopped(m_pStatus->m_hPageReadComplete)) return;
  // The progress partner has finished counting: clear what the census's last hand-over left
  // signalled, so the next recovery in this process starts in step.
  ResetEvent(m_pStatus->m_hPageRead);
  ResetEvent(m_pStatus->m_hRecordEvent);
  ReadOwnerNames();
  if (!Stage("Reading object information")) return;
  ReadObjectInfo();
  ReadObjectReferences();
  if (!HandShake("Waiting for event after reading object information")) return;
  if (!Stage("Gathering views,stored procedures,triggers etc")) return;
  ReadObjectValues();
  if (!HandShake("Waiting for event after Gathering views,stored procedures,triggers etc")) return;
  if (!Stage("Gathering Index information")) return;
  ReadIndexInfo();
  if (!Stage("Gathering schema information")) return;
  ReadColumnInfo();
  if (!Stage("Reading rscols")) return;
  ReadRsCols();
  if (!Stage("Filtering Objects")) return;
  FilterObjects();
  if (!Stage("Reading IsCols")) return;
  ReadIsCols();
  if (!Stage("Organizing Schema information")) return;
  OrganizeSchemaInfo();
  m_mapTables.RemoveKey("55");
  AttachConstraints();
  SeparateTableTypes();
  TellUnknownSchemas();
  for (const auto& entry : m_mapTables)
    if (entry.second && entry.second->m_nUnwitnessedPages > 0 && !entry.second->m_strName.IsEmpty())
      NoteScanWarning(UnwitnessedPagesWarning(entry.second->m_strOwner, entry.second->m_strName,
                                              entry.second->m_nUnwitnessedPages,
                                              int(entry.second->m_vecDataPages.size())));
  CheckCatalogFirstPages();
  RecoverUnclaimedPages();
  TellComputedPositions();
  TellDataLosses();
  TellCatalogPageRows();
  m_catalogChecks.ForgetEvidence();
  m_nTableCount = m_mapTables.GetCount();
  m_nViewCount = m_mapViews.GetCount();
  m_nProcCount = m_mapStoredProcs.GetCount();
  m_nRuleCount = m_mapRules.GetCount();
  m_nTriggerCount = m_mapTriggers.GetCount();
  m_nFunctionCount = m_mapFunctions.GetCount();
  m_nDataTypeCount = m_mapDataTypes.GetCount();
  m_nIndexCount = m_mapIndexes.GetCount();
  m_pStatus->m_nTableCount = m_nTableCount;
  m_pStatus->m_nViewCount = m_nViewCount;
  m_pStatus->m_nProcCount = m_nProcCount;
  m_pStatus->m_nRuleCount = m_nRuleCount;
  m_pStatus->m_nTriggerCount = m_nTriggerCount;
  m_pStatus->m_nFunctionCount = m_nFunctionCount;
  if (!HandShake(nullptr)) return;
  ReportSourceChange(*this, "scan");
  Log("Parse Complete");
}

void CSQLServer2008::ReadExtentPages(DWORD extent, CString objectId) {
  std::vector<BYTE> page(kPageSize);
  const bool catalogObject = objectId == "41" || objectId == "5" || objectId == "7" || objectId == "60" || objectId == "34";
  for (DWORD p = extent * 8; p < extent * 8 + 8; ++p) {
    if (!ReadSourcePage(p, page.data()) || PageTypeOf(page.data()) != kPageData) continue;
    CTable* table = nullptr;
    if (!catalogObject && m_mapTables.Lookup(objectId.view(), table) && table) table->m_vecExtentPages.push_back(int(p));
    ForEachSlot(page.data(), [&](int, WORD entry) {
      DecodeCatalogRow(objectId, page.data(), entry);
      return true;
    });
  }
}
