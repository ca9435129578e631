#include "common/lobcore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dll/pellwyn2000/text_pages.h"

using namespace textpages;

namespace {

std::string ReadWith(const Pages& pages, const lobcore::Policy& policy, DWORD page, WORD slot, DWORD valueId = 0) {
  lobcore::Walker walker(pages.Reader(), policy);
  lobcore::Rid rid;
  rid.page = page;
  rid.slot = slot;
  std::string out;
  walker.ReadValue(rid, valueId, out);
  return out;
}

}  // namespace

// The two page formats read slots and tree nodes by different rules; the walk takes either.
TEST(LobWalk, PolicyOfEachFormat) {
  Pages pages;
  Bytes data = TextPage(1, {Data("in"), Data("past")});
  // The slot count says 1: slot 1 lies past it.
  recordtest::Put(data, 22, 1, 2);
  pages.pages[1] = data;
  // A node whose count field says 1 while its length holds 2 entries.
  Bytes node = TextPage(2, {Node(9, {{3, 0}, {3, 1}})}, kPageTextTree);
  recordtest::Put(node, 96 + 16, 1, 2);
  pages.pages[2] = node;
  pages.pages[3] = TextPage(3, {Data("a"), Data("b")});

  lobcore::Policy later;  // the 2005+ rules
  lobcore::Policy format2000;
  format2000.extraSlots = 2;
  format2000.nodeEntriesFromLength = true;
  EXPECT_EQ(ReadWith(pages, later, 1, 1), "");
  EXPECT_EQ(ReadWith(pages, format2000, 1, 1), "past");
  EXPECT_EQ(ReadWith(pages, later, 2, 0), "a");
  EXPECT_EQ(ReadWith(pages, format2000, 2, 0), "ab");

  // Two entries naming page 4 slot 0, the second in file 2: one record to a reader that
  // finds pages by id alone, so the second link is a cycle; two records otherwise.
  Bytes twice = TextPage(5, {Node(9, {{4, 0}, {4, 0}})}, kPageTextTree);
  recordtest::Put(twice, 96 + 20 + 16 + 12, 2, 2);
  pages.pages[5] = twice;
  pages.pages[4] = TextPage(4, {Data("x")});
  lobcore::Policy byId = later;
  byId.pagesByIdAlone = true;
  EXPECT_EQ(ReadWith(pages, later, 5, 0), "xx");
  EXPECT_EQ(ReadWith(pages, byId, 5, 0), "x");
  lobcore::Walker walker(pages.Reader(), byId);
  lobcore::BytesSink sink;
  EXPECT_EQ(walker.ReadRecord({5, 1, 0}, 0, false, sink).stop, lobcore::Stop::kCycle);
}

// A piece that cannot be read is left out and the walk goes on, so the report must say which
// piece it was, why, and where in the value the gap is; the root's running byte counts give
// the length the value should have had.
TEST(LobWalk, TheFirstLostPieceIsNamedWithTheGapAndTheExpectedLength) {
  Pages pages;
  // Pieces of 3, 3 and 4 bytes; the middle one is on page 3, whose state each case sets.
  Bytes root = Root(7, {{2, 0}, {3, 0}, {4, 0}}, 5, 5);
  const DWORD counts[] = {3, 6, 10};
  for (size_t i = 0; i < 3; ++i) recordtest::Put(root, 24 + 12 * i, counts[i], 4);
  pages.pages[1] = TextPage(1, {root});
  pages.pages[2] = TextPage(2, {Data("abc", 7)});
  pages.pages[4] = TextPage(4, {Data("ghij", 7)});

  struct Case {
    const char* name;
    std::function<void(Pages&)> page3;
    lobcore::Loss loss;
  };
  const std::vector<Case> cases = {
      {"whole", [](Pages& p) { p.pages[3] = TextPage(3, {Data("def", 7)}); }, lobcore::Loss::kNone},
      {"not in the source", [](Pages& p) { p.pages.erase(3); }, lobcore::Loss::kNotRead},
      {"zeroed", [](Pages& p) { p.pages[3] = Bytes(kPageSize, 0); }, lobcore::Loss::kZeroed},
      {"another page there", [](Pages& p) { p.pages[3] = TextPage(9, {Data("def", 7)}); }, lobcore::Loss::kOtherPage},
      {"a data page", [](Pages& p) { p.pages[3] = TextPage(3, {Data("def", 7)}, kPageData); },
       lobcore::Loss::kNotTextPage},
      {"no such slot", [](Pages& p) { p.pages[3] = TextPage(3, {}); }, lobcore::Loss::kNoRecord},
      {"another value's root", [](Pages& p) { p.pages[3] = TextPage(3, {Root(8, {{2, 0}}, 5, 5)}); },
       lobcore::Loss::kBadRecord},
      {"a null root below the top", [](Pages& p) { p.pages[3] = TextPage(3, {Fragment(8, 7, Bytes(70, 0xEE))}); },
       lobcore::Loss::kBadRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.page3(pages);
    lobcore::Walker walker(pages.Reader(), lobcore::Policy());
    std::string out;
    const lobcore::Report report = walker.ReadValue({1, 1, 0}, 7, out);
    EXPECT_EQ(report.expectedBytes, 10u);
    EXPECT_EQ(report.loss, c.loss);
    if (c.loss == lobcore::Loss::kNone) {
      EXPECT_TRUE(report.complete());
      EXPECT_EQ(out, "abcdefghij");
      continue;
    }
    // Kept as far as it reads: the bytes on both sides of the gap.
    EXPECT_EQ(out, "abcghij");
    EXPECT_EQ(report.stop, lobcore::Stop::kDamaged);
    EXPECT_EQ(report.lostAt.page, 3u);
    EXPECT_EQ(report.lostAt.slot, 0u);
    EXPECT_EQ(report.lostAtByte, 3u);
  }
}

// A row whose value was set to NULL may keep its pointer, to a null root (kind 8) whose body is
// left-over bytes: the value is NULL and nothing was lost. Of another value it is damage.
TEST(LobWalk, APointerToItsNullRootIsANullValue) {
  Pages pages;
  pages.pages[1] = TextPage(1, {Fragment(8, 7, Bytes(70, 0xEE))});
  lobcore::Walker walker(pages.Reader(), lobcore::Policy());
  std::string out;
  lobcore::Report report = walker.ReadValue({1, 1, 0}, 7, out);
  EXPECT_TRUE(report.complete());
  EXPECT_TRUE(report.nullValue);
  EXPECT_EQ(out, "");
  report = walker.ReadValue({1, 1, 0}, 6, out);
  EXPECT_FALSE(report.nullValue);
  EXPECT_EQ(report.loss, lobcore::Loss::kBadRecord);
}
