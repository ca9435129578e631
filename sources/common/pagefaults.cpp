#include "pagefaults.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "allocation.h"
#include "datarecord.h"
#include "page.h"

namespace {
constexpr WORD kFlagTornBits = 0x100;
constexpr WORD kFlagChecksum = 0x200;
constexpr int kNamedInLog = 8;

bool IsZeroPage(const BYTE* page) {
  // Almost every page differs from zero in its first bytes (the header version), so the
  // whole page is looked at only for the few that do not.
  std::uint64_t acc = 0;
  for (size_t at = 0; at < size_t(kPageSize); at += 64) {
    std::uint64_t w[8];
    std::memcpy(w, page + at, sizeof w);
    for (std::uint64_t v : w) acc |= v;
    if (acc) return false;
  }
  return true;
}

// A header some version of the server wrote: its version byte, or a page type it knows. A
// page never formatted can hold anything (a file grown without zeroing keeps the disk's old
// bytes), and its flag bits promise nothing.
bool RecordsFit(const BYTE* page) {
  if (!PageHasTornBits(page)) return DataPageRecordsFit(page);
  BYTE copy[kPageSize];
  std::memcpy(copy, page, kPageSize);
  RestoreTornBitsIfPresent(copy);
  return DataPageRecordsFit(copy);
}

bool Formatted(const BYTE* page) {
  if (page[0] == 1) return true;
  switch (PageTypeOf(page)) {
    case 1: case 2: case 3: case 4: case 7: case 8: case 9: case 10: case 11: case 13: case 15: case 16: case 17:
      return true;
    default:
      return false;
  }
}
}  // namespace

const char* PageFaultKindName(PageFaultKind kind) {
  switch (kind) {
    case PageFaultKind::kUnreadable: return "unreadable";
    case PageFaultKind::kZeroed: return "zeroed";
    case PageFaultKind::kChecksum: return "checksum fails";
    case PageFaultKind::kTorn: return "torn";
    case PageFaultKind::kWrongPage: return "names another page";
    case PageFaultKind::kRecords: return "records fail their checks";
  }
  return "?";
}

PageVerdict JudgePage(const BYTE* page) {
  if (IsZeroPage(page)) return PageVerdict::kZeroed;
  if (!Formatted(page)) return PageVerdict::kUnformatted;
  const WORD flags = PageFlagBits(page);
  if ((flags & (kFlagTornBits | kFlagChecksum)) && !PageProtectionIntact(page))
    return (flags & kFlagChecksum) ? PageVerdict::kChecksum : PageVerdict::kTorn;
  // A page with no checksum (or torn-page stamps that agree) still shows a damaged record
  // header: the walks drop that record, and its table must hear of it. A checksum that
  // holds vouches for every byte the server wrote, so its page needs no second look.
  if (!(flags & kFlagChecksum) && PageTypeOf(page) == kPageData && !RecordsFit(page)) return PageVerdict::kRecords;
  return PageVerdict::kSound;
}

void CPageFaultCheck::Check(const BYTE* page, DWORD index, PageVerdict verdict) {
  if (!page) return;
  if (verdict == PageVerdict::kUnjudged) verdict = JudgePage(page);
  if (verdict == PageVerdict::kZeroed) {
    NoteBlank(index, false);
    return;
  }
  const WORD fileId = PageFileIdOf(page);
  const DWORD pageId = PageIdOf(page);
  // Where it stands, by the page read before it in the same extent.
  Stand stand{fileId, pageId};
  if (m_bPlain) {
    stand = {WORD(m_wPlainFile ? m_wPlainFile : 1), index};
  } else if (m_bLast && m_nLastIndex + 1 == index && m_nLastId % 8 != 7) {
    stand = {m_wLastFile, m_nLastId + 1};
  }
  if (!m_vecBlanks.empty()) {
    Blank& b = m_vecBlanks.back();
    if (!b.after && b.first + b.count == index) {
      b.after = true;
      b.fileAfter = fileId;
      b.idAfter = pageId;
    }
  }
  // A header that names another place than its neighbours say does not carry the run on.
  const bool named = m_bPlain || (stand.fileId == fileId && stand.pageId == pageId);
  m_bLast = true;
  m_nLastIndex = index;
  m_nLastId = named ? pageId : stand.pageId;
  m_wLastFile = named ? fileId : stand.fileId;
  if (verdict == PageVerdict::kUnformatted) return;
  if (m_bPlain && m_wPlainFile == 0 && fileId != 0 && pageId == index) m_wPlainFile = fileId;
  PageFault fault;
  fault.pageId = m_bPlain ? index : pageId;
  fault.fileId = m_bPlain ? (m_wPlainFile ? m_wPlainFile : 1) : fileId;
  fault.objectId = PageObjectId(page);
  fault.indexId = PageIndexId(page);
  fault.pageType = PageTypeOf(page);
  fault.index = index;
  if (verdict == PageVerdict::kChecksum || verdict == PageVerdict::kTorn || verdict == PageVerdict::kRecords) {
    fault.kind = verdict == PageVerdict::kChecksum ? PageFaultKind::kChecksum
                 : verdict == PageVerdict::kTorn   ? PageFaultKind::kTorn
                                                   : PageFaultKind::kRecords;
    m_vecFaults.push_back(fault);
    m_vecStands.push_back(stand);
  }
  if (m_bPlain && pageId != index) {
    fault.kind = PageFaultKind::kWrongPage;
    m_vecFaults.push_back(fault);
    m_vecStands.push_back(stand);
  }
}

void CPageFaultCheck::Unreadable(DWORD index) { NoteBlank(index, true); }

void CPageFaultCheck::NoteBlank(DWORD index, bool unreadable) {
  if (!m_vecBlanks.empty()) {
    Blank& b = m_vecBlanks.back();
    if (b.unreadable == unreadable && !b.after && b.first + b.count == index) {
      ++b.count;
      return;
    }
  }
  Blank b;
  b.first = index;
  b.count = 1;
  b.unreadable = unreadable;
  if (m_bLast && m_nLastIndex < index) {
    b.before = true;
    b.fileBefore = m_wLastFile;
    b.idBefore = m_nLastId;
    b.indexBefore = m_nLastIndex;
  }
  m_vecBlanks.push_back(b);
}

bool CPageFaultCheck::PlaceOfBlank(const Blank& b, DWORD index, WORD& fileId, DWORD& pageId) const {
  if (m_bPlain) {
    fileId = m_wPlainFile ? m_wPlainFile : 1;
    pageId = index;
    return true;
  }
  // A backup keeps an allocated extent's eight pages together: a blank page's neighbour in
  // the same extent gives its place.
  if (b.before) {
    const UINT64 id = UINT64(b.idBefore) + (index - b.indexBefore);
    if (id / 8 == b.idBefore / 8) {
      fileId = b.fileBefore;
      pageId = DWORD(id);
      return true;
    }
  }
  if (b.after) {
    const DWORD back = b.first + b.count - index;
    if (b.idAfter >= back && (b.idAfter - back) / 8 == b.idAfter / 8) {
      fileId = b.fileAfter;
      pageId = b.idAfter - back;
      return true;
    }
  }
  return false;
}

std::vector<PageFault> CPageFaultCheck::Finish(const CAllocationEvidence& evidence) {
  std::vector<PageFault> faults;
  for (size_t k = 0; k < m_vecFaults.size(); ++k) {
    const CAllocationEvidence::Verdict v = evidence.Judge(m_vecStands[k].fileId, m_vecStands[k].pageId);
    if (v != CAllocationEvidence::Verdict::kFree && v != CAllocationEvidence::Verdict::kNoIam)
      faults.push_back(m_vecFaults[k]);
  }
  m_vecFaults.clear();
  m_vecStands.clear();
  for (const Blank& b : m_vecBlanks) {
    for (DWORD k = 0; k < b.count; ++k) {
      const DWORD index = b.first + k;
      PageFault fault;
      fault.index = index;
      fault.kind = b.unreadable ? PageFaultKind::kUnreadable : PageFaultKind::kZeroed;
      const bool placed = PlaceOfBlank(b, index, fault.fileId, fault.pageId);
      // A page never written is zero too: a zeroed page is a fault only where its PFS byte
      // says it was in use. A page the source could not give is one wherever it lies.
      if (!b.unreadable &&
          (!placed || evidence.Judge(fault.fileId, fault.pageId) != CAllocationEvidence::Verdict::kInUse))
        continue;
      if (!placed) fault.fileId = 0, fault.pageId = 0;
      faults.push_back(fault);
    }
  }
  m_vecBlanks.clear();
  std::stable_sort(faults.begin(), faults.end(), [](const PageFault& a, const PageFault& b) { return a.index < b.index; });
  return faults;
}

CString CPageFaultCheck::LogLine(const std::vector<PageFault>& faults) {
  if (faults.empty()) return CString();
  std::string text = "Page census: " + std::to_string(faults.size()) + " pages failed their own checks:";
  int named = 0;
  for (const PageFault& f : faults) {
    if (named++ == kNamedInLog) break;
    text += named > 1 ? ", " : " ";
    if (f.fileId == 0 && f.pageId == 0) text += "the page read at place " + std::to_string(f.index);
    else text += std::to_string(f.fileId) + ":" + std::to_string(f.pageId);
    text += std::string(" (") + PageFaultKindName(f.kind);
    if (f.objectId || f.indexId)
      text += ", its header names object " + std::to_string(f.objectId) + " index " + std::to_string(f.indexId);
    text += ")";
  }
  if (faults.size() > size_t(kNamedInLog)) text += ", and " + std::to_string(faults.size() - kNamedInLog) + " more";
  return CString(text.c_str());
}
