// Names and texts beyond Latin-1 in the window, as they were stored: nvarchar rows in
// Vietnamese, set names in Chinese (holding U+4E00) and Cyrillic in the set dialog and at the
// tree's root, and CJK table, column and database names in the tree and the preview.
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "common/backupreader.h"
#include "support/fixtures.h"
#include "support/renamedcopy.h"
#include "ui/pellwyn/backupsetdlg.h"
#include "desktoptest.h"
#include "recoverysteps.h"

using desktoptest::Harness;
using namespace recoverysteps;

// Each test loads a file whose names or values go beyond Latin-1, and compares what the window
// shows with the text as stored.
class UnicodeNamesTest : public desktoptest::DesktopTestCase {
  Q_OBJECT

 private slots:
  void vietnameseRowsShowAsStored();
  void setNamesShowWhole();
  void cjkTableColumnAndDatabaseNames();
};

void UnicodeNamesTest::vietnameseRowsShowAsStored() {
  const std::string path = testsupport::FixturePath("mdf2008_qlsinhvien.mdf");
  if (path.empty()) QSKIP("fixtures not available");
  Harness h;
  QVERIFY(LoadToTheEnd(h, path, 3, -1));
  QVERIFY(Preview(h, "dbo.SinhVien"));
  // At least one row is needed, or the scan of every cell below would check nothing.
  QVERIFY(h.List()->rowCount() > 0);
  // The first row as the file (and the export's N'' literals) hold it.
  QCOMPARE(Cell(h, 0, 0), QStringLiteral("1551010143"));
  QCOMPARE(Cell(h, 0, 1), QString::fromUtf8("Nguy\xe1\xbb\x85n Anh"));
  QCOMPARE(Cell(h, 0, 2), QString::fromUtf8("Tu\xe1\xba\xa5n"));
  QCOMPARE(Cell(h, 0, 4).left(10), QStringLiteral("1997-09-03"));
  QCOMPARE(Cell(h, 0, 5), QString::fromUtf8("Vi\xe1\xbb\x87t Nam"));
  for (int r = 0; r < h.List()->rowCount(); ++r)
    for (int c = 0; c < h.List()->columnCount(); ++c) QVERIFY2(!Cell(h, r, c).contains(QStringLiteral("?????")), qPrintable(Cell(h, r, c)));
  Picture(h, QStringLiteral("main-window-vietnamese-rows"));
}

void UnicodeNamesTest::setNamesShowWhole() {
  // The renamed copies are written from fixtures, so without the fixtures folder the whole loop is
  // skipped.
  if (testsupport::FixturesDir().empty()) QSKIP("fixtures not available");
  testsupport::TempDir dir;
  int n = 0;
  for (const testsupport::RenamedSet& renamed : testsupport::kRenamedSets) {
    // The counter gives each renamed set its own file and screenshot number: renamed1.bak,
    // renamed2.bak and so on.
    const std::string copy = dir.file("renamed" + std::to_string(++n) + ".bak");
    QVERIFY(testsupport::WriteRenamedSetBackup(copy, renamed.stored));
    const QString name = QString::fromUtf8(renamed.utf8);
    Harness h;
    QString listed;
    // The set-choice hook builds a real set dialog over the reader and reads the Name column of
    // its first row. If the hook is never called, listed stays empty and the comparison below
    // fails.
    h.prompts.onChooseSet = [&](const CBackupReader& reader) {
      CBackupSetDlg sets(reader, h.prompts, h.window.get());
      sets.show();
      listed = sets.List()->topLevelItem(0)->text(1);
      desktoptest::SaveScreenshot(&sets, QStringLiteral("backup-set-dialog-set-name-%1").arg(n));
    };
    QVERIFY(LoadToTheEnd(h, copy, 3, 1));
    QCOMPARE(listed, name);
    // The database's root item must end with the set name in parentheses, followed by the version
    // suffix.
    QVERIFY(h.Tree()->topLevelItem(0)->text(0).endsWith(QStringLiteral(" (") + name + QStringLiteral(")(SQL Server 2008)")));
    Picture(h, QStringLiteral("main-window-set-name-%1").arg(n));
  }
}

void UnicodeNamesTest::cjkTableColumnAndDatabaseNames() {
  testsupport::TempDir dir;
  const std::string copy = dir.file("cjk.mdf");
  // If the CJK copy cannot be written, the test is skipped rather than failed.
  if (!testsupport::WriteCjkNorthwind(copy)) QSKIP("fixtures not available");
  Harness h;
  QVERIFY(LoadToTheEnd(h, copy, 3, -1));
  QCOMPARE(h.Database()->text(0), QString::fromUtf8(testsupport::kCjkDatabase) + QStringLiteral("(SQL Server 2008)"));
  QTreeWidgetItem* table = desktoptest::Child(h.Folder(0), QStringLiteral("dbo.") + QString::fromUtf8(testsupport::kCjkTable));
  QVERIFY(table);
  // Pages are counted before the selection, so WaitForPage waits for the page this selection
  // starts and not an earlier one.
  const int before = h.window->PreviewPagesShown();
  h.Tree()->setCurrentItem(table);
  QVERIFY(WaitForPage(h, before));
  // The header of column 1 is the CJK column name, while its first value is plain ASCII.
  QCOMPARE(h.List()->horizontalHeaderItem(1)->text(), QString::fromUtf8(testsupport::kCjkColumn));
  QCOMPARE(Cell(h, 0, 1), QStringLiteral("Speedy Express"));
  Picture(h, QStringLiteral("main-window-cjk-names"));
}

DESKTOP_TEST(UnicodeNamesTest);

#include "unicodenames_test.moc"
