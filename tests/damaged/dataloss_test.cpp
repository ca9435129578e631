// Damage that costs a table rows or columns is told by the table's name, on copies of the
// fixtures: a zeroed data page, a database file cut at a page boundary, a backup cut in the
// middle of a table, a catalog row of a column changed. And nothing is said about a whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "damaged/damagedcase.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "support/backupwrap.h"
#include "support/fakepreview.h"
#include "support/fakeprogram.h"
#include "support/fixtures.h"
#include "ui/core/scanfollower.h"

namespace {

using damaged::Bytes;

struct Scanned {
  std::unique_ptr<CSQLServer> engine;
  std::string warnings;                 // the scan's warnings, one a line, the cut-off text first
  std::map<std::string, size_t> rows;   // every table's rows, by name
  CTable* Table(const std::string& name) const {
    for (const auto& e : engine->m_mapTables)
      if (e.second && e.second->m_strName.str() == name) return e.second;
    return nullptr;
  }
};

Scanned Scan(int format, const Bytes& bytes, const std::string& path) {
  testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  Scanned s;
  if (format == 2000) s.engine = std::make_unique<CSQLServer2000>();
  else s.engine = std::make_unique<CSQLServer2008>();
  EXPECT_TRUE(testsupport::RunRecovery(*s.engine, path).finished) << path;
  const std::string cut = uicore::SourceCutOffText(*s.engine);
  if (!cut.empty()) s.warnings += cut + "\n";
  for (const std::string& w : s.engine->m_vecScanWarnings) s.warnings += w + "\n";
  for (const auto& e : s.engine->m_mapTables)
    if (e.second) s.rows[e.second->m_strName.str()] = testsupport::AllRows(*s.engine, e.second).size();
  return s;
}

// Every table the damage cost rows is named by a warning: a table gone or with fewer rows.
void ExpectNoSilentLoss(const Scanned& whole, const Scanned& damaged) {
  for (const auto& [name, rows] : whole.rows) {
    const auto after = damaged.rows.find(name);
    const size_t left = after == damaged.rows.end() ? 0 : after->second;
    if (left < rows) {
      EXPECT_NE(damaged.warnings.find(name), std::string::npos)
          << name << " " << rows << " -> " << left << " without a word:\n" << damaged.warnings;
    }
  }
}

// The rows a data-page loss sentence says were read are the rows the export of the table
// writes to its script (deleted rows not wanted): a user who compares the two finds the same.
void ExpectRowsReadAreExported(const Scanned& s, const std::string& table, const std::string& folder) {
  CTable* t = s.Table(table);
  ASSERT_NE(t, nullptr);
  for (const CString& loss : t->m_vecDataLosses) {
    const std::string text = loss.str();
    if (text.find(" data pages could not be read") == std::string::npos) continue;
    const size_t at = text.rfind("; ");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_TRUE(text.find(" read", at) != std::string::npos) << text;
    const long long stated = std::stoll(text.substr(at + 2));
    const std::string script = folder + "/rows.sql";
    s.engine->m_bExportToServer = 0;
    s.engine->m_hTableSqlFile = CreateFileForWrite(script.c_str());
    if (auto* e2000 = dynamic_cast<CSQLServer2000*>(s.engine.get())) e2000->ExportTableRows(t, nullptr);
    else CSQLServer2008::RecoverTableRecordThread(s.engine.get(), t, nullptr);
    CloseFileHandle(s.engine->m_hTableSqlFile);
    s.engine->m_hTableSqlFile = kInvalidFile;
    EXPECT_EQ(stated, (long long)t->m_nRowsExported) << text;
    // The script holds as many statements as the export counted.
    // (A script may be written as UTF-16: its zero bytes are dropped before the count.)
    std::string written = testsupport::ReadFile(script);
    written.erase(std::remove(written.begin(), written.end(), '\0'), written.end());
    size_t inserts = 0;
    for (size_t p = written.find("Insert into"); p != std::string::npos; p = written.find("Insert into", p + 1)) ++inserts;
    EXPECT_EQ(inserts, size_t(t->m_nRowsExported)) << text;
  }
}

struct LossCase {
  const char* fixture;
  int format;
  std::function<void(Bytes&)> damage;
  std::vector<std::pair<std::string, std::string>> told;  // table, what its warning says it lost
  std::string sourceCut;                                    // the cut-off text, where the source was cut
};

}  // namespace

TEST(DataLoss, EachTableTheDamageCostRowsIsNamedWithItsPages) {
  const std::vector<LossCase> cases = {
      // Categories lives on one page.
      {"sample2000_NORTHWND.MDF", 2000,
       [](Bytes& b) { std::fill(b.begin() + 100 * 8192, b.begin() + 101 * 8192, 0); },
       {{"Categories", "1 of its 1 data pages could not be read (1:100, zeroed): its rows there are lost"}},
       ""},
      // One of Orders' 20 pages zeroed: the rows of the other 19 are read, of the 830 its
      // sysindexes row counts.
      {"sample2000_NORTHWND.MDF", 2000,
       [](Bytes& b) { std::fill(b.begin() + 240 * 8192, b.begin() + 241 * 8192, 0); },
       {{"Orders", "1 of its 20 data pages could not be read (1:240, zeroed): its rows there are lost; 788 of its 830 "
                   "rows were read"}},
       ""},
      // pubs cut where page 120 begins: the only data page of stores lies past the cut (its IAM
      // page before it); sales lost its sysindexes row (page 150) and its pages; employee's
      // allocation page lies past the cut with its data page.
      {"sample2000_PUBS.MDF", 2000, [](Bytes& b) { b.resize(120 * 8192); },
       {{"stores", "1 of its 1 data pages could not be read (1:120, past the end of the file): its rows there are lost; "
                   "0 rows were read"},
        {"sales", "its sysindexes row was lost and no data page of it was found"},
        {"employee", "its allocation page could not be read (1:136, past the end of the file): which of its data "
                     "pages were lost is not known; its catalog counts 43 rows"}},
       "The database file is truncated: 120 of the 160 pages its header page gives were read"},
      // Cut at 2,000,000 bytes: Customers and Order Details keep part of their rows.
      // A zeroed text page of pub_info's logos: its rows stay, values are cut short.
      {"sample2000_PUBS.MDF", 2000, [](Bytes& b) { std::fill(b.begin() + 94 * 8192, b.begin() + 95 * 8192, 0); },
       {{"pub_info", "1 of its 13 text pages could not be read (1:94, zeroed): the values stored there are cut short "
                     "or lost"}},
       ""},
      {"bak2008r2_northwind_victor.bak", 2008, [](Bytes& b) { b.resize(2000000); },
       {{"Customers", "2 of its 5 data pages could not be read (1:433, 1:436, not in the backup): its rows there are "
                      "lost; 63 of its 97 rows were read"},
        {"Order Details", "9 of its 10 data pages could not be read (1:254-1:256, 1:265-1:267, 1:274, 1:280-1:281, not "
                          "in the backup): its rows there are lost; 261 of its 2155 rows were read"}},
       "The backup is truncated: 243 of 440 pages were read."},
  };
  testsupport::ModuleFolderScope logs;
  testsupport::TempDir dir;
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = testsupport::FixturePath(c.fixture);
    if (path.empty()) GTEST_SKIP() << "fixtures not available";
    const std::string ext = path.substr(path.rfind('.'));
    const Bytes original = damaged::ReadBytes(path);
    const Scanned whole = Scan(c.format, original, dir.file("whole" + ext));
    EXPECT_EQ(whole.warnings, "");
    Bytes bytes = original;
    c.damage(bytes);
    const Scanned after = Scan(c.format, bytes, dir.file("damaged" + ext));
    for (const auto& [table, lost] : c.told) {
      SCOPED_TRACE(table);
      const std::string line = "table [dbo].[" + table + "]: " + lost;
      EXPECT_NE(after.warnings.find(line), std::string::npos) << after.warnings;
      const CTable* t = after.Table(table);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->m_vecDataLosses.size(), 1u);
      EXPECT_EQ(t->m_vecDataLosses[0].str().rfind(lost, 0), 0u) << t->m_vecDataLosses[0].str();
      // Text pages hold values, not rows.
      if (lost.find(" text pages ") == std::string::npos) {
        EXPECT_LT(after.rows.at(table), whole.rows.at(table));
      }
      ExpectRowsReadAreExported(after, table, dir.path());
    }
    if (!c.sourceCut.empty()) {
      EXPECT_EQ(after.warnings.rfind(c.sourceCut, 0), 0u) << after.warnings;
    }
    ExpectNoSilentLoss(whole, after);
  }
  EXPECT_NE(logs.ReadErrorLog().find("Warning: table [dbo].[Categories]: 1 of its 1 data pages"), std::string::npos);
}

// No real 2000 backup is at hand: real 2000 files go into the tape framing of a real backup.
// A backup leaves out the extents no object holds, so there a page's place is not its id, and
// the pages a table's allocation pages give it are looked for by id; one of them zeroed, left
// out of the stream, or past where the backup was cut is counted against its table.
TEST(DataLoss, A2000BackupCountsTheLostPagesOfEachTable) {
  struct Case {
    const char* what;
    const char* fixture;
    std::function<void(std::string&)> image;  // damage to the database file's pages
    size_t cutAfterPage;                      // the backup cut inside this page of the stream; 0: whole
    std::vector<std::pair<std::string, std::string>> told;
    std::string sourceCut;
  };
  const auto zeroPage = [](size_t page) {
    return [page](std::string& b) { b.replace(page * 8192, 8192, std::string(8192, '\0')); };
  };
  const std::vector<Case> cases = {
      {"Categories' one page zeroed", "sample2000_NORTHWND.MDF", zeroPage(100), 0,
       {{"Categories", "1 of its 1 data pages could not be read (1:100, zeroed): its rows there are lost; 0 of its 8 "
                       "rows were read"}},
       ""},
      // Extent 30 holds eight data pages of Orders and nothing else; the stream without it has
      // every later page eight places before its id.
      {"an extent left out of the stream", "sample2000_NORTHWND.MDF",
       [](std::string& b) { b.erase(240 * 8192, 8 * 8192); }, 0,
       {{"Orders", "8 of its 20 data pages could not be read (1:240-1:247, not in the backup): its rows there are "
                   "lost; 494 of its 830 rows were read"}},
       ""},
      // Cut where the file cut of the same pages is cut: the same tables named, and the same
      // catalog pages, which the backup does not hold.
      {"cut where page 120 begins", "sample2000_PUBS.MDF", nullptr, 120,
       {{"stores", "1 of its 1 data pages could not be read (1:120, not in the backup): its rows there are lost; 0 rows "
                   "were read"},
        {"sales", "its sysindexes row was lost and no data page of it was found"},
        {"employee", "its allocation page could not be read (1:136, not in the backup): which of its data pages "
                     "were lost is not known; its catalog counts 43 rows"}},
       "The backup is truncated: 120 of 160 pages were read.\n"
       "catalog page 1:150 (sysindexes) failed its checks (the backup does not hold it): its rows were not read\n"
       "catalog page 1:151 (syscomments) failed its checks (the backup does not hold it): its rows were not read\n"},
      // Cut inside Orders (pages 244-247 and 264-268 of its 20 lie past it), past most of the
      // catalog: Orders keeps the rows of its other pages. Shippers lost its sysobjects row
      // (page 308) with its pages: it is named by its made-up name with what it lost.
      {"cut in the middle of Orders", "sample2000_NORTHWND.MDF", nullptr, 244,
       {{"Orders", "9 of its 20 data pages could not be read (1:244-1:247, 1:264-1:268, not in the backup): its rows "
                   "there are lost; 458 of its 830 rows were read"},
        {"RecoveredTab#_5", "its allocation page could not be read (1:288, not in the backup): which of its data pages "
                            "were lost is not known; its catalog counts 3 rows"}},
       "The backup is truncated: 244 of 336 pages were read."},
  };
  const std::string frame = testsupport::FixturePath("bak2005_stdb2sql_2sets.bak");
  if (frame.empty()) GTEST_SKIP() << "fixtures not available";
  const std::string frameBytes = testsupport::ReadFile(frame);
  testsupport::ModuleFolderScope logs;
  testsupport::TempDir dir;
  std::map<std::string, Scanned> wholes;
  auto wrap = [&](const std::string& image) {
    std::string wrapped, error;
    EXPECT_TRUE(testsupport::WrapPagesInBackup(frameBytes, {image}, wrapped, &error)) << error;
    return Bytes(wrapped.begin(), wrapped.end());
  };
  // Every 2000 file whole in a backup: nothing is said of it.
  for (const std::string name :
       {"sample2000_NORTHWND.MDF", "sample2000_PUBS.MDF", "sql2000data_model.mdf", "mdf2000_vdane2_polish.mdf"}) {
    SCOPED_TRACE(name);
    const std::string path = testsupport::FixturePath(name);
    if (path.empty()) continue;
    const Scanned& whole = wholes.emplace(name, Scan(2000, wrap(testsupport::ReadFile(path)), dir.file("whole.bak")))
                               .first->second;
    ASSERT_GT(whole.engine->m_nDataSetCount, 0);  // read as a backup, not as a database file
    EXPECT_EQ(whole.warnings, "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto whole = wholes.find(c.fixture);
    if (whole == wholes.end()) GTEST_SKIP() << "fixtures not available";
    std::string image = testsupport::ReadFile(testsupport::FixturePath(c.fixture));
    if (c.image) c.image(image);
    Bytes bytes = wrap(image);
    if (c.cutAfterPage > 0) {
      // The stream's pages begin where the file's first page (its header page) stands.
      const Bytes first(image.begin(), image.begin() + 8192);
      const auto at = std::search(bytes.begin(), bytes.end(), first.begin(), first.end());
      ASSERT_NE(at, bytes.end());
      bytes.resize(size_t(at - bytes.begin()) + c.cutAfterPage * 8192 + 100);
    }
    const Scanned after = Scan(2000, bytes, dir.file("damaged.bak"));
    for (const auto& [table, lost] : c.told) {
      SCOPED_TRACE(table);
      EXPECT_NE(after.warnings.find("table [dbo].[" + table + "]: " + lost), std::string::npos) << after.warnings;
      const CTable* t = after.Table(table);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->m_vecDataLosses.size(), 1u);
      EXPECT_EQ(t->m_vecDataLosses[0].str().rfind(lost, 0), 0u) << t->m_vecDataLosses[0].str();
      if (whole->second.rows.count(table)) {
        EXPECT_LT(after.rows.at(table), whole->second.rows.at(table));
      }
      ExpectRowsReadAreExported(after, table, dir.path());
    }
    if (!c.sourceCut.empty()) {
      EXPECT_EQ(after.warnings.rfind(c.sourceCut, 0), 0u) << after.warnings;
    }
    // Every table no warning names reads whole (pages past a left-out extent are read where
    // they stand); a table with fewer rows is named, by its object id where the cut took its
    // sysobjects row (it is kept under a made-up name then).
    for (const auto& [name, rows] : whole->second.rows) {
      const CTable* t = whole->second.Table(name);
      ASSERT_NE(t, nullptr);
      const bool named = after.warnings.find("[" + name + "]") != std::string::npos ||
                         after.warnings.find("object id " + std::to_string(t->m_dwObjectId) + ")") != std::string::npos;
      const auto found = after.rows.find(name);
      const size_t left = found == after.rows.end() ? 0 : found->second;
      if (!named) {
        EXPECT_EQ(left, rows) << name << " without a word:\n" << after.warnings;
      }
    }
  }
}

// A few bytes changed on a page with no checksum (torn-page stamps only, which the change
// leaves whole): what the structure shows is told by the table's name. A record's column
// count (the same Order Details record in the 2000 file and in a 2005 backup of it) drops the
// record from the walks; a data page's type byte hides the page from the census, though its
// table's allocation page still gives it; a column row's object id drops the column (the
// 2005 catalog's stored columns name it); a zeroed page of sysrscols leaves the columns of its
// tables without their stored places. And a text page whose checksum fails names the table
// whose values it holds, as a data page does. A table whose schema row was lost is named with
// the stand-in schema it goes under.
TEST(DataLoss, ChangedBytesThatCostRowsOrColumnsNameTheTable) {
  struct Case {
    const char* fixture;
    int format;
    size_t at;                      // file position of the first changed byte
    std::vector<std::uint8_t> put;  // the bytes written there (empty: the page at `at` zeroed)
    std::string table, told;        // the table whose rows fall short, a warning's text
  } cases[] = {
      {"sample2000_NORTHWND.MDF", 2000, 208 * 8192 + 3689, {0x0F, 0x6C}, "Order Details",
       "rows of [dbo].[Order Details] read from page 1:208, whose records fail their checks, may hold changed values "
       "or be lost"},
      {"bak2005_northwind_gabrujo.bak", 2008, 1710592 + 3689, {0x0F, 0x6C}, "Order Details",
       "rows of [dbo].[Order Details] read from page 1:208, whose records fail their checks, may hold changed values "
       "or be lost"},
      {"bak2005_northwind_gabrujo.bak", 2008, 2628096 + 1, {0xCD}, "Products",
       "table [dbo].[Products]: 1 of its 2 data pages could not be read (1:336, another page stands there): its rows "
       "there are lost; 39 of its 83 rows were read"},
      {"bak2005_stdb2sql_2sets.bak", 2008, 1587712 + 2640, {0xA1, 0x71, 0x5D}, "",
       "table [dbo].[CoursesTaken]: its catalog lacks columns its rows store: column 3 missing; they are not exported"},
      {"bak2008_library_small.bak", 2008, 1383936, {}, "",
       "table [dbo].[History]: the catalog rows that say where 5 of its 5 columns lie in its rows were lost; they are "
       "read at places computed from the column order, so their values may be in the wrong columns"},
      {"mdf2008_pubs_itsligo.mdf", 2008, 110 * 8192 + 4000, {0x36}, "",
       "text values of [dbo].[pub_info] read from page 1:110, whose checksum fails, may have changed"},
      // The allocation units' catalog page zeroed: sales gets its page by the layout of its
      // records only after the column places are read, and its two varchar columns trade places.
      {"mdf2008_pubs_itsligo.mdf", 2008, 130 * 8192, {}, "",
       "table [dbo].[sales]: the catalog rows that say where 6 of its 6 columns lie in its rows were lost; they are "
       "read at places computed from the column order, so their values may be in the wrong columns"},
      // The schemas' catalog page zeroed: schema 5 ("info") is also the id of a principal, whose
      // name must not stand in for the schema's.
      {"bak2008r2_dbareports_1_full.bak", 2008, 7680 + 14 * 8192, {}, "",
       "table [schema_5].[SQLInfo] (object id 501576825): the catalog row of its schema (schema id 5) was not read, "
       "so the schema's name is not known: it is exported under the schema name [schema_5]"},
  };
  testsupport::ModuleFolderScope logs;
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.at));
    const std::string path = testsupport::FixturePath(c.fixture);
    if (path.empty()) GTEST_SKIP() << "fixtures not available";
    const std::string ext = path.substr(path.rfind('.'));
    const Bytes original = damaged::ReadBytes(path);
    Bytes bytes = original;
    ASSERT_LE(c.at + 8192, bytes.size());
    if (c.put.empty()) std::fill(bytes.begin() + long(c.at), bytes.begin() + long(c.at + 8192), 0);
    else std::copy(c.put.begin(), c.put.end(), bytes.begin() + long(c.at));
    const Scanned after = Scan(c.format, bytes, dir.file("damaged" + ext));
    EXPECT_NE(after.warnings.find(c.told + "\n"), std::string::npos) << after.warnings;
    if (!c.table.empty()) {
      const Scanned whole = Scan(c.format, original, dir.file("whole" + ext));
      EXPECT_LT(after.rows.at(c.table), whole.rows.at(c.table));
    }
  }
}

// A column row changed so its table loses the column: the table is named with the column its
// rows store and its catalog no longer names, though the catalog page passes every check.
TEST(DataLoss, AColumnTheRowsStoreButTheCatalogLostIsNamed) {
  struct Case {
    const char* fixture;
    int format;
    size_t at;  // the byte changed
    BYTE value;
    const char* told;
  } cases[] = {
      // The second status byte of Orders.OrderDate's syscolumns row (page 85, slot 6 at 960).
      {"sample2000_NORTHWND.MDF", 2000, 85 * 8192 + 961, 0x01,
       "table [dbo].[Orders]: its catalog lacks columns its rows store: column 4 missing (its rows store 14 columns, "
       "its catalog names 13); they are not exported"},
      // The object id of Orders.OrderDate's syscolpars row (page 42, the record at 1000).
      {"mdf2008_northwnd_itsligo.mdf", 2008, 42 * 8192 + 1000 + 4, 0xCA,
       "table [dbo].[Orders]: its catalog lacks columns its rows store: column 4 missing; they are not exported"},
  };
  testsupport::ModuleFolderScope logs;
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = testsupport::FixturePath(c.fixture);
    if (path.empty()) GTEST_SKIP() << "fixtures not available";
    Bytes bytes = damaged::ReadBytes(path);
    ASSERT_NE(bytes[c.at], c.value);
    bytes[c.at] = c.value;
    const Scanned after = Scan(c.format, bytes, dir.file("damaged.mdf"));
    EXPECT_NE(after.warnings.find(std::string(c.told) + "\n"), std::string::npos) << after.warnings;
    const CTable* orders = after.Table("Orders");
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->m_strCatalogLoss.str().rfind("column 4 missing", 0), 0u) << orders->m_strCatalogLoss.str();
  }
}

// Nothing is said about a file that is whole: no warning, no cut-off text, no table marked.
TEST(DataLoss, NoWholeFixtureGetsAWarning) {
  const std::vector<std::pair<const char*, int>> fixtures = {
      {"bak2005_stdb2sql_2sets.bak", 2008},         {"bak2005_northwind_gabrujo.bak", 2008},
      {"bak2005_northwnd_mina.bak", 2008},          {"bak2008_northwind_512blk.bak", 2008},
      {"bak2008_northwind_thuyluv.bak", 2008},      {"bak2008_library_small.bak", 2008},
      {"bak2008r2_northwind_victor.bak", 2008},     {"bak2008r2_entrepot_fr.bak", 2008},
      {"bak2008r2_webapi2_gbk_varchar.bak", 2008},  {"bak2008r2_cake_otherfull_notbase.bak", 2008},
      {"bak2008r2_dbareports_1_full.bak", 2008},    {"mdf2005_pubs_upg2000.mdf", 2008},
      {"mdf2005pre_prosseappsch07_v607.mdf", 2008}, {"mdf2008_qlsinhvien.mdf", 2008},
      {"mdf2008_pubs_itsligo.mdf", 2008},           {"mdf2008_northwnd_itsligo.mdf", 2008},
      {"mdf2008r2_northwnd_upg2000.mdf", 2008},     {"sample2000_NORTHWND.MDF", 2000},
      {"sample2000_PUBS.MDF", 2000},                {"sql2000data_model.mdf", 2000},
      {"mdf2000_vdane2_polish.mdf", 2000},
  };
  testsupport::ModuleFolderScope logs;
  int scanned = 0;
  for (const auto& [name, format] : fixtures) {
    SCOPED_TRACE(name);
    const std::string path = testsupport::FixturePath(name);
    if (path.empty()) continue;
    ++scanned;
    std::unique_ptr<CSQLServer> engine;
    if (format == 2000) engine = std::make_unique<CSQLServer2000>();
    else engine = std::make_unique<CSQLServer2008>();
    ASSERT_TRUE(testsupport::RunRecovery(*engine, path).finished);
    EXPECT_EQ(uicore::SourceCutOffText(*engine), "");
    std::string warnings;
    for (const std::string& w : engine->m_vecScanWarnings) warnings += w + "\n";
    EXPECT_EQ(warnings, "");
    for (const auto& e : engine->m_mapTables) {
      if (!e.second) continue;
      EXPECT_TRUE(e.second->m_vecDataLosses.empty()) << e.second->m_strName.str();
      EXPECT_TRUE(e.second->m_strCatalogLoss.IsEmpty()) << e.second->m_strName.str();
    }
  }
  if (scanned == 0) GTEST_SKIP() << "fixtures not available";
}
