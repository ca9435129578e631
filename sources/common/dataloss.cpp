#include "dataloss.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/allocation.h"
#include "common/page.h"
#include "common/records.h"

namespace {

bool AllZero(const BYTE* page) {
  return std::all_of(page, page + kPageSize, [](BYTE b) { return b == 0; });
}

const PageFault* FaultOf(const std::vector<PageFault>& faults, WORD fileId, DWORD pageId) {
  for (const PageFault& f : faults)
    if (f.fileId == fileId && f.pageId == pageId) return &f;
  return nullptr;
}

std::string PageText(WORD fileId, DWORD pageId) { return std::to_string(fileId) + ":" + std::to_string(pageId); }

}  // namespace

std::string IdRangesText(const std::vector<int>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(ids[i]);
    if (j > i) text += "-" + std::to_string(ids[j]);
    i = j + 1;
  }
  return text;
}

std::string StoredColumnsMissing(const std::vector<int>& ids) {
  return (ids.size() == 1 ? "column " : "columns ") + IdRangesText(ids) + " missing";
}

const char* LostPageReason(LostPageWhy why) {
  switch (why) {
    case LostPageWhy::kZeroed: return "zeroed";
    case LostPageWhy::kUnreadable: return "unreadable";
    case LostPageWhy::kPastFileEnd: return "past the end of the file";
    case LostPageWhy::kNotInBackup: return "not in the backup";
    case LostPageWhy::kOtherPage: return "another page stands there";
    case LostPageWhy::kNotAPage: return "no page header";
  }
  return "unreadable";
}

std::string PageListText(const std::vector<std::pair<WORD, DWORD>>& pages, size_t named) {
  std::vector<std::pair<WORD, DWORD>> sorted(pages);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string text;
  size_t shown = 0, i = 0;
  for (; i < sorted.size() && shown < named;) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1].first == sorted[j].first &&
           sorted[j + 1].second == sorted[j].second + 1)
      ++j;
    if (!text.empty()) text += ", ";
    text += PageText(sorted[i].first, sorted[i].second);
    if (j > i) text += "-" + PageText(sorted[j].first, sorted[j].second);
    shown += j - i + 1;
    i = j + 1;
  }
  if (i < sorted.size()) text += " and " + std::to_string(sorted.size() - i) + " more";
  return text;
}

std::string LostPagesSentence(const char* kind, size_t total, const std::vector<LostPage>& lost, INT64 rowsRead,
                              INT64 catalogRows) {
  if (lost.empty()) return std::string();
  std::map<LostPageWhy, std::vector<std::pair<WORD, DWORD>>> byWhy;
  for (const LostPage& p : lost) byWhy[p.why].emplace_back(p.fileId, p.pageId);
  std::string where;
  for (const auto& [why, pages] : byWhy)
    where += (where.empty() ? "" : "; ") + PageListText(pages) + ", " + LostPageReason(why);
  total = std::max(total, lost.size());
  const bool text = std::string(kind) == "text";
  std::string sentence = std::to_string(lost.size()) + " of its " + std::to_string(total) + " " + kind +
                         " pages could not be read (" + where + "): " +
                         (text ? "the values stored there are cut short or lost" : "its rows there are lost");
  if (text || rowsRead < 0) return sentence;
  sentence += "; " + std::to_string(rowsRead);
  if (catalogRows >= rowsRead) sentence += " of its " + std::to_string(catalogRows) + (catalogRows == 1 ? " row" : " rows");
  else sentence += rowsRead == 1 ? " row" : " rows";
  return sentence + (rowsRead == 1 ? " was read" : " were read");
}

std::string LostIamSentence(const char* kind, const LostPage& iam, INT64 rows) {
  std::string text = "its allocation page could not be read (" + PageText(iam.fileId, iam.pageId) + ", " +
                     LostPageReason(iam.why) + "): which of its " + kind + " pages were lost is not known";
  if (rows >= 0) text += "; its catalog counts " + std::to_string(rows) + " rows";
  return text;
}

namespace {

// "page 1:233, whose checksum fails" (several kinds joined by ", and from "); empty when no
// fault is of a kind that may change what the page holds.
std::string FailedPagesText(const std::vector<PageFault>& faults, bool* recordFaults) {
  std::vector<std::pair<WORD, DWORD>> checksum, torn, records;
  for (const PageFault& f : faults) {
    if (f.kind == PageFaultKind::kChecksum) checksum.emplace_back(f.fileId, f.pageId);
    else if (f.kind == PageFaultKind::kTorn) torn.emplace_back(f.fileId, f.pageId);
    else if (f.kind == PageFaultKind::kRecords) records.emplace_back(f.fileId, f.pageId);
  }
  std::string why;
  auto add = [&why](const std::vector<std::pair<WORD, DWORD>>& pages, const char* one, const char* many) {
    if (pages.empty()) return;
    why += std::string(why.empty() ? "" : ", and from ") + (pages.size() == 1 ? "page " : "pages ") +
           PageListText(pages) + (pages.size() == 1 ? one : many);
  };
  add(checksum, ", whose checksum fails", ", whose checksums fail");
  add(torn, ", whose torn-page stamps disagree", ", whose torn-page stamps disagree");
  add(records, ", whose records fail their checks", ", whose records fail their checks");
  if (recordFaults) *recordFaults = !records.empty();
  return why;
}

}  // namespace

std::string ChangedPagesSentence(const std::string& owner, const std::string& table,
                                 const std::vector<PageFault>& faults) {
  bool records = false;
  const std::string why = FailedPagesText(faults, &records);
  if (why.empty()) return why;
  // A record whose header is damaged is left out: the page's rows may be fewer, not only changed.
  return "rows of [" + owner + "].[" + table + "] read from " + why + ", may hold changed values" +
         (records ? " or be lost" : "");
}

std::string ChangedTextPagesSentence(const std::string& owner, const std::string& table,
                                     const std::vector<PageFault>& faults) {
  const std::string why = FailedPagesText(faults, nullptr);
  if (why.empty()) return why;
  return "text values of [" + owner + "].[" + table + "] read from " + why + ", may have changed";
}

DWORD DeclaredFilePages(const BYTE* headerPage) {
  if (!headerPage || PageTypeOf(headerPage) != kPageFileHeader || PageSlotCount(headerPage) == 0) return 0;
  // The slot array's first entry and the record's last bytes lie in sectors whose stamps the
  // torn-page bits replaced.
  BYTE page[kPageSize];
  std::copy(headerPage, headerPage + kPageSize, page);
  RestoreTornBitsIfPresent(page);
  ByteView v(page, kPageSize);
  const WORD at = v.U16(kPageSize - 2);
  if (at < kPageHeaderSize || at >= kPageSize - 2) return 0;
  ByteView record(page + at, size_t(kPageSize - 2 - at));
  const WORD fixedEnd = record.U16(2);
  const WORD columns = record.U16(fixedEnd);
  const size_t varCountAt = size_t(fixedEnd) + 2 + (size_t(columns) + 7) / 8;
  const WORD varColumns = record.U16(varCountAt);
  constexpr WORD kSizeColumn = 4;
  if (!record.ok() || fixedEnd < 4 || varColumns <= kSizeColumn) return 0;
  const size_t offsetsAt = varCountAt + 2;
  const WORD begin = WORD(record.U16(offsetsAt + 2 * (kSizeColumn - 1)) & 0x7FFF);
  const WORD end = WORD(record.U16(offsetsAt + 2 * kSizeColumn) & 0x7FFF);
  if (!record.ok() || end < begin || end - begin != 4) return 0;
  const DWORD pages = record.U32(begin);
  return record.ok() ? pages : 0;
}

CPagesRead::CPagesRead(const std::vector<DWORD>& places, const std::vector<DWORD>* more, IdOf idOf)
    : m_idOf(std::move(idOf)) {
  Add(places);
  if (more) Add(*more);
}

void CPagesRead::Add(const std::vector<DWORD>& places) {
  List list;
  list.places = &places;
  bool ascending = true;
  DWORD previous = 0;
  for (size_t k = 0; k < places.size() && ascending; ++k) {
    DWORD id = places[k];
    ascending = (!m_idOf || m_idOf(places[k], id)) && (k == 0 || id >= previous);
    previous = id;
  }
  if (!ascending) {
    // Pages read out of their order (a stream that holds them so, a page read in another's
    // place): the one case that pays for a copy.
    list.copied = true;
    for (const DWORD place : places) {
      DWORD id = place;
      if (!m_idOf || m_idOf(place, id)) list.sorted.push_back(id);
    }
    std::sort(list.sorted.begin(), list.sorted.end());
  }
  m_lists.push_back(std::move(list));
}

DWORD CPagesRead::IdAt(const List& list, size_t k) const {
  if (list.copied) return list.sorted[k];
  DWORD id = (*list.places)[k];
  if (m_idOf) m_idOf((*list.places)[k], id);
  return id;
}

bool CPagesRead::Has(const List& list, DWORD pageId) const {
  const size_t n = list.copied ? list.sorted.size() : list.places->size();
  size_t& at = list.at;
  // Asked below the last answer: search from the start again.
  if (at > n || (at > 0 && IdAt(list, at - 1) >= pageId)) at = 0;
  // From where the last search ended, in growing steps, then halving: the held pages come in
  // order, so the answer is mostly a step or two on.
  size_t low = at, step = 1;
  while (low < n && IdAt(list, low) < pageId) {
    const size_t next = std::min(n, low + step);
    if (next < n && IdAt(list, next) < pageId) {
      low = next + 1;
      step *= 2;
      continue;
    }
    // The first id not below `pageId` lies in (low, next].
    size_t high = next;
    ++low;
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (IdAt(list, mid) < pageId) low = mid + 1;
      else high = mid;
    }
    break;
  }
  at = low;
  return low < n && IdAt(list, low) == pageId;
}

bool CPagesRead::Has(DWORD pageId) const {
  for (const List& list : m_lists)
    if (Has(list, pageId)) return true;
  return false;
}

std::vector<LostPage> CTablePageAudit::Lost(DWORD iamObjectId, WORD minIndexId, WORD maxIndexId,
                                            const CPagesRead& read, size_t* held) const {
  std::vector<LostPage> lost;
  if (held) *held = 0;
  std::vector<BYTE> buffer(kPageSize);
  // The held pages are walked where the evidence keeps them, not gathered: a large table's
  // list of them would cost as much as its list of data pages, at the scan's peak.
  m_evidence.ForEachPageHeldBy(1, iamObjectId, maxIndexId, [&](DWORD pageId) {
    CAllocationEvidence::IamUnit unit;
    if (m_evidence.OwnerOf(1, pageId, unit) != CAllocationEvidence::Owners::kOne || unit.objectId != iamObjectId ||
        unit.indexId < minIndexId || unit.indexId > maxIndexId)
      return true;
    // A uniform extent is the unit's whole, but only the pages the PFS marks in use hold
    // anything: the others may never have been written.
    if (m_evidence.Judge(1, pageId) != CAllocationEvidence::Verdict::kInUse) return true;
    if (held) ++*held;
    if (read.Has(pageId)) return true;
    // A page of these formats with its own id that names this unit: a data page the census
    // did not give this table, an index page (type 2) or a text page. Whatever it
    // cost is not this table's to be told here. A page of any other kind there, or one whose
    // header names another unit, is not the page the unit held: a damaged header hides its
    // rows from the census.
    const std::optional<LostPageWhy> why = WhyNoPage(pageId, buffer, [&](const BYTE* page) {
      const BYTE type = PageTypeOf(page);
      const bool kind = type == kPageData || type == 2 || type == kPageTextMix || type == kPageTextTree;
      return kind && PageObjectId(page) == iamObjectId && PageIndexId(page) >= minIndexId &&
             PageIndexId(page) <= maxIndexId;
    });
    if (!why) return true;
    const PageFault* fault = FaultOf(m_faults, 1, pageId);
    lost.push_back({1, pageId, fault && fault->kind == PageFaultKind::kUnreadable ? LostPageWhy::kUnreadable : *why});
    return true;
  });
  return lost;
}

std::optional<LostPageWhy> CTablePageAudit::WhyNoPage(DWORD pageId, std::vector<BYTE>& buffer,
                                                     const std::function<bool(const BYTE*)>& fits) const {
  buffer.assign(kPageSize, 0);
  if (!m_read(pageId, buffer.data()))
    return m_bBackup ? LostPageWhy::kNotInBackup
           : pageId >= m_nFilePages ? LostPageWhy::kPastFileEnd
                                    : LostPageWhy::kUnreadable;
  if (AllZero(buffer.data())) return LostPageWhy::kZeroed;
  if (buffer[0] != 1) return LostPageWhy::kNotAPage;
  if (PageIdOf(buffer.data()) != pageId || PageFileIdOf(buffer.data()) != 1 || !fits(buffer.data()))
    return LostPageWhy::kOtherPage;
  return std::nullopt;
}

std::optional<LostPage> CTablePageAudit::LostIam(DWORD firstIamPageId, WORD firstIamFileId, DWORD iamObjectId,
                                                 WORD iamIndexId) const {
  // Only the primary file is read; a unit that never held a page has no IAM page.
  if (firstIamPageId == 0 || firstIamFileId != 1) return std::nullopt;
  std::vector<BYTE> buffer;
  const std::optional<LostPageWhy> why = WhyNoPage(firstIamPageId, buffer, [&](const BYTE* page) {
    return PageTypeOf(page) == 10 && PageObjectId(page) == iamObjectId && PageIndexId(page) == iamIndexId;
  });
  if (!why) return std::nullopt;
  return LostPage{1, firstIamPageId, *why};
}

bool CTablePageAudit::AnyPageHeld(DWORD iamObjectId, WORD iamIndexId) const {
  // A table may live in a secondary file whose pages a backup holds; a database rarely has
  // more files than this.
  constexpr WORD kFilesLooked = 16;
  bool any = false;
  for (WORD fileId = 1; fileId <= kFilesLooked && !any; ++fileId)
    m_evidence.ForEachPageHeldBy(fileId, iamObjectId, iamIndexId, [&any](DWORD) {
      any = true;
      return false;
    });
  return any;
}

std::vector<PageFault> CTablePageAudit::Changed(const CPagesRead& read) const {
  std::vector<PageFault> changed;
  for (const PageFault& f : m_faults)
    if (f.fileId == 1 &&
        (f.kind == PageFaultKind::kChecksum || f.kind == PageFaultKind::kTorn || f.kind == PageFaultKind::kRecords) &&
        read.Has(f.pageId))
      changed.push_back(f);
  return changed;
}

std::vector<PageFault> CTablePageAudit::ChangedHeld(DWORD iamObjectId, WORD minIndexId, WORD maxIndexId) const {
  std::vector<PageFault> changed;
  for (const PageFault& f : m_faults) {
    if (f.fileId != 1 || (f.kind != PageFaultKind::kChecksum && f.kind != PageFaultKind::kTorn)) continue;
    CAllocationEvidence::IamUnit unit;
    if (m_evidence.OwnerOf(1, f.pageId, unit) == CAllocationEvidence::Owners::kOne && unit.objectId == iamObjectId &&
        unit.indexId >= minIndexId && unit.indexId <= maxIndexId)
      changed.push_back(f);
  }
  return changed;
}

int StoredColumnCount(const BYTE* page) {
  if (!page || PageTypeOf(page) != kPageData) return 0;
  BYTE copy[kPageSize];
  std::copy(page, page + kPageSize, copy);
  RestoreTornBitsIfPresent(copy);
  int most = 0;
  ForEachSlot(copy, [&](int, WORD entry) {
    if (entry < kPageHeaderSize || entry + 4 > kPageSize) return true;
    const BYTE status = copy[entry];
    // A primary record (kind 0) with a null bitmap, which keeps its column count.
    if ((status & 0x0E) != 0 || !(status & 0x10)) return true;
    const WORD fixedEnd = ReadU16(copy + entry + 2);
    if (fixedEnd < 4 || entry + fixedEnd + 2 > kPageSize) return true;
    most = std::max(most, int(ReadU16(copy + entry + fixedEnd)));
    return true;
  });
  return most;
}

std::string StoredColumnLoss(const CTable& table, int storedColumns, bool extraColumn) {
  std::set<int> present;
  for (const CColumn* c = table.m_pColumnHead; c; c = c->m_pNext) present.insert(c->m_wColOrder);
  if (present.empty()) return std::string();
  const int named = int(present.size()) + (extraColumn ? 1 : 0);
  if (storedColumns <= named) return std::string();
  std::vector<int> missing;
  for (int id = 1; id < *present.rbegin(); ++id)
    if (!present.count(id)) missing.push_back(id);
  std::string what;
  if (!missing.empty()) {
    what = StoredColumnsMissing(missing);
  } else {
    what = std::to_string(storedColumns - named) + " column" + (storedColumns - named == 1 ? "" : "s") +
           " after column " + std::to_string(*present.rbegin()) + " missing";
  }
  return what + " (its rows store " + std::to_string(storedColumns) + " columns, its catalog names " +
         std::to_string(named) + ")";
}

void CheckStoredColumns(CTable& table, const ReadPlace& read, const std::function<void(const std::string&)>& note) {
  if (!table.m_pColumnHead || table.m_vecDataPages.empty()) return;
  // Rows written before a column was added store fewer: the most of a few pages counts.
  constexpr size_t kPagesLooked = 4;
  int stored = 0;
  std::vector<BYTE> page(kPageSize);
  for (size_t i = 0; i < table.m_vecDataPages.size() && i < kPagesLooked; ++i)
    if (read(table.m_vecDataPages[i], page.data())) stored = std::max(stored, StoredColumnCount(page.data()));
  const std::string loss = StoredColumnLoss(table, stored, table.m_nExtraColumn != 0);
  if (loss.empty()) return;
  if (table.m_strCatalogLoss.IsEmpty()) table.m_strCatalogLoss = CString(loss);
  note("table [" + table.m_strOwner.str() + "].[" + table.m_strName.str() + "]: its catalog lacks columns its rows store: " +
       loss + "; they are not exported");
}
