#include "datarecord.h"

#include <algorithm>

#include "page.h"

namespace {

constexpr BYTE kStatusBitmap = 0x10;
constexpr BYTE kStatusVarPart = 0x20;
constexpr WORD kOffRowBit = 0x8000;
constexpr int kRecordHeader = 4;  // status bytes and F

// The header fields up to the end of the null bitmap, read inside [offset, limit).
struct HeaderFields {
  BYTE statusA = 0;
  int fixedEnd = 0;
  int columnCount = 0;
  size_t bitmapEnd = 0;  // record offset just past the bitmap
};

bool ReadHeader(const BYTE* page, WORD offset, WORD limit, HeaderFields& h) {
  if (offset < kPageHeaderSize || limit > kPageSize || offset >= limit || limit - offset < kRecordHeader) return false;
  const size_t room = size_t(limit - offset);
  const BYTE* r = page + offset;
  h.statusA = r[0];
  h.fixedEnd = ReadU16(r + 2);
  if (h.fixedEnd < kRecordHeader || size_t(h.fixedEnd) + 2 > room) return false;
  h.columnCount = ReadU16(r + h.fixedEnd);
  h.bitmapEnd = size_t(h.fixedEnd) + 2 + BitmapBytes(h.columnCount);
  return h.bitmapEnd <= room;
}

// The record offset just past the variable part (or the bitmap), checking that the entries
// lie in order inside the room.
RecordFault VariableEnd(const BYTE* r, size_t room, const HeaderFields& h, size_t& end) {
  end = h.bitmapEnd;
  if (!(h.statusA & kStatusVarPart)) return RecordFault::kNone;
  if (end + 2 > room) return RecordFault::kOutOfRoom;
  const size_t count = ReadU16(r + end);
  const size_t offsetsAt = end + 2;
  if (count * 2 > room - offsetsAt) return RecordFault::kOutOfRoom;
  size_t previous = offsetsAt + count * 2;
  for (size_t k = 0; k < count; ++k) {
    const size_t entryEnd = ReadU16(r + offsetsAt + 2 * k) & WORD(~kOffRowBit);
    if (entryEnd < previous) return RecordFault::kOffsetsOrder;
    if (entryEnd > room) return RecordFault::kOutOfRoom;
    previous = entryEnd;
  }
  end = previous;
  return RecordFault::kNone;
}

}  // namespace

RecordKind RecordKindOf(BYTE statusA, bool ghostVersion) {
  switch ((statusA >> 1) & 7) {
    case 0:
    case 1: return RecordKind::kLive;
    case 6: return RecordKind::kDeleted;
    case 7: return ghostVersion ? RecordKind::kDeleted : RecordKind::kOther;
    default: return RecordKind::kOther;
  }
}

const char* RecordFaultText(RecordFault fault) {
  switch (fault) {
    case RecordFault::kNone: return "fits the table";
    case RecordFault::kNoRoom: return "no room for a record";
    case RecordFault::kNotData: return "not a data record";
    case RecordFault::kFixedEnd: return "fixed part is not the table's";
    case RecordFault::kColumnCount: return "column count is not the table's";
    case RecordFault::kOutOfRoom: return "record would overlap the next one";
    case RecordFault::kOffsetsOrder: return "variable offsets out of order";
  }
  return "unknown";
}

WORD RecordEndOf(const BYTE* page, WORD offset, WORD limit) {
  HeaderFields h;
  if (!page || !ReadHeader(page, offset, limit, h)) return 0;
  size_t end = 0;
  if (VariableEnd(page + offset, size_t(limit - offset), h, end) != RecordFault::kNone) return 0;
  return WORD(offset + end);
}

RecordFault CheckRecordCandidate(const BYTE* page, WORD offset, WORD limit, const RecordShape& shape, WORD* end) {
  if (!page || offset < kPageHeaderSize || limit > kPageSize || offset >= limit || limit - offset < kRecordHeader)
    return RecordFault::kNoRoom;
  const BYTE* r = page + offset;
  const size_t room = size_t(limit - offset);
  if (RecordKindOf(r[0], shape.ghostVersion) == RecordKind::kOther || !(r[0] & kStatusBitmap))
    return RecordFault::kNotData;
  const int fixedEnd = ReadU16(r + 2);
  if (fixedEnd < kRecordHeader || (shape.fixedEnd > 0 && fixedEnd != shape.fixedEnd)) return RecordFault::kFixedEnd;
  if (size_t(fixedEnd) + 2 > room) return RecordFault::kOutOfRoom;
  const int n = ReadU16(r + fixedEnd);
  if (n != shape.columnCount && !(shape.uniquifier && n == shape.columnCount + 1) &&
      !(n < shape.columnCount && std::find(shape.olderCounts.begin(), shape.olderCounts.end(), n) !=
                                     shape.olderCounts.end()))
    return RecordFault::kColumnCount;
  HeaderFields h;
  if (!ReadHeader(page, offset, limit, h)) return RecordFault::kOutOfRoom;
  size_t recordEnd = 0;
  const RecordFault fault = VariableEnd(r, room, h, recordEnd);
  if (fault != RecordFault::kNone) return fault;
  if (end) *end = WORD(offset + recordEnd);
  return RecordFault::kNone;
}

WORD FindRecordCandidate(const BYTE* page, WORD from, WORD limit, const RecordShape& shape, WORD* end) {
  if (!page || limit > kPageSize) return 0;
  for (int at = std::max<int>(from, kPageHeaderSize); at + kRecordHeader <= limit; ++at)
    if (CheckRecordCandidate(page, WORD(at), limit, shape, end) == RecordFault::kNone) return WORD(at);
  return 0;
}

WORD PageFreeSpaceOffset(const BYTE* page, int slots) {
  const int slotArray = kPageSize - 2 * std::clamp(slots, 0, kMaxSlots);
  const int free = ReadU16(page + 30);
  return WORD(free < kPageHeaderSize || free > slotArray ? slotArray : free);
}

WORD RecordRoomEnd(const std::vector<WORD>& knownStarts, WORD offset, WORD freeSpace) {
  const auto next = std::upper_bound(knownStarts.begin(), knownStarts.end(), offset);
  return next == knownStarts.end() ? freeSpace : std::min(*next, freeSpace);
}

bool DataPageRecordsFit(const BYTE* page) {
  if (!page) return true;
  // A count the page cannot hold (its array would reach the free space or a record) is
  // damaged: the walks read only the slots that fit, and the rows of the others are lost.
  // Where the array ends before the free-space offset, only an entry reaching into the array
  // cuts the count, and the loop below sees that itself.
  const int headerCount = PageSlotCount(page);
  const int freeData = PageFreeDataOffset(page);
  const bool countFits = headerCount <= kMaxSlots && freeData >= kPageHeaderSize && freeData <= kPageSize &&
                         headerCount <= (kPageSize - freeData) / 2;
  const int count = countFits ? headerCount : SlotCountCapped(page);
  if (count < headerCount) return false;
  // Every data page of a file goes through here as the census reads it: no allocation, and
  // no sort where the entries ascend already, as a page's usually do.
  const int arrayStart = kPageSize - 2 * count;
  const WORD freeSpace = PageFreeSpaceOffset(page, count);
  // The record at `entry` is whole before `room`, the next record's start or the free space.
  auto fits = [&](WORD entry, WORD room) {
    const BYTE statusA = page[entry];
    const int type = (statusA >> 1) & 7;
    // Index records (3, 5) and large-value fragments (4) have no place on a data page.
    if (type == 3 || type == 4 || type == 5) return false;
    if (type > 1 || !(statusA & kStatusBitmap)) return true;
    room = std::min(room, freeSpace);
    HeaderFields h;
    size_t end = 0;
    return room > entry && ReadHeader(page, entry, room, h) &&
           VariableEnd(page + entry, size_t(room - entry), h, end) == RecordFault::kNone;
  };
  // The first entry's high byte is the page's last byte, a torn-page stamp until it is put
  // back.
  const WORD first = count > 0 ? SlotEntry(page, 0) : 0;
  // The usual page first: no deleted row, and each entry inside the body and after the one
  // before it. Its entries are then its records' starts in order, read where they are.
  const BYTE* slots = page + kPageSize - 2;  // slot i at slots - 2i
  if (count > 0) {
    bool usual = first >= kPageHeaderSize && first < arrayStart;
    for (int i = 1, before = first; i < count; ++i) {
      const int entry = ReadU16(slots - 2 * i);
      usual &= (entry > before) & (entry < arrayStart);
      before = entry;
    }
    if (usual) {
      for (int k = 0, entry = first; k < count; ++k) {
        const int next = k + 1 < count ? ReadU16(slots - 2 * (k + 1)) : freeSpace;
        if (!fits(WORD(entry), WORD(next))) return false;
        entry = next;
      }
      return true;
    }
  }
  WORD starts[kPageSize / 2];
  int n = 0;
  bool ascending = true;
  for (int i = 0; i < count && i < int(kPageSize / 2); ++i) {
    const WORD raw = ReadU16(slots - 2 * i);
    WORD entry = raw;
    if (i == 0) {
      entry = first;
      if (raw != 0 && (entry == 0 || entry >= arrayStart)) return false;
      if (!entry) continue;
    } else {
      // A zero entry is a slot whose row was deleted; any other entry must reach a record.
      if (!raw) continue;
      if (raw < kPageHeaderSize || raw >= arrayStart) return false;
    }
    if (n > 0 && entry < starts[n - 1]) ascending = false;
    starts[n++] = entry;
  }
  if (!ascending) std::sort(starts, starts + n);
  // The room of a record ends where the next record after it starts (entries repeated by a
  // damaged array are passed over), or at the free space.
  int next = 0;
  for (int k = 0; k < n; ++k) {
    next = std::max(next, k + 1);
    while (next < n && starts[next] <= starts[k]) ++next;
    if (!fits(starts[k], next < n ? starts[next] : freeSpace)) return false;
  }
  return true;
}
