// A scan reopened from its file finds its rows again in the backup it was made from: the set
// is located as Recover locates it, and the rows come back as they did after the scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/backupreader.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "support/fakepreview.h"
#include "support/fakeprogram.h"
#include "support/fixtures.h"
#include "ui/core/openscan.h"

namespace {

using testsupport::ModuleFolderScope;
using testsupport::TempDir;

struct Scanned {
  std::vector<std::string> rows;       // every row of the table after the scan
  std::vector<std::string> otherRows;  // and of the other table asked for
  std::string scanFile;
};

// Recovers `backup` (set `set`) through a link in `dir`, so a test can take the backup away
// again; keeps the rows of `table` (and `other`) and saves the scan.
Scanned ScanAndSave(const TempDir& dir, const std::string& backup, int set, const std::string& table,
                    const std::string& other = "") {
  Scanned s;
  const std::string link = dir.file("source.bak");
  std::filesystem::remove(link);
  std::filesystem::create_symlink(backup, link);
  CSQLServer2008 engine;
  testsupport::RecoveryOptions options;
  options.selectedSet = set;
  EXPECT_TRUE(testsupport::RunRecovery(engine, link, options).finished);
  CTable* t = testsupport::FindTable(engine, table);
  EXPECT_NE(t, nullptr) << table;
  if (t) s.rows = testsupport::AllRows(engine, t);
  if (CTable* o = other.empty() ? nullptr : testsupport::FindTable(engine, other)) s.otherRows = testsupport::AllRows(engine, o);
  s.scanFile = dir.file("scan" + std::to_string(set) + ".str");
  EXPECT_TRUE(engine.SaveScanFile(s.scanFile.c_str()));
  return s;
}

}  // namespace

TEST(PageSource, AReopenedScanReadsItsRowsFromTheBackupItNames) {
  REQUIRE_FIXTURE(backup, "bak2008_northwind_thuyluv.bak");
  ModuleFolderScope scope;
  TempDir dir;
  // Employees' notes and photos lie on text pages, found by their page ids.
  const Scanned scanned = ScanAndSave(dir, backup, 1, "Customers", "Employees");
  ASSERT_EQ(scanned.rows.size(), 91u);
  ASSERT_EQ(scanned.otherRows.size(), 9u);
  ASSERT_NE(scanned.otherRows[0].find("Education includes a BA in psychology"), std::string::npos);

  uicore::OpenScanResult opened = uicore::OpenScanFile(scanned.scanFile);
  ASSERT_TRUE(opened.Loaded()) << opened.message;
  CSQLServer& engine = *opened.engine;
  CTable* customers = testsupport::FindTable(engine, "Customers");
  ASSERT_NE(customers, nullptr);
  // Before the set is located the engine refuses to read the backup as a plain file.
  EXPECT_TRUE(testsupport::AllRows(engine, customers).empty());

  int asked = 0;
  const uicore::ChooseSet choose = [&](const CBackupReader&) { return ++asked, 1; };
  uicore::PageSourceCheck check = uicore::AttachPageSource(engine, choose);
  ASSERT_TRUE(check.ready) << check.message;
  EXPECT_EQ(asked, 0);  // one set: nothing to choose
  EXPECT_EQ(testsupport::AllRows(engine, customers), scanned.rows);
  EXPECT_EQ(testsupport::AllRows(engine, testsupport::FindTable(engine, "Employees")), scanned.otherRows);
  // Once located, the set is not asked for again.
  EXPECT_TRUE(uicore::AttachPageSource(engine, choose).ready);
  EXPECT_EQ(asked, 0);
}

TEST(PageSource, SeveralSetsAreChosenFromAndACancelledChoiceReadsNothing) {
  REQUIRE_FIXTURE(backup, "bak2005_stdb2sql_2sets.bak");
  ModuleFolderScope scope;
  TempDir dir;
  const Scanned scanned = ScanAndSave(dir, backup, 2, "Students");
  ASSERT_FALSE(scanned.rows.empty());

  struct Case {
    int answer;
    bool ready;
  } cases[] = {{-1, false}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    uicore::OpenScanResult opened = uicore::OpenScanFile(scanned.scanFile);
    ASSERT_TRUE(opened.Loaded());
    int listed = 0;
    uicore::PageSourceCheck check = uicore::AttachPageSource(*opened.engine, [&](const CBackupReader& reader) {
      listed = reader.m_nStreamCount;
      return c.answer;
    });
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(check.ready, c.ready);
    CTable* students = testsupport::FindTable(*opened.engine, "Students");
    ASSERT_NE(students, nullptr);
    if (c.ready) {
      EXPECT_EQ(testsupport::AllRows(*opened.engine, students), scanned.rows);
    } else {
      EXPECT_EQ(check.message, std::string(uicore::kRowsNeedBackup) + dir.file("source.bak") + ".");
      EXPECT_TRUE(testsupport::AllRows(*opened.engine, students).empty());
    }
  }
}

TEST(PageSource, AMissingSourceIsNamedAndNothingIsRead) {
  REQUIRE_FIXTURE(backup, "bak2008_library_small.bak");
  ModuleFolderScope scope;
  TempDir dir;
  const Scanned scanned = ScanAndSave(dir, backup, 1, "Books");
  std::filesystem::remove(dir.file("source.bak"));
  uicore::OpenScanResult opened = uicore::OpenScanFile(scanned.scanFile);
  ASSERT_TRUE(opened.Loaded());
  bool asked = false;
  uicore::PageSourceCheck check = uicore::AttachPageSource(*opened.engine, [&](const CBackupReader&) {
    asked = true;
    return 1;
  });
  EXPECT_FALSE(check.ready);
  EXPECT_FALSE(asked);
  EXPECT_EQ(check.message, std::string(uicore::kRowsNeedBackup) + dir.file("source.bak") + ".");
  EXPECT_NE(scope.ReadExecLog().find("cannot be read"), std::string::npos);

  // A plain database file is read where it lies, and only while it is there.
  REQUIRE_FIXTURE(mdf, "mdf2008_pubs_itsligo.mdf");
  CSQLServer2008 plain;
  plain.m_strFilePath = mdf.c_str();
  EXPECT_TRUE(uicore::AttachPageSource(plain, nullptr).ready);
  plain.m_strFilePath = dir.file("gone.mdf").c_str();
  EXPECT_FALSE(uicore::AttachPageSource(plain, nullptr).ready);
}

// A scan of a backup written to three files keeps only the file its sets were listed from:
// reopened, it reads the other stripes where they lie beside that file, and without all of
// them reads no rows rather than a share of them.
TEST(PageSource, AReopenedScanOfAStripedBackupNeedsEveryStripe) {
  std::vector<std::string> stripes;
  for (int k = 1; k <= 3; ++k) {
    REQUIRE_FIXTURE(stripe, "bak2008r2_striped_full_" + std::to_string(k) + "of3.bak");
    stripes.push_back(stripe);
  }
  ModuleFolderScope scope;
  TempDir dir;
  std::vector<std::string> links;
  for (int k = 0; k < 3; ++k) {
    links.push_back(dir.file("stripe" + std::to_string(k + 1) + ".bak"));
    std::filesystem::create_symlink(stripes[size_t(k)], links.back());
  }
  const std::string scanFile = dir.file("striped.str");
  {
    CSQLServer2008 engine;
    engine.m_vecStripePaths = {links[1].c_str(), links[2].c_str()};
    ASSERT_TRUE(testsupport::RunRecovery(engine, links[0], testsupport::RecoveryOptions()).finished);
    ASSERT_EQ(engine.m_strDatabaseName, "CakeRestoreTest");
    ASSERT_TRUE(engine.SaveScanFile(scanFile.c_str()));
  }
  const uicore::ChooseSet choose = [](const CBackupReader&) { return 1; };
  {
    uicore::OpenScanResult opened = uicore::OpenScanFile(scanFile);
    ASSERT_TRUE(opened.Loaded()) << opened.message;
    const uicore::PageSourceCheck check = uicore::AttachPageSource(*opened.engine, choose);
    EXPECT_TRUE(check.ready) << check.message;
    EXPECT_EQ(opened.engine->m_vecStripePaths.size(), 2u);
  }
  std::filesystem::remove(links[2]);
  uicore::OpenScanResult opened = uicore::OpenScanFile(scanFile);
  ASSERT_TRUE(opened.Loaded()) << opened.message;
  const uicore::PageSourceCheck check = uicore::AttachPageSource(*opened.engine, choose);
  EXPECT_FALSE(check.ready);
  EXPECT_NE(check.message.find("stripe1.bak is stripe 1 of 3 of a backup, and stripe 3 of 3 is missing"), std::string::npos)
      << check.message;
}

// A differential scanned over its base in a file of its own: reopened, the base is found again
// beside it by the identity the differential names, and the rows come back as after the scan.
TEST(PageSource, AReopenedDifferentialFindsItsBaseBesideIt) {
  REQUIRE_FIXTURE(diff, "bak2008r2_dbareports_3_diff.bak");
  REQUIRE_FIXTURE(full, "bak2008r2_dbareports_1_full.bak");
  ModuleFolderScope scope;
  TempDir dir;
  const std::string diffLink = dir.file("diff.bak"), fullLink = dir.file("base.bak");
  std::filesystem::create_symlink(diff, diffLink);
  std::filesystem::create_symlink(full, fullLink);
  const std::string scanFile = dir.file("diff.str");
  std::vector<std::string> rows;
  {
    CSQLServer2008 engine;
    engine.m_strBasePath = fullLink.c_str();
    ASSERT_TRUE(testsupport::RunRecovery(engine, diffLink, testsupport::RecoveryOptions()).finished);
    CTable* table = testsupport::FindTable(engine, "info.Databases");
    ASSERT_NE(table, nullptr);
    rows = testsupport::AllRows(engine, table);
    ASSERT_EQ(rows.size(), 15u);
    ASSERT_TRUE(engine.SaveScanFile(scanFile.c_str()));
  }
  uicore::OpenScanResult opened = uicore::OpenScanFile(scanFile);
  ASSERT_TRUE(opened.Loaded()) << opened.message;
  const uicore::PageSourceCheck check = uicore::AttachPageSource(*opened.engine, [](const CBackupReader&) { return 1; });
  ASSERT_TRUE(check.ready) << check.message;
  EXPECT_EQ(opened.engine->m_strBasePath, fullLink.c_str());
  EXPECT_EQ(testsupport::AllRows(*opened.engine, testsupport::FindTable(*opened.engine, "info.Databases")), rows);
}
