/*
 * Gathers the allocation evidence of PFS and IAM pages and answers, for a data page, whether those
 * pages say it is in use and which unit owns it. AddPage checks each page's type, place and
 * protection, then files a repaired copy: PFS pages as allocated bitmaps keyed by file and
 * interval, IAM pages as owned extents and single-page slots, each tagged with its unit. Finish
 * sorts and dedups the owner lists and checks every single slot and owned extent against the PFS
 * bits, so each PFS page counts its contradictions and agreements. The lookups rely on that sort;
 * AddPage clears m_bFinished, and SetAside runs Finish again whenever pages came in since the last
 * one. The chain helpers and the log builders turn the verdicts into decisions and messages.
 */
#include "allocation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "page.h"

namespace {
constexpr BYTE kPageIam = 10;
constexpr WORD kFlagTornBits = 0x100;
constexpr WORD kFlagChecksum = 0x200;
constexpr int kPfsFirstByte = 100;
constexpr BYTE kPfsAllocated = 0x40;
// Offsets here are from the end of the page header. The IAM header's own record must declare this
// length before its layout is accepted.
constexpr size_t kIamHeaderLength = 94;
constexpr size_t kIamStartPage = 40;
constexpr size_t kIamSingleSlots = 46;
// Each single-page slot takes 6 bytes: a 4-byte page id, then a 2-byte file id. A slot of all
// zeros is empty.
constexpr int kIamSingleSlotCount = 8;
constexpr size_t kIamBitmapBytes = CAllocationEvidence::kIamInterval / 8 / 8;  // 7988
// The owned-extent bitmap of one IAM interval, one bit per 8-page extent, packed into 64-bit words
// so Bit and countr_zero can read it.
constexpr size_t kBitmapWords = (CAllocationEvidence::kIamInterval / 8 + 63) / 64;

// Bit i lives in word i / 64 at position i % 64; for example, bit 70 is bit 6 of word 1.
bool Bit(const std::vector<std::uint64_t>& bits, size_t i) { return (bits[i / 64] >> (i % 64)) & 1; }

// Sector ends carry the torn-page pattern only when that is the page's protection; a page
// with a checksum keeps its own bytes there.
bool CarriesTornBits(const BYTE* page) {
  return (PageFlagBits(page) & (kFlagTornBits | kFlagChecksum)) == kFlagTornBits;
}
}  // namespace

// The result is the XOR of every sector's 32-bit words, each rotated left by 15 minus its sector
// number, with the stored checksum word left out. The vector path and the word-by-word path give
// the same value on a little-endian host.
DWORD PageChecksum(const BYTE* page) {
  // Every page a census reads is summed, so each sector is folded 64 bytes at a time in four
  // independent 16-byte lanes (plain vector operations on any x86-64 or ARM64), and the lanes
  // of all sixteen sectors are brought down to 32-bit words only at the end: no sector waits
  // for the one before it. The word at 60, where the checksum lives, is taken out again.
  using Lane = std::uint32_t __attribute__((vector_size(16)));
  constexpr int kSectors = kPageSize / 512;
  DWORD words[kSectors];
  if constexpr (std::endian::native == std::endian::little) {
    Lane folded[kSectors];
    for (int sector = 0; sector < kSectors; ++sector) {
      const BYTE* s = page + sector * 512;
      Lane a, b, c, d;
      std::memcpy(&a, s, 16);
      std::memcpy(&b, s + 16, 16);
      std::memcpy(&c, s + 32, 16);
      std::memcpy(&d, s + 48, 16);
      for (int at = 64; at < 512; at += 64) {
        Lane v0, v1, v2, v3;
        std::memcpy(&v0, s + at, 16);
        std::memcpy(&v1, s + at + 16, 16);
        std::memcpy(&v2, s + at + 32, 16);
        std::memcpy(&v3, s + at + 48, 16);
        a ^= v0;
        b ^= v1;
        c ^= v2;
        d ^= v3;
      }
      folded[sector] = (a ^ b) ^ (c ^ d);
    }
    // XOR of the four 32-bit lanes of the folded vector is the XOR of all 128 words of the sector,
    // as the big-endian branch computes directly.
    for (int sector = 0; sector < kSectors; ++sector)
      words[sector] = folded[sector][0] ^ folded[sector][1] ^ folded[sector][2] ^ folded[sector][3];
  } else {
    for (int sector = 0; sector < kSectors; ++sector) {
      words[sector] = 0;
      for (int w = 0; w < 128; ++w) words[sector] ^= ReadU32(page + sector * 512 + 4 * w);
    }
  }
  // The word at 60 lies in sector 0, so XORing it in again cancels it. The sum then does not
  // depend on the value it is compared with.
  words[0] ^= ReadU32(page + 60);
  DWORD sum = 0;
  // Sector 0 is rotated by 15 and sector 15 by 0, so the same word in different sectors lands on
  // different bits.
  for (int sector = 0; sector < kSectors; ++sector) sum ^= std::rotl(words[sector], 15 - sector);
  return sum;
}

// A page with the checksum flag is judged by its checksum alone, even if the torn-bits flag is
// also set. A page with neither flag always passes.
bool PageProtectionIntact(const BYTE* page) {
  const WORD flags = PageFlagBits(page);
  if (flags & kFlagChecksum) return PageChecksum(page) == PageTornBits(page);
  if (flags & kFlagTornBits) {
    // Each write flips the pattern between 01 and 10; a sector that missed the write keeps
    // the other one.
    const BYTE pattern = BYTE(PageTornBits(page) & 3);
    // Only 01 and 10 are valid stamps. Any other value, including 0 or 3, fails the page before
    // the sectors are compared.
    if (pattern != 1 && pattern != 2) return false;
    for (int s = 1; s < kPageSize / 512; ++s)
      if ((page[512 * s + 511] & 3) != pattern) return false;
  }
  return true;
}

// kInsideBackup skips the place check: in a backup a page's position need not be its id. A PFS or
// IAM page that fails either check counts as rejected and adds no evidence.
void CAllocationEvidence::AddPage(const BYTE* page, INT64 plainPageNumber) {
  if (!page) return;
  const BYTE type = PageTypeOf(page);
  if (type != kPagePfs && type != kPageIam) return;
  const bool placed = plainPageNumber == kInsideBackup || INT64(PageIdOf(page)) == plainPageNumber;
  if (!placed || !PageProtectionIntact(page)) {
    ++(type == kPagePfs ? m_nRejectedPfs : m_nRejectedIam);
    return;
  }
  // The page is copied so the torn-page bytes can be put back without changing the caller's
  // buffer. AddPfs and AddIam then read the page's true bytes at the sector ends.
  std::array<BYTE, kPageSize> copy;
  std::memcpy(copy.data(), page, kPageSize);
  if (CarriesTornBits(copy.data())) RestoreTornBits(copy.data() + kPageHeaderSize, PageTornBits(copy.data()));
  if (type == kPagePfs) AddPfs(copy.data());
  else AddIam(copy.data());
  // New evidence makes the verdicts of the last Finish stale.
  m_bFinished = false;
}

void CAllocationEvidence::AddPfs(const BYTE* page) {
  const DWORD id = PageIdOf(page);
  // PFS pages sit at page 1 and at every 8088th page after it; anywhere else the page is not
  // what its type says.
  if (id != 1 && (id == 0 || id % kPfsInterval != 0)) {
    ++m_nRejectedPfs;
    return;
  }
  // The header's word at 36 serves as the file part of the key. A second PFS page with the same
  // file and interval replaces the first one's bitmap.
  PfsPage& pfs = m_pfs[Key(ReadU16(page + 36), PfsBase(id))];
  pfs.pageId = id;
  pfs.contradictions = 0;
  pfs.allocated.assign((kPfsInterval + 63) / 64, 0);
  for (DWORD i = 0; i < kPfsInterval; ++i)
    if (page[kPfsFirstByte + i] & kPfsAllocated) pfs.allocated[i / 64] |= std::uint64_t(1) << (i % 64);
}

void CAllocationEvidence::AddIam(const BYTE* page) {
  const BYTE* header = page + kPageHeaderSize;
  // When the page has fewer than two slots, the bitmap entry is 0 and the layout check below
  // fails.
  const WORD bitmapEntry = SlotCountCapped(page) >= 2 ? SlotEntry(page, 1) : 0;
  const bool layout = SlotCountCapped(page) >= 2 && SlotEntry(page, 0) == kPageHeaderSize &&
                      ReadU16(header + 2) == kIamHeaderLength && bitmapEntry >= kPageHeaderSize + kIamHeaderLength &&
                      size_t(bitmapEntry) + 4 + kIamBitmapBytes <= size_t(kPageSize) - 4;
  const DWORD start = ReadU32(header + kIamStartPage);
  // An IAM interval starts on a multiple of kIamInterval. A start page anywhere else marks the
  // page as no IAM page.
  if (!layout || start % kIamInterval != 0) {
    ++m_nRejectedIam;
    return;
  }
  ++m_nIamPages;
  // A unit packs the index id into the high 32 bits and the object id into the low 32, the same
  // shape Key gives file and page.
  const UINT64 unit = UINT64(PageIndexId(page)) << 32 | PageObjectId(page);
  for (int i = 0; i < kIamSingleSlotCount; ++i) {
    const BYTE* slot = header + kIamSingleSlots + 6 * size_t(i);
    const DWORD single = ReadU32(slot);
    const WORD file = ReadU16(slot + 4);
    if (single || file) {
      m_vecSingles.push_back(Key(file, single));
      m_vecSingleOwners.emplace_back(Key(file, single), unit);
    }
  }
  const WORD intervalFile = ReadU16(header + kIamStartPage + 4);
  // The bitmaps of every IAM page for the same file and interval are ORed into one entry, whatever
  // their unit. Which unit owns an extent is kept apart, in m_vecExtentOwners.
  std::vector<std::uint64_t>& owned = m_extents[Key(intervalFile, start)];
  if (owned.empty()) owned.assign(kBitmapWords, 0);
  // Bit e of the bitmap is extent e: little-endian words of it are words of `owned`.
  const BYTE* bitmap = page + bitmapEntry + 4;
  for (size_t w = 0; w * 8 < kIamBitmapBytes; ++w) {
    std::uint64_t bits = 0;
    // The last word is filled only as far as the bitmap reaches, so its missing high bytes stay
    // zero.
    std::memcpy(&bits, bitmap + w * 8, std::min<size_t>(8, kIamBitmapBytes - w * 8));
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    owned[w] |= bits;
    for (std::uint64_t b = bits; b; b &= b - 1) {
      // Extent e of the interval starts at page start + e * 8. For example, bit 3 of word 1 is
      // extent 67, whose first page is start + 536.
      const UINT64 first = UINT64(start) + (w * 64 + size_t(std::countr_zero(b))) * 8;
      // An extent whose first page does not fit in a 32-bit page id is left out of the owner list.
      if (first <= 0xFFFFFFF8ull) m_vecExtentOwners.emplace_back(Key(intervalFile, DWORD(first)), unit);
    }
  }
}

const CAllocationEvidence::PfsPage* CAllocationEvidence::FindPfs(WORD fileId, DWORD pageId) const {
  auto it = m_pfs.find(Key(fileId, PfsBase(pageId)));
  return it == m_pfs.end() ? nullptr : &it->second;
}

// The result is -1 when no accepted PFS page covers the interval, otherwise the page's allocated
// bit as 1 or 0.
int CAllocationEvidence::Allocated(WORD fileId, DWORD pageId) const {
  const PfsPage* pfs = FindPfs(fileId, pageId);
  if (!pfs) return -1;
  return Bit(pfs->allocated, pageId - PfsBase(pageId)) ? 1 : 0;
}

void CAllocationEvidence::Finish() {
  // AddIam can list the same slot more than once, once per IAM page read, so Finish dedups. The
  // binary searches in Claim and ForEachPageHeldBy need this order.
  std::sort(m_vecSingles.begin(), m_vecSingles.end());
  m_vecSingles.erase(std::unique(m_vecSingles.begin(), m_vecSingles.end()), m_vecSingles.end());
  for (auto* owners : {&m_vecSingleOwners, &m_vecExtentOwners}) {
    std::sort(owners->begin(), owners->end());
    owners->erase(std::unique(owners->begin(), owners->end()), owners->end());
  }
  for (auto& e : m_pfs) {
    // The counts are rebuilt from the start on each Finish, so running it again after more pages
    // does not add to old totals.
    e.second.contradictions = e.second.agreements = 0;
    e.second.contradicted.clear();
  }
  auto contradict = [&](WORD file, DWORD page, DWORD pages) {
    auto it = m_pfs.find(Key(file, PfsBase(page)));
    if (it == m_pfs.end()) return;
    ++it->second.contradictions;
    // Every page of the claim is charged to the PFS page that covers its first page. The count
    // goes up once per claim, while the list holds the pages.
    for (DWORD p = page; p < page + pages; ++p) it->second.contradicted.push_back(WORD(p - PfsBase(page)));
  };
  auto agree = [&](WORD file, DWORD page) {
    auto it = m_pfs.find(Key(file, PfsBase(page)));
    if (it != m_pfs.end()) ++it->second.agreements;
  };
  // A page in a single-page slot is allocated.
  for (UINT64 single : m_vecSingles) {
    const WORD file = WORD(single >> 32);
    const DWORD page = DWORD(single);
    // A slot page with no PFS page (-1) neither contradicts nor agrees.
    const int a = Allocated(file, page);
    if (a == 0) contradict(file, page, 1);
    else if (a == 1) agree(file, page);
  }
  // An owned extent holds at least one allocated page: the extent goes back to the free
  // pool with its last page.
  for (const auto& [key, owned] : m_extents) {
    const WORD file = WORD(key >> 32);
    const UINT64 start = DWORD(key);
    for (size_t w = 0; w < owned.size(); ++w) {
      for (std::uint64_t bits = owned[w]; bits; bits &= bits - 1) {
        const UINT64 first = start + (w * 64 + size_t(std::countr_zero(bits))) * 8;
        if (first + 7 > 0xFFFFFFFFull) continue;
        bool anyAllocated = false;
        bool covered = true;
        // The scan stops at the first allocated page or the first page with no PFS page. Only an
        // extent whose 8 pages all have a PFS page and are all free counts against its PFS page.
        for (DWORD p = DWORD(first); p < DWORD(first) + 8 && covered && !anyAllocated; ++p) {
          const int a = Allocated(file, p);
          covered = a >= 0;
          anyAllocated = a == 1;
        }
        if (covered && !anyAllocated) contradict(file, DWORD(first), 8);
        else if (anyAllocated) agree(file, DWORD(first));
      }
    }
  }
  for (auto& e : m_pfs) {
    std::vector<WORD>& c = e.second.contradicted;
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    // A disqualified page's word counts for no page: the list is not needed.
    if (e.second.Disqualified()) std::vector<WORD>().swap(c);
  }
  m_bFinished = true;
  // The JudgeNear memo holds PFS pointers and keys from before this Finish, so it is reset.
  m_setAsideNear = Near();
}

// The checks run in order. A PFS allocated bit wins even on a contradicted PFS page. A free bit
// counts as evidence only when the PFS page is not disqualified and this page is not on its
// contradicted list. Then kFree needs some IAM page to have mapped the interval. Example: a page
// whose PFS bit is clear, not contradicted, in an interval with no IAM page read, gives kNoIam.
CAllocationEvidence::Verdict CAllocationEvidence::Decide(const PfsPage* pfs, DWORD pageId, bool iamMapped) {
  if (!pfs) return Verdict::kNoPfs;
  const DWORD at = pageId - PfsBase(pageId);
  if (Bit(pfs->allocated, at)) return Verdict::kInUse;
  if (pfs->Disqualified() || std::binary_search(pfs->contradicted.begin(), pfs->contradicted.end(), WORD(at)))
    return Verdict::kPfsContradicted;
  // A page in a single-page slot would have contradicted its PFS page above; what is left is
  // whether the IAM pages of this interval were read at all.
  return iamMapped ? Verdict::kFree : Verdict::kNoIam;
}

std::vector<DWORD> CAllocationEvidence::PagesHeldBy(WORD fileId, DWORD objectId, WORD maxIndexId) const {
  std::vector<DWORD> pages;
  // The callback returns true so every held page is collected.
  ForEachPageHeldBy(fileId, objectId, maxIndexId, [&pages](DWORD page) {
    pages.push_back(page);
    return true;
  });
  return pages;
}

namespace {
using OwnerList = std::vector<std::pair<UINT64, UINT64>>;
// Adds the units `owners` lists under `key` to what was found so far: one answer only while
// they all agree. Gives the first entry at or after `key`.
OwnerList::const_iterator Claim(const OwnerList& owners, UINT64 key, CAllocationEvidence::Owners& found, UINT64& owner) {
  using Owners = CAllocationEvidence::Owners;
  // Pairing the key with 0 finds the first entry for that key, because every unit is at least 0.
  // The returned position is also where a missing key would go, and OwnerNear uses that.
  auto it = std::lower_bound(owners.begin(), owners.end(), std::make_pair(key, UINT64(0)));
  for (auto at = it; at != owners.end() && at->first == key; ++at) {
    // Entries for one key are compared in order: for example, units u1 then u1 stay kOne, while u1
    // then u2 become kMany.
    if (found == Owners::kNone) {
      found = Owners::kOne;
      owner = at->second;
    } else if (owner != at->second) {
      found = Owners::kMany;
    }
  }
  return it;
}
}  // namespace

void CAllocationEvidence::ForEachPageHeldBy(WORD fileId, DWORD objectId, WORD maxIndexId,
                                            const std::function<bool(DWORD)>& visit) const {
  using Owners = std::vector<std::pair<UINT64, UINT64>>;
  // A unit matches when its object id is the one asked for and its index id is at most maxIndexId.
  auto ofUnit = [&](UINT64 unit) { return DWORD(unit) == objectId && (unit >> 32) <= maxIndexId; };
  // Both lists are sorted by (file, page): the file's part of each is walked once, side by
  // side, so the pages come out in order. A page two of the object's units claim, or that a
  // single-page slot and an owned extent both give, is given once.
  auto fileRange = [&](const Owners& owners) {
    // The file's keys run from Key(fileId, 0) up to, but not including, the first key of the next
    // file.
    auto first = std::lower_bound(owners.begin(), owners.end(), std::make_pair(Key(fileId, 0), UINT64(0)));
    auto last = std::lower_bound(first, owners.end(), std::make_pair(UINT64(fileId + 1) << 32, UINT64(0)));
    return std::make_pair(first, last);
  };
  auto [single, singleEnd] = fileRange(m_vecSingleOwners);
  auto [extent, extentEnd] = fileRange(m_vecExtentOwners);
  auto skipOthers = [&](Owners::const_iterator& it, Owners::const_iterator end) {
    while (it != end && !ofUnit(it->second)) ++it;
  };
  bool any = false;
  DWORD last = 0;
  auto give = [&](DWORD page) {
    // Pages must come out strictly increasing. A page equal to or below the last one given is
    // skipped, and the walk goes on.
    if (any && page <= last) return true;
    any = true;
    last = page;
    return visit(page);
  };
  for (;;) {
    skipOthers(single, singleEnd);
    skipOthers(extent, extentEnd);
    // A single slot is given on its own only when it lies before the next extent of the unit, or
    // when no extents remain.
    if (extent == extentEnd || (single != singleEnd && DWORD(single->first) < DWORD(extent->first))) {
      if (single == singleEnd) return;
      if (!give(DWORD(single->first))) return;
      ++single;
      continue;
    }
    const UINT64 first = DWORD(extent->first);
    for (UINT64 p = first; p < first + 8 && p <= 0xFFFFFFFFull; ++p) {
      // Single-page slots inside the extent come in their place among its pages.
      for (skipOthers(single, singleEnd); single != singleEnd && DWORD(single->first) < p;
           ++single, skipOthers(single, singleEnd))
        if (!give(DWORD(single->first))) return;
      if (!give(DWORD(p))) return;
    }
    ++extent;
  }
}

CAllocationEvidence::Owners CAllocationEvidence::OwnerOf(WORD fileId, DWORD pageId, IamUnit& unit) const {
  // Every unit that claims the page, by slot or by extent: one answer only when they agree.
  Owners found = Owners::kNone;
  UINT64 owner = 0;
  Claim(m_vecSingleOwners, Key(fileId, pageId), found, owner);
  // The extent key is the page rounded down to its extent: page 21 looks up the extent at 16.
  Claim(m_vecExtentOwners, Key(fileId, pageId / 8 * 8), found, owner);
  if (found == Owners::kOne) unit = IamUnit{WORD(owner >> 32), DWORD(owner)};
  return found;
}

CAllocationEvidence::Owners CAllocationEvidence::OwnerNear(Near& near, WORD fileId, DWORD pageId, IamUnit& unit) const {
  // As OwnerOf: the single-page slots, then the extent.
  Near::Memo& m = near.memo;
  Owners found = Owners::kNone;
  UINT64 owner = 0;
  const UINT64 key = Key(fileId, pageId);
  // The memo keeps a range of keys known to hold no single slot. A key inside it needs no search.
  if (key < m.noSingleFrom || key >= m.noSingleTo) {
    auto it = Claim(m_vecSingleOwners, key, found, owner);
    if (found == Owners::kNone) {
      // No slot holds a key between the slots on either side of this one.
      m.noSingleFrom = it == m_vecSingleOwners.begin() ? 0 : std::prev(it)->first + 1;
      m.noSingleTo = it == m_vecSingleOwners.end() ? ~UINT64(0) : it->first;
    }
  }
  const UINT64 extentKey = Key(fileId, pageId / 8 * 8);
  // The extent's owners are looked up again only when the page moves to another extent.
  if (extentKey != m.extentKey) {
    m.extentFound = Owners::kNone;
    Claim(m_vecExtentOwners, extentKey, m.extentFound, m.extentOwner);
    m.extentKey = extentKey;
  }
  if (found == Owners::kNone) {
    found = m.extentFound;
    owner = m.extentOwner;
  } else if (found == Owners::kOne && m.extentFound != Owners::kNone &&
             (m.extentFound == Owners::kMany || m.extentOwner != owner)) {
    found = Owners::kMany;
  }
  if (found == Owners::kOne) unit = IamUnit{WORD(owner >> 32), DWORD(owner)};
  return found;
}

CAllocationEvidence::Verdict CAllocationEvidence::JudgeNear(Near& near, WORD fileId, DWORD pageId) const {
  Near::Memo& m = near.memo;
  const UINT64 pfsKey = Key(fileId, PfsBase(pageId));
  // Consecutive pages of one PFS interval reuse the same PFS lookup, and pages of one IAM interval
  // reuse the same mapped answer.
  if (pfsKey != m.pfsKey) {
    m.pfs = FindPfs(fileId, pageId);
    m.pfsKey = pfsKey;
  }
  const UINT64 iamKey = Key(fileId, pageId / kIamInterval * kIamInterval);
  if (iamKey != m.iamKey) {
    m.iamMapped = IamMapped(fileId, pageId);
    m.iamKey = iamKey;
  }
  return Decide(m.pfs, pageId, m.iamMapped);
}

bool CAllocationEvidence::IamMapped(WORD fileId, DWORD pageId) const {
  // Any unit's IAM page read for the interval counts, whichever unit owns its extents.
  return m_extents.count(Key(fileId, pageId / kIamInterval * kIamInterval)) > 0;
}

CAllocationEvidence::Verdict CAllocationEvidence::Judge(WORD fileId, DWORD pageId) const {
  return Decide(FindPfs(fileId, pageId), pageId, IamMapped(fileId, pageId));
}

bool CAllocationEvidence::ContradictedByIamOnly(WORD fileId, DWORD pageId) const {
  const PfsPage* pfs = FindPfs(fileId, pageId);
  // iamMapped is passed as true, so an unmapped interval cannot hide the contradiction. The answer
  // is true only for a free, listed page on a PFS page that is not disqualified.
  return pfs && !pfs->Disqualified() && Decide(pfs, pageId, true) == Verdict::kPfsContradicted;
}

// The return value is true when the page is set aside. When no PFS page witnesses the page, a
// known chain position decides instead of the verdict, and it is counted in the chain counters
// rather than in m_nVerdicts.
bool CAllocationEvidence::SetAside(WORD fileId, DWORD pageId, Chain chain, Verdict* verdict) {
  if (!m_bFinished) Finish();
  const Verdict v = JudgeNear(m_setAsideNear, fileId, pageId);
  if (verdict) *verdict = v;
  if ((v == Verdict::kNoPfs || v == Verdict::kPfsContradicted) && chain != Chain::kUnknown) {
    ++(chain == Chain::kOutside ? m_nChainSetAside : m_nChainKept);
    return chain == Chain::kOutside;
  }
  ++m_nVerdicts[size_t(v)];
  return v == Verdict::kFree;
}

std::vector<CAllocationEvidence::Chain> CAllocationEvidence::ChainWords(const std::vector<ChainLinks>& pages) const {
  std::vector<Chain> words(pages.size(), Chain::kUnknown);
  // The chain is examined only when at least one page has no PFS witness. Otherwise every word
  // stays kUnknown and the verdicts alone decide.
  const bool unwitnessed = std::any_of(pages.begin(), pages.end(), [&](const ChainLinks& l) {
    const Verdict v = Judge(WORD(l.self >> 32), DWORD(l.self));
    return v == Verdict::kNoPfs || v == Verdict::kPfsContradicted;
  });
  std::vector<bool> outside;
  if (!unwitnessed || !LeafPagesOutsideTheChain(pages, outside)) return words;
  // Pages that are not leaves are never marked outside, so they come out kInChain.
  for (size_t i = 0; i < pages.size(); ++i) words[i] = outside[i] ? Chain::kOutside : Chain::kInChain;
  return words;
}

ChainLinks ChainLinksOf(const BYTE* page, WORD fileId, DWORD pageId, bool heldByIam) {
  ChainLinks links;
  links.self = UINT64(fileId) << 32 | pageId;
  auto link = [&](size_t at) {
    const DWORD id = ReadU32(page + at);
    // A link is a 4-byte page id followed by a 2-byte file id. A page id of 0 means no link,
    // whatever the file bytes hold.
    return id == 0 ? UINT64(0) : UINT64(ReadU16(page + at + 4)) << 32 | id;
  };
  links.prev = link(8);
  links.next = link(16);
  // A page counts as a leaf when byte 3 of its header is zero.
  links.leaf = page[3] == 0;
  links.heldByIam = heldByIam;
  return links;
}

bool LeafPagesOutsideTheChain(const std::vector<ChainLinks>& pages, std::vector<bool>& outside) {
  outside.assign(pages.size(), false);
  std::vector<std::pair<UINT64, size_t>> byPlace;
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i].leaf) byPlace.emplace_back(pages[i].self, i);
  // With no leaf pages there is no chain, so the caller keeps its kUnknown words.
  if (byPlace.empty()) return false;
  std::sort(byPlace.begin(), byPlace.end());
  // A place met twice is no chain anyone can follow.
  for (size_t k = 1; k < byPlace.size(); ++k)
    if (byPlace[k].first == byPlace[k - 1].first) return false;
  auto find = [&](UINT64 place) -> const ChainLinks* {
    auto it = std::lower_bound(byPlace.begin(), byPlace.end(), std::make_pair(place, size_t(0)));
    return it != byPlace.end() && it->first == place ? &pages[it->second] : nullptr;
  };
  std::vector<bool> inChain(pages.size(), false);
  std::vector<bool> visited(pages.size(), false);
  int chains = 0;
  std::vector<size_t> members;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Walks start only from leaf pages with no previous link. Pages reached only from the middle
    // of a broken chain start no walk.
    if (!pages[i].leaf || pages[i].prev != 0) continue;
    // Walk the next links from a first page while the page linked to links back.
    std::vector<size_t> walk;
    bool complete = false, held = true;
    for (size_t at = i;;) {
      if (visited[at]) break;  // a cycle, or a page two chains claim
      visited[at] = true;
      walk.push_back(at);
      held = held && pages[at].heldByIam;
      if (pages[at].next == 0) {
        complete = true;
        break;
      }
      const ChainLinks* next = find(pages[at].next);
      // A next link to a page that is not a leaf, or to a leaf that does not link back, ends the
      // walk as incomplete.
      if (!next || next->prev != pages[at].self) break;
      at = size_t(next - pages.data());
    }
    // A chain counts only when it reaches a page with no next link and every member is held by an
    // IAM page. Example: A to B to the end, both held, plus a lone unheld C: A and B form the
    // chain and C is outside.
    if (!complete || !held) continue;
    // Two acceptable chains leave the order ambiguous, so nothing is marked outside.
    if (++chains > 1) return false;
    members = std::move(walk);
  }
  if (chains != 1) return false;
  for (size_t i : members) inChain[i] = true;
  for (size_t i = 0; i < pages.size(); ++i) outside[i] = pages[i].leaf && !inChain[i];
  return true;
}

CString CAllocationEvidence::LostPfsWarning() const {
  // Every interval of a file has its PFS page (page 1, then every 8088 pages): a data page
  // none covers lost it.
  const int n = Count(Verdict::kNoPfs);
  // No pages without a PFS page give an empty string, so no warning is shown.
  if (n == 0) return CString();
  return FormatString("%d data pages were read with no page free space page to say whether they are in use (the "
                      "one that covers them is lost or failed its checks): freed pages among them can bring back "
                      "rows that were deleted or moved",
                      n);
}

CString UnwitnessedPagesWarning(const CString& owner, const CString& name, int pages, int dataPages) {
  return FormatString("table %s.%s: %d of its %d data pages were read although no allocation page says they are in "
                      "use (their page free space byte is lost, or an IAM page contradicts it): rows there may be old "
                      "copies of rows that were deleted or moved",
                      owner, name, pages, dataPages);
}

std::vector<CString> CAllocationEvidence::LogLines() const {
  std::vector<CString> lines;
  if (m_nChainKept || m_nChainSetAside)
    lines.push_back(FormatString("Page census: %d data pages with no page free space page to witness them were sorted by "
                                 "their index's page chain: %d in it kept, %d outside it set aside",
                                 m_nChainKept + m_nChainSetAside, m_nChainKept, m_nChainSetAside));
  if (m_nRejectedPfs || m_nRejectedIam)
    lines.push_back(FormatString("Page census: %d PFS and %d IAM pages failed their own checks and are no evidence of allocation",
                                 m_nRejectedPfs, m_nRejectedIam));
  int listed = 0;
  int unlisted = 0;
  for (const auto& [key, pfs] : m_pfs) {
    if (pfs.contradictions == 0) continue;
    // Only the first 8 PFS pages with contradictions are named; the rest are added to one count
    // line.
    if (listed++ >= 8)
      ++unlisted;
    else if (pfs.Disqualified())
      lines.push_back(FormatString("Page census: PFS page %u:%u contradicts the IAM pages on %d pages and is no evidence of allocation",
                                   unsigned(key >> 32), pfs.pageId, pfs.contradictions));
    else
      lines.push_back(FormatString("Page census: PFS page %u:%u contradicts the IAM pages on %d pages (%d pages in all) "
                                   "and agrees with them on %d: it is no evidence for those pages only",
                                   unsigned(key >> 32), pfs.pageId, pfs.contradictions, int(pfs.contradicted.size()),
                                   pfs.agreements));
  }
  if (unlisted) lines.push_back(FormatString("Page census: %d more PFS pages contradict the IAM pages", unlisted));
  if (int n = Count(Verdict::kFree))
    lines.push_back(FormatString("Page census: %d data pages set aside: free by their PFS byte and by the IAM pages", n));
  if (int n = Count(Verdict::kPfsContradicted))
    lines.push_back(FormatString(
        "Page census: %d data pages kept although their PFS byte says free: their PFS page contradicts the IAM pages", n));
  if (int n = Count(Verdict::kNoIam))
    lines.push_back(
        FormatString("Page census: %d data pages kept although their PFS byte says free: no IAM page maps them", n));
  // This line appears only when some PFS page was met, accepted or rejected. A source with no PFS
  // page at all does not report every page.
  if (int n = Count(Verdict::kNoPfs); n && (m_nRejectedPfs || !m_pfs.empty()))
    lines.push_back(FormatString("Page census: %d data pages kept: no PFS page that passed its checks covers them", n));
  return lines;
}

void CUnitWitnessLog::Moved(WORD fileId, DWORD pageId, Unit header, Unit iam) {
  // Only the first kNamed moved pages get a line of their own. The counter keeps going for the
  // total in LogLines.
  if (m_nMoved++ < kNamed)
    m_vecLines.push_back(FormatString("Page census: data page %u:%u names index id %u, object id %lu in its header, but "
                                      "the IAM pages of index id %u, object id %lu hold it: it is read as theirs",
                                      unsigned(fileId), pageId, unsigned(header.indexId), header.objectId,
                                      unsigned(iam.indexId), iam.objectId));
}

void CUnitWitnessLog::ByLayout(WORD fileId, DWORD pageId, Unit header, Unit placed) {
  if (m_nByLayout++ < kNamed)
    m_vecLines.push_back(FormatString("Page census: data page %u:%u names index id %u, object id %lu in its header; no "
                                      "IAM page holds it, and its records have the layout of index id %u, object id "
                                      "%lu: it is read as theirs",
                                      unsigned(fileId), pageId, unsigned(header.indexId), header.objectId,
                                      unsigned(placed.indexId), placed.objectId));
}

void CUnitWitnessLog::Unplaced(WORD fileId, DWORD pageId, Unit header) {
  if (m_nUnplaced++ < kNamed)
    m_vecLines.push_back(FormatString("Page census: data page %u:%u names index id %u, object id %lu in its header, "
                                      "which is no unit of data pages, and no IAM page holds it: it is unplaced",
                                      unsigned(fileId), pageId, unsigned(header.indexId), header.objectId));
}

void CUnitWitnessLog::NotItsUnits(WORD fileId, DWORD pageId, Unit header) {
  // This shares m_nUnplaced with Unplaced, so the limit on named lines and the unplaced total
  // cover both kinds.
  if (m_nUnplaced++ < kNamed)
    m_vecLines.push_back(FormatString("Page census: data page %u:%u names index id %u, object id %lu in its header, but "
                                      "that unit's IAM pages do not hold it and its records are not laid out as its "
                                      "other pages': it is unplaced",
                                      unsigned(fileId), pageId, unsigned(header.indexId), header.objectId));
}

std::vector<CString> CUnitWitnessLog::LogLines() const {
  std::vector<CString> lines = m_vecLines;
  // A total line is added only when some events went unnamed, that is, when the count passed
  // kNamed.
  if (m_nMoved > kNamed)
    lines.push_back(FormatString("Page census: %d data pages in all are read as the unit their IAM pages name, not "
                                 "their header's", m_nMoved));
  if (m_nByLayout > kNamed)
    lines.push_back(FormatString("Page census: %d data pages in all are read as the unit their records' layout "
                                 "names, not their header's", m_nByLayout));
  if (m_nUnplaced > kNamed)
    lines.push_back(FormatString("Page census: %d data pages in all are unplaced", m_nUnplaced));
  return lines;
}
