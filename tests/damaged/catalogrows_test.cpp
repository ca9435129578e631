// A catalog page whose checksum or torn-page stamps fail is still read, and every table whose
// catalog rows came from it is named with the page, marked in the tree, and the scan file keeps
// the mark. On copies of the fixtures: one changed byte in a catalog row of a checksummed file
// (a column renamed or dropped, a table renamed), one sector's stamp of a 2000 file torn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/page.h"
#include "damaged/damagedcase.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "support/fakeprogram.h"
#include "support/fixtures.h"
#include "ui/core/openscan.h"

namespace {

using damaged::Bytes;

enum class Damage { kRename, kDrop, kTear };

std::unique_ptr<CSQLServer> Engine(int format) {
  if (format == 2000) return std::make_unique<CSQLServer2000>();
  return std::make_unique<CSQLServer2008>();
}

CTable* TableNamed(CSQLServer& engine, const std::string& name) {
  for (const auto& e : engine.m_mapTables)
    if (e.second && e.second->m_strName.str() == name) return e.second;
  return nullptr;
}

std::string ColumnNames(const CTable& t) {
  std::string names;
  for (const CColumn* c = t.m_pColumnHead; c; c = c->m_pNext) names += c->m_strName.str() + ",";
  return names;
}

// The slot entries of the live records of a page.
std::vector<WORD> LiveRecords(const BYTE* page) {
  std::vector<WORD> entries;
  const WORD slots = PageSlotCount(page);
  for (WORD i = 0; i < slots && i < 1000; ++i) {
    const WORD entry = ReadU16(page + kPageSize - 2 * (i + 1));
    if (entry >= kPageHeaderSize && entry + 40 < kPageSize && ((page[entry] >> 1) & 7) == 0) entries.push_back(entry);
  }
  return entries;
}

// Where a catalog record's name (its first variable column) begins.
size_t NameAt(const BYTE* record) {
  const WORD fixedEnd = ReadU16(record + 2);
  const WORD columns = ReadU16(record + fixedEnd);
  const size_t varCountAt = fixedEnd + 2 + (columns + 7) / 8;
  return varCountAt + 2 + 2 * size_t(ReadU16(record + varCountAt));
}

}  // namespace

TEST(CatalogPageRows, EachTableWhoseCatalogRowsCameFromAFailedPageIsNamedAndMarked) {
  struct Case {
    const char* what;
    const char* fixture;
    int format;
    bool backup;
    DWORD systemTable;
    const char* systemName;
    WORD flag;  // the page carries a checksum (0x200) or torn-page stamps (0x100)
    Damage damage;
    const char* told;  // what a table whose rows lie on the page is told, before " were/was read"
  } cases[] = {
      {"a column of Orders renamed", "bak2008r2_northwind_victor.bak", 2008, true, 41, "syscolpars", 0x200,
       Damage::kRename, "its column rows were read from catalog page 1:%P (syscolpars), whose checksum fails: its "
                        "columns may be changed or missing"},
      {"a column of Orders dropped", "bak2008r2_northwind_victor.bak", 2008, true, 41, "syscolpars", 0x200,
       Damage::kDrop, "its column rows were read from catalog page 1:%P (syscolpars), whose checksum fails: its "
                      "columns may be changed or missing"},
      {"Orders renamed", "mdf2008_northwnd_itsligo.mdf", 2008, false, 34, "sysschobjs", 0x200, Damage::kRename,
       "its object row was read from catalog page 1:%P (sysschobjs), whose checksum fails: its name, schema or kind "
       "may be changed"},
      {"a syscolumns page torn", "sample2000_NORTHWND.MDF", 2000, false, 3, "syscolumns", 0x100, Damage::kTear,
       "its column rows were read from catalog page 1:%P (syscolumns), whose torn-page stamps disagree: its columns "
       "may be changed or missing"},
  };
  testsupport::ModuleFolderScope logs;
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = testsupport::FixturePath(c.fixture);
    if (path.empty()) GTEST_SKIP() << "fixtures not available";
    Bytes bytes = damaged::ReadBytes(path);
    std::unique_ptr<CSQLServer> whole = Engine(c.format);
    ASSERT_TRUE(testsupport::RunRecovery(*whole, path).finished);
    ASSERT_TRUE(whole->m_vecScanWarnings.empty());
    const CTable* orders = TableNamed(*whole, "Orders");
    ASSERT_NE(orders, nullptr);
    // The first page of the system table that carries the flag and holds a row of Orders.
    BYTE* page = nullptr;
    WORD ordersRow = 0;
    const size_t pages = damaged::PageCount(path, c.backup, bytes.size());
    for (size_t n = 0; n < pages && !page; ++n) {
      BYTE* p = bytes.data() + damaged::PagePosition(path, c.backup, n);
      if (PageTypeOf(p) != kPageData || PageObjectId(p) != c.systemTable || PageIndexId(p) > 1 ||
          !(PageFlagBits(p) & c.flag))
        continue;
      for (WORD entry : LiveRecords(p))
        if (ReadU32(p + entry + 4) == orders->m_dwObjectId) {
          page = p;
          ordersRow = entry;
          break;
        }
    }
    ASSERT_NE(page, nullptr);
    // The user tables that have a row on the page: those, and no other, are told.
    std::set<std::string> onPage;
    for (WORD entry : LiveRecords(page))
      for (const auto& e : whole->m_mapTables)
        if (e.second && e.second->m_dwObjectId >= 100 && e.second->m_dwObjectId == ReadU32(page + entry + 4))
          onPage.insert(e.second->m_strName.str());
    switch (c.damage) {
      case Damage::kRename: page[ordersRow + NameAt(page + ordersRow)] ^= 0x01; break;
      case Damage::kDrop: page[ordersRow + 4] ^= 0x01; break;  // the row now names no object
      case Damage::kTear: page[512 * 5 + 511] ^= 0x03; break;  // the sector stamp, not the data
    }
    std::string told = c.told;
    told.replace(told.find("%P"), 2, std::to_string(PageIdOf(page)));

    const std::string copy = dir.file(c.backup ? "damaged.bak" : "damaged.mdf");
    testsupport::WriteFile(copy, std::string(bytes.begin(), bytes.end()));
    std::unique_ptr<CSQLServer> engine = Engine(c.format);
    ASSERT_TRUE(testsupport::RunRecovery(*engine, copy).finished);
    std::string warnings;
    for (const std::string& w : engine->m_vecScanWarnings) warnings += w + "\n";
    EXPECT_NE(warnings.find("catalog page 1:" + std::to_string(PageIdOf(page)) + " (" + c.systemName +
                            ") failed its checks (" +
                            (c.flag == 0x200 ? "its checksum fails" : "its torn-page stamps disagree") +
                            "): its rows were read, and may hold changed values\n"),
              std::string::npos)
        << warnings;
    CTable* damagedOrders = TableNamed(*engine, c.damage == Damage::kRename && c.systemTable == 34 ? "Nrders" : "Orders");
    ASSERT_NE(damagedOrders, nullptr) << warnings;
    // The damage did what the case says: a name or a column changed, or (torn) nothing.
    if (c.systemTable != 34) {
      EXPECT_EQ(ColumnNames(*damagedOrders) == ColumnNames(*orders), c.damage == Damage::kTear);
    }
    for (const auto& e : engine->m_mapTables) {
      CTable* t = e.second;
      if (!t || t->m_dwObjectId < 100) continue;
      const std::string name = t->m_strName.str();
      SCOPED_TRACE(name);
      const bool named = warnings.find("table [dbo].[" + name + "]: " + told + "\n") != std::string::npos;
      const bool marked = std::find(t->m_vecDataLosses.begin(), t->m_vecDataLosses.end(), CString(told)) !=
                          t->m_vecDataLosses.end();
      const bool expected = onPage.count(name) || t == damagedOrders;
      EXPECT_EQ(named, expected) << warnings;
      EXPECT_EQ(marked, expected);
    }
    // The scan file keeps the mark.
    const std::string scan = dir.file("damaged.str");
    ASSERT_TRUE(c.format == 2000 ? static_cast<CSQLServer2000&>(*engine).SaveScanFile(scan.c_str())
                                 : static_cast<CSQLServer2008&>(*engine).SaveScanFile(scan.c_str()));
    uicore::OpenScanResult opened = uicore::OpenScanFile(scan);
    ASSERT_TRUE(opened.Loaded()) << opened.message;
    CTable* reopened = TableNamed(*opened.engine, damagedOrders->m_strName.str());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->m_vecDataLosses, damagedOrders->m_vecDataLosses);
  }
}

// A catalog page that is lost held rows no one can read; its neighbours in the chain say whose:
// the object the page before it ends with and the one the page after it begins with. Those are
// named (a table marked too), and no other object.
TEST(CatalogPageRows, TheObjectsAtTheEndsOfALostCatalogPageAreNamed) {
  struct Case {
    const char* fixture;
    int format;
    size_t page;
    const char* systemName;
    std::set<std::string> named;
    const char* markedTable;  // a table among them, or null
  } cases[] = {
      // syscolpars' chain runs 41, 42, 43: 41 ends with Suppliers' columns, 43 begins with the view's.
      {"mdf2008_northwnd_itsligo.mdf", 2008, 42, "syscolpars", {"table [dbo].[Suppliers]", "view [dbo].[Invoices]"},
       "Suppliers"},
      // syscolumns' chain runs 74, 85, 91: 74 ends with a system object's columns.
      {"sample2000_NORTHWND.MDF", 2000, 85, "syscolumns", {"view [dbo].[Orders Qry]"}, nullptr},
  };
  testsupport::ModuleFolderScope logs;
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = testsupport::FixturePath(c.fixture);
    if (path.empty()) GTEST_SKIP() << "fixtures not available";
    Bytes bytes = damaged::ReadBytes(path);
    std::fill(bytes.begin() + c.page * 8192, bytes.begin() + (c.page + 1) * 8192, 0);
    const std::string copy = dir.file("lost.mdf");
    testsupport::WriteFile(copy, std::string(bytes.begin(), bytes.end()));
    std::unique_ptr<CSQLServer> engine = Engine(c.format);
    ASSERT_TRUE(testsupport::RunRecovery(*engine, copy).finished);
    const std::string said = std::string(": some of its column rows may have been on catalog page 1:") +
                             std::to_string(c.page) + " (" + c.systemName +
                             "), which could not be read: its columns may be changed or missing";
    std::set<std::string> named;
    std::string warnings;
    for (const std::string& w : engine->m_vecScanWarnings) {
      warnings += w + "\n";
      if (w.find(said) != std::string::npos) named.insert(w.substr(0, w.find(said)));
    }
    EXPECT_EQ(named, c.named) << warnings;
    if (c.markedTable) {
      CTable* t = TableNamed(*engine, c.markedTable);
      ASSERT_NE(t, nullptr);
      EXPECT_NE(std::find(t->m_vecDataLosses.begin(), t->m_vecDataLosses.end(), CString(said.substr(2))),
                t->m_vecDataLosses.end());
    }
  }
}
