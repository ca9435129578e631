#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/allocation.h"
#include "common/dataloss.h"
#include "common/page.h"
#include "common/records.h"
#include "support/allocationpages.h"
#include "support/fixtures.h"

namespace {

using allocpages::Page;
using allocpages::Put;

constexpr DWORD kTable = 300;

// A database file's pages by page id, as the audit reads them; a page id it lacks cannot be
// read.
struct Source {
  std::map<DWORD, Page> pages;
  bool Read(DWORD pageId, BYTE* buffer) const {
    auto it = pages.find(pageId);
    if (it == pages.end()) return false;
    std::memcpy(buffer, it->second.data(), kPageSize);
    return true;
  }
};

// Evidence over the first PFS interval: `inUse` pages allocated, the IAM page of table 300's
// heap owning extent 2 (pages 16-23) and holding page 40 in a single-page slot.
CAllocationEvidence Evidence(std::initializer_list<DWORD> inUse) {
  std::vector<DWORD> used(inUse);
  CAllocationEvidence e;
  e.AddPage(allocpages::Pfs(1, [&](DWORD i) { return std::find(used.begin(), used.end(), i) != used.end(); }).data(),
            1);
  e.AddPage(allocpages::Iam(12, {40}, {2}, 0, 1, kTable, 0).data(), 12);
  e.Finish();
  return e;
}

TEST(TablePageAudit, CountsOnlyThePagesInUseThatHoldNoPage) {
  const CAllocationEvidence evidence = Evidence({16, 17, 18, 19, 20, 40});
  Source source;
  source.pages[16] = allocpages::Header(kPageData, 16, 1, kTable, 0);
  source.pages[17] = Page(kPageSize, 0);                            // zeroed
  source.pages[18] = allocpages::Header(2, 18, 1, kTable, 1);        // an index page of the table
  source.pages[19] = allocpages::Header(kPageData, 77, 1, kTable);  // another page stands there
  // 20: no bytes (a read error inside the file); 21-23 never written, and free by the PFS;
  // 40 past the end of a 30-page file.
  std::vector<PageFault> faults;
  CTablePageAudit audit(evidence, faults, false, 30, [&](DWORD id, BYTE* b) { return source.Read(id, b); });
  size_t held = 0;
  const std::vector<DWORD> read = {16}, none;
  const std::vector<LostPage> lost = audit.Lost(kTable, 0, 1, CPagesRead(read), &held);
  EXPECT_EQ(held, 6u);
  std::map<DWORD, LostPageWhy> got;
  for (const LostPage& p : lost) got[p.pageId] = p.why;
  const std::map<DWORD, LostPageWhy> expected = {{17, LostPageWhy::kZeroed},
                                                 {19, LostPageWhy::kOtherPage},
                                                 {20, LostPageWhy::kUnreadable},
                                                 {40, LostPageWhy::kPastFileEnd}};
  EXPECT_EQ(got, expected);
  // Another unit's IAM pages say nothing of this table, and an index id out of the range asked
  // for is not the table's rows.
  EXPECT_TRUE(audit.Lost(kTable + 1, 0, 1, CPagesRead(none)).empty());
  EXPECT_TRUE(audit.Lost(kTable, 255, 255, CPagesRead(none)).empty());
  // Inside a backup a page the source does not hold is not in the backup.
  CTablePageAudit inBackup(evidence, faults, true, 0, [&](DWORD id, BYTE* b) { return source.Read(id, b); });
  for (const LostPage& p : inBackup.Lost(kTable, 0, 1, CPagesRead(read))) {
    if (p.pageId == 40 || p.pageId == 20) {
      EXPECT_EQ(p.why, LostPageWhy::kNotInBackup);
    }
  }
}

TEST(TablePageAudit, AWholeTableLosesNothingAndChangedPagesAreNamed) {
  const CAllocationEvidence evidence = Evidence({16, 17, 18});
  Source source;
  for (DWORD p : {16u, 17u}) source.pages[p] = allocpages::Header(kPageData, p, 1, kTable, 0);
  source.pages[18] = allocpages::Header(3, 18, 1, kTable, 0);  // a text page among them
  const std::vector<PageFault> faults = {{17, 1, PageFaultKind::kChecksum}, {18, 1, PageFaultKind::kTorn},
                                         {99, 1, PageFaultKind::kChecksum}};
  CTablePageAudit audit(evidence, faults, false, 64, [&](DWORD id, BYTE* b) { return source.Read(id, b); });
  const std::vector<DWORD> read = {16, 17};
  EXPECT_TRUE(audit.Lost(kTable, 0, 1, CPagesRead(read)).empty());
  const std::vector<PageFault> changed = audit.Changed(CPagesRead(read));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].pageId, 17u);
}

// The audit asks whether a page id was read, the held pages in ascending order and the faults
// in theirs, of lists it does not copy: every answer must be the lists' own, however asked.
TEST(PagesRead, AnswersAsTheListsHoldInAnyOrderAsked) {
  // A backup's stream: the page id at each place; places 7 and 8 hold no page.
  const std::map<DWORD, DWORD> stream = {{0, 100}, {1, 101}, {2, 102}, {3, 140}, {4, 141}, {5, 20}, {6, 141}};
  const CPagesRead::IdOf idOf = [&stream](DWORD place, DWORD& pageId) {
    auto it = stream.find(place);
    if (it == stream.end()) return false;
    pageId = it->second;
    return true;
  };
  struct Case {
    const char* what;
    std::vector<DWORD> places, more;
    bool mapped;
  };
  std::vector<DWORD> many;  // long enough for searches that step on far
  for (DWORD id = 2; id < 300; id += id < 100 ? 1 : 7) many.push_back(id);
  const Case cases[] = {
      {"a file's pages in order, a run repeated", {3, 4, 4, 9, 200, 201}, {5, 300}, false},
      {"a large table's pages", many, {}, false},
      {"a page read after the others", {3, 9, 4, 200}, {}, false},
      {"nothing read", {}, {}, false},
      {"a stream's pages in order", {0, 1, 2, 3, 4}, {6}, true},
      {"a stream with a place of no page, and ids that fall back", {0, 7, 3, 5, 1}, {8}, true},
  };
  for (const Case& c : cases) {
    std::set<DWORD> ids;
    for (const std::vector<DWORD>* list : {&c.places, &c.more})
      for (DWORD place : *list) {
        DWORD id = place;
        if (!c.mapped || idOf(place, id)) ids.insert(id);
      }
    std::vector<DWORD> asked;
    for (DWORD q = 0; q <= 310; ++q) asked.push_back(q);
    std::vector<DWORD> down(asked.rbegin(), asked.rend());
    std::vector<DWORD> zigzag;
    for (size_t k = 0; k < asked.size(); ++k) zigzag.push_back(k % 2 ? asked[k / 2] : asked[asked.size() - 1 - k / 2]);
    for (const std::vector<DWORD>* order : {&asked, &down, &zigzag}) {
      const CPagesRead read(c.places, &c.more, c.mapped ? idOf : nullptr);
      for (DWORD q : *order) EXPECT_EQ(read.Has(q), ids.count(q) > 0) << c.what << ", page " << q;
    }
  }
}

// Inside a backup the census's places are not page ids: a page read at another place is read.
TEST(TablePageAudit, APageReadAtAnotherPlaceIsNotLost) {
  const CAllocationEvidence evidence = Evidence({16, 17});
  Source source;
  for (DWORD p : {16u, 17u}) source.pages[p] = Page(kPageSize, 0);  // what reading by id would find
  const std::vector<PageFault> faults = {{17, 1, PageFaultKind::kChecksum}};
  CTablePageAudit audit(evidence, faults, true, 0, [&](DWORD id, BYTE* b) { return source.Read(id, b); });
  const std::vector<DWORD> places = {3, 4};
  const CPagesRead::IdOf idOf = [](DWORD place, DWORD& pageId) {
    pageId = place + 13;
    return true;
  };
  EXPECT_TRUE(audit.Lost(kTable, 0, 1, CPagesRead(places, nullptr, idOf)).empty());
  const std::vector<PageFault> changed = audit.Changed(CPagesRead(places, nullptr, idOf));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].pageId, 17u);
  // The same places taken as page ids: both pages lost, zeroed where they stand.
  EXPECT_EQ(audit.Lost(kTable, 0, 1, CPagesRead(places)).size(), 2u);
}

TEST(DataLossText, SentencesNameThePagesAndWhy) {
  EXPECT_EQ(LostPagesSentence("data", 1, {{1, 100, LostPageWhy::kZeroed}}),
            "1 of its 1 data pages could not be read (1:100, zeroed): its rows there are lost");
  EXPECT_EQ(LostPagesSentence("data", 12,
                              {{1, 203, LostPageWhy::kPastFileEnd},
                               {1, 201, LostPageWhy::kPastFileEnd},
                               {1, 202, LostPageWhy::kPastFileEnd},
                               {1, 5, LostPageWhy::kZeroed}}),
            "4 of its 12 data pages could not be read (1:5, zeroed; 1:201-1:203, past the end of the file): its "
            "rows there are lost");
  EXPECT_EQ(LostPagesSentence("text", 3, {{1, 9, LostPageWhy::kNotInBackup}}),
            "1 of its 3 text pages could not be read (1:9, not in the backup): the values stored there are cut "
            "short or lost");
  EXPECT_EQ(LostPagesSentence("data", 0, {}), "");
  // The rows read, and of how many where the catalog counts them; a stale count below the
  // rows read is not said, and text pages hold no rows.
  const std::vector<LostPage> one = {{1, 240, LostPageWhy::kNotInBackup}};
  const std::string lost = "1 of its 20 data pages could not be read (1:240, not in the backup): its rows there are lost";
  const struct {
    INT64 read, counted;
    const char* tail;
  } rows[] = {
      {412, 830, "; 412 of its 830 rows were read"},
      {412, -1, "; 412 rows were read"},
      {412, 300, "; 412 rows were read"},
      {0, -1, "; 0 rows were read"},
      {0, 6, "; 0 of its 6 rows were read"},
      {1, 1, "; 1 of its 1 row was read"},
      {1, -1, "; 1 row was read"},
      {-1, 830, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(LostPagesSentence("data", 20, one, r.read, r.counted), lost + r.tail);
  EXPECT_EQ(LostPagesSentence("text", 3, {{1, 9, LostPageWhy::kZeroed}}, 5, 9),
            "1 of its 3 text pages could not be read (1:9, zeroed): the values stored there are cut short or lost");

  std::vector<std::pair<WORD, DWORD>> many;
  for (DWORD p = 0; p < 20; p += 2) many.emplace_back(1, p);
  EXPECT_EQ(PageListText(many, 3), "1:0, 1:2, 1:4 and 7 more");

  EXPECT_EQ(ChangedPagesSentence("dbo", "Orders", {{233, 1, PageFaultKind::kChecksum}}),
            "rows of [dbo].[Orders] read from page 1:233, whose checksum fails, may hold changed values");
  EXPECT_EQ(ChangedPagesSentence("dbo", "Orders",
                                 {{233, 1, PageFaultKind::kChecksum},
                                  {234, 1, PageFaultKind::kChecksum},
                                  {90, 1, PageFaultKind::kTorn},
                                  {91, 1, PageFaultKind::kZeroed}}),
            "rows of [dbo].[Orders] read from pages 1:233-1:234, whose checksums fail, and from page 1:90, whose "
            "torn-page stamps disagree, may hold changed values");
  EXPECT_EQ(ChangedPagesSentence("dbo", "Orders", {{91, 1, PageFaultKind::kZeroed}}), "");
}

// The size every fixture database file's header page gives is the file's own.
TEST(DeclaredFilePages, EveryWholeFixtureFileSaysItsOwnSize) {
  int files = 0;
  for (const char* name : {"sample2000_NORTHWND.MDF", "sample2000_PUBS.MDF", "sql2000data_model.mdf",
                           "mdf2000_vdane2_polish.mdf", "mdf2005_pubs_upg2000.mdf", "mdf2005pre_database_sp_v590.mdf",
                           "mdf2005pre_prosseappsch07_v607.mdf", "mdf2008_qlsinhvien.mdf", "mdf2008_pubs_itsligo.mdf",
                           "mdf2008_northwnd_itsligo.mdf", "mdf2008r2_northwnd_upg2000.mdf"}) {
    const std::string path = testsupport::FixturePath(name);
    if (path.empty()) continue;
    SCOPED_TRACE(name);
    ++files;
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_GE(bytes.size(), size_t(kPageSize));
    EXPECT_EQ(DeclaredFilePages(reinterpret_cast<const BYTE*>(bytes.data())), bytes.size() / kPageSize);
  }
  if (files == 0) GTEST_SKIP() << "fixtures not available";
}

// A header record of `vars` variable columns, the fifth holding `pages` in `width` bytes.
Page HeaderPage(WORD vars, DWORD pages, WORD width = 4) {
  Page p = allocpages::Header(kPageFileHeader, 0);
  Put(p.data(), 22, 1, 2);
  Put(p.data(), kPageSize - 2, 96, 2);
  BYTE* r = p.data() + 96;
  r[0] = 0x30;
  Put(r, 2, 8, 2);            // fixed part ends at 8
  Put(r, 8, vars + 1, 2);     // columns
  const size_t at = 10 + (vars + 1 + 7) / 8;  // after the null bitmap
  Put(r, at, vars, 2);
  WORD end = WORD(at + 2 + 2 * vars);
  for (WORD i = 0; i < vars; ++i) {
    end = WORD(end + (i == 4 ? width : 2));
    Put(r, at + 2 + 2 * i, end, 2);
  }
  Put(r, at + 2 + 2 * vars + 2 * 4, pages, 4);
  return p;
}

TEST(DeclaredFilePages, ARecordThatCannotGiveTheSizeGivesNone) {
  EXPECT_EQ(DeclaredFilePages(HeaderPage(22, 163).data()), 163u);
  EXPECT_EQ(DeclaredFilePages(HeaderPage(4, 163).data()), 0u);      // no fifth column
  EXPECT_EQ(DeclaredFilePages(HeaderPage(22, 163, 2).data()), 0u);  // not four bytes wide
  Page notHeader = HeaderPage(22, 163);
  notHeader[1] = kPageData;
  EXPECT_EQ(DeclaredFilePages(notHeader.data()), 0u);
  Page wild = HeaderPage(22, 163);
  Put(wild.data(), kPageSize - 2, 8190, 2);  // slot 0 at the slot array
  EXPECT_EQ(DeclaredFilePages(wild.data()), 0u);
  Page pastPage = HeaderPage(22, 163);
  Put(pastPage.data() + 96, 15 + 2 * 3, 9000, 2);  // the size's offsets past the page
  Put(pastPage.data() + 96, 15 + 2 * 4, 9004, 2);
  EXPECT_EQ(DeclaredFilePages(pastPage.data()), 0u);
}

struct ColumnCase {
  std::vector<WORD> ids;
  int stored;
  bool uniquifier;
  std::string loss;
};

TEST(StoredColumnLoss, OnlyRowsStoringMoreColumnsThanTheCatalogNamesAreALoss) {
  const std::vector<ColumnCase> cases = {
      {{1, 2, 3, 5}, 5, false, "column 4 missing (its rows store 5 columns, its catalog names 4)"},
      {{1, 2, 3, 5, 6, 9}, 8, false, "columns 4, 7-8 missing (its rows store 8 columns, its catalog names 6)"},
      // A dropped column leaves its id unused; rows written since store no more than named.
      {{1, 2, 3, 5}, 4, false, ""},
      // The uniquifier of a clustered index that is not unique is no column of the catalog.
      {{1, 2, 3, 5}, 5, true, ""},
      {{1, 2, 3}, 5, false, "2 columns after column 3 missing (its rows store 5 columns, its catalog names 3)"},
      // Rows written before columns were added store fewer.
      {{1, 2, 3}, 2, false, ""},
      {{}, 5, false, ""},
  };
  for (const ColumnCase& c : cases) {
    CTable table;
    for (WORD id : c.ids) {
      auto* column = new CColumn;
      column->m_wColOrder = id;
      table.AppendColumn(column);
    }
    EXPECT_EQ(StoredColumnLoss(table, c.stored, c.uniquifier), c.loss) << c.stored;
  }
}

TEST(StoredColumnCount, TakesTheMostAPrimaryRecordStores) {
  Page p = allocpages::Header(kPageData, 20, 1, kTable, 0);
  // Two primary records (3 and 5 columns) and an index record that would say 9.
  const std::vector<std::vector<BYTE>> rows = {{0x10, 0, 8, 0, 1, 0, 0, 0, 3, 0, 0},
                                               {0x10, 0, 8, 0, 1, 0, 0, 0, 5, 0, 0},
                                               {0x16, 0, 8, 0, 1, 0, 0, 0, 9, 0, 0}};
  size_t at = kPageHeaderSize;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::memcpy(p.data() + at, rows[i].data(), rows[i].size());
    Put(p.data(), kPageSize - 2 * (i + 1), at, 2);
    at += rows[i].size();
  }
  Put(p.data(), 22, rows.size(), 2);
  Put(p.data(), 30, at, 2);
  EXPECT_EQ(StoredColumnCount(p.data()), 5);
  p[1] = 2;  // an index page stores no table rows
  EXPECT_EQ(StoredColumnCount(p.data()), 0);
}

}  // namespace
