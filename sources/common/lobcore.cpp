/*
 * Reads an off-row value by following text-page records depth first into a sink. Each public read
 * resets the walk through Begin, then Visit checks depth, cycles and the record count, Locate
 * loads and checks the page and record, and Emit passes data on under the byte limit. Damage is
 * noted through Lose and the piece skipped; other stops set m_halted, which every loop checks. The
 * last page read is kept and reused while records stay on it.
 */
#include "lobcore.h"

namespace lobcore {

namespace {

constexpr size_t kHeaderSize = 14;  // status, length, identifier, kind
constexpr size_t kSmallValueData = 20;
// Root links start at 24 with 12 bytes each, node entries at 20 with 16; the page id sits 4 bytes
// into a link and 8 into an entry.
constexpr size_t kRootLinks = 24;
constexpr size_t kRootLinkSize = 12;
constexpr size_t kNodeEntries = 20;
constexpr size_t kNodeEntrySize = 16;

enum Kind : WORD {
  kSmallValue = 0,
  kTreeNode = 2,
  kData = 3,
  kLargeRootOld = 4,
  kLargeRoot = 5,
  kNullRoot = 8,
};

}  // namespace

const char* StopText(Stop stop) {
  switch (stop) {
    case Stop::kNone: return "complete";
    case Stop::kDamaged: return "damaged record";
    case Stop::kCycle: return "link back into the value";
    case Stop::kDepth: return "tree deeper than the limit";
    case Stop::kRecords: return "more records than the limit";
    case Stop::kBytes: return "more bytes than the limit";
    case Stop::kSink: return "output refused";
  }
  return "unknown";
}

Walker::Walker(PageReader reader, const Policy& policy, const Limits& limits)
    : m_reader(std::move(reader)), m_policy(policy), m_limits(limits), m_page(kPageSize) {}

void Walker::Begin() {
  // The kept page is not reset, so the next read can reuse it.
  m_report = Report();
  m_halted = false;
  m_visited.clear();
}

void Walker::Fail(Stop stop) {
  // Only the first stop is reported; kDamaged lets later pieces still be read.
  if (m_report.stop == Stop::kNone) m_report.stop = stop;
  if (stop != Stop::kDamaged) m_halted = true;
}

void Walker::Lose(const Rid& rid, Loss loss, Stop stop) {
  // Only the first loss is kept, with the bytes gathered by then: a record lost after 8000 bytes
  // gives lostAtByte 8000, where the value's gap lies.
  if (m_report.loss == Loss::kNone) {
    m_report.loss = loss;
    m_report.lostAt = rid;
    m_report.lostAtByte = m_report.bytes;
  }
  Fail(stop);
}

namespace {
bool AllZero(const BYTE* page) {
  for (size_t i = 0; i < kPageSize; ++i)
    if (page[i]) return false;
  return true;
}
}  // namespace

bool BytesSink::Append(const BYTE* data, size_t size) {
  if (size) bytes.append(reinterpret_cast<const char*>(data), size);
  return true;
}

Report Walker::ReadValue(const Rid& rid, DWORD valueId, std::string& out) {
  BytesSink sink;
  // The swap moves `out` into the sink without a copy, so bytes append after its content, and back
  // again whatever the outcome.
  sink.bytes.swap(out);
  ReadRecord(rid, valueId, true, sink);
  out.swap(sink.bytes);
  return m_report;
}

const Report& Walker::ReadRecord(const Rid& rid, DWORD valueId, bool rootAllowed, Sink& sink) {
  Begin();
  // Depth 0 is the record a row's pointer names: only there is a null root accepted and a root's
  // counts taken as expectedBytes.
  Visit(rid, valueId, rootAllowed, 0, sink);
  return m_report;
}

const Report& Walker::ReadNode(const Rid& rid, Sink& sink) {
  Begin();
  // The node itself is where the walk starts: a link back to it is a cycle.
  m_visited.insert(VisitKey(rid));
  // The node counts as a record but is not checked against maxRecords.
  ++m_report.records;
  Record record;
  if (!Locate(rid, record)) return m_report;
  if (record.kind != kTreeNode) {
    Lose(rid, Loss::kBadRecord);
    return m_report;
  }
  WalkLinks(record, 0, false, sink);
  return m_report;
}

const Report& Walker::ReadPieces(const std::vector<Rid>& pieces, DWORD valueId, Sink& sink) {
  Begin();
  // An empty list leaves stop kDamaged with loss kNone, and does not halt.
  if (pieces.empty()) Fail(Stop::kDamaged);
  for (const Rid& piece : pieces) {
    if (m_halted) break;
    // Pieces start at depth 1, so a root among them is refused.
    Visit(piece, valueId, false, 1, sink);
  }
  return m_report;
}

UINT64 Walker::VisitKey(const Rid& rid) const {
  const UINT64 file = m_policy.pagesByIdAlone ? 0 : rid.file;
  // File in bits 48 and up, page in 16 to 47, slot in 0 to 15; file 1, page 100, slot 3 gives
  // 1<<48 | 100<<16 | 3.
  return file << 48 | UINT64(rid.page) << 16 | rid.slot;
}

bool Walker::Locate(const Rid& rid, Record& record) {
  // m_pageValid drops before the read, so a failed read never leaves a stale page taken as
  // current.
  if (!m_pageValid || m_pageRid.page != rid.page || (!m_policy.pagesByIdAlone && m_pageRid.file != rid.file)) {
    m_pageValid = false;
    BYTE* page = m_page.data();
    if (!m_reader || !m_reader(rid, page)) {
      Lose(rid, Loss::kNotRead);
      return false;
    }
    const BYTE type = PageTypeOf(page);
    // A page that is not the one named, or not a text page, holds nothing of this value.
    if (PageIdOf(page) != rid.page) {
      Lose(rid, AllZero(page) ? Loss::kZeroed : Loss::kOtherPage);
      return false;
    }
    if (type != kPageTextMix && type != kPageTextTree) {
      Lose(rid, Loss::kNotTextPage);
      return false;
    }
    // Before anything else is read: torn bits often sit in the slot array itself.
    RestoreTornBitsIfPresent(page);
    m_pageRid = rid;
    m_pageValid = true;
  }
  const BYTE* page = m_page.data();
  // The slot bound is the count plus extraSlots: a count of 4 with extraSlots 2 admits slots 0 to
  // 5.
  if (int(rid.slot) >= int(PageSlotCount(page)) + m_policy.extraSlots) {
    Lose(rid, Loss::kNoRecord);
    return false;
  }
  const WORD entry = SlotEntry(page, rid.slot);
  if (entry == 0) {
    Lose(rid, Loss::kNoRecord);
    return false;
  }
  ByteView whole(page, kPageSize);
  const WORD length = whole.U16(size_t(entry) + 2);
  ByteView bytes = whole.Sub(entry, length);
  // The length and the sub-view are taken first and whole.ok() checked once, so a record past the
  // page or shorter than the header is bad.
  if (!whole.ok() || length < kHeaderSize) {
    Lose(rid, Loss::kBadRecord);
    return false;
  }
  record.bytes = bytes;
  record.rid = rid;
  record.valueId = bytes.U32(4);
  record.kind = bytes.U16(12);
  return true;
}

void Walker::Visit(const Rid& rid, DWORD valueId, bool rootAllowed, int depth, Sink& sink) {
  if (m_halted) return;
  if (depth > m_limits.maxDepth) {
    Lose(rid, Loss::kLimit, Stop::kDepth);
    return;
  }
  // A cycle is caught before counting, so it does not use up the record limit.
  if (!m_visited.insert(VisitKey(rid)).second) {
    Lose(rid, Loss::kCycle, Stop::kCycle);
    return;
  }
  // Counted before Locate: a record that fails to load still counts.
  if (++m_report.records > m_limits.maxRecords) {
    Lose(rid, Loss::kLimit, Stop::kRecords);
    return;
  }
  Record record;
  if (!Locate(rid, record)) return;
  ByteView& r = record.bytes;
  switch (record.kind) {
    case kSmallValue: {
      const WORD length = r.U16(14);
      ByteView run = r.Sub(kSmallValueData, length);
      if (!r.ok()) {
        Lose(rid, Loss::kBadRecord);
        return;
      }
      Emit(run, sink);
      return;
    }
    case kData:
      // A data record gives everything after its header, up to its length.
      Emit(r.Sub(kHeaderSize, r.size() - kHeaderSize), sink);
      return;
    case kLargeRootOld:
    case kLargeRoot:
      // Another value's root, or a root where only data and nodes belong.
      if (!rootAllowed || record.valueId != valueId) {
        Lose(rid, Loss::kBadRecord);
        return;
      }
      WalkLinks(record, depth, depth == 0, sink);
      return;
    case kTreeNode:
      WalkLinks(record, depth, false, sink);
      return;
    case kNullRoot:
      // Only as the record a row's pointer names, of that very value.
      if (!rootAllowed || depth != 0 || record.valueId != valueId) {
        Lose(rid, Loss::kBadRecord);
        return;
      }
      // Nothing is emitted for a null root; only the report marks the value NULL.
      m_report.nullValue = true;
      return;
    default:
      Lose(rid, Loss::kBadRecord);
      return;
  }
}

void Walker::WalkLinks(const Record& record, int depth, bool top, Sink& sink) {
  ByteView r = record.bytes;
  const bool node = record.kind == kTreeNode;
  const WORD maxLinks = r.U16(14);
  WORD links = r.U16(16);
  // A root with more links than its maximum is bad; a node's count is not checked against its
  // maximum.
  if (!r.ok() || (!node && links > maxLinks)) {
    Lose(record.rid, Loss::kBadRecord);
    return;
  }
  const size_t first = node ? kNodeEntries : kRootLinks;
  const size_t step = node ? kNodeEntrySize : kRootLinkSize;
  const size_t pageAt = node ? 8 : 4;
  // The count becomes the whole entries the length holds: a 52-byte node gives (52 - 20) / 16 = 2.
  if (node && m_policy.nodeEntriesFromLength) links = WORD(r.size() > first ? (r.size() - first) / step : 0);
  // The links are copied out first: reading a child replaces the page they sit on.
  std::vector<Rid> children;
  children.reserve(links);
  for (size_t i = 0; i < links; ++i) {
    const size_t off = first + i * step;
    // An entry past the record ends the list; the entries read before it are still walked.
    if (!r.Has(off, step)) {
      Lose(record.rid, Loss::kBadRecord);
      break;
    }
    Rid child;
    child.page = r.U32(off + pageAt);
    child.file = r.U16(off + pageAt + 4);
    child.slot = r.U16(off + pageAt + 6);
    children.push_back(child);
    // The root a row points at gives the value's length: its last link's running byte count.
    if (top) m_report.expectedBytes = r.U32(off);
  }
  for (const Rid& child : children) {
    if (m_halted) return;
    // Children go one level deeper with roots refused, so a root below the top is damage.
    Visit(child, record.valueId, false, depth + 1, sink);
  }
}

void Walker::Emit(ByteView run, Sink& sink) {
  if (m_halted || run.size() == 0) return;
  size_t size = run.size();
  bool overLimit = false;
  // Only the part up to the limit is passed: limit 100, 90 gathered and a run of 30 give 10 bytes,
  // then stop kBytes.
  if (m_report.bytes + size > m_limits.maxBytes) {
    size = size_t(m_limits.maxBytes - m_report.bytes);
    overLimit = true;
  }
  // A refused append halts the walk with kSink, and its bytes are not counted.
  if (size && !sink.Append(run.data(), size)) {
    Fail(Stop::kSink);
    return;
  }
  m_report.bytes += size;
  if (overLimit) Fail(Stop::kBytes);
}

}  // namespace lobcore
