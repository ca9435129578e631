/*
 * Implements the prompts interface with Qt message boxes and file dialogs plus the program's
 * version and backup-set dialogs, all parented to the widget given at construction or by
 * SetParent. Every file and folder prompt goes through RunFileDialog, which sizes the dialog, runs
 * it and remembers the chosen folder under a key: the filter string for file dialogs, the title
 * for the folder dialog. A cancelled prompt comes back as nullopt or an empty list. The desktop
 * shell passes local paths and URLs to the desktop's default handlers.
 */
#include "qtprompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "ui/pellwyn/backupsetdlg.h"
#include "ui/pellwyn/sqlformatoptdlg.h"
#include "ui/pellwyn/style.h"
#include "ui/pellwyn/textconv.h"
#include "ui/pellwyn/usersettings.h"

namespace {
// An empty path is how a cancelled dialog shows here; any other path is converted with ToPath.
std::optional<std::string> Chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return ToPath(path);
}

// Runs a file dialog, fitted to the screen (the toolkit's own dialog is otherwise wider than a
// small or scaled screen), and gives its one chosen path; empty when cancelled. `remember`
// keeps the folder the next time starts in.
QString RunFileDialog(QFileDialog& dialog, const std::string& remember, bool folderChosen) {
  dialog.resize(FittedSize(&dialog, dialog.sizeHint()));
  // A cancelled dialog, or an accepted one with no selection, gives an empty string, and then no
  // folder is remembered.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  const QString path = dialog.selectedFiles().front();
  // A chosen folder is remembered as it is, while a chosen file leaves its parent folder; for
  // example, /data/a.bak remembers /data.
  RememberFolder(remember, folderChosen ? path : QFileInfo(path).absolutePath());
  return path;
}

}  // namespace

bool QtPrompts::AskYesNo(const std::string& title, const std::string& text) {
  // No is the default button, so Enter or closing the box answers false.
  return QMessageBox::question(m_pParent, FromEngineText(title), FromEngineText(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void QtPrompts::Inform(const std::string& title, const std::string& text) {
  QMessageBox::information(m_pParent, FromEngineText(title), FromEngineText(text), QMessageBox::Ok);
}


// Each file dialog opens where it was last left, and remembers where that is.
std::optional<std::string> QtPrompts::OpenFile(const std::string& filter) {
  QFileDialog dialog(m_pParent, QString(), RememberedFolder(filter), FromEngineText(filter));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return Chosen(RunFileDialog(dialog, filter, false));
}

std::vector<std::string> QtPrompts::OpenFiles(const std::string& filter) {
  QFileDialog dialog(m_pParent, QString(), RememberedFolder(filter), FromEngineText(filter));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  std::vector<std::string> paths;
  // The returned path only tells whether anything was chosen; every chosen file is then read from
  // selectedFiles.
  if (RunFileDialog(dialog, filter, false).isEmpty()) return paths;
  for (const QString& path : dialog.selectedFiles()) paths.push_back(ToPath(path));
  return paths;
}

std::optional<std::string> QtPrompts::SaveFile(const std::string& filter, const std::string& defaultSuffix) {
  // The dialog object adds the suffix to a bare name.
  QFileDialog dialog(m_pParent, QString(), RememberedFolder(filter), FromEngineText(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(FromEngineText(defaultSuffix));
  return Chosen(RunFileDialog(dialog, filter, false));
}

std::optional<std::string> QtPrompts::ChooseFolder(const std::string& title, const std::string& start) {
  const QString remembered = RememberedFolder(title);
  // When nothing is remembered under this title yet, the caller's start folder is used.
  QFileDialog dialog(m_pParent, FromEngineText(title), remembered.isEmpty() ? FromPath(start) : remembered);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  return Chosen(RunFileDialog(dialog, title, true));
}

int QtPrompts::ChooseVersion(int preselected) {
  CSqlFormatOptDlg dialog(m_pParent, preselected);
  dialog.exec();
  // The dialog's m_nVersion is returned whatever exec() answered.
  return dialog.m_nVersion;
}

int QtPrompts::ChooseBackupSet(const CBackupReader& reader) {
  CBackupSetDlg dialog(reader, *this, m_pParent);
  dialog.exec();
  return dialog.m_nSelectedSet;
}

bool QtDesktopShell::OpenDocument(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(FromPath(path)));
}

bool QtDesktopShell::OpenUrl(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(FromEngineText(url)));
}
