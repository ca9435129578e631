// The 2000 system-table row parsers on synthetic rows: what each keeps, what it drops, and
// that damaged rows never reach outside the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/constraintscripts.h"
#include "common/unicodetext.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "platform/files.h"
#include "pages2000.h"
#include "support/fixtures.h"

using namespace pages2000;

namespace {

// Hands one row, placed at the start of a page body, to a parser.
template <class Parse>
void ParseOne(CSQLServer2000& engine, Parse parse, const Bytes& row) {
  // Every parser is handed a row through a fresh page whose body holds this one row, so the parser
  // always sees it at slot 0 and nothing else on the page.
  Page page(1, 1, 1);
  page.Add(row);
  (engine.*parse)(page.body(), 0);
}

// Tables are keyed by the object id written in decimal; t stays null when Lookup finds nothing, so
// a missing table reads as nullptr.
CTable* Table(CSQLServer2000& engine, DWORD id) {
  CTable* t = nullptr;
  engine.m_mapTables.Lookup(FormatString("%ld", id).view(), t);
  return t;
}

// Walks the table's column list from its head, in list order, so the result shows both which
// columns were kept and in what order they were linked.
std::vector<std::string> ColumnNames(const CTable* t) {
  std::vector<std::string> names;
  for (const CColumn* c = t->m_pColumnHead; c; c = c->m_pNext) names.push_back(c->m_strName.str());
  return names;
}

// Each test gets its own engine, so maps filled by one test never leak into the next; scope is
// also where tests read the exec log from.
class Catalog2000 : public ::testing::Test {
 protected:
  testsupport::ModuleFolderScope scope;
  CSQLServer2000 engine;
};

}  // namespace

// Each type is matched on both of its characters ('F ' against 'FN', 'P ' against 'PK'), and only
// the five module kinds land in a module map.
TEST_F(Catalog2000, ObjectTypesAreDispatchedOnBothCharacters) {
  engine.m_mapOwnerNames.SetAt("1", "dbo");
  struct Case {
    const char* type;
    DWORD parent;
    CStringKeyMap<CViewStoredProc*>* map;  // null: no object record
  } cases[] = {
      {"V ", 0, &engine.m_mapViews},     {"P ", 0, &engine.m_mapStoredProcs}, {"R ", 0, &engine.m_mapRules},
      {"TR", 500, &engine.m_mapTriggers}, {"FN", 0, &engine.m_mapFunctions},   {"IF", 0, &engine.m_mapFunctions},
      {"TF", 0, &engine.m_mapFunctions}, {"F ", 500, nullptr},                {"PK", 500, nullptr},
      // A parent id whose low 16 bits are 0 is still a parent.
      {"PK", 0x10000, nullptr},          {"UQ", 0, nullptr},                  {"D ", 0, nullptr},
      {"C ", 0, nullptr},                {"S ", 0, nullptr},                  {"X ", 0, nullptr},
  };
  // Ids run 1001, 1002 and so on in case order, so the 'F ' case, the eighth, gets id 1008, which
  // is the key checked below.
  DWORD id = 1000;
  for (const Case& c : cases) {
    ++id;
    ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(id, c.type, "obj", 0, c.parent));
    const CString key = FormatString("%ld", id);
    // Each object must sit in exactly its own map and in no other; for a null map it must sit in
    // none of them.
    for (auto* map : {&engine.m_mapViews, &engine.m_mapStoredProcs, &engine.m_mapRules, &engine.m_mapTriggers,
                      &engine.m_mapFunctions})
      EXPECT_EQ(map->Contains(key.view()), map == c.map) << c.type;
    // None of these types is a user table, so no case may create a table entry, whatever its
    // parent.
    EXPECT_FALSE(engine.m_mapTables.Contains(key.view())) << c.type;
  }
  // 'F ' is a foreign-key name and nothing else.
  CString name;
  EXPECT_TRUE(engine.m_mapForeignKeyNames.Lookup("1008", name));
  EXPECT_EQ(name, "obj");
  // Three: FN, IF and TF all share the one function map.
  EXPECT_EQ(engine.m_mapFunctions.GetCount(), 3);
}

TEST_F(Catalog2000, UserTablesTakeNameOwnerAndTheSharedUnicodeCounter) {
  engine.m_mapOwnerNames.SetAt("5", "sales");
  // The object with id 199 makes no table, while the same kind of row with id 200 does; trailing
  // blanks are cut from the name, and owner 5 is looked up in the owner map.
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(199, "U ", "low"));
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(200, "U ", "Orders  ", 0, 0, 5));
  EXPECT_EQ(Table(engine, 199), nullptr);
  ASSERT_NE(Table(engine, 200), nullptr);
  EXPECT_EQ(Table(engine, 200)->m_strName, "Orders");
  EXPECT_EQ(Table(engine, 200)->m_strOwner, "sales");
  // The owner of the last table parsed is also remembered on the engine.
  EXPECT_EQ(engine.m_strLastOwnerName, "sales");

  // Names come out as stored, every letter of them (U+0461, then U+4E00 whose low byte is 0).
  Bytes wide = Utf16("ab");
  // Utf16("ab") is 61 00 62 00; these writes make it 61 04 00 4E, the two little-endian letters
  // U+0461 and U+4E00.
  wide[1] = 0x04;
  wide[2] = 0x00;
  wide[3] = 0x4E;
  // Columns and tables share this one counter, so each substitute name takes the next number
  // whichever kind asked for it.
  engine.m_nUnicodeNameCounter = 1;
  auto column = [&](DWORD table, const Bytes& name) {
    ParseOne(engine, &CSQLServer2000::DecodeColumnRow,
             Row(40).Put(4, table, 4).Put(8, 56, 1).Put(12, 4, 2).Put(16, 1, 2).Put(34, 1, 2).Columns(21).Var(name).Build());
  };
  auto table = [&](DWORD id, const Bytes& name) {
    ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow,
             Row(42).Put(4, id, 4).Put(8, 'U', 1).Put(9, ' ', 1).Columns(25).Var(name).Build());
  };
  // The same wide name goes to a column of table 300 and to the name of table 301; both must come
  // out as the same UTF-8 text.
  column(300, wide);
  table(301, wide);
  EXPECT_EQ(Table(engine, 300)->m_pColumnHead->m_strName, "\xD1\xA1\xE4\xB8\x80");
  EXPECT_EQ(Table(engine, 301)->m_strName, "\xD1\xA1\xE4\xB8\x80");
  // Only a name that is no text takes a substitute: a column number 1, so the next table 2.
  Bytes broken = Utf16("a\n");
  column(302, broken);
  // Now 61 00 00 D8: the second unit is 0xD800 with nothing after it.
  broken[2] = 0x00;
  broken[3] = 0xD8;  // a high surrogate alone
  table(303, broken);
  // The counter started at 1, so the column takes _1 and the table parsed after it takes _2.
  EXPECT_EQ(Table(engine, 302)->m_pColumnHead->m_strName, "UnicodeCol#_1");
  EXPECT_EQ(Table(engine, 303)->m_strName, "UnicodeTab#_2");
}

TEST_F(Catalog2000, ShippedObjectsAndLongNamesAreRejected) {
  // These two views differ only in their status word; the one named sysconstraints with 0xa0000000
  // is dropped, and the one with 0x60000000 is kept.
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(1961058022, "V ", "sysconstraints", 0xa0000000));
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(2001, "V ", "mine", 0x60000000));
  EXPECT_FALSE(engine.m_mapViews.Contains("1961058022"));
  EXPECT_TRUE(engine.m_mapViews.Contains("2001"));
  // A shipped table (the diagram table) stays a table.
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(2002, "U ", "dtproperties", 0x80000003));
  ASSERT_NE(Table(engine, 2002), nullptr);
  EXPECT_EQ(Table(engine, 2002)->m_strName, "dtproperties");
  // A 250-character name is the longest kept: 251 is rejected.
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(3000, "P ", std::string(250, 'a')));
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(3001, "P ", std::string(251, 'a')));
  EXPECT_TRUE(engine.m_mapStoredProcs.Contains("3000"));
  EXPECT_FALSE(engine.m_mapStoredProcs.Contains("3001"));
}

// Columns arrive in order 3, 1, 2 and must be linked as c1, c2, c3.
TEST_F(Catalog2000, ColumnsAreOrderedAndDuplicatesAddNothing) {
  for (WORD order : {3, 1, 2})
    ParseOne(engine, &CSQLServer2000::DecodeColumnRow,
             ColumnRow({500, "c" + std::to_string(order), 56, 4, order, order, short(4 * order)}));
  // The same name again (a bit column: it still counts as one) and a row without a variable part.
  ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow({500, "c2", 104, 1, 9, 9, 20}));
  // The 0x0010 argument builds a row without a variable part; it is dropped, so c4 never shows up.
  ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow({500, "c4", 56, 4, 4, 4, 16}, 0x0010));
  CTable* t = Table(engine, 500);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ColumnNames(t), (std::vector<std::string>{"c1", "c2", "c3"}));
  // The repeated c2 (type 104, a bit column) adds no column, yet it is what makes the bit count 1.
  EXPECT_EQ(t->m_nCatalogColumns, 3);
  EXPECT_EQ(t->m_nBitColumns, 1);
}

// A column's domain names its bound rule; an id that is no rule of the database (a CHECK
// constraint's, or damage) binds nothing.
TEST_F(Catalog2000, ColumnKeepsTheRuleBoundToIt) {
  // Only id 7100 is a rule here; 7200 is absent from the rule map, so it binds nothing.
  auto* rule = new CViewStoredProc();
  rule->m_strName = "range_rule";
  engine.m_mapRules.SetAt("7100", rule);
  const struct {
    const char* name;
    DWORD ruleId;
    const char* expected;
  } cases[] = {{"bound", 7100, "range_rule"}, {"none", 0, ""}, {"check", 7200, ""}};
  // Column order and id both follow the case order, so the list is walked against cases one by one
  // below.
  WORD id = 0;
  for (const auto& c : cases) {
    ++id;
    ColumnSpec spec{650, c.name, 56, 4, id, id, short(4 * id)};
    spec.ruleId = c.ruleId;
    ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow(spec));
  }
  CTable* t = Table(engine, 650);
  ASSERT_NE(t, nullptr);
  const CColumn* c = t->m_pColumnHead;
  for (const auto& expected : cases) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_strName, expected.name);
    EXPECT_EQ(c->m_strRuleName, expected.expected) << expected.name;
    c = c->m_pNext;
  }
}

TEST_F(Catalog2000, VariableColumnsUserTypesAndDefaults) {
  // A user type 257 and a default's text 7001 are registered first, because the column rows only
  // refer to them by id.
  auto* type = new CDataType();
  type->m_strName = "empid";
  engine.m_mapDataTypes.SetAt("257", type);
  auto* text = new CIndexInfo();
  text->m_strText = "create default d as 0";
  engine.m_mapObjectTexts.SetAt("7001", text);
  // The last value, -1, makes this a variable-length column: it must show up in the variable list
  // with index -1 and in m_mapVarTypes under the key "-1".
  ColumnSpec name{600, "name", 231, 80, 1, 1, -1};
  name.userType = 257;
  ColumnSpec qty{600, "qty", 56, 4, 2, 2, 4};
  qty.notNull = true;
  qty.defaultId = 7001;
  ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow(name));
  ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow(qty));
  CTable* t = Table(engine, 600);
  ASSERT_NE(t, nullptr);
  const CColumn* c = t->m_pColumnHead;
  // Type 231 reads as nvarchar, and the user type name comes from m_mapDataTypes by id 257.
  EXPECT_EQ(c->m_strType, "nvarchar");
  EXPECT_EQ(c->m_strUserType, "empid");
  EXPECT_TRUE(c->m_bNullable);
  // The default's text is copied from m_mapObjectTexts, and notNull clears m_bNullable.
  EXPECT_EQ(c->m_pNext->m_strDefault, "create default d as 0");
  EXPECT_FALSE(c->m_pNext->m_bNullable);
  ASSERT_NE(t->m_pVarHead, nullptr);
  EXPECT_EQ(t->m_pVarHead->m_strName, "name");
  EXPECT_EQ(t->m_pVarHead->m_nVarIndex, -1);
  CString varType;
  EXPECT_TRUE(t->m_mapVarTypes.Lookup("-1", varType));
  EXPECT_EQ(varType, "nvarchar");
  // One variable column gives a cap of 1.
  EXPECT_EQ(t->m_wVarColumnCap, 1);
}

// Seed and increment come from the second and third values of autoval; the first, the current
// value, is skipped.
TEST_F(Catalog2000, IdentitySeedAndIncrementFollowTheCurrentValue) {
  // autoval is [current][seed][increment] (+ a flag byte), each as wide as the column.
  struct Case {
    const char* label;
    BYTE typeId;
    WORD length;
    Bytes autoval;
    INT64 seed, increment;
  } cases[] = {
      {"int", 56, 4, Le(11077, 4) + Le(100, 4) + Le(5, 4) + Le(0x82, 1), 100, 5},
      {"smallint", 52, 2, Le(14, 2) + Le(1, 2) + Le(1, 2) + Le(0x82, 1), 1, 1},
      {"tinyint", 48, 1, Le(9, 1) + Le(3, 1) + Le(2, 1), 3, 2},
      {"bigint", 127, 8, Le(7, 8) + Le(5000000000ull, 8) + Le(UINT64(-10), 8), 5000000000ll, -10},
      {"numeric", 108, 5, Le(1, 1) + Le(9, 4) + Le(1, 1) + Le(1000, 4) + Le(1, 1) + Le(10, 4), 1000, 10},
      // A view column marked identity has no autoval: nothing is read past the row.
      {"int without autoval", 56, 4, Bytes(), 0, 0},
  };
  // Each case gets its own table id, 701 and up, so the cases never share a column list.
  DWORD id = 700;
  for (const Case& c : cases) {
    ColumnSpec spec{++id, "id", c.typeId, c.length, 1, 1, 4};
    spec.identity = true;
    spec.autoval = c.autoval;
    ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow(spec));
    CTable* t = Table(engine, id);
    ASSERT_NE(t, nullptr) << c.label;
    EXPECT_TRUE(t->m_bHasIdentity) << c.label;
    EXPECT_TRUE(t->m_pColumnHead->m_bIdentity) << c.label;
    EXPECT_EQ(t->m_pColumnHead->m_nIdentitySeed64, c.seed) << c.label;
    // The numeric case packs each value as one byte and then four, and still yields 1000 and 10;
    // the case with an empty autoval keeps the identity flag with 0 and 0.
    EXPECT_EQ(t->m_pColumnHead->m_nIdentityIncrement64, c.increment) << c.label;
  }
}

// A module's sysobjects status keeps the SET options it was created under; a rule has none.
TEST_F(Catalog2000, ModulesKeepTheSettingsTheyWereCreatedUnder) {
  const struct {
    DWORD id;
    const char* type;
    DWORD status;
    bool ansiNulls, quotedIdentifier;
  } cases[] = {{800, "P ", 0x60000000, true, true},  {801, "P ", 0x20000000, true, false},
               {802, "V ", 0x40000000, false, true}, {803, "TR", 0x00000000, false, false},
               {804, "FN", 0x60000000, true, true},  {805, "R ", 0x00000000, true, true}};
  for (const auto& c : cases) {
    // The trigger gets a parent of 900, since a trigger row is given a parent in these tests; the
    // other kinds get 0.
    ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(c.id, c.type, "m", c.status, c.id == 803 ? 900 : 0));
    CViewStoredProc* module = nullptr;
    // Lookup runs only until one map holds the id, so module keeps the first match.
    for (auto* map : {&engine.m_mapStoredProcs, &engine.m_mapViews, &engine.m_mapTriggers, &engine.m_mapFunctions,
                      &engine.m_mapRules})
      if (!module) map->Lookup(std::to_string(c.id), module);
    ASSERT_NE(module, nullptr) << c.id;
    EXPECT_EQ(module->m_bAnsiNulls, c.ansiNulls) << c.id;
    EXPECT_EQ(module->m_bQuotedIdentifier, c.quotedIdentifier) << c.id;
  }
}

TEST_F(Catalog2000, ViewColumnsAndParametersMakeNoTable) {
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(800, "V ", "v"));
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(801, "P ", "p"));
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(802, "U ", "t"));
  // The same column row is given to the view, the procedure and the table; only the table's id may
  // gain a table with that column.
  for (DWORD id : {800u, 801u, 802u}) ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow({id, "x", 56, 4, 1, 1, 4}));
  EXPECT_EQ(Table(engine, 800), nullptr);
  EXPECT_EQ(Table(engine, 801), nullptr);
  ASSERT_NE(Table(engine, 802), nullptr);
  EXPECT_EQ(ColumnNames(Table(engine, 802)), (std::vector<std::string>{"x"}));
}

// An indexed view: its syscolumns rows name its columns by colid and its sysindexes rows
// become its indexes (indid 1 the clustered one); both follow the view in Views.sql, and an
// index whose key the view has no column for is logged and left out.
TEST_F(Catalog2000, IndexedViewKeepsItsColumnsAndIndexesAndScriptsThem) {
  engine.m_mapOwnerNames.SetAt("5", "sales");
  // Created under ANSI_NULLS and QUOTED_IDENTIFIER ON, as an indexed view must be.
  ParseOne(engine, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(800, "V ", "Totals", 0x60000000, 0, 5));
  // The third row repeats Total; the view keeps it once, so two columns remain, the second with
  // colid 3.
  for (const ColumnSpec& c : {ColumnSpec{800, "OrderID", 56, 4, 1, 1}, ColumnSpec{800, "Total", 60, 8, 3, 2},
                              ColumnSpec{800, "Total", 60, 8, 3, 2}})
    ParseOne(engine, &CSQLServer2000::DecodeColumnRow, ColumnRow(c));
  // Flag 0x2 on indid 1 makes the clustered index unique; indid 2 keeps its keys in row order, 3
  // then 1.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(800, 1, 0x2, {{1, 0}}, "CX_Totals"));
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(800, 2, 0x0, {{3, 0}, {1, 0}}, "IX_Totals"));
  // A second row for indid 2 does not replace the first: FindIndex(2) still gives IX_Totals.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(800, 2, 0x0, {{3, 0}}, "IX_again"));
  // Colid 9 is no column of the view, so this index is logged and left out of the script below.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(800, 3, 0x0, {{9, 0}}, "IX_lost"));
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(800, 4, 0x800060, {{1, 0}}, "_WA_Sys_v"));

  // An indexed view's columns and indexes stay on the view and never make a table entry.
  EXPECT_EQ(Table(engine, 800), nullptr);
  CViewStoredProc* view = nullptr;
  ASSERT_TRUE(engine.m_mapViews.Lookup("800", view) && view);
  EXPECT_EQ(view->m_strOwner, CString("sales"));
  ASSERT_EQ(view->m_vecColumns.size(), 2u);
  EXPECT_EQ(view->m_vecColumns[1].id, 3);
  EXPECT_EQ(view->m_vecColumns[1].name, CString("Total"));
  // Three indexes are kept on the view, yet the script below holds only two of them.
  ASSERT_EQ(view->m_vecIndexes.size(), 3u);
  EXPECT_TRUE(view->FindIndex(1)->m_bClustered && view->FindIndex(1)->m_bUnique);
  EXPECT_EQ(view->FindIndex(2)->m_strName, CString("IX_Totals"));
  EXPECT_EQ(view->FindIndex(2)->m_vecColumns, (std::vector<int>{3, 1}));

  testsupport::TempDir dir;
  view->m_strText = "CREATE VIEW sales.Totals WITH SCHEMABINDING AS SELECT OrderID, Total FROM sales.T";
  engine.m_hViewsSqlFile = CreateFileForWrite(dir.file("Views.sql").c_str());
  engine.GenerateViewQueries(view);
  CloseFileHandle(engine.m_hViewsSqlFile);
  // Each batch in Views.sql ends with a go line framed by CRLF.
  const std::string go = "\r\ngo\r\n";
  // The SET options come first, then the view text, then ARITHABORT and NUMERIC_ROUNDABORT before
  // the indexes, clustered first.
  EXPECT_EQ(testsupport::ReadFile(dir.file("Views.sql")),
            "SET ANSI_NULLS ON" + go + "SET QUOTED_IDENTIFIER ON" + go + view->m_strText.str() + "\r\n" + go +
                "SET ARITHABORT ON\r\nSET NUMERIC_ROUNDABORT OFF" + go +
                "CREATE UNIQUE CLUSTERED INDEX [CX_Totals] ON [sales].[Totals] ([OrderID] ASC)" + go +
                "CREATE NONCLUSTERED INDEX [IX_Totals] ON [sales].[Totals] ([Total] ASC, [OrderID] ASC)" + go);
  EXPECT_NE(scope.ReadExecLog().find("Index [IX_lost] of view [sales].[Totals]: its name or columns cannot be read"),
            std::string::npos);
}

TEST_F(Catalog2000, IndexesFlagsKeysAndSkippedRows) {
  // The table is made and registered by hand, so only the index rows are under test.
  CTable* t = engine.NewTable();
  t->m_dwObjectId = 900;
  engine.m_mapTables.SetAt("900", t);
  // Key entries 2, 0, 2, 5 and a locator (byte 30 = 1) give 2, 5.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow,
           IndexRow(900, 1, 0x10, {{2, 0}, {0, 0}, {2, 0}, {5, 0}, {7, 1}}, "ix_clu"));
  // 0x802 with 0x1000 gives a unique, nonclustered primary key that is a constraint.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(900, 2, 0x802 | 0x1000, {{1, 0}}, "PK_t"));
  // A row with flag 0x10 at indid 3 is kept but is not marked nonclustered.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(900, 3, 0x10, {{3, 0}}, "uq_hidden"));
  // Statistics, hypothetical, heap and text rows are no index.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(900, 4, 0x800060, {{3, 0}}, "_WA_Sys_x"));
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(900, 5, 0x20, {{3, 0}}, "hypo"));
  // Indid 0 and indid 255 add nothing.
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(900, 0, 0, {}, "heap"));
  ParseOne(engine, &CSQLServer2000::ParseSysIndexesRow, IndexRow(900, 255, 2, {}, "tt"));
  // Only indids 1, 2 and 3 are kept; the statistics, hypothetical, heap and text rows add none.
  EXPECT_EQ(t->m_mapTableIndexes.GetCount(), 3);
  const CIndexInfo* clustered = *t->m_mapTableIndexes.Find("1");
  EXPECT_EQ(clustered->m_vecColumns, (std::vector<int>{2, 5}));
  EXPECT_TRUE(clustered->m_bClustered);
  EXPECT_FALSE(clustered->m_bUnique);
  // A clustered index that is not unique sets m_nExtraColumn to 1.
  EXPECT_EQ(t->m_nExtraColumn, 1);  // clustered, not unique: rows carry a uniquifier
  const CIndexInfo* pk = *t->m_mapTableIndexes.Find("2");
  EXPECT_TRUE(pk->m_bPrimaryKey && pk->m_bUnique && pk->m_bNonClustered && pk->m_bConstraint);
  EXPECT_FALSE((*t->m_mapTableIndexes.Find("3"))->m_bNonClustered);
  EXPECT_TRUE(t->m_bHasIndexes);
}

TEST_F(Catalog2000, IndexRowsAreFoundBehindATornSlotEntry) {
  CTable* t = engine.NewTable();
  engine.m_mapTables.SetAt("901", t);
  Page page(1, 2, 1);
  // Slot 0 points at the filler, so the index row starts 256 bytes past the offset the parser is
  // given and must be found by looking further on.
  page.Add(Bytes(256, 0));  // filler: the row lies 256 bytes past the slot's offset
  page.Add(IndexRow(901, 1, 2, {{1, 0}}, "PK_x"));
  engine.ParseSysIndexesRow(page.body(), 0);
  EXPECT_TRUE(t->m_mapTableIndexes.Contains("1"));
}

TEST_F(Catalog2000, ForeignKeysKeepTheirColumnPairsAndRejectDamagedCounts) {
  CTable* t = engine.NewTable();
  engine.m_mapTables.SetAt("1000", t);
  // Two column pairs make a valid key.
  ParseOne(engine, &CSQLServer2000::ParseSysForeignKeysRow, ForeignKeyRow(5000, 1000, 1001, {3, 4}, {1, 2}));
  // The trailing 3 gives a count that does not match the pairs, and 0xFFFF gives one past any
  // sense; both rows are rejected.
  ParseOne(engine, &CSQLServer2000::ParseSysForeignKeysRow, ForeignKeyRow(5001, 1000, 1001, {3}, {1}, 3));
  ParseOne(engine, &CSQLServer2000::ParseSysForeignKeysRow, ForeignKeyRow(5002, 1000, 1001, {3}, {1}, 0xFFFF));
  // Table 1999 is not in the map; its key is dropped and no table is made for it.
  ParseOne(engine, &CSQLServer2000::ParseSysForeignKeysRow, ForeignKeyRow(5003, 1999, 1001, {3}, {1}));
  ASSERT_NE(t->m_pForeignKeyHead, nullptr);
  EXPECT_EQ(t->m_pForeignKeyHead->m_dwConstraintId, 5000u);
  EXPECT_EQ(t->m_pForeignKeyHead->m_vecKeyColumns, (std::vector<WORD>{3, 4}));
  EXPECT_EQ(t->m_pForeignKeyHead->m_vecRefColumns, (std::vector<WORD>{1, 2}));
  // Only key 5000 is linked: the head has no next.
  EXPECT_EQ(t->m_pForeignKeyHead->m_pNext, nullptr);
  EXPECT_TRUE(engine.m_mapForeignKeyTables.Contains("1000"));
  EXPECT_FALSE(engine.m_mapTables.Contains("1999"));
}

// The constraint's sysobjects status word carries its actions and its state; the fixtures'
// keys and CHECKs show 0x2 (a column constraint), 0x4 and 0x800 only, so those must not move.
TEST_F(Catalog2000, ConstraintStatusGivesActionsAndState) {
  struct Case {
    DWORD status;
    const char* foreignKey;  // its statements, joined by " | "
    const char* check;
  };
  // Read from these cases: 0x800 gives WITH NOCHECK, 0x100 a later NOCHECK CONSTRAINT, 0x1000 ON
  // DELETE CASCADE, 0x2000 ON UPDATE CASCADE, and 0x400 NOT FOR REPLICATION on both kinds.
  const Case cases[] = {
      {0x2, "ALTER TABLE [dbo].[T] WITH CHECK ADD CONSTRAINT [K] FOREIGN KEY ([a]) REFERENCES [dbo].[R] ([id])",
       "ALTER TABLE [dbo].[T] WITH CHECK ADD CONSTRAINT [C] CHECK ([a] > 0)"},
      {0x802, "ALTER TABLE [dbo].[T] WITH NOCHECK ADD CONSTRAINT [K] FOREIGN KEY ([a]) REFERENCES [dbo].[R] ([id])",
       "ALTER TABLE [dbo].[T] WITH NOCHECK ADD CONSTRAINT [C] CHECK ([a] > 0)"},
      {0x1000, "ALTER TABLE [dbo].[T] WITH CHECK ADD CONSTRAINT [K] FOREIGN KEY ([a]) REFERENCES [dbo].[R] ([id]) "
               "ON DELETE CASCADE",
       nullptr},
      {0x3004, "ALTER TABLE [dbo].[T] WITH CHECK ADD CONSTRAINT [K] FOREIGN KEY ([a]) REFERENCES [dbo].[R] ([id]) "
               "ON DELETE CASCADE ON UPDATE CASCADE",
       nullptr},
      {0x2400, "ALTER TABLE [dbo].[T] WITH CHECK ADD CONSTRAINT [K] FOREIGN KEY ([a]) REFERENCES [dbo].[R] ([id]) "
               "ON UPDATE CASCADE NOT FOR REPLICATION",
       "ALTER TABLE [dbo].[T] WITH CHECK ADD CONSTRAINT [C] CHECK NOT FOR REPLICATION ([a] > 0)"},
      // NOCHECK CONSTRAINT sets both: switched off, and not checked since.
      {0x902, "ALTER TABLE [dbo].[T] WITH NOCHECK ADD CONSTRAINT [K] FOREIGN KEY ([a]) REFERENCES [dbo].[R] ([id]) | "
              "ALTER TABLE [dbo].[T] NOCHECK CONSTRAINT [K]",
       "ALTER TABLE [dbo].[T] WITH NOCHECK ADD CONSTRAINT [C] CHECK ([a] > 0) | "
       "ALTER TABLE [dbo].[T] NOCHECK CONSTRAINT [C]"},
  };
  // Joins the statements with " | " so one case can compare the whole list as a single string.
  auto joined = [](const std::vector<CString>& statements) {
    std::string out;
    for (const CString& s : statements) out += (out.empty() ? "" : " | ") + s.str();
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatString("status 0x%lx", c.status).str());
    // A fresh engine for each case, so constraints from one status word never mix with the next.
    CSQLServer2000 e;
    CTable* t = e.NewTable();
    t->m_strName = "T";
    t->m_strOwner = "dbo";
    t->m_dwObjectId = 1000;
    e.m_mapTables.SetAt("1000", t);
    // The 'F ' and 'C ' rows give names and status words, the sysforeignkeys row gives columns,
    // and AttachConstraints joins them with the CHECK text onto table 1000.
    ParseOne(e, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(5000, "F ", "K", c.status, 1000));
    ParseOne(e, &CSQLServer2000::ParseSysObjectsRow, ObjectRow(5001, "C ", "C", c.status, 1000));
    ParseOne(e, &CSQLServer2000::ParseSysForeignKeysRow, ForeignKeyRow(5000, 1000, 1001, {1}, {1}));
    auto* text = new CIndexInfo();
    text->m_strText = "([a] > 0)";
    e.m_mapObjectTexts.SetAt("5001", text);
    e.AttachConstraints();
    const CForeignKey* k = t->m_pForeignKeyHead;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->m_strName, "K");
    EXPECT_EQ(joined(SqlForeignKeyStatements("[dbo].[T]", k->m_strName, {"a"}, "[dbo].[R]", {"id"},
                                             k->m_bDeleteAction, k->m_bUpdateAction, k->m_state)),
              c.foreignKey);
    // Bit 0x4 marks a system-named constraint.
    EXPECT_EQ(k->m_state.systemNamed, (c.status & 0x4) != 0);
    ASSERT_EQ(t->m_vecChecks.size(), 1u);
    // For the two cascade-only cases check is null: only the foreign-key statements are compared,
    // though the CHECK is still attached.
    if (c.check) {
      EXPECT_EQ(joined(SqlCheckStatements("[dbo].[T]", t->m_vecChecks[0])), c.check);
    }
    // A CASCADE read from these bits is named in the log, for a user to check.
    const bool cascade = (c.status & 0x3000) != 0;
    // The log line must show up exactly when the status word has 0x1000 or 0x2000, with the
    // cascade words that match the bits.
    EXPECT_EQ(scope.ReadExecLog().find(FormatString("Foreign key [K] of [dbo].[T] is scripted with%s%s, as its status "
                                                    "word 0x%lx gives it",
                                                    (c.status & 0x1000) ? " ON DELETE CASCADE" : "",
                                                    (c.status & 0x2000) ? " ON UPDATE CASCADE" : "", c.status)
                                           .str()) != std::string::npos,
              cascade);
  }
}

TEST_F(Catalog2000, SplitTextsAreJoinedInColidOrder) {
  auto* view = new CViewStoredProc();
  engine.m_mapViews.SetAt("2100", view);
  CTable* t = engine.NewTable();
  engine.m_mapTables.SetAt("2200", t);
  // Pages meet the rows out of order; a repeated colid is ignored.
  ParseOne(engine, &CSQLServer2000::ParseSysCommentsRow, CommentRow(2100, 1, 2, "world"));
  ParseOne(engine, &CSQLServer2000::ParseSysCommentsRow, CommentRow(2100, 1, 1, "hello "));
  ParseOne(engine, &CSQLServer2000::ParseSysCommentsRow, CommentRow(2100, 1, 2, "again"));
  // A text for a table lands in m_mapComputed under its number, here 3.
  ParseOne(engine, &CSQLServer2000::ParseSysCommentsRow, CommentRow(2200, 3, 1, "([a] + [b])"));
  // Ids 99 and 2000 match no object and are dropped; 2001 matches none either, yet is kept as an
  // object text, the only one in the map.
  ParseOne(engine, &CSQLServer2000::ParseSysCommentsRow, CommentRow(99, 0, 1, "dropped"));
  ParseOne(engine, &CSQLServer2000::ParseSysCommentsRow, CommentRow(2000, 0, 1, "dropped"));
  ParseOne(engine, &CSQLServer2000::ParseSysCommentsRow, CommentRow(2001, 0, 1, "create default d as 0"));
  // Joining happens here, after every row has been parsed, so out-of-order pieces cannot cut a
  // text short.
  engine.ReadSysComments();  // no syscomments pages: only joins what was parsed
  EXPECT_EQ(view->m_strText, "hello world");
  EXPECT_EQ(view->m_wValue1, 1);
  EXPECT_EQ(view->m_wValue2, 1);
  CString computed;
  EXPECT_TRUE(t->m_mapComputed.Lookup("3", computed));
  EXPECT_EQ(computed, "([a] + [b])");
  EXPECT_EQ(engine.m_mapObjectTexts.GetCount(), 1);
  EXPECT_EQ((*engine.m_mapObjectTexts.Find("2001"))->m_strText, "create default d as 0");
}

TEST_F(Catalog2000, OwnersAndUserTypes) {
  ParseOne(engine, &CSQLServer2000::ParseSysUsersRow, UserRow(1, "dbo"));
  Bytes withOne = Utf16("ab");
  // 61 00 01 00 62 00: a U+0001 between a and b, which the owner name leaves out.
  withOne.insert(withOne.begin() + 2, {1, 0});
  ParseOne(engine, &CSQLServer2000::ParseSysUsersRow, Row(16).Put(4, 7, 2).Columns(9).Var(withOne).Build());
  CString owner;
  EXPECT_TRUE(engine.m_mapOwnerNames.Lookup("1", owner));
  EXPECT_EQ(owner, "dbo");
  EXPECT_TRUE(engine.m_mapOwnerNames.Lookup("7", owner));
  EXPECT_EQ(owner, "ab");

  // Of the three type rows, only the third, id 257, is kept.
  ParseOne(engine, &CSQLServer2000::ParseSysTypesRow, TypeRow(167, 167, 8000, "varchar"));
  ParseOne(engine, &CSQLServer2000::ParseSysTypesRow, TypeRow(231, 256, 256, "sysname"));
  ParseOne(engine, &CSQLServer2000::ParseSysTypesRow, TypeRow(167, 257, 11, "id"));
  EXPECT_EQ(engine.m_mapDataTypes.GetCount(), 1);
  const CDataType* id = *engine.m_mapDataTypes.Find("257");
  EXPECT_EQ(id->m_strName, "id");
  EXPECT_EQ(id->m_bSystemTypeId, 167);
  EXPECT_EQ(id->m_wLength, 11);
  EXPECT_EQ(id->m_dwValue1, 0x5678u);  // collation id
  EXPECT_EQ(id->m_dwValue2, 0x1234u);  // default object

  // A name that is no text (a control character, a byte no UTF-8 holds): kept as it reads,
  // as valid UTF-8, so a scan file keeps it unchanged.
  Bytes junk = Utf16("x");
  // Adds a control character, a Latin letter and a unit no text uses; the name must still be valid
  // UTF-8 and start with 'x'.
  junk.insert(junk.end(), {0x07, 0x00, 0xE9, 0x00, 0xFF, 0x41});
  ParseOne(engine, &CSQLServer2000::ParseSysTypesRow,
           Row(28).Put(4, 167, 1).Put(6, 258, 2).Put(8, 4, 2).Columns(13).Var(junk).Build());
  const CDataType* odd = *engine.m_mapDataTypes.Find("258");
  EXPECT_EQ(ValidUtf8(odd->m_strName.view()), odd->m_strName.str());
  EXPECT_EQ(odd->m_strName.str().front(), 'x');
}

TEST_F(Catalog2000, RowsNearThePageEndStayInsideIt) {
  // Every parser, on rows cut off by the end of the body at every length: nothing is read
  // outside the page (the sanitizer build checks), and no cut row is taken.
  const std::vector<std::pair<CSQLServer2000::RowParser, Bytes>> rows = {
      {&CSQLServer2000::ParseSysObjectsRow, ObjectRow(3000, "U ", "tbl")},
      {&CSQLServer2000::DecodeColumnRow, ColumnRow({3000, "col", 56, 4, 1, 1, 4, false, true, Le(0, 12)})},
      {&CSQLServer2000::ParseSysIndexesRow, IndexRow(3000, 1, 0, {{1, 0}}, "ix")},
      {&CSQLServer2000::ParseSysForeignKeysRow, ForeignKeyRow(1, 3000, 3000, {1}, {1})},
      {&CSQLServer2000::ParseSysCommentsRow, CommentRow(3000, 1, 1, "text")},
      {&CSQLServer2000::ParseSysUsersRow, UserRow(1, "dbo")},
      {&CSQLServer2000::ParseSysTypesRow, TypeRow(167, 300, 10, "t")},
  };
  for (const auto& [parser, row] : rows) {
    // The row is cut at every length, from 0 bytes up to one short of whole.
    for (size_t keep = 0; keep < row.size(); ++keep) {
      CSQLServer2000 fresh;
      Page page(1, 1, 1);
      BYTE* body = page.body();
      // The cut row sits at the very end of the body, so any read past keep bytes leaves the page.
      const WORD at = WORD(kPageBodySize - keep);
      std::memcpy(body + at, row.data(), keep);
      (fresh.*parser)(body, at);
      // No parser may add a table, an owner or a type from a cut row.
      EXPECT_EQ(fresh.m_mapTables.GetCount() + fresh.m_mapOwnerNames.GetCount() + fresh.m_mapDataTypes.GetCount(), 0)
          << keep;
    }
  }
}

// Four tables with no names: id 3 with a column, 250 with none (and on the foreign-key map), 260
// with a column, and 270 named.
TEST_F(Catalog2000, NameUnnamedTablesCleansTheMap) {
  auto add = [&](DWORD id, const char* name, bool withColumn) {
    CTable* t = engine.NewTable();
    t->m_dwObjectId = id;
    t->m_strName = name;
    if (withColumn) t->AppendColumn(new CColumn());
    engine.m_mapTables.SetAt(FormatString("%ld", id).view(), t);
    return t;
  };
  add(3, "", true);
  add(250, "", false);
  CTable* lost = add(260, "", true);
  add(270, "named", true);
  engine.m_mapForeignKeyTables.SetAt("250", Table(engine, 250));
  // With no owner seen, a recovered table gets "dbo".
  engine.m_strLastOwnerName = "";
  engine.NameUnnamedTables();
  // Two entries remain; 250 is also taken off the foreign-key map, and table 260 is given the
  // first recovered name.
  EXPECT_EQ(engine.m_mapTables.GetCount(), 2);
  EXPECT_EQ(lost->m_strName, "RecoveredTab#_1");
  EXPECT_EQ(lost->m_strOwner, "dbo");
  EXPECT_FALSE(engine.m_mapForeignKeyTables.Contains("250"));
}
