/*
 * Reads values stored off the row. ParseOffRowPointer turns a column's bytes into one of two
 * forms: a single text-pointer link, or a root's list of links. LobWalker passes those links to a
 * core walker that fetches pages through a reader callback keyed by page id. The bytes go into a
 * sink that either appends to a file or collects them in memory. The engine methods at the end
 * each build a walker over ReadPageById and run one read. They log a line if the value came back
 * incomplete, then either leave the bytes in the table's blob file or render them as text or hex.
 */
#include "lob.h"

#include "common/executionlog.h"
#include "common/sqltext.h"
#include "pellwyn2008.h"

namespace {

constexpr size_t kTextPointerSize = 16;
constexpr size_t kRootHeaderSize = 12;
constexpr size_t kRootEntrySize = 12;

}  // namespace

bool ParseOffRowPointer(ByteView column, OffRowPointer& pointer) {
  pointer = OffRowPointer();
  const size_t size = column.size();
  // A column of exactly 16 bytes is a text pointer. The stamp is at offset 0, and page, file and
  // slot are at offsets 8, 12 and 14; bytes 4 to 7 are not read. The result is one link with no
  // end offset.
  if (size == kTextPointerSize) {
    pointer.form = OffRowPointer::Form::kTextPointer;
    pointer.stamp = column.U32(0);
    LobLink link;
    link.rid.page = column.U32(8);
    link.rid.file = column.U16(12);
    link.rid.slot = column.U16(14);
    pointer.links.push_back(link);
    return column.ok();
  }
  // Otherwise the column must be a 12-byte header plus at least one whole 12-byte entry. For
  // example, 36 bytes gives two entries, while 30 fails because 18 is not a multiple of 12.
  if (size < kRootHeaderSize + kRootEntrySize || (size - kRootHeaderSize) % kRootEntrySize != 0) return false;
  const BYTE form = column.U8(0);
  // Only form bytes 4 and 2 are accepted, and the form byte is kept in rootKind.
  if (form != 4 && form != 2) return false;
  pointer.form = OffRowPointer::Form::kRoot;
  pointer.rootKind = form;
  pointer.level = column.U8(1);
  pointer.stamp = column.U32(6);
  // Entries carry running byte counts, so each must grow; a count that does not is where
  // garbage begins, and nothing after it is trusted.
  UINT64 previous = 0;
  for (size_t off = kRootHeaderSize; off + kRootEntrySize <= size; off += kRootEntrySize) {
    LobLink link;
    link.endOffset = column.U32(off);
    link.rid.page = column.U32(off + 4);
    link.rid.file = column.U16(off + 8);
    link.rid.slot = column.U16(off + 10);
    if (!column.ok() || link.endOffset <= previous) {
      pointer.truncated = true;
      break;
    }
    previous = link.endOffset;
    pointer.links.push_back(link);
  }
  // This happens when the first entry already fails its check. The pointer is reset so that a
  // false return always leaves it in its default state.
  if (pointer.links.empty()) {
    pointer = OffRowPointer();
    return false;
  }
  return true;
}

bool LobFileSink::Append(const BYTE* data, size_t size) {
  if (m_file == kInvalidFile) return false;
  // A zero-length append succeeds without touching the file.
  return size == 0 || WriteFileAll(m_file, data, size);
}

namespace {
// What the 2005+ formats read differently from the 2000 format: no slot past the page's slot
// count, a node's count field, pages found by page id alone.
lobcore::Policy LaterFormatPolicy() {
  lobcore::Policy policy;
  policy.pagesByIdAlone = true;
  return policy;
}
}  // namespace

// The lambda forwards only rid.page, which matches pagesByIdAlone. An empty reader makes every
// page read fail instead of being called.
LobWalker::LobWalker(LobPageReader reader, const LobLimits& limits)
    : m_walker(
          [reader = std::move(reader)](const lobcore::Rid& rid, BYTE* page) { return reader && reader(rid.page, page); },
          LaterFormatPolicy(), limits) {}

void LobWalker::ReadPointer(const OffRowPointer& pointer, LobSink& sink) {
  if (pointer.form == OffRowPointer::Form::kTextPointer && !pointer.links.empty()) {
    // A text pointer goes through ReadRecord with rootAllowed set, so the record it names may
    // itself be a root.
    m_report = m_walker.ReadRecord(pointer.links.front().rid, pointer.stamp, true, sink);
    return;
  }
  // A root's entries name data records (level 0) or internal nodes, never another root.
  std::vector<LobRid> pieces;
  pieces.reserve(pointer.links.size());
  for (const LobLink& link : pointer.links) pieces.push_back(link.rid);
  m_report = m_walker.ReadPieces(pieces, pointer.stamp, sink);
  // The expected length comes from the pointer's running counts, which the walker never sees.
  m_report.expectedBytes = pointer.ExpectedBytes();
  // Entries left out of a damaged root are bytes the value misses.
  if (pointer.truncated && m_report.stop == LobStop::kNone) m_report.stop = LobStop::kDamaged;
}

void LobWalker::ReadRecord(const LobRid& rid, DWORD stamp, bool rootAllowed, LobSink& sink) {
  m_report = m_walker.ReadRecord(rid, stamp, rootAllowed, sink);
}

void LobWalker::ReadNode(const LobRid& rid, LobSink& sink) { m_report = m_walker.ReadNode(rid, sink); }

CString RenderLobText(const BYTE* data, size_t size, bool hex, bool textCheck) {
  CString out;
  // Null or empty input gives an empty string, even in hex mode.
  if (!data || size == 0) return out;
  std::string& s = out.str();
  if (hex) return CString(SqlHexDigits(data, size));
  if (textCheck) {
    for (size_t i : {size_t(1), size_t(3), size_t(5)}) {
      if (i < size && data[i] != 0) return CString("?????");
    }
  }
  s.reserve(size);
  for (size_t i = 0; i < size; ++i)
    if (data[i]) s += char(data[i]);
  return out;
}

// ---- the engine's side: pages come from the page locator, by page id.

namespace {

LobPageReader EnginePages(CSQLServer2008* engine) {
  return [engine](DWORD pageId, BYTE* page) { return engine->ReadPageById(pageId, page); };
}

// One line per value that could not be read whole, so damage leaves a trace without
// interrupting the scan or the row.
void LogIncomplete(const LobReadReport& report, DWORD page, WORD slot) {
  if (report.complete()) return;
  CString line;
  line.Format("Off-row value at page %lu slot %u: %s after %I64u bytes", page, unsigned(slot),
              LobStopText(report.stop), report.bytes);
  CExecutionLog::WriteLog(0, 0, line, false);
}

}  // namespace

CString CSQLServer2008::ReadLobValue(DWORD page, WORD slot, DWORD stamp, bool hex, bool root, bool textCheck,
                                     bool blob, CTable* table) {
  LobWalker walker(EnginePages(this));
  LobRid rid;
  rid.page = page;
  rid.slot = slot;
  if (blob) {
    // Blob mode needs the table's open blob file; without it the method returns empty and reads
    // nothing. On success the value goes only to the file, and the returned string is empty.
    if (!table || table->m_hBlobFile == kInvalidFile) return CString();
    LobFileSink sink(table->m_hBlobFile);
    walker.ReadRecord(rid, stamp, root, sink);
    LogIncomplete(walker.report(), page, slot);
    return CString();
  }
  LobBytesSink sink;
  walker.ReadRecord(rid, stamp, root, sink);
  LogIncomplete(walker.report(), page, slot);
  return RenderLobText(reinterpret_cast<const BYTE*>(sink.bytes.data()), sink.bytes.size(), hex, textCheck);
}

// The stamp argument is ignored here. The rid is read as a node, not as a record.
CString CSQLServer2008::ReadLobFragment(DWORD page, WORD slot, DWORD, bool hex, bool textCheck, bool blob,
                                        CTable* table) {
  LobWalker walker(EnginePages(this));
  LobRid rid;
  rid.page = page;
  rid.slot = slot;
  if (blob) {
    if (!table || table->m_hBlobFile == kInvalidFile) return CString();
    LobFileSink sink(table->m_hBlobFile);
    walker.ReadNode(rid, sink);
    LogIncomplete(walker.report(), page, slot);
    return CString();
  }
  LobBytesSink sink;
  walker.ReadNode(rid, sink);
  LogIncomplete(walker.report(), page, slot);
  return RenderLobText(reinterpret_cast<const BYTE*>(sink.bytes.data()), sink.bytes.size(), hex, textCheck);
}

bool CSQLServer2008::ReadOffRowValue(const OffRowPointer& pointer, LobSink& sink, LobReadReport* report) {
  LobWalker walker(EnginePages(this));
  walker.ReadPointer(pointer, sink);
  const LobReadReport& result = walker.report();
  // Damage is logged at the first link's location. A pointer with no links is not logged, but its
  // report is still copied out.
  if (!pointer.links.empty()) LogIncomplete(result, pointer.links.front().rid.page, pointer.links.front().rid.slot);
  if (report) *report = result;
  return result.complete();
}
