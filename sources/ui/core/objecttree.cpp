/*
 * Builds the object tree's content from the engine's catalog maps. The root names the loaded
 * backup set, or else the scanned file. Each table becomes a node whose children are an optional
 * catalog-loss line, then Columns, Keys and Indexes. Views, procedures, rules, triggers and
 * functions become leaves pointing at their record. Every folder but Functions is then sorted by
 * its text. TableLosses feeds both a table's tooltip and AnyTableLosses.
 */
#include "objecttree.h"

#include <algorithm>

#include "common/backupreader.h"
#include "common/sqlserver.h"
#include "ui/core/displaytext.h"

namespace {

// Listed in ObjectFolder's order, because GetFolderInfo indexes this array by the enum's value.
const std::array<FolderInfo, kFolderCount> kFolders = {{
    {"Tables", kImageTables},
    {"Views", kImageView},
    {"Stored Procedures", kImageProcedures},
    {"Rules", kImageRule},
    {"Triggers", kImageTrigger},
    {"Functions", kImageFunction},
}};

// Fields not set here keep TreeNode's defaults: not bold, no warning, no object pointer.
TreeNode Node(std::string text, int image, TreeItemKind kind, CTable* table = nullptr) {
  TreeNode n;
  n.text = std::move(text);
  n.image = image;
  n.kind = kind;
  n.table = table;
  return n;
}

TreeNode TableNode(CTable& table) {
  TreeNode item = Node(TableItemText(table), kImageTable, TreeItemKind::Table, &table);
  // Bold marks a table that has data pages, so a preview has rows to show.
  item.bold = !table.m_vecDataPages.empty();
  item.toolTip = TableLossText(table);
  // Set exactly when TableLosses yields at least one line, which is also when the tooltip is
  // non-empty.
  item.warning = !item.toolTip.empty();
  // A table a cut-off source lost part of says so first.
  if (!table.m_strCatalogLoss.IsEmpty())
    item.children.push_back(
        Node("Catalog incomplete: " + table.m_strCatalogLoss.str(), kImageColumns, TreeItemKind::Column, &table));
  TreeNode columns = Node("Columns", kImageColumns, TreeItemKind::Columns, &table);
  // Walks the column chain in its own order, skipping dropped columns.
  for (const CColumn* c = table.m_pColumnHead; c; c = c->m_pNext)
    if (!c->m_bDropped) columns.children.push_back(Node(ColumnLine(*c), kImageColumn, TreeItemKind::Column, &table));
  TreeNode indexes = Node("Indexes", kImageIndex, TreeItemKind::Indexes, &table);
  for (const auto& entry : table.m_mapTableIndexes) {
    const CIndexInfo* index = entry.second;
    // Index-map entries flagged neither clustered nor nonclustered stay out of Indexes; they may
    // still appear under Keys.
    if (index && (index->m_bClustered || index->m_bNonClustered))
      indexes.children.push_back(Node(index->m_strName.str(), kImageIndex, TreeItemKind::Index, &table));
  }
  // The primary key, then the foreign keys: the keys a restore recreates on this table.
  TreeNode keys = Node("Keys", kImageKeys, TreeItemKind::Keys, &table);
  for (const auto& entry : table.m_mapTableIndexes) {
    const CIndexInfo* index = entry.second;
    // A nameless primary key is left out. A primary key that is also clustered is listed under
    // both Keys and Indexes.
    if (index && index->m_bPrimaryKey && !index->m_strName.IsEmpty())
      keys.children.push_back(Node(index->m_strName.str(), kImageKeys, TreeItemKind::Key, &table));
  }
  for (const CForeignKey* k = table.m_pForeignKeyHead; k; k = k->m_pNext)
    if (!k->m_strName.IsEmpty()) keys.children.push_back(Node(k->m_strName.str(), kImageKeys, TreeItemKind::Key, &table));
  // Indexes was built before Keys, but Keys is appended first, so the children read Columns, Keys,
  // Indexes.
  item.children.push_back(std::move(columns));
  item.children.push_back(std::move(keys));
  item.children.push_back(std::move(indexes));
  return item;
}

void AddObjects(std::vector<TreeNode>& folder, const CStringKeyMap<CViewStoredProc*>& map, int image,
                bool needsText) {
  for (const auto& entry : map) {
    CViewStoredProc* object = entry.second;
    // Null, nameless and (when needsText is set) textless records are skipped; only the Views call
    // sets needsText.
    if (!object || object->m_strName.IsEmpty() || (needsText && object->m_strText.IsEmpty())) continue;
    TreeNode n = Node(object->m_strName.str(), image, TreeItemKind::Object);
    n.object = object;
    folder.push_back(std::move(n));
  }
}

void SortByText(std::vector<TreeNode>& nodes) {
  // Being stable, the sort keeps the map's order among items TreeTextLess ranks equal.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const TreeNode& a, const TreeNode& b) { return TreeTextLess(a.text, b.text); });
}

// A scan file keeps no backup set: the root then names the file the scan was made from.
std::string RootName(const CSQLServer& engine) {
  // The set that was loaded, as a file with several sets (two full backups of one database)
  // can only tell them apart: its position, type and date.
  if (engine.m_pCurrentSet) return BackupSetSummary(*engine.m_pCurrentSet, BackupSetIsoDate(engine.m_pCurrentSet->m_tmWritten));
  const std::string& path = engine.m_strFilePath.str();
  // Keeps the text after the last slash or backslash: "C:\data\db.bak" gives "db.bak". An empty
  // path, or one ending in a separator, falls back to kInitialRootText.
  const size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.empty() ? kInitialRootText : name;
}

}  // namespace

// No range check: folder must be one of the six ObjectFolder values.
const FolderInfo& GetFolderInfo(ObjectFolder folder) { return kFolders[size_t(folder)]; }

std::vector<std::string> TableLosses(const CTable& table) {
  std::vector<std::string> losses;
  // The catalog loss comes first, then each non-empty data loss in stored order.
  if (!table.m_strCatalogLoss.IsEmpty()) losses.push_back("catalog incomplete: " + table.m_strCatalogLoss.str());
  for (const CString& loss : table.m_vecDataLosses)
    if (!loss.IsEmpty()) losses.push_back(loss.str());
  return losses;
}

bool AnyTableLosses(const CSQLServer& engine) {
  // Stops at the first table with any loss; null entries are skipped.
  for (const auto& entry : engine.m_mapTables)
    if (entry.second && !TableLosses(*entry.second).empty()) return true;
  return false;
}

std::string TableLossText(const CTable& table) {
  const std::vector<std::string> losses = TableLosses(table);
  if (losses.empty()) return std::string();
  std::string text = "This table was not recovered whole:";
  for (const std::string& loss : losses) text += "\n- " + loss;
  return text;
}

ObjectTreeContent BuildObjectTree(CSQLServer& engine, std::string_view versionLabel) {
  ObjectTreeContent tree;
  // versionLabel is appended as given, so any separating space must be part of it.
  tree.rootText = RootName(engine).append(versionLabel);
  tree.databaseText = engine.m_strDatabaseName.str();
  tree.databaseText.append(versionLabel);

  auto& tables = tree.Folder(ObjectFolder::Tables);
  for (const auto& entry : engine.m_mapTables)
    if (entry.second && !entry.second->m_strName.IsEmpty()) tables.push_back(TableNode(*entry.second));
  AddObjects(tree.Folder(ObjectFolder::Views), engine.m_mapViews, kImageView, true);
  // Stored procedures share kImageColumn with column items.
  AddObjects(tree.Folder(ObjectFolder::StoredProcedures), engine.m_mapStoredProcs, kImageColumn, false);
  AddObjects(tree.Folder(ObjectFolder::Rules), engine.m_mapRules, kImageRule, false);
  AddObjects(tree.Folder(ObjectFolder::Triggers), engine.m_mapTriggers, kImageTrigger, false);
  AddObjects(tree.Folder(ObjectFolder::Functions), engine.m_mapFunctions, kImageFunction, false);
  // Functions keep the order of their map.
  for (ObjectFolder f : {ObjectFolder::Tables, ObjectFolder::Views, ObjectFolder::StoredProcedures,
                         ObjectFolder::Rules, ObjectFolder::Triggers})
    SortByText(tree.Folder(f));
  return tree;
}

SelectionEffect EffectOfSelecting(TreeItemKind kind) {
  // Only tables and object leaves do anything; every other kind maps to Nothing.
  switch (kind) {
    case TreeItemKind::Table:
      return SelectionEffect::PreviewTable;
    case TreeItemKind::Object:
      return SelectionEffect::ShowObjectText;
    default:
      return SelectionEffect::Nothing;
  }
}
