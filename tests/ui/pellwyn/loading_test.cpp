// What Load tells before and after the scan: the version dialog on the version the file says,
// the question a contrary choice asks (the program's own message box), the message of a file
// it cannot load, and database files of both engine families loaded like backups.
#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "support/backupwriter.h"
#include "support/differentialsets.h"
#include "support/fixtures.h"
#include "ui/core/displaytext.h"
#include "ui/core/openscan.h"
#include "ui/core/sourcedetection.h"
#include "ui/pellwyn/progressdlg.h"
#include "ui/pellwyn/qtprompts.h"
#include "ui/pellwyn/sqlformatoptdlg.h"
#include "desktoptest.h"
#include "recoverysteps.h"

using desktoptest::Harness;
using namespace recoverysteps;

namespace {

// Runs `show` (which opens a modal message box) and, once the box is up, pictures it as `name`,
// keeps its text and presses `answer`.
QString PictureMessageBox(const std::function<void()>& show, const QString& name, QMessageBox::StandardButton answer) {
  QString text;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    desktoptest::SaveScreenshot(box, name);
    box->button(answer)->click();
  });
  show();
  return text;
}

}  // namespace

class LoadingTest : public desktoptest::DesktopTestCase {
  Q_OBJECT

 private slots:
  void theVersionDialogOpensOnTheFilesVersion();
  void aContraryChoiceAndAFailedLoadInTheProgramsMessageBoxes();
  void databaseFilesOfBothFamiliesLoadToTheirRows();
  void whatADamagedCatalogLosesIsNamedAtTheEnd();
  void aCutOffBackupSaysSoAndMarksItsTables();
  void aDifferentialWithoutItsBaseIsReadAfterAWord();
  void stripesLoadTogetherAndOneStripeOffersTheOthers();
  void aDifferentialIsReadOverTheBaseTheUserChooses();
  void aLogBackupIsRefusedForWhatItHolds();
  void aReopenedScanAsksForItsMovedBackup();
  void aRefusedLoadKeepsTheScanOnView();
};

void LoadingTest::theVersionDialogOpensOnTheFilesVersion() {
  if (testsupport::FixturesDir().empty()) QSKIP("fixtures not available");
  struct Case {
    const char* file;
    int version;
    const char* picture;
  } cases[] = {
      {"sample2000_PUBS.MDF", 1, "version-dialog-preselected-2000"},
      {"bak2005_northwind_gabrujo.bak", 2, "version-dialog-preselected-2005"},
      {"bak2008_library_small.bak", 3, "version-dialog-preselected-2008"},
  };
  Harness h;
  for (const Case& c : cases) {
    const std::string path = testsupport::FixturePath(c.file);
    // The window asks the dialog for the file's version (cancelled here: nothing loads).
    h.prompts.asked.clear();
    h.prompts.files = {path};
    h.Trigger(kCmdLoad);
    QCOMPARE(h.prompts.Last("version"), std::to_string(c.version));
    QVERIFY(!h.window->ProgressDialog());
    // And the dialog opens with that version's button on; OK gives it.
    CSqlFormatOptDlg dialog(h.window.get(), uicore::DetectSource(path).engine);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (int v = 1; v <= 3; ++v)
      QCOMPARE(dialog.findChild<QRadioButton*>(QStringLiteral("version%1").arg(v))->isChecked(), v == c.version);
    desktoptest::SaveScreenshot(&dialog, QString::fromLatin1(c.picture));
    dialog.accept();
    QCOMPARE(dialog.m_nVersion, c.version);
  }
}

void LoadingTest::aContraryChoiceAndAFailedLoadInTheProgramsMessageBoxes() {
  const std::string library = testsupport::FixturePath("bak2008_library_small.bak");
  if (library.empty()) QSKIP("fixtures not available");
  Harness h;
  QtPrompts real(h.window.get());
  const uicore::SourceFacts facts = uicore::DetectSource(library);
  const std::string question = uicore::ContraryChoiceQuestion(facts, 1);
  QCOMPARE(question, std::string("This backup holds a SQL Server 2008 database (version 655). Read it as SQL Server 2000?"));
  bool yes = true;
  const QString asked = PictureMessageBox([&] { yes = real.AskYesNo(kMessageTitle, question); },
                                          QStringLiteral("load-question-contrary-version"), QMessageBox::No);
  QCOMPARE(asked, QString::fromStdString(question));
  QVERIFY(!yes);

  // No to the question opens the dialog once more on the file's version; a second contrary
  // choice is taken without asking again.
  h.prompts.files = {library};
  h.prompts.versions = {1, 1};
  h.prompts.sets = {1};
  h.prompts.yesNo = {false};
  h.Trigger(kCmdLoad);
  QCOMPARE(h.prompts.Count("version"), 2);
  QCOMPARE(h.prompts.Count("question"), 1);
  QCOMPARE(h.prompts.Last("question"), question);
  QVERIFY(h.window->ProgressDialog());
  QCOMPARE(h.window->Engines().CurrentVersion()->number, 1);
  h.prompts.yesNo = {true};
  QTest::keyClick(h.window->ProgressDialog(), Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(!h.window->ProgressDialog(), kScanTimeoutMs);

  // A failed Load's message as the program shows it.
  const std::string compressed = testsupport::FixturePath("bak_compressed_northwind.bak");
  const std::string why = uicore::DetectSource(compressed).failure;
  const QString shown = PictureMessageBox([&] { real.Inform(kMessageTitle, why); },
                                          QStringLiteral("load-failed-compressed-message"), QMessageBox::Ok);
  QCOMPARE(shown, QString::fromStdString(why));
}

void LoadingTest::databaseFilesOfBothFamiliesLoadToTheirRows() {
  if (testsupport::FixturesDir().empty()) QSKIP("fixtures not available");
  struct Case {
    const char* file;
    int version;
    const char* database;
    const char* table;
    const char* rows;
    const char* firstCell;
    const char* picture;
    const char* namedAs = nullptr;  // a link of this name to the file: a database file named ".bak"
  } cases[] = {
      {"sample2000_PUBS.MDF", 1, "pubs(SQL Server 2000)", "dbo.authors", "23", "172-32-1176",
       "main-window-database-file-2000"},
      {"mdf2008_pubs_itsligo.mdf", 3, "C:\\DBS\\PUBS.MDF(SQL Server 2008)", "dbo.authors", "23", "172-32-1176",
       "main-window-database-file-2008"},
      {"sample2000_PUBS.MDF", 1, "pubs(SQL Server 2000)", "dbo.authors", "23", "172-32-1176",
       "main-window-database-file-2000-named-bak", "pubs-copy.bak"},
      {"mdf2008_pubs_itsligo.mdf", 3, "C:\\DBS\\PUBS.MDF(SQL Server 2008)", "dbo.authors", "23", "172-32-1176",
       "main-window-database-file-2008-named-bak", "pubs-copy.bak"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    Harness h;
    std::string path = testsupport::FixturePath(c.file);
    if (c.namedAs) {
      const std::string link = dir.file(std::string(c.picture) + "-" + c.namedAs);
      QVERIFY(::symlink(path.c_str(), link.c_str()) == 0);
      path = link;
    }
    QVERIFY2(LoadToTheEnd(h, path, c.version, -1), c.file);
    QCOMPARE(h.prompts.Count("set"), 0);
    QCOMPARE(h.prompts.Count("question"), 0);
    QCOMPARE(h.Database()->text(0), QString::fromLatin1(c.database));
    QCOMPARE(h.Folder(0)->childCount(), 11);
    QVERIFY(Preview(h, c.table));
    QCOMPARE(RowCount(h), QString::fromLatin1(c.rows));
    QCOMPARE(Cell(h, 0, 0), QString::fromLatin1(c.firstCell));
    Picture(h, QString::fromLatin1(c.picture));

    // Save Scan and Open Scan: the same tree, and the rows read from the database file again.
    const QStringList tree = Dump(h.Database());
    const std::string scanFile = dir.file(std::string(c.picture) + ".str");
    h.prompts.asked.clear();
    h.prompts.files = {scanFile};
    h.Trigger(kCmdSaveScan);
    QCOMPARE(h.prompts.Count("info"), 0);
    QVERIFY(uicore::IsScanFile(scanFile));
    h.prompts.files = {scanFile};
    h.Trigger(kCmdOpenScan);
    QCOMPARE(h.prompts.Last("info"), std::string(uicore::kLoadComplete));
    QCOMPARE(Dump(h.Database()), tree);
    QVERIFY(Preview(h, c.table));
    QCOMPARE(RowCount(h), QString::fromLatin1(c.rows));
    QCOMPARE(Cell(h, 0, 0), QString::fromLatin1(c.firstCell));
    QVERIFY(h.window->CommandAction(kCmdExport)->isEnabled());
  }
}

void LoadingTest::aCutOffBackupSaysSoAndMarksItsTables() {
  const std::string fixture = testsupport::FixturePath("bak2008_northwind_thuyluv.bak");
  if (fixture.empty()) QSKIP("fixtures not available");
  testsupport::TempDir dir;
  const std::string bytes = testsupport::ReadFile(fixture);
  const std::string path = dir.file("northwind-cut.bak");
  testsupport::WriteFile(path, bytes.substr(0, bytes.size() * 89 / 100));
  Harness h;
  QVERIFY(LoadToTheEnd(h, path, 3, 1, [&] {
    auto* end = h.window->ProgressDialog()->findChild<QLabel*>(QStringLiteral("endText"));
    QVERIFY(end && end->isVisible());
    // Then, a line each, the tables the cut took the columns of, by what is left of them.
    QVERIFY2(end->text().startsWith(QStringLiteral("The backup is truncated: 401 of 440 pages were read.")),
             qPrintable(end->text()));
    QTest::qWait(100);  // the picture once the dialog has laid the end out, as a user sees it
    desktoptest::SaveScreenshot(h.window->ProgressDialog(), QStringLiteral("progress-dialog-truncated-backup"));
  }));
  QCOMPARE(h.window->StatusText(), QStringLiteral("Recovery complete. The backup is truncated: 401 of 440 pages were read."));
  QTreeWidgetItem* employees = desktoptest::Child(h.Folder(0), QStringLiteral("dbo.Employees"));
  QVERIFY(employees);
  QCOMPARE(employees->child(0)->text(0),
           QStringLiteral("Catalog incomplete: columns 1-7 missing; key columns of index PK_Employees missing; key "
                          "columns of index LastName missing"));
  QTreeWidgetItem* customers = desktoptest::Child(h.Folder(0), QStringLiteral("dbo.Customers"));
  QVERIFY(customers);
  QCOMPARE(customers->child(0)->text(0), QStringLiteral("Columns"));
  employees->setExpanded(true);
  h.Tree()->scrollToItem(employees);
  Picture(h, QStringLiteral("main-window-truncated-backup-marked-table"));
}

void LoadingTest::aDifferentialWithoutItsBaseIsReadAfterAWord() {
  testsupport::TempDir dir;
  const std::string full = testsupport::Northwind2000Backup(dir);
  if (full.empty()) QSKIP("fixtures not available");
  testsupport::DifferentialEdit edit;
  edit.row = "Eastern";
  edit.renamed = "Oriente";
  const testsupport::DifferentialPages d = testsupport::MakeDifferentialPages(full, edit);
  std::string alone;
  backupwriter::AppendSet(alone, backupwriter::kDifferentialBackup, 1, u"Northwind-Differential", d.pages);
  const std::string path = dir.file("differential.bak");
  testsupport::WriteFile(path, alone);
  Harness h;
  QVERIFY(LoadToTheEnd(h, path, 1, 1));
  QCOMPARE(h.prompts.Count("info"), 1);
  QCOMPARE(h.prompts.Last("info"),
           std::string("Backup set 1 is a differential backup, and this file holds no full backup of its database to "
                       "read it over: only the pages it changed are read, so tables and rows may be missing."));
}

void LoadingTest::stripesLoadTogetherAndOneStripeOffersTheOthers() {
  std::vector<std::string> stripes;
  for (int k = 1; k <= 3; ++k)
    stripes.push_back(testsupport::FixturePath("bak2008r2_striped_full_" + std::to_string(k) + "of3.bak"));
  if (stripes[0].empty()) QSKIP("fixtures not available");
  {
    // All three chosen at once: read together, nothing to warn of.
    Harness h;
    h.prompts.fileSets = {stripes};
    QVERIFY(LoadToTheEnd(h, stripes[0], 3, 1));
    QCOMPARE(h.prompts.Count("info"), 0);
    QCOMPARE(h.prompts.Count("question"), 0);
    QCOMPARE(h.Database()->text(0), QStringLiteral("CakeRestoreTest(SQL Server 2008)"));
    QVERIFY2(h.window->windowTitle().contains(QStringLiteral("bak2008r2_striped_full_1of3.bak: Set 1, Full, ")),
             qPrintable(h.window->windowTitle()));
    Picture(h, QStringLiteral("main-window-three-stripes"));
  }
  {
    // One chosen: the others beside it are offered, and Yes reads them all.
    Harness h;
    h.prompts.yesNo = {true};
    QVERIFY(LoadToTheEnd(h, stripes[0], 3, 1));
    QCOMPARE(h.prompts.Count("question"), 1);
    const std::string asked = h.prompts.Last("question");
    QVERIFY2(asked.find("This file is stripe 1 of 3 of a backup; choose all 3 files") != std::string::npos, asked.c_str());
    QVERIFY2(asked.find("bak2008r2_striped_full_2of3.bak, bak2008r2_striped_full_3of3.bak") != std::string::npos,
             asked.c_str());
    QCOMPARE(h.prompts.Count("info"), 0);
  }
  {
    // No: this file's share alone, after the word that it is one.
    Harness h;
    h.prompts.yesNo = {false};
    QVERIFY(LoadToTheEnd(h, stripes[1], 3, 1));
    QCOMPARE(h.prompts.Count("info"), 1);
    QVERIFY(h.prompts.Last("info").rfind("bak2008r2_striped_full_2of3.bak is stripe 2 of 3 of a backup; choose all 3 files", 0) == 0);
  }
  {
    // Two of the three: refused by name, nothing scanned.
    Harness h;
    h.prompts.fileSets = {{stripes[0], stripes[2]}};
    StartLoad(h, stripes[0], 3, 1);
    QVERIFY(!h.window->ProgressDialog());
    QVERIFY2(h.prompts.Last("info").find("stripe 2 of 3 is missing; choose all 3 files") != std::string::npos,
             h.prompts.Last("info").c_str());
  }
}

void LoadingTest::aDifferentialIsReadOverTheBaseTheUserChooses() {
  const std::string diff = testsupport::FixturePath("bak2008r2_dbareports_3_diff.bak");
  const std::string full = testsupport::FixturePath("bak2008r2_dbareports_1_full.bak");
  const std::string other = testsupport::FixturePath("bak2008r2_cake_otherfull_notbase.bak");
  if (diff.empty() || full.empty() || other.empty()) QSKIP("fixtures not available");
  {
    // The base lies beside it: offered by name, and Yes reads the differential over it.
    Harness h;
    h.prompts.yesNo = {true};
    QVERIFY(LoadToTheEnd(h, diff, 3, 1));
    QCOMPARE(h.prompts.Count("question"), 1);
    QVERIFY2(h.prompts.Last("question").find("The full backup it was taken over lies beside it: "
                                             "bak2008r2_dbareports_1_full.bak.") != std::string::npos,
             h.prompts.Last("question").c_str());
    QCOMPARE(h.prompts.Count("info"), 0);
    QCOMPARE(h.Folder(0)->childCount(), 14);
    QVERIFY2(h.window->windowTitle().contains(QStringLiteral("bak2008r2_dbareports_3_diff.bak: Set 1, Differential, ")),
             qPrintable(h.window->windowTitle()));
    Picture(h, QStringLiteral("main-window-differential-over-its-base"));
  }
  // Alone in a folder: the user is asked to choose the base file.
  testsupport::TempDir dir;
  const std::string lonely = dir.file("diff.bak");
  std::filesystem::create_symlink(diff, lonely);
  {
    Harness h;
    h.prompts.fileSets = {{lonely}};
    h.prompts.yesNo = {true};
    // LoadToTheEnd's file answers the question for the base.
    QVERIFY(LoadToTheEnd(h, full, 3, 1));
    QVERIFY(h.prompts.Last("question").find("Choose the full backup file it was taken over?") != std::string::npos);
    QCOMPARE(h.prompts.Count("info"), 0);
    QCOMPARE(h.Folder(0)->childCount(), 14);
  }
  {
    // Another database's full backup: refused, naming both files.
    Harness h;
    h.prompts.fileSets = {{lonely}};
    h.prompts.yesNo = {true};
    StartLoad(h, other, 3, 1);
    QVERIFY(!h.window->ProgressDialog());
    QVERIFY2(h.prompts.Last("info").find("bak2008r2_cake_otherfull_notbase.bak is not the base of the differential "
                                         "backup in diff.bak") != std::string::npos,
             h.prompts.Last("info").c_str());
  }
}

void LoadingTest::aLogBackupIsRefusedForWhatItHolds() {
  const std::string log = testsupport::FixturePath("trn2008r2_dbareports_4_log.trn");
  if (log.empty()) QSKIP("fixtures not available");
  Harness h;
  StartLoad(h, log, 3, 1);
  QVERIFY(!h.window->ProgressDialog());
  QCOMPARE(h.prompts.Count("version"), 0);
  QCOMPARE(h.prompts.Last("info"),
           PathForDisplay(log) + " holds a transaction log backup, which holds no pages of the database.");
}

// A scan saved, its backup moved, the scan reopened: choosing a table asks where the backup is
// now, refuses a backup that is not it (by name, in the program's words) and reads the rows from
// the one that is; No leaves the rows unread and is not asked again for the same scan.
void LoadingTest::aReopenedScanAsksForItsMovedBackup() {
  const std::string fixture = testsupport::FixturePath("bak2008_northwind_thuyluv.bak");
  const std::string other = testsupport::FixturePath("bak2008_library_small.bak");
  if (fixture.empty() || other.empty()) QSKIP("fixtures not available");
  testsupport::TempDir dir;
  const std::string link = dir.file("northwind.bak");
  QVERIFY(::symlink(fixture.c_str(), link.c_str()) == 0);
  Harness h;
  QVERIFY(LoadToTheEnd(h, link, 3, 1));
  const std::string scanFile = dir.file("northwind.str");
  h.prompts.files = {scanFile};
  h.Trigger(kCmdSaveScan);
  QVERIFY(uicore::IsScanFile(scanFile));
  ::unlink(link.c_str());
  const std::string moved = dir.file("moved.bak");
  QVERIFY(::symlink(fixture.c_str(), moved.c_str()) == 0);
  const std::string wrong = dir.file("library.bak");
  QVERIFY(::symlink(other.c_str(), wrong.c_str()) == 0);

  h.prompts.asked.clear();
  h.prompts.files = {scanFile};
  h.Trigger(kCmdOpenScan);
  QCOMPARE(h.prompts.Last("info"), std::string(uicore::kLoadComplete));
  h.prompts.asked.clear();
  h.prompts.yesNo = {true, true};
  h.prompts.files = {wrong, moved};
  QVERIFY(Preview(h, "dbo.Customers"));
  QCOMPARE(h.prompts.Count("question"), 2);
  QVERIFY(h.prompts.Last("question").rfind(std::string(uicore::kSourceMissingQuestion) + link + ", which is not there", 0) == 0);
  QCOMPARE(h.prompts.Count("info"), 1);
  QVERIFY2(h.prompts.Last("info").rfind(wrong + " is not the file this scan was made from (" + link + ")", 0) == 0,
           h.prompts.Last("info").c_str());
  QCOMPARE(RowCount(h), QStringLiteral("91"));
  QCOMPARE(Cell(h, 0, 0), QStringLiteral("ALFKI"));

  // Reopened once more, and the user says No: no rows, a word why, and no second question.
  h.prompts.files = {scanFile};
  h.Trigger(kCmdOpenScan);
  ::unlink(moved.c_str());
  h.prompts.asked.clear();
  h.prompts.yesNo = {false};
  h.Tree()->setCurrentItem(desktoptest::Child(h.Folder(0), QStringLiteral("dbo.Customers")));
  QCOMPARE(h.prompts.Count("question"), 1);
  QVERIFY(h.window->StatusText().startsWith(QString::fromLatin1(uicore::kRowsNeedBackup)));
  QCOMPARE(h.List()->rowCount(), 0);
  h.Tree()->setCurrentItem(desktoptest::Child(h.Folder(0), QStringLiteral("dbo.Orders")));
  QCOMPARE(h.prompts.Count("question"), 1);
}

// A 2012 backup or a text file named .bak tried after a good load: refused with the reason, and
// the loaded scan, its tree and its preview stay as they were.
void LoadingTest::aRefusedLoadKeepsTheScanOnView() {
  const std::string good = testsupport::FixturePath("bak2008_northwind_thuyluv.bak");
  if (good.empty()) QSKIP("fixtures not available");
  testsupport::TempDir dir;
  const std::string text = dir.file("notes.bak");
  testsupport::WriteFile(text, "not a backup at all\n");
  std::vector<std::string> refused = {text};
  for (const char* f : {"bak2012_diff_6sets_2dbs.bak", "bak_compressed_northwind.bak"})
    if (!testsupport::FixturePath(f).empty()) refused.push_back(testsupport::FixturePath(f));
  Harness h;
  QVERIFY(LoadToTheEnd(h, good, 3, 1));
  QVERIFY(Preview(h, "dbo.Customers"));
  const QStringList tree = Dump(h.Database());
  CSQLServer* engine = h.window->Engines().Current();
  for (const std::string& file : refused) {
    h.prompts.asked.clear();
    h.prompts.files = {file};
    h.Trigger(kCmdLoad);
    QCOMPARE(h.prompts.Count("info"), 1);
    QCOMPARE(h.prompts.Last("info"), uicore::DetectSource(file).failure);
    QCOMPARE(h.window->Engines().Current(), engine);
    QCOMPARE(Dump(h.Database()), tree);
    QCOMPARE(RowCount(h), QStringLiteral("91"));
    QCOMPARE(Cell(h, 0, 0), QStringLiteral("ALFKI"));
    QVERIFY(h.window->CommandAction(kCmdExport)->isEnabled());
  }
  Picture(h, QStringLiteral("main-window-refused-load-keeps-the-scan"));
  // The rows still turn and the export still has its scan.
  QVERIFY(Preview(h, "dbo.Orders"));
  QCOMPARE(RowCount(h), QStringLiteral("500"));
}

DESKTOP_TEST(LoadingTest);

// A copy of the 2000 Northwind whose syscolumns page is zeroed: the dialog's end names the
// page and the tables whose columns were lost and rebuilt as raw bytes, as the log does, rather
// than showing them as if their columns were known; what does not fit its few lines is counted.
void LoadingTest::whatADamagedCatalogLosesIsNamedAtTheEnd() {
  const std::string fixture = testsupport::FixturePath("sample2000_NORTHWND.MDF");
  if (fixture.empty()) QSKIP("fixtures not available");
  testsupport::TempDir dir;
  std::string bytes = testsupport::ReadFile(fixture);
  bytes.replace(85 * 8192, 8192, std::string(8192, '\0'));
  const std::string path = dir.file("damaged.mdf");
  testsupport::WriteFile(path, bytes);
  Harness h;
  QString end;
  QVERIFY(LoadToTheEnd(h, path, 1, -1, [&] {
    end = Text(h, "endText");
    QTest::qWait(100);
    desktoptest::SaveScreenshot(h.window->ProgressDialog(), QStringLiteral("progress-end-catalog-damage"));
  }));
  QVERIFY2(end.contains(QStringLiteral("catalog page 1:85 (syscolumns) failed its checks (zeroed)")), qPrintable(end));
  QVERIFY2(end.contains(QStringLiteral("table dbo.Orders: its syscolumns rows are lost; its rows are kept as raw bytes")),
           qPrintable(end));
  QVERIFY(end.contains(QStringLiteral("table dbo.Products:")));
  // The view whose column rows begin on the page after it is the second one left to the log.
  QVERIFY2(end.contains(QStringLiteral("... and 2 more losses, named in the error log")), qPrintable(end));
}

#include "loading_test.moc"
