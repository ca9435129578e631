#include "common/cutvalues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/records.h"

namespace {

lobcore::Report Lost(lobcore::Loss loss, DWORD page, UINT64 read, UINT64 at, UINT64 expected) {
  lobcore::Report r;
  r.stop = lobcore::Stop::kDamaged;
  r.loss = loss;
  r.lostAt = {page, 1, 2};
  r.bytes = read;
  r.lostAtByte = at;
  r.expectedBytes = expected;
  return r;
}

}  // namespace

TEST(CutValues, SentenceSaysWhatWasLostWhereAndHowMuchWasRead) {
  const std::string row = "the row with [CategoryID] = 3";
  PageFault zeroed;
  zeroed.pageId = 233;
  zeroed.kind = PageFaultKind::kZeroed;
  struct Case {
    lobcore::Report report;
    std::vector<PageFault> faults;
    const char* told;
  };
  const std::vector<Case> cases = {
      // Lost at the end: the bytes read are the value's beginning.
      {Lost(lobcore::Loss::kZeroed, 233, 8192, 8192, 10746), {},
       "(text page 1:233 zeroed): 8,192 of its 10,746 bytes were read"},
      // Lost in the middle: the bytes after the gap follow at once, and the gap is named.
      {Lost(lobcore::Loss::kZeroed, 233, 2706, 0, 10746), {},
       "(text page 1:233 zeroed): 2,706 of its 10,746 bytes were read, with a gap at byte 0"},
      // A reader that refuses a zeroed page only says it could not give it: the scan knows why.
      {Lost(lobcore::Loss::kNotRead, 233, 100, 100, 0), {zeroed},
       "(text page 1:233 zeroed): 100 bytes were read"},
      {Lost(lobcore::Loss::kNotRead, 234, 100, 100, 0), {zeroed},
       "(text page 1:234 unreadable): 100 bytes were read"},
      {Lost(lobcore::Loss::kNoRecord, 5, 0, 0, 40), {},
       "is lost (text page 1:5 has no record at slot 2): none of its bytes could be read"},
      {Lost(lobcore::Loss::kCycle, 5, 10, 10, 40), {}, "(a link leads back into the value at 1:5 slot 2)"},
      // A root entry list cut short names no page.
      {Lost(lobcore::Loss::kNone, 0, 10, 0, 40), {}, "(the pointer's list of pieces is damaged): 10 of its 40"},
  };
  for (const Case& c : cases) {
    const std::string text = CutValueSentence("Picture", row, c.report, c.faults);
    EXPECT_EQ(text.rfind("column [Picture] of the row with [CategoryID] = 3 is ", 0), 0u) << text;
    EXPECT_NE(text.find(c.told), std::string::npos) << text;
  }
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(2147483648ull), "2,147,483,648");
}

// The row is named by its primary key, else its clustered key, else its place.
TEST(CutValues, RowIsNamedByPrimaryKeyThenClusteredKeyThenPlace) {
  CTable table;
  EXPECT_EQ(RowKeyColumnsOf(table).kind, RowKeyColumns::Kind::kPlace);
  EXPECT_EQ(RowNamed(RowKeyColumnsOf(table), {}, 1, 300, 4), "the row in slot 4 of page 1:300");
  EXPECT_EQ(RowNamed(RowKeyColumnsOf(table), {}, 1, 300, 4, true), "the deleted row in slot 4 of page 1:300");

  auto* clustered = new CIndexInfo;
  clustered->m_dwId = 1;
  clustered->m_bClustered = 1;
  clustered->m_vecColumns = {0, 2};
  table.SetIndex("1", clustered);
  auto* unique = new CIndexInfo;
  unique->m_dwId = 2;
  unique->m_bUnique = 1;
  unique->m_vecColumns = {0, 1};
  table.SetIndex("2", unique);
  RowKeyColumns key = RowKeyColumnsOf(table);
  EXPECT_EQ(key.kind, RowKeyColumns::Kind::kClusteredKey);
  EXPECT_EQ(key.index, clustered);
  EXPECT_EQ(RowNamed(key, {{"A", "1"}, {"B", "'x'"}}, 1, 300, 4), "the row with clustered key [A] = 1 and [B] = 'x'");
  // A key whose values could not be read names the row by its place.
  EXPECT_EQ(RowNamed(key, {}, 1, 300, 4), "the row in slot 4 of page 1:300");

  auto* primary = new CIndexInfo;
  primary->m_dwId = 3;
  primary->m_bPrimaryKey = 1;
  primary->m_vecColumns = {0, 1};
  table.SetIndex("3", primary);
  key = RowKeyColumnsOf(table);
  EXPECT_EQ(key.kind, RowKeyColumns::Kind::kPrimaryKey);
  EXPECT_EQ(key.index, primary);
  EXPECT_EQ(RowNamed(key, {{"CategoryID", "3"}}, 1, 300, 4), "the row with [CategoryID] = 3");
  EXPECT_EQ(RowNamed(key, {{"CategoryID", "3"}}, 1, 300, 4, true), "the deleted row with [CategoryID] = 3");
}
