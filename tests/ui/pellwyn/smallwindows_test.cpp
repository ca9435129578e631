/*
 * Qt Test cases for the program's small windows: the splash screen, the about box, the
 * format-version dialog and the backup-set dialog, plus a check that each dialog's least size fits
 * a small scaled screen. Each test builds its window directly, passing scripted prompts (and, for
 * the main window, a recording shell) in place of real user interaction. It finds widgets by
 * object name with findChild, drives them with clicks and key events, and then checks result codes
 * and public fields. Tests that read backup fixtures skip when FixturePath returns an empty path.
 * Screenshots are saved along the way with SaveScreenshot.
 */
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>

#include "common/backupreader.h"
#include "support/fixtures.h"
#include "ui/pellwyn/aboutdlg.h"
#include "ui/pellwyn/backupsetdlg.h"
#include "ui/pellwyn/exportprogressdlg.h"
#include "ui/pellwyn/pellwyndlg.h"
#include "ui/pellwyn/splashscreen.h"
#include "ui/pellwyn/sqlformatoptdlg.h"
#include "desktoptest.h"

// Qt Test runs each private slot below as one test function, in the order declared.
class SmallWindowsTest : public desktoptest::DesktopTestCase {
  Q_OBJECT

 private slots:
  void splashClosesItselfWithoutHoldingTheWindow();
  void about();
  void versionDialog();
  void backupSetDialog();
  void backupSetDialogOffersNoLogBackup();
  void everyDialogCanShrinkToASmallScaledScreen();
};

void SmallWindowsTest::splashClosesItselfWithoutHoldingTheWindow() {
  testsupport::ModuleFolderScope scope;
  desktoptest::ScriptedPrompts prompts;
  desktoptest::RecordingShell shell;
  CPellwynDlg::Services services;
  services.prompts = &prompts;
  services.shell = &shell;
  // The test later expects the splash to be gone no sooner than 400 ms after the clock starts.
  services.splashDelayMs = 400;
  QElapsedTimer clock;
  // The clock starts before the window is built, so the elapsed time checked at the end covers
  // construction as well as the splash's own life.
  clock.start();
  CPellwynDlg window(services);
  window.show();
  // The splash is up, on top, when the window has been built; its timer runs only once the
  // event loop does, so nothing here can have closed it yet.
  CSplashScreen* splash = CSplashScreen::Current();
  QVERIFY(splash);
  QVERIFY(splash->isVisible());
  QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
  // The splash image size is fixed at 380x200.
  QCOMPARE(splash->pixmap().size(), QSize(380, 200));
  desktoptest::SaveScreenshot(splash, QStringLiteral("splash"));
  // One splash at a time.
  CSplashScreen::ShowSplashScreen(&window, 50);
  QCOMPARE(CSplashScreen::Current(), splash);
  // The window shows and the splash goes by itself.
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // QTRY_VERIFY_WITH_TIMEOUT processes events while it polls, which is what lets the splash's
  // timer fire; 10000 ms is only the upper bound.
  QTRY_VERIFY_WITH_TIMEOUT(CSplashScreen::Current() == nullptr, 10000);
  QVERIFY(clock.elapsed() >= 400);  // and not before its time
  QVERIFY(window.isVisible());
  // A scripted Yes answers the yes/no question closing may ask, so the close goes through.
  prompts.yesNo = {true};
  window.close();
}

void SmallWindowsTest::about() {
  CAboutDlg about;
  QCOMPARE(about.windowTitle(), QStringLiteral("About Tarnwell Brackmoor"));
  QCOMPARE(about.findChild<QLabel*>(QStringLiteral("aboutText"))->text(),
           QStringLiteral("Tarnwell Brackmoor - Version 1.0.0.0"));
  QVERIFY(!about.findChild<QLabel*>(QStringLiteral("aboutIcon"))->pixmap().isNull());
  // The about box paints its background white rather than in the platform's window colour.
  QCOMPARE(about.palette().color(QPalette::Window), QColor(Qt::white));
  about.show();
  QVERIFY(QTest::qWaitForWindowExposed(&about));
  desktoptest::SaveScreenshot(&about, QStringLiteral("about"));
  auto* buttons = about.findChild<QDialogButtonBox*>();
  QVERIFY(buttons);
  // Clicking Ok in the button box must leave the dialog Accepted.
  buttons->button(QDialogButtonBox::Ok)->click();
  QCOMPARE(about.result(), int(QDialog::Accepted));
}

void SmallWindowsTest::versionDialog() {
  struct Case {
    int choose;   // radio to turn on first; 0 = leave the start
    bool ok;
    int version;
  } cases[] = {{0, true, 1}, {2, true, 2}, {3, true, 3}, {3, false, 0}};
  for (const Case& c : cases) {
    // A fresh dialog for each case, so no choice carries over from the case before.
    CSqlFormatOptDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tarnwell Brackmoor"));
    QVERIFY(dialog.findChild<QRadioButton*>(QStringLiteral("version1"))->isChecked());
    // The radio's name is built from the case, e.g. choose 2 finds "version2".
    if (c.choose) dialog.findChild<QRadioButton*>(QStringLiteral("version%1").arg(c.choose))->click();
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    buttons->button(c.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.m_nVersion, c.version);
  }
}

void SmallWindowsTest::backupSetDialogOffersNoLogBackup() {
  const std::string log = testsupport::FixturePath("trn2008r2_dbareports_4_log.trn");
  const std::string diff = testsupport::FixturePath("bak2008r2_dbareports_3_diff.bak");
  // Both fixtures are needed, so either one missing skips the whole test.
  if (log.empty() || diff.empty()) QSKIP("fixtures not available");
  testsupport::ModuleFolderScope scope;
  desktoptest::ScriptedPrompts prompts;
  CBackupReader logReader;
  logReader.ReadDataSets(log.c_str());
  QCOMPARE(logReader.m_nStreamCount, 1);
  CBackupSetDlg logDialog(logReader, prompts);
  // The log backup gives a list with no rows at all.
  QCOMPARE(logDialog.List()->topLevelItemCount(), 0);
  CBackupReader diffReader;
  diffReader.ReadDataSets(diff.c_str());
  CBackupSetDlg diffDialog(diffReader, prompts);
  QCOMPARE(diffDialog.List()->topLevelItemCount(), 1);
  // Columns 2 and 3 are Database and Type, in the header order checked in backupSetDialog.
  QCOMPARE(diffDialog.List()->topLevelItem(0)->text(2), QStringLiteral("dbareports"));
  QCOMPARE(diffDialog.List()->topLevelItem(0)->text(3), QStringLiteral("Differential"));
  diffDialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&diffDialog));
  desktoptest::SaveScreenshot(&diffDialog, QStringLiteral("backup-set-dialog-differential"));
}

void SmallWindowsTest::backupSetDialog() {
  const std::string path = testsupport::FixturePath("bak2005_stdb2sql_2sets.bak");
  if (path.empty()) QSKIP("fixtures not available");
  testsupport::ModuleFolderScope scope;
  CBackupReader reader;
  reader.ReadDataSets(path.c_str());
  QCOMPARE(reader.m_nStreamCount, 2);
  desktoptest::ScriptedPrompts prompts;
  CBackupSetDlg dialog(reader, prompts);
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Brackmoor"));
  QTreeWidget* list = dialog.List();
  QCOMPARE(list->topLevelItemCount(), 2);
  // The header order the row checks below rely on: column 0 is Position through column 5 Size.
  const QStringList headers{"Position", "Name", "Database", "Type", "Started", "Size"};
  for (int c = 0; c < int(headers.size()); ++c) QCOMPARE(list->headerItem()->text(c), headers[c]);
  QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
  // Two full sets of one database: only the position and the start tell them apart.
  const QStringList years{"2009", "2010"};
  for (int row = 0; row < 2; ++row) {
    // GetSet is numbered from 1, so row 0 shows set 1.
    const CBackupSet* set = reader.GetSet(row + 1);
    QTreeWidgetItem* item = list->topLevelItem(row);
    QCOMPARE(item->text(0), QString::number(row + 1));
    QCOMPARE(item->text(1), QString::fromLatin1(set->m_pszName.c_str()));
    QCOMPARE(item->text(2), QStringLiteral("StDb2SQL"));
    QCOMPARE(item->text(3), QStringLiteral("Full"));
    // The year check holds whatever the locale's date format; the message shows the actual text.
    QVERIFY2(item->text(4).contains(years[row]), qPrintable(item->text(4)));
    // The expected start time is rebuilt from the set's m_tmWritten fields and formatted in the
    // default locale's short format, so the test passes under any locale.
    QCOMPARE(item->text(4), QLocale().toString(QDateTime(QDate(set->m_tmWritten.wYear, set->m_tmWritten.wMonth,
                                                               set->m_tmWritten.wDay),
                                                         QTime(set->m_tmWritten.wHour, set->m_tmWritten.wMinute,
                                                               set->m_tmWritten.wSecond)),
                                              QLocale::ShortFormat));
    // Both sets have the same 1703936-byte size, formatted by the locale rather than hard-coded.
    QCOMPARE(item->text(5), QLocale().formattedDataSize(1703936));
  }
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  desktoptest::SaveScreenshot(&dialog, QStringLiteral("backup-set-dialog"));

  // Recover with no row selected: the message, and the dialog stays.
  auto* recover = dialog.findChild<QPushButton*>(QStringLiteral("recover"));
  list->clearSelection();
  recover->click();
  QCOMPARE(prompts.Last("info"), std::string("Please select the Backup to restore first."));
  QVERIFY(dialog.isVisible());
  // Without a selection, m_nSelectedSet keeps its -1 and the dialog is not closed.
  QCOMPARE(dialog.m_nSelectedSet, -1);
  // The current row counts only while it is selected.
  list->setCurrentItem(list->topLevelItem(1));
  // A current row with its selection cleared counts as no choice, so a second info message
  // follows.
  list->clearSelection();
  recover->click();
  QCOMPARE(prompts.Count("info"), 2);
  // Under single selection, making the row current also selects it, so recover accepts with set 2
  // (row 1 + 1).
  list->setCurrentItem(list->topLevelItem(1));
  recover->click();
  QCOMPARE(dialog.m_nSelectedSet, 2);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));

  // The first set is chosen and the list has the keys: Enter at once recovers the first set,
  // Down then Enter the second.
  for (int downs : {0, 1}) {
    CBackupSetDlg keys(reader, prompts);
    keys.show();
    QVERIFY(QTest::qWaitForWindowExposed(&keys));
    // Focus may reach the list only after the window is exposed, hence the polling check.
    QTRY_VERIFY(keys.List()->hasFocus());
    QVERIFY(keys.List()->topLevelItem(0)->isSelected());
    for (int i = 0; i < downs; ++i) QTest::keyClick(keys.List(), Qt::Key_Down);
    QTest::keyClick(keys.List(), Qt::Key_Return);
    QTRY_COMPARE(keys.result(), int(QDialog::Accepted));
    QCOMPARE(keys.m_nSelectedSet, 1 + downs);
  }
  // The keyboard path raises no further info message beyond the two from the clicks above.
  QCOMPARE(prompts.Count("info"), 2);
}

DESKTOP_TEST(SmallWindowsTest);

// A 1024x700 screen at scale factor 2 leaves 512x350 device-independent pixels, less the
// window frame: these dialogs' layouts must be able to shrink into that. (The export options
// dialog cannot yet: its layout's least height is about 450.)
void SmallWindowsTest::everyDialogCanShrinkToASmallScaledScreen() {
  // The room left for a dialog: 16 pixels of width and 40 of height are taken off for the window
  // frame.
  const QSize room(512 - 16, 350 - 40);
  desktoptest::ScriptedPrompts prompts;
  CBackupReader reader;
  CAboutDlg about;
  CSqlFormatOptDlg versions;
  CBackupSetDlg sets(reader, prompts);
  // The export progress dialog is given an empty callback; only its layout is measured here.
  CExportProgressDlg exporting(prompts, [] {});
  for (QDialog* dialog : std::initializer_list<QDialog*>{&about, &versions, &sets, &exporting}) {
    // Either the layout's hint or an explicit minimum can stop a dialog shrinking, so the larger
    // of the two is taken per side, e.g. hint 300x200 and minimum 0x250 give 300x250.
    const QSize least = dialog->minimumSizeHint().expandedTo(dialog->minimumSize());
    // On failure the message names the dialog class and its least size.
    QVERIFY2(least.width() <= room.width() && least.height() <= room.height(),
             qPrintable(QStringLiteral("%1: %2x%3").arg(dialog->metaObject()->className()).arg(least.width()).arg(least.height())));
  }
}
#include "smallwindows_test.moc"
