#include "catalogpages.h"

#include <algorithm>
#include <iterator>

#include "common/allocation.h"
#include "common/dataloss.h"
#include "common/datarecord.h"

namespace {

std::string PageText(const CatalogPageRef& page) {
  return std::to_string(page.fileId) + ":" + std::to_string(page.pageId);
}

bool AllZero(const BYTE* page) {
  return std::all_of(page, page + kPageSize, [](BYTE b) { return b == 0; });
}

// A link field (page id, then file id) of the header; page 0 names no page.
CatalogPageRef LinkAt(const BYTE* page, size_t at) { return {ReadU16(page + at + 4), ReadU32(page + at)}; }

// What the rows of each kind are called, and what a failed page may have done to them.
struct RowKindText {
  const char* rows;
  bool many;  // "were read" or "was read"
  const char* changed;
};

RowKindText TextOf(CatalogRowKind kind) {
  switch (kind) {
    case CatalogRowKind::kColumns: return {"its column rows", true, "its columns may be changed or missing"};
    case CatalogRowKind::kObject: return {"its object row", false, "its name, schema or kind may be changed"};
    case CatalogRowKind::kParts:
      return {"the object rows of its keys, constraints or triggers", true, "they may be changed or missing"};
    case CatalogRowKind::kDefinition: return {"its definition rows", true, "the texts read from them may be changed"};
    case CatalogRowKind::kIndexes: return {"its index rows", true, "its indexes may be changed or missing"};
    case CatalogRowKind::kIndexesAndPages:
      return {"its index rows", true, "its indexes, which pages hold its rows, and its row count may be wrong"};
    case CatalogRowKind::kRowsets:
      return {"its rowset rows", true, "which pages hold its rows, and its row count, may be wrong"};
    case CatalogRowKind::kUnits: return {"its allocation unit rows", true, "which pages hold its rows may be wrong"};
  }
  return {"its rows", true, "what was read from them may be changed"};
}

// ", whose checksum fails" and the like, for one page or several.
const char* FailureClause(CatalogPageFailure failure, bool many) {
  switch (failure) {
    case CatalogPageFailure::kChecksum: return many ? ", whose checksums fail" : ", whose checksum fails";
    case CatalogPageFailure::kTorn: return ", whose torn-page stamps disagree";
    case CatalogPageFailure::kRecords: return ", some of whose records fail their header checks";
    case CatalogPageFailure::kLost: return ", which could not be read";
  }
  return ", which failed its checks";
}

// The page-level reason of a fault the census found.
const char* FailureWhy(CatalogPageFailure failure) {
  return failure == CatalogPageFailure::kTorn ? "its torn-page stamps disagree" : "its checksum fails";
}

}  // namespace

std::optional<CatalogPageFailure> CatalogPageFailureAt(const std::vector<PageFault>& faults, DWORD index) {
  // Faults are few; a catalog walk asks once per page.
  for (const PageFault& f : faults) {
    if (f.index != index) continue;
    if (f.kind == PageFaultKind::kChecksum) return CatalogPageFailure::kChecksum;
    if (f.kind == PageFaultKind::kTorn) return CatalogPageFailure::kTorn;
  }
  return std::nullopt;
}

std::string CatalogRowsSentence(const CatalogRowOrigin& origin) {
  const RowKindText text = TextOf(origin.kind);
  std::map<CatalogPageFailure, std::vector<std::pair<WORD, DWORD>>> byFailure;
  for (const auto& [page, failure] : origin.pages) byFailure[failure].emplace_back(page.fileId, page.pageId);
  auto pagesText = [&origin](const std::vector<std::pair<WORD, DWORD>>& pages) {
    return std::string("catalog page") + (pages.size() > 1 ? "s " : " ") + PageListText(pages) + " (" +
           origin.systemTable + ")";
  };
  std::string from;
  for (const auto& [failure, pages] : byFailure) {
    if (failure == CatalogPageFailure::kLost) continue;
    from += std::string(from.empty() ? "" : ", and ") + "from " + pagesText(pages) +
            FailureClause(failure, pages.size() > 1);
  }
  std::string sentence;
  if (!from.empty()) sentence = std::string(text.rows) + (text.many ? " were read " : " was read ") + from;
  if (const auto lost = byFailure.find(CatalogPageFailure::kLost); lost != byFailure.end())
    sentence += (sentence.empty() ? std::string("some of ") + text.rows : std::string(", and some")) +
                " may have been on " + pagesText(lost->second) + FailureClause(CatalogPageFailure::kLost, false);
  return sentence + ": " + text.changed;
}

std::string CatalogPageWarning(const CatalogPageRef& page, const std::string& table, const std::string& why,
                               const char* lost) {
  return "catalog page " + PageText(page) + " (" + table + ") failed its checks (" + why + "): " + lost;
}

std::string WhyNotCatalogPage(const BYTE* page, bool read, bool inBackup, const CatalogPageRef& expected,
                              DWORD objectId) {
  if (!read) return inBackup ? "the backup does not hold it" : "it lies past the end of the file";
  if (AllZero(page)) return "zeroed";
  // Header version 1 is the only one these formats write.
  if (page[0] != 1) return "its header fails: header version " + std::to_string(page[0]);
  const CatalogPageRef own{PageFileIdOf(page), PageIdOf(page)};
  if (!(own == expected)) return "its header gives page " + PageText(own);
  if (PageTypeOf(page) != kPageData) return "page type " + std::to_string(PageTypeOf(page)) + ", not a data page";
  if (PageObjectId(page) != objectId || PageIndexId(page) > 1)
    return "its header names object " + std::to_string(PageObjectId(page)) + " index " +
           std::to_string(PageIndexId(page));
  return std::string();
}

int CatalogRecordFailures(const BYTE* page, const SlotWalkOptions& options, std::vector<int>* failed) {
  const int count = SlotCountCapped(page);
  if (options.skipPageAbove > 0 && count > options.skipPageAbove) return 0;
  // Records lie between the header and the slot array.
  const WORD limit = WORD(kPageSize - 2 * count);
  int looked = 0;
  for (int i = 0; i < count; ++i) {
    const WORD entry = SlotEntry(page, i, options);
    if (entry == 0) continue;
    ++looked;
    bool ok = false;
    if (entry < limit) {
      switch ((page[entry] >> 1) & 7) {
        case 0:  // primary
        case 1:  // forwarded
        case 6:  // ghost data
          ok = RecordEndOf(page, entry, limit) != 0;
          break;
        case 2:  // forwarding stub: a pointer, no columns
        case 7:  // ghost version record
          ok = true;
          break;
        default: ok = false;  // index, text or ghost index records have no place on a data page
      }
    }
    if (!ok && failed) failed->push_back(i);
  }
  return looked;
}

bool LocateThroughExtent(DWORD pageId, const std::function<bool(DWORD pageId, DWORD& index)>& locate,
                         DWORD& index) {
  if (locate(pageId, index)) return true;
  const DWORD first = pageId - pageId % 8;
  for (DWORD p = first; p < first + 8; ++p) {
    DWORD at = 0;
    if (p == pageId || !locate(p, at)) continue;
    const INT64 guess = INT64(at) + INT64(pageId) - INT64(p);
    if (guess < 0) continue;
    index = DWORD(guess);
    return true;
  }
  return false;
}

std::vector<DWORD> CatalogPagesHeld(const CAllocationEvidence& evidence, WORD fileId, DWORD objectId,
                                    DWORD pageLimit) {
  std::vector<DWORD> held;
  for (const DWORD pageId : evidence.PagesHeldBy(fileId, objectId, 1)) {
    if (pageId >= pageLimit) break;
    CAllocationEvidence::IamUnit unit;
    if (evidence.OwnerOf(fileId, pageId, unit) != CAllocationEvidence::Owners::kOne || unit.objectId != objectId ||
        unit.indexId > 1)
      continue;
    // A uniform extent is the unit's whole, but only the pages the PFS marks in use hold
    // anything: the others may never have been written.
    if (evidence.Judge(fileId, pageId) == CAllocationEvidence::Verdict::kInUse) held.push_back(pageId);
  }
  return held;
}

bool CCatalogPageCheck::Walked(const BYTE* page, const SlotWalkOptions& options, std::vector<int>& failed,
                               std::optional<CatalogPageFailure> fault) {
  const CatalogPageRef where{PageFileIdOf(page), PageIdOf(page)};
  m_setWalked.insert(where);
  // A page whose header names another table came to this one by its allocation pages alone:
  // a page the table took over that still holds its old owner's header and links. Those links
  // are the old owner's chain, not this table's, and name no page this table lost.
  if (PageObjectId(page) == m_dwObjectId) {
    const CatalogPageRef prev = LinkAt(page, 8), next = LinkAt(page, 16);
    for (const CatalogPageRef& link : {prev, next})
      if (link.pageId != 0) m_setLinked.insert(link);
    m_mapLinks[where] = {prev, next};
  }
  failed.clear();
  // The walk reads the slots that fit the page, as the check counts them: a damaged count
  // (65535) cut to its array costs no row, so it is no failure of the page.
  if (options.skipPageAbove > 0 && SlotCountCapped(page) > options.skipPageAbove) {
    Tell(where,
         "slot count " + std::to_string(SlotCountCapped(page)) + ", more than the " +
             std::to_string(options.skipPageAbove) + " its rows can take",
         "its rows were not read");
    m_setUnread.insert(where);
    return false;
  }
  const int looked = CatalogRecordFailures(page, options, &failed);
  if (PageObjectId(page) == m_dwObjectId) KeepEndKeys(page, options, failed, where);
  if (failed.empty() && !fault) return true;
  if (!failed.empty() && int(failed.size()) == looked) {
    Tell(where, "every record fails its header checks", "its rows were not read");
    m_setUnread.insert(where);
    return false;
  }
  if (failed.empty())
    Tell(where, FailureWhy(*fault), "its rows were read, and may hold changed values");
  else
    Tell(where, std::to_string(failed.size()) + " of " + std::to_string(looked) + " records fail their header checks",
         "those rows were not read");
  // The rows it gives are read, but whatever is built from them is named with the page.
  NoteRows(page, options, failed, where, fault ? *fault : CatalogPageFailure::kRecords);
  return true;
}

bool CCatalogPageCheck::RowKey(const BYTE* page, WORD entry, const IdField& field, INT64* key) const {
  if (entry < kPageHeaderSize || entry >= kPageSize) return false;
  ByteView row(page + entry, size_t(kPageSize - entry));
  // Every catalog row has a null bitmap (status bit 0x10).
  const BYTE status = row.U8(0);
  const int type = (status >> 1) & 7;
  if (!row.ok() || !(status & 0x10) || !(type == 0 || (type == 6 && m_bGhostRows))) return false;
  *key = field.wide ? row.I64(field.offset) : INT64(row.U32(field.offset));
  return row.ok() && *key > 0;
}

void CCatalogPageCheck::NoteRows(const BYTE* page, const SlotWalkOptions& options, const std::vector<int>& failed,
                                 const CatalogPageRef& where, CatalogPageFailure failure) {
  ForEachSlot(page, options, [&](int slot, WORD entry) {
    if (std::binary_search(failed.begin(), failed.end(), slot)) return true;
    INT64 key = 0;
    for (const IdField& field : m_vecIdFields)
      if (RowKey(page, entry, field, &key)) m_mapOrigins[{field.kind, key}].emplace(where, failure);
    return true;
  });
}

void CCatalogPageCheck::KeepEndKeys(const BYTE* page, const SlotWalkOptions& options, const std::vector<int>& failed,
                                    const CatalogPageRef& where) {
  if (m_nOrderedBy < 0 || size_t(m_nOrderedBy) >= m_vecIdFields.size()) return;
  const IdField& field = m_vecIdFields[size_t(m_nOrderedBy)];
  bool any = false;
  std::pair<INT64, INT64> ends;
  ForEachSlot(page, options, [&](int slot, WORD entry) {
    INT64 key = 0;
    if (std::binary_search(failed.begin(), failed.end(), slot) || !RowKey(page, entry, field, &key)) return true;
    if (!any) ends.first = key;
    ends.second = key;
    any = true;
    return true;
  });
  if (any) m_mapEndKeys[where] = ends;
}

void CCatalogPageCheck::NoteLostNeighbours(WORD fileId) {
  if (m_nOrderedBy < 0 || size_t(m_nOrderedBy) >= m_vecIdFields.size()) return;
  const CatalogRowKind kind = m_vecIdFields[size_t(m_nOrderedBy)].kind;
  // The linked pages told as failed that the walk did not get, and the walked ones it could
  // read no row of.
  std::set<CatalogPageRef> lostPages(m_setUnread);
  for (const CatalogPageRef& page : Unwalked(fileId))
    if (m_told.count(page)) lostPages.insert(page);
  for (const CatalogPageRef& lost : lostPages) {
    // The walked page before it ends with the key its rows went on with; the one after it
    // begins with the key they stopped at.
    for (const auto& [walked, links] : m_mapLinks) {
      const auto keys = m_mapEndKeys.find(walked);
      if (keys == m_mapEndKeys.end()) continue;
      if (links.second == lost) m_mapOrigins[{kind, keys->second.second}].emplace(lost, CatalogPageFailure::kLost);
      if (links.first == lost) m_mapOrigins[{kind, keys->second.first}].emplace(lost, CatalogPageFailure::kLost);
    }
  }
}

std::vector<CatalogRowOrigin> CCatalogPageCheck::RowOrigins() const {
  std::vector<CatalogRowOrigin> out;
  for (const auto& [what, pages] : m_mapOrigins) {
    CatalogRowOrigin origin;
    origin.kind = what.first;
    origin.key = what.second;
    origin.systemTable = m_strTable;
    origin.pages.assign(pages.begin(), pages.end());
    out.push_back(std::move(origin));
  }
  return out;
}

void CCatalogPageCheck::Finish(WORD fileId, bool inBackup, const ReadById& read, bool unreadUnknown,
                               const HeldPages& held) {
  std::vector<BYTE> buffer(kPageSize);
  for (const CatalogPageRef& ref : Unwalked(fileId)) {
    if (m_told.count(ref)) continue;
    std::fill(buffer.begin(), buffer.end(), BYTE(0));
    const bool got = read(ref.pageId, buffer.data());
    if (!got && unreadUnknown) continue;
    const std::string why = WhyNotCatalogPage(buffer.data(), got, inBackup, ref, m_dwObjectId);
    if (!why.empty()) Tell(ref, why, "its rows were not read");
  }
  bool walkedNext = false;
  const std::vector<CatalogPageRef> ends = OpenEnds(fileId, &walkedNext);
  if (!ends.empty()) JudgeHeld(fileId, inBackup, read, unreadUnknown, held, ends, walkedNext);
  NoteLostNeighbours(fileId);
}

std::vector<CatalogPageRef> CCatalogPageCheck::OpenEnds(WORD fileId, bool* walkedNext) const {
  // A failed page's own links are lost; its neighbours are known only from the walked pages
  // that link to it (and the first page has none before it).
  std::set<CatalogPageRef> before, after;  // failed pages with a walked page before / after them
  for (const auto& [page, links] : m_mapLinks) {
    after.insert(links.first);
    before.insert(links.second);
  }
  std::vector<CatalogPageRef> ends;
  for (const CatalogPageRef& ref : Unwalked(fileId)) {
    if (!m_told.count(ref)) continue;
    const bool predecessorKnown = before.count(ref) || m_setExpected.count(ref);
    if (!predecessorKnown || !after.count(ref)) ends.push_back(ref);
  }
  if (walkedNext) {
    // A break the walk saw: one end at least lies next to a page it read.
    *walkedNext = std::any_of(ends.begin(), ends.end(),
                              [&](const CatalogPageRef& e) { return before.count(e) || after.count(e); });
  }
  return ends;
}

void CCatalogPageCheck::JudgeHeld(WORD fileId, bool inBackup, const ReadById& read, bool unreadUnknown,
                                  const HeldPages& held, const std::vector<CatalogPageRef>& ends,
                                  bool walkedNext) {
  const std::vector<DWORD> pages = held ? held() : std::vector<DWORD>();
  // A witness that does not hold every page the walk read holds too little to speak for the
  // rest.
  const std::set<DWORD> heldSet(pages.begin(), pages.end());
  bool witness = !heldSet.empty();
  for (const CatalogPageRef& walked : m_setWalked)
    if (walked.fileId == fileId && !heldSet.count(walked.pageId)) witness = false;
  if (!witness) {
    // A table none of whose pages was read shows no chain that breaks: one page may well be
    // all it has.
    if (m_bBreakTold || !walkedNext) return;
    m_bBreakTold = true;
    std::string at;
    for (const CatalogPageRef& end : ends) at += (at.empty() ? "" : ", ") + PageText(end);
    if (m_note)
      m_note("the page chain of " + m_strTable + " breaks at failed catalog page" + (ends.size() > 1 ? "s " : " ") +
             at + ": more of its pages may have been lost with " + (ends.size() > 1 ? "them" : "it") +
             ", and its allocation pages cannot say which or how many");
    return;
  }
  std::vector<BYTE> buffer(kPageSize);
  for (DWORD pageId : pages) {
    const CatalogPageRef ref{fileId, pageId};
    if (m_setWalked.count(ref) || m_told.count(ref)) continue;
    std::fill(buffer.begin(), buffer.end(), BYTE(0));
    const bool got = read(pageId, buffer.data());
    if (!got && unreadUnknown) continue;
    const std::string why = WhyNotCatalogPage(buffer.data(), got, inBackup, ref, m_dwObjectId);
    if (why.empty()) continue;
    // A page of the table of another kind: the clustered index's own pages are its too.
    const BYTE* b = buffer.data();
    if (got && b[0] == 1 && CatalogPageRef{PageFileIdOf(b), PageIdOf(b)} == ref && PageTypeOf(b) != kPageData &&
        PageObjectId(b) == m_dwObjectId)
      continue;
    Tell(ref, why, "its rows were not read");
  }
}

std::vector<CatalogPageRef> CCatalogPageCheck::Unwalked(WORD fileId) const {
  std::vector<CatalogPageRef> out;
  for (const CatalogPageRef& link : m_setLinked)
    if (link.fileId == fileId && !m_setWalked.count(link)) out.push_back(link);
  return out;
}

void CCatalogPageCheck::Tell(const CatalogPageRef& page, const std::string& why, const char* lost) {
  if (!m_told.insert(page).second) return;
  if (m_note) m_note(CatalogPageWarning(page, m_strTable, why, lost));
}

void CCatalogPageChecks::Clear() {
  m_setTold.clear();
  m_mapChecks.clear();
  m_mapFirstPages.clear();
  m_pEvidence.reset();
  m_dwPageLimit = 0;
}

CCatalogPageCheck CCatalogPageChecks::Start(DWORD objectId) const {
  return CCatalogPageCheck(objectId, m_nameOf(objectId), m_setTold, m_note);
}

void CCatalogPageChecks::Keep(CCatalogPageCheck check) {
  const DWORD objectId = check.ObjectId();
  m_mapChecks.erase(objectId);
  m_mapChecks.emplace(objectId, std::move(check));
}

void CCatalogPageChecks::KeepEvidence(std::shared_ptr<const CAllocationEvidence> evidence, bool backup,
                                      DWORD lastPageId, UINT64 filePages) {
  m_pEvidence = std::move(evidence);
  m_dwPageLimit = backup ? std::min<DWORD>(lastPageId, 0x7FFFFFF0) / 8 * 8 + 8
                         : DWORD(std::min<UINT64>(filePages, 0x7FFFFFFF));
}

CCatalogPageCheck::HeldPages CCatalogPageChecks::HeldPages(DWORD objectId) const {
  return [this, objectId] {
    return m_pEvidence ? CatalogPagesHeld(*m_pEvidence, 1, objectId, m_dwPageLimit) : std::vector<DWORD>();
  };
}

std::vector<CatalogRowOrigin> CCatalogPageChecks::RowOrigins() const {
  std::vector<CatalogRowOrigin> out;
  for (const auto& [objectId, check] : m_mapChecks) {
    std::vector<CatalogRowOrigin> some = check.RowOrigins();
    out.insert(out.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  return out;
}

void CCatalogPageChecks::CheckFirstPages(const std::function<void(CCatalogPageCheck&)>& finish) {
  for (const auto& [objectId, first] : m_mapFirstPages) {
    if (!m_nameOf(objectId)) continue;
    auto it = m_mapChecks.find(objectId);
    if (it == m_mapChecks.end()) it = m_mapChecks.emplace(objectId, Start(objectId)).first;
    it->second.Expect(first);
    finish(it->second);
  }
}
