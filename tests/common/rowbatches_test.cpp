#include "common/rowbatches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/records.h"

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Groups end at a thousand rows, at 512 KiB, where rows stop or start naming the identity
// column (IDENTITY_INSERT ON refuses a row that does not), and before a row that needs
// batches of its own; every group of identity rows has its own switch.
TEST(ScriptRowGroups, GroupsEndWhereSqlcmdNeedsThem) {
  ScriptRowGroups groups("SET IDENTITY_INSERT [dbo].[T] ON", "SET IDENTITY_INSERT [dbo].[T] OFF");
  std::string out;
  for (int i = 0; i < 2500; ++i) groups.AddRow(out, "Insert into [dbo].[T] ([id])  values(1)\r\n", true);
  groups.AddRow(out, "Insert into [dbo].[T] DEFAULT VALUES\r\n", false);
  groups.AddOwnBatches(out, "SET XACT_ABORT ON \r\nbegin transaction \r\ncommit transaction\r\ngo\r\nSET XACT_ABORT OFF",
                       true);
  groups.AddRow(out, "Insert into [dbo].[T] DEFAULT VALUES\r\n", false);
  groups.Close(out);
  groups.Close(out);  // a second close adds nothing
  // 1000 + 1000 + 500 identity rows, one plain row, the block, one plain row.
  EXPECT_EQ(Count(out, "SET IDENTITY_INSERT [dbo].[T] ON\r\n"), 4);
  EXPECT_EQ(Count(out, "SET IDENTITY_INSERT [dbo].[T] OFF"), 4);
  EXPECT_EQ(Count(out, "\ngo\r\n"), 7);
  EXPECT_NE(out.find("SET IDENTITY_INSERT [dbo].[T] OFF\r\ngo\r\nInsert into [dbo].[T] DEFAULT VALUES\r\ngo\r\n"
                     "SET IDENTITY_INSERT [dbo].[T] ON\r\nSET XACT_ABORT ON"),
            std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 44), "\r\nInsert into [dbo].[T] DEFAULT VALUES\r\ngo\r\n");

  // Rows of a few hundred KiB each: two to a group at most.
  ScriptRowGroups big("on", "off");
  std::string large;
  const CString row = CString(std::string(300 * 1024, 'x')) + "\r\n";
  for (int i = 0; i < 3; ++i) big.AddRow(large, row, false);
  big.Close(large);
  EXPECT_EQ(Count(large, "\r\ngo\r\n"), 3);
}

TEST(RowBatch, ServerTextIsOneTransactionOnlyForSeveralRows) {
  EXPECT_EQ(ServerBatchText({"Insert a;"}), "Insert a;");
  EXPECT_EQ(ServerBatchText({"Insert a;"}, "ON", "OFF"), "ON; Insert a; OFF;");
  EXPECT_EQ(ServerBatchText({"Insert a;", "Insert b;"}, "ON", "OFF"),
            "SET XACT_ABORT ON; ON; BEGIN TRANSACTION; Insert a;Insert b; COMMIT TRANSACTION; OFF;");
  RowBatch batch(2, 100);
  EXPECT_FALSE(batch.Overflows(1000));  // an empty batch takes any statement
  batch.Add(CString(std::string(60, 'x')));
  EXPECT_TRUE(batch.Overflows(50));
  EXPECT_FALSE(batch.Full());
  batch.Add("y");
  EXPECT_TRUE(batch.Full());
  EXPECT_EQ(batch.Take().size(), 2u);
  EXPECT_TRUE(batch.Empty());
}

// The reseed value: the catalog's current value, never short of the highest value loaded (in
// the increment's direction), else the highest loaded; for a table that took no row, the
// value after the current one, since the server then hands out the reseed value itself.
TEST(IdentityReseed, CatalogValueOrTheHighestLoaded) {
  struct Case {
    const char* label;
    bool known;
    INT64 current, seed, increment;
    std::optional<INT64> loaded;
    bool rows;
    std::optional<INT64> expected;
  } cases[] = {
      {"catalog", true, 11077, 1, 1, 11077, true, 11077},
      {"rows deleted at the end", true, 11090, 1, 1, 11077, true, 11090},
      {"catalog behind the rows", true, 50, 1, 1, 80, true, 80},
      {"catalog silent", false, 0, 1, 1, 80, true, 80},
      {"catalog silent, no rows", false, 0, 1, 1, std::nullopt, false, std::nullopt},
      {"downward identity", true, -20, -1, -1, -30, true, -30},
      {"emptied table", true, 40, 1, 1, std::nullopt, false, 41},
      {"never used", true, 1, 1, 1, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    CColumn column;
    column.m_bIdentity = true;
    column.m_bIdentityCurrentKnown = c.known;
    column.m_nIdentityCurrent64 = c.current;
    column.m_nIdentitySeed64 = c.seed;
    column.m_nIdentityIncrement64 = c.increment;
    EXPECT_EQ(IdentityReseedValue(column, c.loaded, c.rows), c.expected) << c.label;
  }
  EXPECT_EQ(CheckIdentStatement("[dbo].[O'Brien]", 7), "DBCC CHECKIDENT ('[dbo].[O''Brien]', RESEED, 7)");
}
