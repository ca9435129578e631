/*
 * Checks how BuildObjectTree turns a catalog engine's tables, columns, indexes and named objects
 * into tree nodes, and how EffectOfSelecting maps a node kind to what selecting it does. Each test
 * fills a CatalogEngine through its Add helpers, builds the tree once, then reads folders back
 * with Folder and compares them through the Texts and Find helpers. The checks cover order, text,
 * images, the table or object each node points at, the root and database labels, and the warning
 * marks and tooltips of tables that lost data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/backupreader.h"
#include "support/catalogengine.h"
#include "ui/core/objecttree.h"

using testsupport::CatalogEngine;

namespace {

// Collects node texts in order, so one whole level of the tree can be compared against a single
// expected vector.
std::vector<std::string> Texts(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> v;
  for (const TreeNode& n : nodes) v.push_back(n.text);
  return v;
}

// Returns a pointer into the vector it is given, or null when no text matches; the first match
// wins, and the pointer stays valid only while that tree lives.
const TreeNode* Find(const std::vector<TreeNode>& nodes, const std::string& text) {
  for (const TreeNode& n : nodes)
    if (n.text == text) return &n;
  return nullptr;
}

}  // namespace

TEST(ObjectTree, TablesWithTheirColumnsKeysAndIndexes) {
  CatalogEngine engine;
  engine.m_strDatabaseName = "Northwind";
  CTable* orders = engine.AddTable(21575115, "dbo", "Orders");
  engine.AddColumn(orders, "OrderID", "int", 4);
  // The dropped column must not appear among the Columns children checked below.
  engine.AddColumn(orders, "Gone", "int", 4, /*dropped=*/true);
  engine.AddColumn(orders, "ShipName", "nvarchar", 80);
  engine.AddColumn(orders, "Code", "nchar", 20);
  engine.AddColumn(orders, "Note", "varchar", 50);
  engine.AddIndex(orders, 1, "PK_Orders", true, false);
  engine.AddIndex(orders, 2, "ShipName", false, true);
  // An index with id 0 is left out: Indexes lists only PK_Orders and ShipName.
  engine.AddIndex(orders, 0, "heap", false, false);
  CTable* empty = engine.AddTable(5, "sales", "Empty", /*dataPages=*/0);
  // A table with an empty name gets no node, so the Tables folder holds two entries, not three.
  engine.AddTable(6, "dbo", "");  // a name lost in the catalog

  ObjectTreeContent tree = BuildObjectTree(engine, "(SQL Server 2008)");
  const auto& tables = tree.Folder(ObjectFolder::Tables);
  ASSERT_EQ(Texts(tables), (std::vector<std::string>{"dbo.Orders", "sales.Empty"}));

  const TreeNode& t = tables[0];
  EXPECT_EQ(t.kind, TreeItemKind::Table);
  EXPECT_EQ(t.table, orders);
  // Orders is bold while sales.Empty, added with zero data pages, is not.
  EXPECT_TRUE(t.bold);
  EXPECT_EQ(t.image, kImageTable);
  ASSERT_EQ(Texts(t.children), (std::vector<std::string>{"Columns", "Keys", "Indexes"}));
  const TreeNode& columns = t.children[0];
  const TreeNode& keys = t.children[1];
  const TreeNode& indexes = t.children[2];
  // The n-types show half the byte length given, so nvarchar 80 becomes 40 and nchar 20 becomes
  // 10; varchar 50 stays 50.
  EXPECT_EQ(Texts(columns.children), (std::vector<std::string>{"OrderID (int)", "ShipName (nvarchar (40))",
                                                               "Code (nchar (10))", "Note (varchar (50))"}));
  EXPECT_TRUE(keys.children.empty());
  EXPECT_EQ(Texts(indexes.children), (std::vector<std::string>{"PK_Orders", "ShipName"}));
  EXPECT_EQ(columns.image, kImageColumns);
  EXPECT_EQ(keys.image, kImageKeys);
  EXPECT_EQ(indexes.image, kImageIndex);
  EXPECT_EQ(columns.children[0].image, kImageColumn);
  EXPECT_EQ(indexes.children[0].image, kImageIndex);
  // Every node under a table, down to single columns and indexes, points back at that table.
  for (const TreeNode* n : {&columns, &keys, &indexes, &columns.children[0], &indexes.children[0]})
    EXPECT_EQ(n->table, orders) << n->text;

  EXPECT_FALSE(tables[1].bold);  // no data pages: normal type, columns still listed
  EXPECT_EQ(tables[1].table, empty);
}

TEST(ObjectTree, ObjectFoldersSortedButFunctionsInMapOrder) {
  CatalogEngine engine;
  engine.AddTable(30, "dbo", "b");
  engine.AddTable(10, "dbo", "C");
  engine.AddTable(20, "dbo", "a");
  engine.AddObject(engine.m_mapViews, 1, "vB", "create view vB");
  engine.AddObject(engine.m_mapViews, 2, "va", "create view va");
  engine.AddObject(engine.m_mapViews, 3, "vNoText", "");
  // A view with an empty name is dropped, and so is vNoText: views need text to be listed, while
  // pZ below is listed with none.
  engine.AddObject(engine.m_mapViews, 4, "", "create view lost");
  engine.AddObject(engine.m_mapStoredProcs, 5, "pZ", "");  // procedures are listed without text
  engine.AddObject(engine.m_mapStoredProcs, 6, "pa", "x");
  engine.AddObject(engine.m_mapRules, 7, "rB", "r");
  engine.AddObject(engine.m_mapRules, 8, "ra", "r");
  engine.AddObject(engine.m_mapTriggers, 9, "tB", "t");
  engine.AddObject(engine.m_mapTriggers, 10, "ta", "t");
  engine.AddObject(engine.m_mapTriggers, 11, "", "t");
  // Map order is key order: "12" < "13" < "9" -> zeta, Alpha, mid.
  engine.AddObject(engine.m_mapFunctions, 12, "zeta", "f");
  engine.AddObject(engine.m_mapFunctions, 13, "Alpha", "f");
  engine.AddObject(engine.m_mapFunctions, 9, "mid", "");

  ObjectTreeContent tree = BuildObjectTree(engine, "");
  // Sorting ignores case, giving a, b, C; plain byte order would put C first.
  EXPECT_EQ(Texts(tree.Folder(ObjectFolder::Tables)), (std::vector<std::string>{"dbo.a", "dbo.b", "dbo.C"}));
  EXPECT_EQ(Texts(tree.Folder(ObjectFolder::Views)), (std::vector<std::string>{"va", "vB"}));
  EXPECT_EQ(Texts(tree.Folder(ObjectFolder::StoredProcedures)), (std::vector<std::string>{"pa", "pZ"}));
  EXPECT_EQ(Texts(tree.Folder(ObjectFolder::Rules)), (std::vector<std::string>{"ra", "rB"}));
  EXPECT_EQ(Texts(tree.Folder(ObjectFolder::Triggers)), (std::vector<std::string>{"ta", "tB"}));
  EXPECT_EQ(Texts(tree.Folder(ObjectFolder::Functions)), (std::vector<std::string>{"zeta", "Alpha", "mid"}));

  // Stored procedures are expected to use kImageColumn, the same image a column node gets.
  struct Expect {
    ObjectFolder folder;
    int image;
  } images[] = {{ObjectFolder::Views, kImageView},     {ObjectFolder::StoredProcedures, kImageColumn},
                {ObjectFolder::Rules, kImageRule},     {ObjectFolder::Triggers, kImageTrigger},
                {ObjectFolder::Functions, kImageFunction}};
  for (const Expect& e : images) {
    for (const TreeNode& n : tree.Folder(e.folder)) {
      EXPECT_EQ(n.image, e.image) << n.text;
      EXPECT_EQ(n.kind, TreeItemKind::Object);
      ASSERT_NE(n.object, nullptr);
      // An object node's text is the bare object name, with no schema prefix as tables have.
      EXPECT_EQ(n.object->m_strName, n.text.c_str());
    }
  }
  const TreeNode* pz = Find(tree.Folder(ObjectFolder::StoredProcedures), "pZ");
  ASSERT_NE(pz, nullptr);
  // pZ is listed, and its object keeps the empty text it was added with.
  EXPECT_TRUE(pz->object->m_strText.IsEmpty());
}

TEST(ObjectTree, RootAndDatabaseTexts) {
  CatalogEngine engine;
  engine.m_strDatabaseName = "pubs";
  // No backup set (a scan file, or a database file): the root names the source file.
  engine.m_strFilePath = "/data/backups/pubs.bak";
  ObjectTreeContent tree = BuildObjectTree(engine, "(SQL Server 2005)");
  // Both labels are the name followed directly by the version text, with no space: "pubs.bak" +
  // "(SQL Server 2005)".
  EXPECT_EQ(tree.rootText, "pubs.bak(SQL Server 2005)");
  EXPECT_EQ(tree.databaseText, "pubs(SQL Server 2005)");

  // Backslash separators are split as well, leaving just "PUBS.MDF".
  engine.m_strFilePath = "C:\\DBS\\PUBS.MDF";
  EXPECT_EQ(BuildObjectTree(engine, "").rootText, "PUBS.MDF");
  // With no path and no current set, the root falls back to "Set 1".
  engine.m_strFilePath = "";
  EXPECT_EQ(BuildObjectTree(engine, "(SQL Server 2008)").rootText, "Set 1(SQL Server 2008)");

  CBackupSet set;
  set.m_pszName = "FullSet";
  set.m_wSetNumber = 2;
  set.m_nBackupType = CBackupSet::kDifferential;
  set.m_tmWritten.wYear = 2010;
  set.m_tmWritten.wMonth = 12;
  set.m_tmWritten.wDay = 2;
  set.m_tmWritten.wHour = 23;
  set.m_tmWritten.wMinute = 8;
  set.m_tmWritten.wSecond = 33;
  engine.m_pCurrentSet = &set;
  // The set label has the form "Set <number>, <type>, <date time> (<name>)", zero-padded, so month
  // 12, day 2 and hour 23, minute 8, second 33 print as 2010-12-02 23:08:33.
  EXPECT_EQ(BuildObjectTree(engine, "(SQL Server 2000)").rootText,
            "Set 2, Differential, 2010-12-02 23:08:33 (FullSet)(SQL Server 2000)");
  // Cleared so the engine holds no pointer to set, which is declared after engine and so is
  // destroyed first.
  engine.m_pCurrentSet = nullptr;
}

TEST(ObjectTree, WhatASelectionDoes) {
  struct Case {
    TreeItemKind kind;
    SelectionEffect effect;
  } cases[] = {
      {TreeItemKind::Root, SelectionEffect::Nothing},    {TreeItemKind::Database, SelectionEffect::Nothing},
      {TreeItemKind::Folder, SelectionEffect::Nothing},  {TreeItemKind::Table, SelectionEffect::PreviewTable},
      {TreeItemKind::Columns, SelectionEffect::Nothing}, {TreeItemKind::Keys, SelectionEffect::Nothing},
      {TreeItemKind::Indexes, SelectionEffect::Nothing}, {TreeItemKind::Column, SelectionEffect::Nothing},
      {TreeItemKind::Index, SelectionEffect::Nothing},   {TreeItemKind::Object, SelectionEffect::ShowObjectText},
  };
  // Only Table and Object nodes do anything when selected; every other kind does nothing.
  for (const Case& c : cases) EXPECT_EQ(EffectOfSelecting(c.kind), c.effect) << int(c.kind);
}

// A table that lost catalog rows or data is marked, and its tooltip says what it lost, each loss
// on a line of its own; a table read whole carries neither.
TEST(ObjectTree, TablesThatLostDataAreMarkedWithWhatTheyLost) {
  CatalogEngine engine;
  CTable* whole = engine.AddTable(1, "dbo", "Whole");
  engine.AddColumn(whole, "Id", "int", 4);
  CTable* cut = engine.AddTable(2, "dbo", "ExamMarks");
  engine.AddColumn(cut, "Id", "int", 4);
  cut->m_strCatalogLoss = "columns 2-3 missing";
  cut->m_vecDataLosses.push_back("the backup ends before 121 of its 145 data pages: rows lost");
  CTable* damaged = engine.AddTable(3, "dbo", "Damaged");
  damaged->m_vecDataLosses.push_back("1 of its 1 data pages could not be read (1:100, zeroed): its rows there are lost");
  const ObjectTreeContent tree = BuildObjectTree(engine, "");
  const auto& tables = tree.Folder(ObjectFolder::Tables);
  const TreeNode* w = Find(tables, "dbo.Whole");
  const TreeNode* c = Find(tables, "dbo.ExamMarks");
  const TreeNode* d = Find(tables, "dbo.Damaged");
  // Stops the test before the dereferences below if any table is missing.
  ASSERT_TRUE(w && c && d);
  EXPECT_FALSE(w->warning);
  EXPECT_EQ(w->toolTip, "");
  EXPECT_TRUE(c->warning);
  // The tooltip is a heading line, then one "- " line per loss, with the catalog loss first and
  // prefixed "catalog incomplete: ".
  EXPECT_EQ(c->toolTip,
            "This table was not recovered whole:\n- catalog incomplete: columns 2-3 missing\n- the backup ends before "
            "121 of its 145 data pages: rows lost");
  EXPECT_TRUE(d->warning);
  EXPECT_EQ(d->toolTip, "This table was not recovered whole:\n- 1 of its 1 data pages could not be read (1:100, "
                        "zeroed): its rows there are lost");
  // The catalog's loss keeps its own line at the head of the table's items as well.
  EXPECT_EQ(c->children[0].text, "Catalog incomplete: columns 2-3 missing");
}
