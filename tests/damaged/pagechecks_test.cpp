// The page checks a census makes as it reads each page: a page checksum that fails, torn-page
// stamps that disagree, a zeroed page its allocation page says is in use, a page naming
// another place. Each is recorded once with what the page's header says it holds, and the page
// is still read: a fault alone drops nothing. No whole fixture records any.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/page.h"
#include "common/pagefaults.h"
#include "damagedcase.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "support/fakeprogram.h"
#include "support/fixtures.h"

namespace {

bool Is2000File(const std::string& name) {
  return name.rfind("sample2000_", 0) == 0 || name.rfind("sql2000data_", 0) == 0 || name.rfind("mdf2000_", 0) == 0;
}

struct Scanned {
  bool finished = false;
  std::vector<PageFault> faults;
  std::vector<DWORD> dataPages;  // every table's data and freed pages, census indices
};

Scanned Scan(const std::string& path, bool format2000) {
  testsupport::ModuleFolderScope scope;
  std::unique_ptr<CSQLServer> engine;
  if (format2000) engine = std::make_unique<CSQLServer2000>();
  else engine = std::make_unique<CSQLServer2008>();
  Scanned s;
  s.finished = testsupport::RunRecovery(*engine, path).finished;
  s.faults = engine->m_vecPageFaults;
  for (const auto& e : engine->m_mapTables) {
    if (!e.second) continue;
    for (const auto* pages : {&e.second->m_vecDataPages, &e.second->m_vecFreedPages})
      s.dataPages.insert(s.dataPages.end(), pages->begin(), pages->end());
  }
  return s;
}

std::string Describe(const std::vector<PageFault>& faults) {
  std::string text;
  for (const PageFault& f : faults)
    text += std::to_string(f.fileId) + ":" + std::to_string(f.pageId) + " " + PageFaultKindName(f.kind) + " object " +
            std::to_string(f.objectId) + " index " + std::to_string(f.indexId) + "; ";
  return text;
}

BYTE* At(damaged::Bytes& file, size_t offset) { return file.data() + offset; }

}  // namespace

TEST(PageChecks, NoWholeFixtureRecordsAFault) {
  const std::string dir = testsupport::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "fixtures not available";
  int scanned = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool bak = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".bak") == 0;
    const bool mdf = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".mdf") == 0;
    // Newer formats and compressed backups are refused before any scan.
    if ((!bak && !mdf) || name.rfind("bak2012", 0) == 0 || name.rfind("bak2014", 0) == 0 ||
        name.rfind("bak_compressed", 0) == 0)
      continue;
    const Scanned s = Scan(entry.path().string(), Is2000File(name));
    ASSERT_TRUE(s.finished) << name;
    EXPECT_TRUE(s.faults.empty()) << name << ": " << Describe(s.faults);
    ++scanned;
  }
  EXPECT_GE(scanned, 20);
}

TEST(PageChecks, EachFailedPageIsRecordedOnceAndStillRead) {
  struct Case {
    const char* what;
    const char* fixture;
    bool backup;
    // Picks the page to damage (census index) from the file's pages; damages it in place.
    std::function<bool(const BYTE* page)> pick;
    std::function<void(BYTE* page)> damage;
    PageFaultKind kind;
    bool stillFiled;  // the page is still among a table's pages
  };
  auto dataPageWith = [](WORD flag) {
    return [flag](const BYTE* p) {
      // A user table's page: object ids from 100 in the 2000 format, unit index id 256 after.
      return PageTypeOf(p) == kPageData && (PageFlagBits(p) & flag) && PageSlotCount(p) > 2 &&
             (PageObjectId(p) > 100 || PageIndexId(p) == 256);
    };
  };
  auto catalogPageWith = [](DWORD objectId) {
    return [objectId](const BYTE* p) {
      return PageTypeOf(p) == kPageData && (PageFlagBits(p) & 0x200) && PageObjectId(p) == objectId &&
             PageIndexId(p) <= 1;
    };
  };
  // A byte inside the first record, away from every sector's last byte.
  auto changeAByte = [](BYTE* p) { p[kPageHeaderSize + 20] ^= 0x5A; };
  // A sector that missed the last write keeps the other stamp.
  auto tearASector = [](BYTE* p) { p[512 * 5 + 511] ^= 0x03; };
  auto zero = [](BYTE* p) { std::fill(p, p + kPageSize, BYTE(0)); };
  auto renumber = [](BYTE* p) {
    const DWORD other = PageIdOf(p) + 1000;
    for (int i = 0; i < 4; ++i) p[32 + i] = BYTE(other >> (8 * i));
  };
  const Case cases[] = {
      {"checksum of a data page, database file", "mdf2008_northwnd_itsligo.mdf", false, dataPageWith(0x200),
       changeAByte, PageFaultKind::kChecksum, true},
      {"checksum of a data page, backup", "bak2008r2_northwind_victor.bak", true, dataPageWith(0x200), changeAByte,
       PageFaultKind::kChecksum, true},
      {"checksum of a catalog page (syscolpars)", "mdf2008_northwnd_itsligo.mdf", false, catalogPageWith(41),
       changeAByte, PageFaultKind::kChecksum, false},
      {"torn stamps of a 2000 data page", "sample2000_NORTHWND.MDF", false, dataPageWith(0x100), tearASector,
       PageFaultKind::kTorn, true},
      {"a 2000 data page in use zeroed", "sample2000_NORTHWND.MDF", false, dataPageWith(0x100), zero,
       PageFaultKind::kZeroed, false},
      {"a 2000 data page naming another page", "sample2000_NORTHWND.MDF", false, dataPageWith(0x100), renumber,
       PageFaultKind::kWrongPage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = testsupport::FixturePath(c.fixture);
    if (path.empty()) GTEST_SKIP() << "fixtures not available";
    damaged::Bytes file = damaged::ReadBytes(path);
    const size_t pages = damaged::PageCount(path, c.backup, file.size());
    // A page the whole file's scan reads for a table (a user table's, not an internal one's).
    const Scanned whole = Scan(path, Is2000File(c.fixture));
    auto read = [&](size_t n) {
      return std::find(whole.dataPages.begin(), whole.dataPages.end(), DWORD(n)) != whole.dataPages.end();
    };
    size_t chosen = SIZE_MAX;
    for (size_t n = 0; n < pages && chosen == SIZE_MAX; ++n)
      if (c.pick(At(file, damaged::PagePosition(path, c.backup, n))) && (!c.stillFiled || read(n))) chosen = n;
    ASSERT_NE(chosen, SIZE_MAX);
    BYTE* page = At(file, damaged::PagePosition(path, c.backup, chosen));
    const DWORD pageId = PageIdOf(page);
    const DWORD objectId = PageObjectId(page);
    const WORD indexId = PageIndexId(page);
    c.damage(page);
    testsupport::TempDir dir;
    const std::string copy = dir.file(c.backup ? "copy.bak" : "copy.mdf");
    testsupport::WriteFile(copy, std::string(file.begin(), file.end()));
    const Scanned s = Scan(copy, Is2000File(c.fixture));
    ASSERT_TRUE(s.finished);
    ASSERT_EQ(s.faults.size(), 1u) << Describe(s.faults);
    const PageFault& f = s.faults[0];
    EXPECT_EQ(int(f.kind), int(c.kind)) << Describe(s.faults);
    EXPECT_EQ(f.index, DWORD(chosen));
    EXPECT_EQ(f.pageId, c.backup ? pageId : DWORD(chosen));
    if (c.kind != PageFaultKind::kZeroed) {
      EXPECT_EQ(f.objectId, objectId);
      EXPECT_EQ(f.indexId, indexId);
    }
    const bool filed = std::find(s.dataPages.begin(), s.dataPages.end(), DWORD(chosen)) != s.dataPages.end();
    if (c.stillFiled) {
      EXPECT_TRUE(filed) << "a page that fails its checks is still read";
    }
  }
}
