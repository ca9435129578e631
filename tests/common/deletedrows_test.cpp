#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/datarecord.h"
#include "common/deletedrows.h"
#include "common/page.h"

namespace {

// A table of one nvarchar and three ints, as the rows of a small enrolment table: fixed part
// 4 + 12 bytes, 4 columns, one variable entry.
RecordShape EnrolmentShape() {
  RecordShape shape;
  shape.fixedEnd = 16;
  shape.columnCount = 4;
  shape.ghostVersion = true;
  return shape;
}
const RecordShape kShape = EnrolmentShape();

// A record of that table: ('<text>', a, b, key), status byte A given (0x30 live, 0x3C ghost).
std::vector<BYTE> Row(BYTE statusA, const std::string& text, int a, int b, int key) {
  std::vector<BYTE> r = {statusA, 0, 16, 0};
  for (int v : {a, b, key})
    for (int i = 0; i < 4; ++i) r.push_back(BYTE(v >> (8 * i)));
  r.insert(r.end(), {4, 0, 0, 1, 0});
  const size_t end = r.size() + 2 + text.size() * 2;
  r.push_back(BYTE(end));
  r.push_back(BYTE(end >> 8));
  for (char c : text) r.insert(r.end(), {BYTE(c), 0});
  return r;
}

struct TestPage {
  std::vector<BYTE> bytes = std::vector<BYTE>(kPageSize, 0);
  WORD at = kPageHeaderSize;

  TestPage() { bytes[1] = kPageData; }
  // Appends bytes at the free-space offset; returns where they start.
  WORD Put(const std::vector<BYTE>& record) {
    const WORD start = at;
    std::memcpy(bytes.data() + at, record.data(), record.size());
    at = WORD(at + record.size());
    bytes[30] = BYTE(at);
    bytes[31] = BYTE(at >> 8);
    return start;
  }
  void Slots(const std::vector<WORD>& entries) {
    bytes[22] = BYTE(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      bytes[kPageSize - 2 * (i + 1)] = BYTE(entries[i]);
      bytes[kPageSize - 2 * (i + 1) + 1] = BYTE(entries[i] >> 8);
    }
  }
  const BYTE* data() const { return bytes.data(); }
};

WORD Entry(const BYTE* page, int slot) { return SlotEntry(page, slot); }

TEST(RecordCandidate, HeaderMustFitTheTable) {
  struct Case {
    const char* what;
    std::vector<BYTE> record;
    RecordFault fault;
  };
  std::vector<BYTE> wrongFixed = Row(0x30, "CS440", 1, 2, 3);
  wrongFixed[2] = 20;
  std::vector<BYTE> wrongCount = Row(0x30, "CS440", 1, 2, 3);
  wrongCount[16] = 5;
  std::vector<BYTE> unordered = Row(0x30, "CS440", 1, 2, 3);
  unordered[21] = 10;  // the entry would end inside the offset array
  std::vector<BYTE> beyond = Row(0x30, "CS440", 1, 2, 3);
  beyond[21] = 200;  // past the room the record has
  const std::vector<Case> cases = {
      {"live record", Row(0x30, "CS440", 1, 2, 3), RecordFault::kNone},
      {"ghost record", Row(0x3C, "CS440", 1, 2, 3), RecordFault::kNone},
      {"index record", Row(0x36, "CS440", 1, 2, 3), RecordFault::kNotData},
      {"forwarding stub", Row(0x34, "CS440", 1, 2, 3), RecordFault::kNotData},
      {"no null bitmap", Row(0x20, "CS440", 1, 2, 3), RecordFault::kNotData},
      {"another fixed part", wrongFixed, RecordFault::kFixedEnd},
      {"another column count", wrongCount, RecordFault::kColumnCount},
      {"offsets out of order", unordered, RecordFault::kOffsetsOrder},
      {"value past the room", beyond, RecordFault::kOutOfRoom},
  };
  for (const Case& c : cases) {
    TestPage p;
    const WORD at = p.Put(c.record);
    WORD end = 0;
    EXPECT_EQ(CheckRecordCandidate(p.data(), at, p.at, kShape, &end), c.fault) << c.what;
    if (c.fault == RecordFault::kNone) { EXPECT_EQ(end, p.at) << c.what; }
  }
  // A uniquifier column is the table's only when the table has one.
  std::vector<BYTE> five = Row(0x30, "A", 1, 2, 3);
  five[16] = 5;
  TestPage p;
  const WORD at = p.Put(five);
  EXPECT_EQ(CheckRecordCandidate(p.data(), at, p.at, kShape, nullptr), RecordFault::kColumnCount);
  RecordShape withUniquifier = kShape;
  withUniquifier.uniquifier = true;
  EXPECT_EQ(CheckRecordCandidate(p.data(), at, p.at, withUniquifier, nullptr), RecordFault::kNone);
}

TEST(RecordCandidate, NeverReadsPastTheRoomOrThePage) {
  // A record at the very end of the page whose header claims more than the page holds.
  std::vector<BYTE> page(kPageSize, 0);
  const WORD at = kPageSize - 6;
  page[at] = 0x30;
  page[at + 2] = 16;
  EXPECT_EQ(CheckRecordCandidate(page.data(), at, kPageSize, kShape, nullptr), RecordFault::kOutOfRoom);
  EXPECT_EQ(RecordEndOf(page.data(), at, kPageSize), 0);
  EXPECT_EQ(CheckRecordCandidate(page.data(), kPageSize - 3, kPageSize, kShape, nullptr), RecordFault::kNoRoom);
  EXPECT_EQ(CheckRecordCandidate(page.data(), 50, kPageSize, kShape, nullptr), RecordFault::kNoRoom);
  // A page of 0x30 bytes looks like headers everywhere, but none fits the table.
  std::vector<BYTE> junk(kPageSize, 0x30);
  EXPECT_EQ(FindRecordCandidate(junk.data(), kPageHeaderSize, kPageSize, kShape, nullptr), 0);
}

// A shortened row leaves its old tail: the zeroed slot's record starts two bytes after the
// previous record's end, where the rule alone would read junk.
TEST(SlotRows, ZeroedSlotAfterStaleBytesFindsTheRecord) {
  TestPage p;
  const WORD first = p.Put(Row(0x30, "EE434", 60205, 1, 1));
  const WORD shortened = p.Put(Row(0x30, "EE510", 60205, 1, 12));
  p.Put({0x30, 0x00});
  const WORD deleted = p.Put(Row(0x30, "CS440", 80586, 1, 13));
  const WORD last = p.Put(Row(0x30, "CS450", 60205, 1, 15));
  p.Slots({first, shortened, 0, last});
  SlotRowsReport report;
  const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, kShape, Entry, &report);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].offset, first);
  EXPECT_FALSE(rows[0].deleted);
  EXPECT_EQ(rows[2].offset, deleted);
  EXPECT_TRUE(rows[2].deleted);
  EXPECT_EQ(rows[3].offset, last);
  EXPECT_TRUE(report.emptySlots.empty());
}

// The record after the previous one is live (a known slot points at it), or nothing that
// fits lies before the free space: the zeroed slot yields nothing, and says so.
TEST(SlotRows, ZeroedSlotWithoutARecordYieldsNothing) {
  {
    TestPage p;
    const WORD a = p.Put(Row(0x30, "A", 1, 1, 1));
    const WORD b = p.Put(Row(0x30, "B", 2, 2, 2));
    p.Slots({a, 0, b});
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, kShape, Entry, &report);
    EXPECT_EQ(rows[1].offset, 0);
    EXPECT_EQ(report.emptySlots, std::vector<int>{1});
  }
  {
    TestPage p;
    const WORD a = p.Put(Row(0x30, "A", 1, 1, 1));
    // Stale bytes past the free-space offset look like a record, but no record is there.
    const WORD freeSpace = p.at;
    p.Put(Row(0x30, "B", 2, 2, 2));
    p.bytes[30] = BYTE(freeSpace);
    p.bytes[31] = BYTE(freeSpace >> 8);
    p.Slots({a, 0, 0});
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, kShape, Entry, &report);
    EXPECT_EQ(rows[1].offset, 0);
    EXPECT_EQ(rows[2].offset, 0);
    EXPECT_EQ(report.emptySlots, (std::vector<int>{1, 2}));
  }
}

// A heap's rows lie one after another from the first record offset, so the row deleted from a
// zeroed first slot is read there, and a run of zeroed slots from it follows the chain; when
// another slot's live record starts there, the zeroed slot yields nothing.
TEST(SlotRows, ZeroedFirstSlotsReadFromTheFirstRecordOffset) {
  {
    TestPage p;
    const WORD first = p.Put(Row(0x30, "A", 1, 1, 1));
    const WORD second = p.Put(Row(0x30, "B", 2, 2, 2));
    const WORD live = p.Put(Row(0x30, "C", 3, 3, 3));
    p.Slots({0, 0, live});
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, kShape, Entry, &report);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].offset, first);
    EXPECT_TRUE(rows[0].deleted);
    EXPECT_EQ(rows[1].offset, second);
    EXPECT_TRUE(rows[1].deleted);
    EXPECT_EQ(rows[2].offset, live);
    EXPECT_FALSE(rows[2].deleted);
    EXPECT_TRUE(report.emptySlots.empty());
    EXPECT_EQ(report.beyondSlots, 0);
  }
  {
    TestPage p;
    const WORD moved = p.Put(Row(0x30, "A", 1, 1, 1));
    p.Slots({0, moved});
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, kShape, Entry, &report);
    EXPECT_EQ(rows[0].offset, 0);
    EXPECT_EQ(rows[1].offset, moved);
    EXPECT_EQ(report.emptySlots, std::vector<int>{0});
  }
}

// On a page the allocation map marks free every record is a deleted row; ghosts elsewhere
// are too. Either is taken only when it fits.
TEST(SlotRows, GhostsAndFreedPagesAreDeletedRowsThatMustFit) {
  TestPage p;
  const WORD live = p.Put(Row(0x30, "A", 1, 1, 1));
  const WORD ghost = p.Put(Row(0x3C, "B", 2, 2, 2));
  std::vector<BYTE> other = Row(0x3C, "C", 3, 3, 3);
  other[2] = 12;  // a row of another table's shape
  const WORD unfit = p.Put(other);
  p.Slots({live, ghost, unfit});
  for (bool setAside : {false, true}) {
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), setAside, kShape, Entry, &report);
    EXPECT_EQ(rows[0].offset, live);
    EXPECT_EQ(rows[0].deleted, setAside);
    EXPECT_EQ(rows[1].offset, ghost);
    EXPECT_TRUE(rows[1].deleted);
    EXPECT_EQ(rows[2].offset, 0);
    ASSERT_EQ(report.unfit.size(), 1u);
    EXPECT_EQ(report.unfit[0].offset, unfit);
    EXPECT_EQ(report.unfit[0].fault, RecordFault::kFixedEnd);
  }
}

// A test row as a table with two unique keys sees it: its primary key is its last int, a
// UNIQUE constraint holds its first; every value is everything past the status bytes.
bool Identify(const BYTE* page, WORD offset, bool, RowIdentity& id) {
  const BYTE* r = page + offset;
  const WORD end = RecordEndOf(page, offset, kPageSize);
  id.whole.assign(reinterpret_cast<const char*>(r + 2), size_t(end - offset - 2));
  id.keys = {std::string(reinterpret_cast<const char*>(r + 12), 4), std::string(reinterpret_cast<const char*>(r + 4), 4)};
  id.keyTexts = {FormatString("[key]=%d", int(ReadU32(r + 12))), FormatString("[a]=%d", int(ReadU32(r + 4)))};
  id.valuesText = id.keyTexts[0];
  return true;
}

DeletedRowPlan PlanOver(const std::vector<const TestPage*>& pages, size_t firstSetAside) {
  DeletedRowSteps steps;
  steps.readPage = [&](size_t position, BYTE* page) {
    std::memcpy(page, pages[position]->data(), kPageSize);
    return true;
  };
  steps.slotEntry = Entry;
  steps.identify = Identify;
  return PlanDeletedRows(pages.size(), firstSetAside, kShape, steps, "[dbo].[T]", false);
}

// A deleted row that repeats a live row, or one recovered before it, value for value is left
// out; one that only shares a key (primary or unique) with such a row is recovered but not to
// be inserted, with the key and whose it is; the rest are recovered. Pages set aside count as
// deleted rows.
TEST(DeletedRowPlan, CopiesAreLeftOutAndKeyClashesAreNotInserted) {
  TestPage live;
  const WORD a = live.Put(Row(0x30, "A", 1, 1, 1));
  const WORD ghostOfA = live.Put(Row(0x3C, "A", 1, 1, 1));      // A again, value for value
  const WORD oldA = live.Put(Row(0x3C, "A-old", 5, 5, 1));      // an older row under A's key
  const WORD ghostNew = live.Put(Row(0x3C, "N", 7, 7, 7));
  const WORD uniqueClash = live.Put(Row(0x3C, "U", 1, 1, 8));   // A's unique [a], a key of its own
  live.Slots({a, ghostOfA, oldA, ghostNew, uniqueClash});
  TestPage freed;
  const WORD copyOfNew = freed.Put(Row(0x30, "N", 7, 7, 7));
  const WORD newKeyAgain = freed.Put(Row(0x30, "N2", 9, 9, 7));  // the recovered N's key
  const WORD other = freed.Put(Row(0x30, "O", 9, 9, 9));
  freed.Slots({copyOfNew, newKeyAgain, other});

  const DeletedRowPlan plan = PlanOver({&live, &freed}, 1);
  EXPECT_EQ(plan.RowAt(0, 0), DeletedRowPlan::kAsStored);
  EXPECT_EQ(plan.RowAt(0, 1), 0);
  EXPECT_EQ(plan.RowAt(0, 2), oldA);
  EXPECT_EQ(plan.RowAt(0, 3), ghostNew);
  EXPECT_EQ(plan.RowAt(0, 4), uniqueClash);
  EXPECT_EQ(plan.RowAt(1, 0), 0);
  EXPECT_EQ(plan.RowAt(1, 1), newKeyAgain);
  EXPECT_EQ(plan.RowAt(1, 2), other);
  struct Reason {
    size_t position;
    int slot;
    const char* text;  // null: inserted
  } reasons[] = {{0, 2, "its key [key]=1 is that of a live row"},
                 {0, 3, nullptr},
                 {0, 4, "its key [a]=1 is that of a live row"},
                 {1, 1, "its key [key]=7 is that of another recovered row"},
                 {1, 2, nullptr}};
  for (const Reason& r : reasons) {
    const CString* why = plan.NotInsertedAt(r.position, r.slot);
    if (!r.text) {
      EXPECT_EQ(why, nullptr) << r.position << ":" << r.slot;
    } else {
      ASSERT_NE(why, nullptr) << r.position << ":" << r.slot;
      EXPECT_EQ(why->str(), r.text);
    }
  }
  EXPECT_EQ(plan.recovered, 2);
  EXPECT_EQ(plan.notInserted, 3);
  EXPECT_EQ(plan.copies, 2);
  EXPECT_EQ(plan.unfit + plan.notFound, 0);
}

// A heap page whose rows were all deleted is reset: no slots, all its space free, the old
// records still one after another from the first record offset. Each comes back once, after
// the (absent) slots, up to the first bytes that are no record of the table; a short record's
// padding is stepped over. Without the reset, an unmarked record no slot points at is the old
// image of a row that moved, and only ghosts come back.
TEST(SlotRows, RecordsPastTheSlotArray) {
  {
    TestPage p;
    std::vector<WORD> at;
    for (int key = 1; key <= 3; ++key) at.push_back(p.Put(Row(0x30, "R", key, key, key)));
    p.Put({0x30, 0x00, 0x40, 0x00});  // bytes of another shape end the walk
    p.Put(Row(0x30, "Z", 9, 9, 9));
    p.Slots({});
    p.bytes[30] = BYTE(kPageHeaderSize);
    p.bytes[31] = 0;
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, kShape, Entry, &report);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rows[i].offset, at[i]);
      EXPECT_TRUE(rows[i].deleted);
    }
    EXPECT_EQ(report.beyondSlots, 3);
    // Every record once, each at its place past the slot array.
    const DeletedRowPlan plan = PlanOver({&p}, 1);
    EXPECT_EQ(plan.SlotsAt(0, 0), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plan.RowAt(0, i), at[size_t(i)]);
    EXPECT_EQ(plan.recovered, 3);
  }
  {
    // A short record padded to the smallest size a server writes.
    RecordShape narrow;
    narrow.fixedEnd = 5;
    narrow.columnCount = 1;
    TestPage p;
    const std::vector<BYTE> shortRow = {0x10, 0, 5, 0, 42, 1, 0, 0};  // 8 bytes, padded to 9
    const WORD first = p.Put(shortRow);
    p.Put({0xEE});
    const WORD second = p.Put(shortRow);
    p.Slots({});
    p.bytes[30] = BYTE(kPageHeaderSize);
    p.bytes[31] = 0;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, narrow, Entry, nullptr);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].offset, first);
    EXPECT_EQ(rows[1].offset, second);
  }
  {
    TestPage p;
    const WORD live = p.Put(Row(0x30, "A", 1, 1, 1));
    p.Put(Row(0x30, "A-moved", 2, 2, 2));  // an old image: its row lives elsewhere now
    const WORD ghost = p.Put(Row(0x3C, "G", 3, 3, 3));
    p.Slots({live});
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(p.data(), false, kShape, Entry, &report);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].deleted);
    EXPECT_EQ(rows[1].offset, ghost);
    EXPECT_TRUE(rows[1].deleted);
  }
}

// Pages of junk that look reset, or hold slots over junk: the walk past the slots stays in
// the page, ends, and every row it gives is a record start inside the record area.
TEST(SlotRows, JunkPagesNeverLeadTheWalkOutOfThePage) {
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<BYTE> page(kPageSize);
    // Mostly header-like bytes, so some records pass the first checks.
    for (BYTE& b : page) b = (next() >> 16) % 4 == 0 ? BYTE(next() >> 16) : BYTE(0x30 + (next() >> 16) % 0x10);
    page[1] = kPageData;
    const int slots = round % 3 == 0 ? 0 : int((next() >> 16) % 40);
    page[22] = BYTE(slots);
    page[23] = 0;
    const WORD freeData = round % 2 ? kPageHeaderSize : WORD((next() >> 16) % kPageSize);
    page[30] = BYTE(freeData);
    page[31] = BYTE(freeData >> 8);
    RecordShape shape;
    shape.fixedEnd = 4 + int((next() >> 16) % 12);
    shape.columnCount = 1 + int((next() >> 16) % 6);
    shape.ghostVersion = round % 2 == 0;
    SlotRowsReport report;
    const std::vector<SlotRow> rows = ReadSlotRows(page.data(), round % 5 == 0, shape, Entry, &report);
    ASSERT_LE(rows.size(), size_t(slots) + size_t(kMaxSlots));
    for (const SlotRow& r : rows)
      if (r.offset) { ASSERT_TRUE(r.offset >= kPageHeaderSize && r.offset < kPageSize) << round; }
  }
}

// What a script keeps of a row that is not inserted: every line commented out, the note and
// the reason first.
TEST(DeletedRowText, NotInsertedRowIsCommentedOutWhole) {
  TestPage p;
  p.bytes[32] = 0x2A;  // page 42 of file 1
  p.bytes[36] = 1;
  const CString note = DeletedRowNote(p.data(), 3);
  EXPECT_EQ(note.str(), "-- deleted row recovered from page 1:42 slot 3\r\n");
  EXPECT_EQ(NotInsertedRowText(note, "its key [ID]=1 is that of a live row",
                               "SET IDENTITY_INSERT [T] ON\r\ngo\r\nInsert into [T] ([ID])  values(1)\r\n\r\ngo\r\n")
                .str(),
            "-- deleted row recovered from page 1:42 slot 3\r\n"
            "-- not inserted: its key [ID]=1 is that of a live row\r\n"
            "-- SET IDENTITY_INSERT [T] ON\r\n-- go\r\n-- Insert into [T] ([ID])  values(1)\r\n--\r\n-- go\r\n");
}

// A row written before a column was added holds fewer columns: a deleted one is the table's
// when live rows of that count are there too, and not otherwise.
TEST(DeletedRowPlan, OlderColumnCountsOnlyWhenLiveRowsHoldThem) {
  auto older = [](int key) {
    std::vector<BYTE> r = Row(0x3C, "X", key, key, key);
    r[16] = 3;
    return r;
  };
  for (bool liveOlder : {false, true}) {
    SCOPED_TRACE(liveOlder ? "live rows of 3 columns" : "no live row of 3 columns");
    TestPage p;
    std::vector<BYTE> live = Row(0x30, "A", 1, 1, 1);
    if (liveOlder) live[16] = 3;
    const WORD a = p.Put(live);
    const WORD ghost = p.Put(older(2));
    p.Slots({a, ghost});
    DeletedRowSteps steps;
    steps.readPage = [&](size_t, BYTE* page) {
      std::memcpy(page, p.data(), kPageSize);
      return true;
    };
    steps.slotEntry = Entry;
    steps.identify = Identify;
    const DeletedRowPlan plan = PlanDeletedRows(1, 1, kShape, steps, "[dbo].[T]", false);
    EXPECT_EQ(plan.RowAt(0, 1), liveOlder ? ghost : 0);
    EXPECT_EQ(plan.unfit, liveOlder ? 0 : 1);
  }
}

}  // namespace

// The census's record check of a data page, which needs no table: every live record a slot
// points to must be one a walk reads whole. A damaged column count, an entry into the header,
// a record of a kind no data page holds, or a record past the free-space offset is a fault;
// deleted slots, ghosts and forwarding stubs are not.
TEST(DataPageRecords, EveryLiveSlotMustReachARecordThatFitsItsRoom) {
  struct Case {
    const char* what;
    std::function<void(TestPage&, WORD first, WORD second)> damage;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"whole page", [](TestPage&, WORD, WORD) {}, true},
      {"a deleted slot (entry 0)", [](TestPage& p, WORD, WORD second) { p.Slots({0, second}); }, true},
      {"a forwarding stub", [](TestPage& p, WORD first, WORD) { p.bytes[first] = 0x04; }, true},
      {"a ghost record with a damaged count", [](TestPage& p, WORD first, WORD) {
         p.bytes[first] = 0x3C;
         p.bytes[first + 16] = 0x0F, p.bytes[first + 17] = 0x6C;
       }, true},
      {"the column count changed (27663 columns)", [](TestPage& p, WORD first, WORD) {
         p.bytes[first + 16] = 0x0F, p.bytes[first + 17] = 0x6C;
       }, false},
      {"a variable offset past the next record", [](TestPage& p, WORD first, WORD) { p.bytes[first + 21] = 200; }, false},
      {"an entry inside the page header", [](TestPage& p, WORD, WORD second) { p.Slots({40, second}); }, false},
      {"an entry inside the slot array", [](TestPage& p, WORD, WORD second) { p.Slots({8190, second}); }, false},
      {"an index record on a data page", [](TestPage& p, WORD first, WORD) { p.bytes[first] = 0x16; }, false},
      {"a record at the free-space offset", [](TestPage& p, WORD first, WORD) {
         p.bytes[30] = BYTE(first + 10), p.bytes[31] = BYTE((first + 10) >> 8);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPage page;
    const WORD first = page.Put(Row(0x30, "CS440", 1, 2, 3));
    const WORD second = page.Put(Row(0x30, "CS101", 4, 5, 6));
    page.Slots({first, second});
    c.damage(page, first, second);
    EXPECT_EQ(DataPageRecordsFit(page.data()), c.fits);
  }
}
