// A scan reopened after its backup was moved: the window asks where the file is now and takes
// the file offered only when it is the one the scan was made from, by its size and its boot
// page as the scan file kept them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/sourceidentity.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "support/fakepreview.h"
#include "support/fakeprogram.h"
#include "support/fixtures.h"
#include "ui/core/openscan.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ModuleFolderScope;
using testsupport::TempDir;
using testsupport::WriteFile;

// A database file of ten pages whose page 9 carries `boot`.
std::string DatabaseFileBytes(char boot, size_t extraBytes = 0) {
  std::string bytes(10 * 8192 + extraBytes, '\0');
  for (size_t i = 0; i < 8192; ++i) bytes[9 * 8192 + i] = char(boot + i % 7);
  return bytes;
}

}  // namespace

TEST(MovedSource, AFileIsTheScansSourceOnlyWithItsSizeAndBootPage) {
  TempDir dir;
  WriteFile(dir.file("source.mdf"), DatabaseFileBytes('a'));
  WriteFile(dir.file("copy.mdf"), DatabaseFileBytes('a'));
  WriteFile(dir.file("longer.mdf"), DatabaseFileBytes('a', 8192));
  WriteFile(dir.file("other.mdf"), DatabaseFileBytes('b'));
  WriteFile(dir.file("short.mdf"), std::string(4 * 8192, '\0'));
  const SourceIdentity recorded = ReadSourceIdentity(dir.file("source.mdf"));
  ASSERT_TRUE(recorded.known);
  ASSERT_TRUE(recorded.hasBootPage);
  struct Case {
    const char* file;
    const char* mismatch;  // "" when taken
  } cases[] = {
      {"copy.mdf", ""},
      {"longer.mdf", "its size is 90112 bytes, the scan's source had 81920"},
      {"other.mdf", "its boot page differs from the scan's source"},
      {"short.mdf", "its size is 32768 bytes, the scan's source had 81920"},
      {"missing.mdf", "it cannot be read"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SourceIdentityMismatch(recorded, ReadSourceIdentity(dir.file(c.file))), c.mismatch) << c.file;
  // A scan file written before identities were kept checks nothing by them.
  EXPECT_EQ(SourceIdentityMismatch(SourceIdentity(), ReadSourceIdentity(dir.file("other.mdf"))), "");
}

TEST(MovedSource, AReopenedScanAsksForItsMovedBackupAndReadsItsRowsThere) {
  REQUIRE_FIXTURE(backup, "bak2008_northwind_thuyluv.bak");
  REQUIRE_FIXTURE(other, "bak2008_library_small.bak");
  ModuleFolderScope scope;
  TempDir dir;
  const std::string link = dir.file("source.bak");
  fs::create_symlink(backup, link);
  std::vector<std::string> rows;
  const std::string scanFile = dir.file("scan.str");
  {
    CSQLServer2008 engine;
    ASSERT_TRUE(testsupport::RunRecovery(engine, link, testsupport::RecoveryOptions()).finished);
    rows = testsupport::AllRows(engine, testsupport::FindTable(engine, "Customers"));
    ASSERT_EQ(rows.size(), 91u);
    ASSERT_TRUE(engine.SaveScanFile(scanFile.c_str()));
  }
  // The backup moves; another backup and a copy of this one lie where the user looks.
  fs::remove(link);
  fs::create_directories(dir.file("moved"));
  const std::string moved = dir.file("moved/northwind.bak");
  fs::create_symlink(backup, moved);
  const std::string wrong = dir.file("moved/library.bak");
  fs::create_symlink(other, wrong);

  uicore::OpenScanResult opened = uicore::OpenScanFile(scanFile);
  ASSERT_TRUE(opened.Loaded());
  CSQLServer& engine = *opened.engine;
  EXPECT_TRUE(engine.m_sourceIdentity.known);
  EXPECT_TRUE(uicore::SourceMissing(engine));
  auto choose = [](const CBackupReader&) { return 1; };

  // Cancel: nothing is taken, and the rows are said to need the backup.
  std::vector<std::string> asked;
  uicore::PageSourceCheck check = uicore::AttachPageSource(
      engine, choose, [&](const std::string& missing) -> std::optional<std::string> {
        asked.push_back(missing);
        return std::nullopt;
      },
      nullptr);
  EXPECT_FALSE(check.ready);
  EXPECT_EQ(asked, std::vector<std::string>{link});
  EXPECT_EQ(check.message, std::string(uicore::kRowsNeedBackup) + link + ".");

  // The wrong backup first: refused by name; then the moved one: taken, and its rows read.
  std::vector<std::optional<std::string>> offers = {wrong, moved};
  std::vector<std::string> refusals;
  check = uicore::AttachPageSource(
      engine, choose,
      [&](const std::string&) -> std::optional<std::string> {
        if (offers.empty()) return std::nullopt;
        std::optional<std::string> next = offers.front();
        offers.erase(offers.begin());
        return next;
      },
      [&](const std::string& why) { refusals.push_back(why); });
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].rfind(wrong + " is not the file this scan was made from (" + link + "): its size is ", 0), 0u)
      << refusals[0];
  ASSERT_TRUE(check.ready) << check.message;
  EXPECT_EQ(engine.m_strFilePath.str(), moved);
  EXPECT_EQ(testsupport::AllRows(engine, testsupport::FindTable(engine, "Customers")), rows);
}
