#include "pagesource.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "common/backupreader.h"
#include "common/enginestatus.h"
#include "common/page.h"
#include "common/unicodetext.h"

namespace {
constexpr unsigned kWaitSliceMs = 100;
constexpr size_t kCensusChunkPages = 128;  // 1 MiB a read
// Threads reading pieces ahead of the one being looked at. A source in the page cache is
// copied out of it at memory speed, and a thread's copy into buffers another processor reads
// costs about twice a plain read's: so as many threads as the machine has processors to
// spare, up to four, share the copying and the judging.
constexpr size_t kMaxReaders = 4;
// Pieces read and not yet looked at: enough that a thread that loses its processor for a
// while on a busy machine does not stop the others reading on.
constexpr size_t kSlots = 8;
// About a tenth of a millisecond of spinning (a pause takes some 25 ns): longer than a piece
// takes to read or to look at.
constexpr int kSpins = 4000;
constexpr int kBootPageId = 9;
constexpr size_t kNameFieldOffset = 148;
constexpr size_t kVersionFieldOffset = 100;
constexpr int kNameFieldUnits = 128;

std::atomic<size_t> g_readersSet{0};

size_t ReadersToStart() {
  if (const size_t set = g_readersSet.load()) return std::min<size_t>(set, 64);
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp<size_t>(processors > 1 ? processors - 1 : 1, 1, kMaxReaders);
}

// The pieces of a walk over a source, in page order. Where there is more than one, threads of
// their own read the next ones while the caller looks at the last: the work done on each page
// then overlaps the reads, and a census costs about what its reads cost wherever that work is
// cheaper than they are. Each thread takes the first piece no one has taken yet, and so does
// the caller when the piece it wants next is not taken: a thread held up on a busy machine
// holds up one piece, not every piece of its turn. The slots hold 1 MiB together, what the one
// piece of a census read in line held. Where the walk judges its pages, whoever read a piece
// judges each of its pages while their bytes are in its cache: that is the costly part of a
// page's census (its checksum over every byte, or its records' headers), and it runs on as
// many processors as there are threads.
class PieceReader {
 public:
  struct Piece {
    UINT64 first = 0;
    size_t count = 0;  // pages of the piece
    size_t whole = 0;  // of them, the pages that came back whole
    const BYTE* pages = nullptr;
    const PageVerdict* verdicts = nullptr;  // one for each page that came back whole, when judged
  };

  PieceReader(const CPageSource& source, UINT64 limit, bool judge) : m_source(source), m_limit(limit), m_bJudge(judge) {
    const bool ahead = limit > kCensusChunkPages && source.IsOpen();
    m_nSlots = ahead ? kSlots : 1;
    m_nChunk = kCensusChunkPages / m_nSlots;
    m_nPieces = (limit + m_nChunk - 1) / m_nChunk;
    m_slots.reset(new Slot[m_nSlots]);
    // Left unset: a piece's bytes are the read's, and only the pages that came back are used.
    for (size_t k = 0; k < m_nSlots; ++k) {
      m_slots[k].buffer.reset(new BYTE[m_nChunk * kPageSize]);
      if (judge) m_slots[k].verdicts.reset(new PageVerdict[m_nChunk]);
    }
    if (!ahead) return;
    const size_t readers = ReadersToStart();
    m_readers.reserve(readers);
    try {
      for (size_t t = 0; t < readers; ++t) m_readers.emplace_back([this] { ReadAhead(); });
    } catch (const std::system_error&) {
      // Fewer threads than wanted: the caller takes the pieces no thread took.
    }
  }

  ~PieceReader() {
    m_stop.store(true);
    // Every slot changes, so a thread asleep on one wakes and sees the walk has ended.
    for (size_t k = 0; k < m_nSlots; ++k) {
      m_slots[k].stage.store(kEnded, std::memory_order_release);
      m_slots[k].stage.notify_all();
    }
    for (std::thread& reader : m_readers) reader.join();
  }

  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece; false after the last. The piece given before is done with.
  bool Next(Piece& piece) {
    const UINT64 k = m_next;
    if (k >= m_nPieces) return false;
    ++m_next;
    // The piece before leaves its slot to the piece a round of slots later.
    if (k > 0) Hand(SlotOf(k - 1), EmptyFor(k - 1 + m_nSlots));
    Slot& slot = SlotOf(k);
    UINT64 untaken = k;
    if (m_taken.compare_exchange_strong(untaken, k + 1)) {
      // No thread took it (or none runs): read here rather than wait. Its slot is free, as
      // this caller gave it back before it asked for the pieces after it.
      Read(k, slot);
    } else {
      Await(slot, FullWith(k));
    }
    piece = {slot.first, slot.count, slot.whole, slot.buffer.get(), slot.verdicts.get()};
    return true;
  }

 private:
  struct Slot {
    std::unique_ptr<BYTE[]> buffer;
    std::unique_ptr<PageVerdict[]> verdicts;
    UINT64 first = 0;
    size_t count = 0;
    size_t whole = 0;
    // Whose the slot is, for which piece: EmptyFor(k), free for piece k to be read into;
    // FullWith(k), holding piece k for the caller; kEnded, the walk ended. Stored with release
    // and looked at with acquire, so the bytes go with it.
    std::atomic<std::uint32_t> stage{0};
  };
  // Piece k is the slot's round k / slots. A walk has fewer than 2^31 pages, so the stages
  // of its rounds never reach kEnded.
  static constexpr std::uint32_t kEnded = 0xFFFFFFFFu;
  std::uint32_t EmptyFor(UINT64 k) const { return std::uint32_t(k / m_nSlots * 2); }
  std::uint32_t FullWith(UINT64 k) const { return EmptyFor(k) + 1; }

  Slot& SlotOf(UINT64 k) { return m_slots[k % m_nSlots]; }

  // Waits until the slot is at `wanted` (or the walk ended). A spin first, as a piece is read
  // in less time than a sleep and a wake-up on another processor take (tens of microseconds,
  // more in a virtual machine), letting the machine's other threads run now and then; then
  // asleep on the slot itself, so only whoever changes it wakes the waiter.
  static void Await(const Slot& slot, std::uint32_t wanted) {
    for (int i = 0; i < kSpins; ++i) {
      const std::uint32_t now = slot.stage.load(std::memory_order_acquire);
      if (now == wanted || now == kEnded) return;
      Pause();
      if ((i & 63) == 63) std::this_thread::yield();
    }
    for (std::uint32_t now; (now = slot.stage.load(std::memory_order_acquire)) != wanted && now != kEnded;)
      slot.stage.wait(now, std::memory_order_acquire);
  }

  // Moves the slot on from the stage it is at (unless the walk ended meanwhile) and wakes
  // whoever sleeps on it.
  static void Hand(Slot& slot, std::uint32_t stage) {
    std::uint32_t now = slot.stage.load(std::memory_order_relaxed);
    while (now != kEnded && !slot.stage.compare_exchange_weak(now, stage, std::memory_order_release)) {
    }
    slot.stage.notify_all();
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  void Read(UINT64 k, Slot& slot) const {
    slot.first = k * m_nChunk;
    slot.count = size_t(std::min<UINT64>(m_nChunk, m_limit - slot.first));
    slot.whole = m_source.IsOpen() ? m_source.ReadPages(slot.first, slot.count, slot.buffer.get()) : 0;
    if (m_bJudge)
      for (size_t i = 0; i < slot.whole; ++i) slot.verdicts[i] = JudgePage(slot.buffer.get() + i * kPageSize);
  }

  // Takes the first piece no one has taken, waits for its slot and reads it, until the last
  // piece is taken or the walk ends.
  void ReadAhead() {
    for (;;) {
      const UINT64 k = m_taken.fetch_add(1);
      if (k >= m_nPieces || m_stop.load()) return;
      Slot& slot = SlotOf(k);
      Await(slot, EmptyFor(k));
      if (m_stop.load()) return;
      // The slot is this thread's alone until it is marked full.
      Read(k, slot);
      Hand(slot, FullWith(k));
    }
  }

  const CPageSource& m_source;
  const UINT64 m_limit;
  const bool m_bJudge;
  std::unique_ptr<Slot[]> m_slots;
  size_t m_nSlots = 0;
  size_t m_nChunk = kCensusChunkPages;  // pages a piece
  UINT64 m_nPieces = 0;
  UINT64 m_next = 0;  // the piece Next gives next
  std::atomic<UINT64> m_taken{0};  // the pieces taken to be read, by a thread or the caller
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_readers;  // last: started once everything they use is in place
};
}  // namespace

void SetReadAheadThreads(size_t threads) { g_readersSet.store(threads); }

UINT64 StreamPageCount(const CBackupSet* set) {
  if (!set || !set->m_pStream) return 0;
  return set->m_pStream->nLength / kPageSize;
}

UINT64 StreamPageOffset(const CBackupSet* set, INT64 page) {
  if (page < 0 || UINT64(page) >= StreamPageCount(set)) return 0;
  return set->m_pStream->nOffset + UINT64(page) * kPageSize;
}

UINT64 SegmentPageOffset(const std::vector<PageSegment>& segments, UINT64 page) {
  for (const PageSegment& segment : segments) {
    if (page < segment.pages) return segment.offset + page * kPageSize;
    page -= segment.pages;
  }
  return 0;
}

bool CPageSource::OpenPlain(const char* path) {
  Close();
  if (!m_file.Open(path)) return false;
  m_vecSegments = {{0, m_file.Size() / kPageSize}};
  m_nPages = m_vecSegments[0].pages;
  return true;
}

bool CPageSource::OpenStream(const char* path, UINT64 offset, UINT64 pages) {
  return OpenSegments(path, {{offset, pages}});
}

bool CPageSource::OpenSegments(const char* path, const std::vector<PageSegment>& segments) {
  return OpenSegments(std::vector<CString>{CString(path)}, segments);
}

bool CPageSource::OpenSegments(const std::vector<CString>& paths, const std::vector<PageSegment>& segments) {
  Close();
  if (paths.empty() || !m_file.Open(paths[0])) return false;
  for (size_t k = 1; k < paths.size(); ++k) {
    m_otherFiles.push_back(std::make_unique<CSourceFile>());
    if (!m_otherFiles.back()->Open(paths[k])) {
      Close();
      return false;
    }
  }
  for (const PageSegment& s : segments) {
    // A segment of a file the source was not given holds nothing.
    const UINT64 size = s.file < paths.size() ? FileOf(s.file).Size() : 0;
    const UINT64 held = s.offset >= size ? 0 : std::min(s.pages, (size - s.offset) / kPageSize);
    m_vecSegments.push_back({s.offset, held, s.file < paths.size() ? s.file : 0});
    m_nPages += held;
  }
  return true;
}

const CSourceFile& CPageSource::FileOf(size_t index) const {
  return index == 0 || index > m_otherFiles.size() ? m_file : *m_otherFiles[index - 1];
}

void CPageSource::Close() {
  m_file.Close();
  m_otherFiles.clear();
  m_vecSegments.clear();
  m_nPages = 0;
}

bool CPageSource::Locate(UINT64 page, UINT64& offset, UINT64& left, size_t* file) const {
  for (const PageSegment& segment : m_vecSegments) {
    if (page < segment.pages) {
      offset = segment.offset + page * kPageSize;
      left = segment.pages - page;
      if (file) *file = segment.file;
      return true;
    }
    page -= segment.pages;
  }
  return false;
}

UINT64 CPageSource::Offset(UINT64 page) const {
  UINT64 offset = 0, left = 0;
  return Locate(page, offset, left) ? offset : 0;
}

bool CPageSource::ReadPage(UINT64 page, BYTE* buffer) const {
  if (!buffer) return false;
  UINT64 offset = 0, left = 0;
  size_t file = 0;
  if (Locate(page, offset, left, &file) && FileOf(file).ReadExact(offset, buffer, kPageSize)) return true;
  std::memset(buffer, 0, kPageSize);
  return false;
}

size_t CPageSource::ReadPages(UINT64 first, size_t count, BYTE* buffer) const {
  UINT64 offset = 0, left = 0;
  size_t file = 0;
  if (!buffer || !Locate(first, offset, left, &file)) return 0;
  // Pages of the next segment do not follow in the file.
  count = size_t(std::min<UINT64>(count, left));
  const size_t got = FileOf(file).ReadAt(offset, buffer, count * kPageSize);
  return got / kPageSize;
}

CString DatabaseNameFromBootPage(const BYTE* page) {
  if (!page || PageTypeOf(page) != kPageBoot || PageIdOf(page) != kBootPageId) return CString();
  std::vector<WORD> units;
  for (int i = 0; i < kNameFieldUnits; ++i) {
    const WORD u = ReadU16(page + kNameFieldOffset + size_t(i) * 2);
    if (u == 0) break;
    units.push_back(u);
  }
  while (!units.empty() && (units.back() == 0x20 || units.back() == 0x2020)) units.pop_back();
  std::string bytes;
  for (WORD u : units) {
    bytes += char(u & 0xFF);
    bytes += char(u >> 8);
  }
  return CString(Utf16ToUtf8(ByteView(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size())));
}

bool BootPageVersions(const BYTE* page, int& current, int& created) {
  if (!page || PageTypeOf(page) != kPageBoot || PageIdOf(page) != kBootPageId) return false;
  current = ReadU16(page + kVersionFieldOffset);
  created = ReadU16(page + kVersionFieldOffset + 2);
  return current != 0;
}

bool WaitUnlessStopped(const EVENT_HANDLE& event, const std::atomic<BYTE>* stop) {
  for (;;) {
    if (stop && stop->load()) return false;
    const WaitResult r = WaitForEvent(event, kWaitSliceMs);
    if (r == WaitResult::Signalled) return !(stop && stop->load());
    if (r == WaitResult::Failed) return false;
  }
}

bool ForEachSourcePage(const CPageSource& source, UINT64 limit, const SourcePageVisit& visit,
                       const std::function<bool(UINT64 counted)>& counted, const std::function<void(DWORD)>& unread,
                       bool judge) {
  std::vector<BYTE> single(kPageSize);
  const bool opened = source.IsOpen();
  if (opened) {
    UINT64 left = limit;
    for (const PageSegment& segment : source.Segments()) {
      const UINT64 pages = std::min(left, segment.pages);
      if (pages > 0) source.FileOf(segment.file).AdviseSequential(segment.offset, pages * kPageSize);
      left -= pages;
    }
  }
  PieceReader pieces(source, limit, judge);
  for (PieceReader::Piece piece; pieces.Next(piece);) {
    for (size_t k = 0; k < piece.count; ++k) {
      const UINT64 index = piece.first + k;
      const BYTE* page = piece.pages + k * kPageSize;
      // The walk looks at each page's header, which another processor read in: the next one
      // is on its way while this one is looked at.
      if (k + 1 < piece.whole) __builtin_prefetch(page + kPageSize);
      bool read = k < piece.whole;
      PageVerdict verdict = read && piece.verdicts ? piece.verdicts[k] : PageVerdict::kUnjudged;
      // A piece that came back short (or ran into the next segment): the rest of it page by
      // page, so a bad spot costs only the pages it holds.
      if (!read && opened) {
        read = source.ReadPage(index, single.data());
        page = single.data();
        if (read && judge) verdict = JudgePage(page);
      }
      if (read) visit(page, DWORD(index), verdict);
      else if (unread && index < source.PageCount()) unread(DWORD(index));
      // A page that could not be read is counted all the same, so a partner counting pages
      // stays in step.
      if (!counted(index + 1)) return false;
    }
  }
  return true;
}

bool RunCensusLoop(const CPageSource& source, UINT64 limit, CEngineStatus* status, int handOverEvery,
                   std::atomic<long long>& pagesRead, const SourcePageVisit& visit,
                   const std::function<void(DWORD)>& unread) {
  if (limit > 0x7FFFFFFF) limit = 0x7FFFFFFF;
  if (handOverEvery < 1) handOverEvery = 1;
  return ForEachSourcePage(source, limit, visit, [&](UINT64 counted) {
    const long long n = (long long)counted;
    pagesRead.store(n, std::memory_order_release);
    if (handOverEvery <= 1 || n % handOverEvery == 0 || counted == limit) {
      SetEvent(status->m_hPageRead);
      if (!WaitUnlessStopped(status->m_hRecordEvent, &status->m_bStopScan)) {
        ResetEvent(status->m_hPageRead);
        ResetEvent(status->m_hRecordEvent);
        return false;
      }
      ResetEvent(status->m_hRecordEvent);
    }
    return true;
  }, unread, true);
}
