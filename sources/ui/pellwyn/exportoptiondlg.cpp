/*
 * Collects the options of one export: where it goes (a server database or a folder of scripts),
 * the server credentials, schema only or schema with rows, whether deleted rows are recovered, and
 * which objects go, as a checkable tree. Prepare must run before each opening: it resets the
 * request, the connection and every control, and rebuilds the tree from the given model with every
 * box checked. Clicks in the tree change the model through ApplyCheckClick, and ShowBoxes redraws
 * every box from it. OnExportSave fills m_request and accepts only once a connection has opened or
 * a folder was chosen; TakeConnection then hands the opened connection to the caller.
 */
#include "exportoptiondlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/database.h"
#include "ui/core/prompts.h"
#include "ui/pellwyn/artwork.h"
#include "ui/pellwyn/style.h"
#include "ui/pellwyn/textconv.h"

namespace {

// Which box an item of the tree is: its kind, folder and place in the folder.
constexpr int kKindRole = Qt::UserRole;
// The folder and the place in it are stored beside the kind, so TargetOf can rebuild the whole
// CheckTarget from the item alone.
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;

using uicore::CheckTarget;
using uicore::ExportFolder;

// Object names are "id" followed by the number: Id(1044) gives "id1044".
QString Id(int id) { return QStringLiteral("id%1").arg(id); }

// Sets the object name and returns the same widget, so a widget is created, named and stored in
// one expression.
template <class W>
W* Named(W* widget, int id) {
  widget->setObjectName(Id(id));
  return widget;
}

Qt::CheckState Box(bool checked) { return checked ? Qt::Checked : Qt::Unchecked; }

// Reverses NewItem: it reads back the three roles NewItem wrote and casts them to the target's own
// types.
CheckTarget TargetOf(const QTreeWidgetItem* item) {
  CheckTarget t;
  t.kind = CheckTarget::Kind(item->data(0, kKindRole).toInt());
  t.folder = ExportFolder(item->data(0, kFolderRole).toInt());
  // The index travels as qulonglong because the item's data has no size_t.
  t.index = size_t(item->data(0, kIndexRole).toULongLong());
  return t;
}

QTreeWidgetItem* NewItem(const QString& text, CheckTarget target) {
  auto* item = new QTreeWidgetItem();
  item->setText(0, text);
  item->setData(0, kKindRole, int(target.kind));
  item->setData(0, kFolderRole, int(target.folder));
  item->setData(0, kIndexRole, qulonglong(target.index));
  // A box the user checks, with no state derived from the children: the tree's own rules
  // decide what a click does to the others.
  item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
  return item;
}

const char* const kEnterServer = "Please enter the server name.";
const char* const kEnterDatabase = "Please enter the database name.";
const char* const kNoServerExport = "Export to a SQL Server database is not available in this build.";

}  // namespace

CExportOptionDlg::CExportOptionDlg(IPrompts& prompts, QWidget* parent) : QDialog(parent), m_prompts(prompts) {
  setObjectName(Id(130));
  setWindowTitle(QStringLiteral("Brackmoor Server Recovery Export Option"));
  ApplyDialogColours(this);

  auto* banner = new QLabel(this);
  banner->setObjectName(QStringLiteral("banner"));
  banner->setPixmap(BannerPixmap().scaledToHeight(40, Qt::SmoothTransformation));
  banner->setAutoFillBackground(true);
  QPalette bannerPalette = banner->palette();
  bannerPalette.setColor(QPalette::Window, QColor(24, 52, 96));
  banner->setPalette(bannerPalette);

  auto* targets = Named(new QGroupBox(QStringLiteral("Export To/As"), this), 1026);
  m_pServerTarget = Named(new QRadioButton(QStringLiteral("S&QL Server Database"), targets), 1041);
  m_pScriptTarget = Named(new QRadioButton(QStringLiteral("SQL Server Compatible SQL S&cripts"), targets), 1042);
  auto* targetGroup = new QButtonGroup(this);
  targetGroup->addButton(m_pServerTarget);
  targetGroup->addButton(m_pScriptTarget);
  auto* targetLayout = new QHBoxLayout(targets);
  targetLayout->addWidget(m_pServerTarget);
  targetLayout->addWidget(m_pScriptTarget);
  targetLayout->addStretch(1);
  // clicked is emitted only for the user's click, not for setChecked, so Prepare enables the
  // credentials itself when it checks the server target.
  connect(m_pServerTarget, &QRadioButton::clicked, this, &CExportOptionDlg::OnServerTarget);
  connect(m_pScriptTarget, &QRadioButton::clicked, this, &CExportOptionDlg::OnScriptTarget);

  m_pCredentials = Named(new QGroupBox(QStringLiteral("Database Credentials"), this), 1027);
  m_pCreateDatabase = Named(new QCheckBox(QStringLiteral("C&reate destination database"), m_pCredentials), 1125);
  m_pServer = Named(new QLineEdit(m_pCredentials), 1044);
  m_pDatabase = Named(new QLineEdit(m_pCredentials), 1054);
  m_pUser = Named(new QLineEdit(m_pCredentials), 1046);
  m_pPassword = Named(new QLineEdit(m_pCredentials), 1047);
  // The password shows as masked characters; text() still returns what was typed.
  m_pPassword->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout();
  // Every field has its letter (Alt+S, D, U, P): a password typed after Alt+P never lands in
  // another field.
  auto field = [&](const char* text, int id, QLineEdit* edit) {
    auto* label = Named(new QLabel(QString::fromLatin1(text), m_pCredentials), id);
    label->setBuddy(edit);
    form->addRow(label, edit);
  };
  field("&Server Name :", 1043, m_pServer);
  field("&Database Name :", 1057, m_pDatabase);
  field("&User Name :", 1045, m_pUser);
  field("&Password :", 1048, m_pPassword);
  auto* credentialsLayout = new QVBoxLayout(m_pCredentials);
  credentialsLayout->addWidget(m_pCreateDatabase);
  credentialsLayout->addLayout(form);

  auto* content = Named(new QGroupBox(QStringLiteral("Export"), this), 1029);
  m_pSchemaOnly = Named(new QRadioButton(QStringLiteral("With only sc&hema"), content), 1076);
  m_pSchemaAndData = Named(new QRadioButton(QStringLiteral("With Schema && D&ata"), content), 1077);
  auto* contentGroup = new QButtonGroup(this);
  contentGroup->addButton(m_pSchemaOnly);
  contentGroup->addButton(m_pSchemaAndData);
  // Each note wraps inside its grid cell; column 1 takes the stretch, so the notes get the spare
  // width.
  auto note = [content](const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), content);
    label->setWordWrap(true);
    return label;
  };
  auto* contentLayout = new QGridLayout(content);
  contentLayout->addWidget(m_pSchemaOnly, 0, 0);
  contentLayout->addWidget(
      note("(This option will only create schema for the selected tables/views/ procedures)"), 0, 1);
  contentLayout->addWidget(m_pSchemaAndData, 1, 0);
  contentLayout->addWidget(note("(This option will export schema  as well data for the table)"), 1, 1);
  m_pRecoverDeleted = Named(new QCheckBox(QStringLiteral("Recover de&leted rows"), content), 1126);
  contentLayout->addWidget(m_pRecoverDeleted, 2, 0);
  contentLayout->addWidget(
      note("(Rows deleted but still on the pages are exported too and then shown in the preview; "
           "copies of other rows are left out)"),
      2, 1);
  contentLayout->setColumnStretch(1, 1);

  m_pTree = Named(new QTreeWidget(this), 1079);
  m_pTree->setHeaderHidden(true);
  m_pTree->setMinimumHeight(220);
  // Prepare and ShowBoxes block the tree's signals while they set boxes, so only the user's own
  // clicks reach OnItemChanged.
  connect(m_pTree, &QTreeWidget::itemChanged, this, &CExportOptionDlg::OnItemChanged);

  auto* objectsLabel = new QLabel(QStringLiteral("&Objects to export :"), this);
  objectsLabel->setObjectName(QStringLiteral("objectsLabel"));
  objectsLabel->setBuddy(m_pTree);
  m_pExportButton = Named(new QPushButton(QStringLiteral("&Export/Save"), this), 1021);
  m_pCancelButton = Named(new QPushButton(QStringLiteral("Cancel"), this), 1025);
  // Enter anywhere in the dialog presses Export/Save.
  m_pExportButton->setDefault(true);
  connect(m_pExportButton, &QPushButton::clicked, this, &CExportOptionDlg::OnExportSave);
  connect(m_pCancelButton, &QPushButton::clicked, this, &CExportOptionDlg::OnCancel);

  auto* left = new QVBoxLayout();
  left->addWidget(targets);
  left->addWidget(m_pCredentials);
  left->addWidget(content);
  left->addStretch(1);
  auto* body = new QHBoxLayout();
  body->addLayout(left, 3);
  auto* right = new QVBoxLayout();
  right->addWidget(objectsLabel);
  right->addWidget(m_pTree, 1);
  body->addLayout(right, 2);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_pExportButton);
  buttons->addWidget(m_pCancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(banner);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);
  resize(FittedSize(this, QSize(760, 520)));
}

CExportOptionDlg::~CExportOptionDlg() = default;

// The object list is copied, so checking boxes never changes the caller's tree; m_strLastFolder is
// not reset and carries over from one opening to the next.
void CExportOptionDlg::Prepare(const uicore::ExportCheckTree& objects, const std::string& databaseName) {
  m_bAccepted = false;
  m_request = uicore::ExportRequest();
  m_pConnection.reset();
  // A database named "Sales" is offered as "Sales_Recovered".
  m_strDefaultDatabase = databaseName + "_Recovered";
  m_pDatabase->setText(FromEngineText(m_strDefaultDatabase));

  m_pServerTarget->setChecked(true);
  m_pSchemaAndData->setChecked(true);
  m_pCreateDatabase->setChecked(true);
  m_pRecoverDeleted->setChecked(false);
  // The credentials belong to the server target, which each opening starts with.
  EnableCredentials(true);

  m_boxes = objects;
  // Each opening starts with every object chosen, whatever the caller's model held.
  m_boxes.CheckAll();
  // Adding items would emit itemChanged; the blocker keeps the build from reaching the click
  // rules.
  const QSignalBlocker quiet(m_pTree);
  m_pTree->clear();
  auto* root = NewItem(FromEngineText(m_boxes.rootText), CheckTarget::Root());
  m_pTree->addTopLevelItem(root);
  for (int f = 0; f < uicore::kExportFolderCount; ++f) {
    const auto folder = ExportFolder(f);
    auto* folderItem = NewItem(QString::fromLatin1(uicore::ExportFolderText(folder)), CheckTarget::OfFolder(folder));
    root->addChild(folderItem);
    QList<QTreeWidgetItem*> items;
    const auto& list = m_boxes.Folder(folder).objects;
    for (size_t i = 0; i < list.size(); ++i) {
      // The object's position i in its folder's list is stored in the item, so a click maps back
      // to the same entry in m_boxes.
      auto* item = NewItem(FromEngineText(list[i].name), CheckTarget::OfObject(folder, i));
      if (list[i].bold) {
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
      }
      items.append(item);
    }
    folderItem->addChildren(items);
    // Every folder opens expanded except Triggers.
    folderItem->setExpanded(folder != ExportFolder::Triggers);
  }
  root->setExpanded(true);
  // NewItem leaves the items without a check state; ShowBoxes sets every box from the model, which
  // now holds every box checked.
  ShowBoxes();
  m_pTree->scrollToTop();
  // Each opening starts on the first field, whatever had the focus when it last closed.
  m_pServer->setFocus();
}

// Walks the tree and the model together, stopping at whichever is shorter, so a tree and a model
// of different sizes never index past either.
void CExportOptionDlg::ShowBoxes() {
  const QSignalBlocker quiet(m_pTree);
  QTreeWidgetItem* root = m_pTree->topLevelItem(0);
  // An empty tree, before any Prepare, has nothing to show.
  if (!root) return;
  root->setCheckState(0, Box(m_boxes.rootChecked));
  for (int f = 0; f < root->childCount() && f < uicore::kExportFolderCount; ++f) {
    QTreeWidgetItem* folderItem = root->child(f);
    const uicore::ExportTreeFolder& folder = m_boxes.folders[size_t(f)];
    folderItem->setCheckState(0, Box(folder.checked));
    for (int i = 0; i < folderItem->childCount() && size_t(i) < folder.objects.size(); ++i)
      folderItem->child(i)->setCheckState(0, Box(folder.objects[size_t(i)].checked));
  }
}

void CExportOptionDlg::OnItemChanged(QTreeWidgetItem* item, int column) {
  if (!item || column != 0) return;
  // The box has already turned; the rules work from the state before the click, which the
  // model still holds. A change that is not a turn of the box (say, of the text) is none.
  const CheckTarget target = TargetOf(item);
  const bool now = item->checkState(0) == Qt::Checked;
  bool before = m_boxes.rootChecked;
  const int f = int(target.folder);
  if (target.kind != CheckTarget::Kind::Root) {
    // A folder number outside the model's folders is ignored rather than indexed.
    if (f < 0 || f >= uicore::kExportFolderCount) return;
    const uicore::ExportTreeFolder& folder = m_boxes.folders[size_t(f)];
    if (target.kind == CheckTarget::Kind::Folder) {
      before = folder.checked;
    } else {
      if (target.index >= folder.objects.size()) return;
      before = folder.objects[target.index].checked;
    }
  }
  // Equal states mean the item changed without its box turning, for example its text, and nothing
  // is applied.
  if (before == now) return;
  // One click may turn other boxes as well (a folder's objects, the root), so after the model
  // changes every box is redrawn, not just the one clicked.
  uicore::ApplyCheckClick(m_boxes, target);
  ShowBoxes();
}

void CExportOptionDlg::EnableCredentials(bool enable) { m_pCredentials->setEnabled(enable); }

void CExportOptionDlg::OnServerTarget() { EnableCredentials(true); }

void CExportOptionDlg::OnScriptTarget() { EnableCredentials(false); }

bool CExportOptionDlg::ReadCredentials() {
  // The server and database names are trimmed, so a name of spaces alone counts as empty; the user
  // name and password are kept as typed.
  m_request.server = ToEngineText(m_pServer->text().trimmed());
  m_request.database = ToEngineText(m_pDatabase->text().trimmed());
  m_request.user = ToEngineText(m_pUser->text());
  m_request.password = ToEngineText(m_pPassword->text());
  m_request.createDatabase = m_pCreateDatabase->isChecked();
  // The server is checked before the database, so with both empty only the server message shows
  // and the focus goes to that field.
  if (m_request.server.empty()) {
    m_prompts.Inform(kMessageTitle, kEnterServer);
    m_pServer->setFocus();
    return false;
  }
  if (m_request.database.empty()) {
    m_prompts.Inform(kMessageTitle, kEnterDatabase);
    m_pDatabase->setFocus();
    return false;
  }
  return true;
}

void CExportOptionDlg::OnExportSave() {
  // The chosen objects are gathered into the request before either target is handled, so both
  // paths carry the same selection.
  uicore::GatherSelection(m_boxes, m_request);
  m_request.rows = m_pSchemaAndData->isChecked();
  m_request.toServer = m_pServerTarget->isChecked();
  m_request.recoverDeleted = m_pRecoverDeleted->isChecked();
  if (m_request.toServer) {
    if (!ReadCredentials()) return;
    // With no opener set the server target cannot be used; the dialog stays open.
    if (!m_openConnection) return m_prompts.Inform(kMessageTitle, kNoServerExport);
    std::string error;
    // The login may take up to its time-out on this thread: the cursor says the window waits.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::unique_ptr<CDatabase> connection;
    try {
      // The opener fills error when it returns no connection; a message it gives is what the user
      // sees.
      connection = m_openConnection(m_request, error);
    } catch (const std::exception& e) {
      // A driver failure is the user's to read, not the end of the program.
      connection.reset();
      error = e.what();
    }
    // Placed after the try, so the cursor comes back both after a return and after a caught
    // exception.
    QApplication::restoreOverrideCursor();
    // A failure with no message still tells the user something.
    if (!connection && error.empty()) error = "The connection to the server could not be opened.";
    // A connection that did not open starts no export: the user may correct the fields.
    if (!connection) return m_prompts.Inform(kMessageTitle, error);
    // The connection is held until TakeConnection; the next Prepare drops it if nobody took it.
    m_pConnection = std::move(connection);
    // A request for the server carries no folder.
    m_request.folder.clear();
  } else {
    // The folder dialog opens on the folder last chosen, which outlives each opening.
    const std::optional<std::string> folder = m_prompts.ChooseFolder(kFolderTitle, m_strLastFolder);
    // Without a folder there is nowhere to write: the dialog stays for another choice.
    if (!folder || folder->empty()) return;
    m_strLastFolder = *folder;
    m_request.folder = *folder;
  }
  // The flag is set only on this path, after a connection or a folder; cancelling and every early
  // return leave it false.
  m_bAccepted = true;
  accept();
}

void CExportOptionDlg::OnCancel() {
  m_bAccepted = false;
  reject();
}

// Moves the connection out: a second call returns null, as does a call after a script export.
std::unique_ptr<CDatabase> CExportOptionDlg::TakeConnection() { return std::move(m_pConnection); }
