/*
 * Builds a modal list of a backup's sets from the reader and returns the chosen one through
 * m_nSelectedSet. The constructor walks the reader's sets by index, skips any it cannot get and
 * any log backup, and stores each row's reader index as item data. OnRecover reads that index back
 * from the current row and accepts; with no selected row it asks for a selection and the dialog
 * stays open.
 */
#include "backupsetdlg.h"

#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QTime>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/backupreader.h"
#include "common/setsources.h"
#include "ui/core/displaytext.h"
#include "ui/core/prompts.h"
#include "ui/pellwyn/style.h"
#include "ui/pellwyn/textconv.h"

CBackupSetDlg::CBackupSetDlg(const CBackupReader& reader, IPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_pList(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("backupSetDlg"));
  setWindowTitle(QStringLiteral("Brackmoor"));
  ApplyDialogColours(this);
  m_pList->setObjectName(QStringLiteral("setList"));
  // Enough to tell two sets of one file apart: where each lies, what it is and when it was
  // taken, in the user's own way of writing dates and sizes.
  const QStringList headers{QStringLiteral("Position"), QStringLiteral("Name"),       QStringLiteral("Database"),
                            QStringLiteral("Type"),     QStringLiteral("Started"),    QStringLiteral("Size")};
  m_pList->setColumnCount(int(headers.size()));
  m_pList->setHeaderLabels(headers);
  m_pList->setRootIsDecorated(false);
  m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
  m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pList->setAllColumnsShowFocus(true);
  const QLocale locale;
  // Reader indexes run from 1 to m_nStreamCount. Because rows are skipped, a row's place in the
  // list need not match its index: for sets 1, 2 (a log) and 3, the two rows hold 1 and 3.
  for (int n = 1; n <= reader.m_nStreamCount; ++n) {
    CBackupSet* set = reader.GetSet(n);
    // A set the reader lost, and a log backup (log records, no pages): nothing to recover.
    if (!set || set->m_nBackupType == CBackupSet::kLog) continue;
    auto* row = new QTreeWidgetItem(m_pList);
    const SYSTEMTIME& t = set->m_tmWritten;
    // Builds a QDateTime from the SYSTEMTIME fields. When they do not form a valid date and time,
    // column 4 falls back to BackupSetIsoDate's text instead of the locale's format.
    const QDateTime when(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
    // Position shows the set's own number, while the item data below keeps the reader index that
    // OnRecover returns.
    row->setText(0, locale.toString(int(set->m_wSetNumber)));
    row->setText(1, FromEngineText(set->m_pszName.str()));
    row->setText(2, FromEngineText(set->m_strDatabase.str()));
    row->setText(3, QString::fromLatin1(BackupTypeName(set->m_nBackupType)));
    row->setText(4, when.isValid() ? locale.toString(when, QLocale::ShortFormat)
                                   : FromEngineText(BackupSetIsoDate(t)));
    row->setText(5, locale.formattedDataSize(qint64(set->m_nDataBytes)));
    row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(5, Qt::AlignRight | Qt::AlignVCenter);
    row->setData(0, Qt::UserRole, n);
  }
  // Columns are sized after every row is in, so each fits its widest text.
  for (int c = 0; c < m_pList->columnCount(); ++c) m_pList->resizeColumnToContents(c);
  // The first set is chosen to begin with, and the list has the keys: Enter recovers it, Down
  // moves to the next.
  if (QTreeWidgetItem* first = m_pList->topLevelItem(0)) {
    m_pList->setCurrentItem(first);
    first->setSelected(true);
  }
  m_pList->setFocus();
  auto* recover = new QPushButton(QStringLiteral("Recover"), this);
  recover->setObjectName(QStringLiteral("recover"));
  recover->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  connect(recover, &QPushButton::clicked, this, &CBackupSetDlg::OnRecover);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(recover);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select a Backup to recover  :"), this));
  layout->addWidget(m_pList);
  layout->addLayout(buttons);
  resize(FittedSize(this, QSize(760, 260)));
}

void CBackupSetDlg::OnRecover() {
  // Reset first, so any return without accept leaves -1.
  m_nSelectedSet = -1;
  QTreeWidgetItem* row = m_pList->currentItem();
  // Also covers an empty list, which has no current item, and a current row that is no longer
  // selected.
  if (!row || !row->isSelected()) {
    m_prompts.Inform(kMessageTitle, "Please select the Backup to restore first.");
    return;
  }
  m_nSelectedSet = row->data(0, Qt::UserRole).toInt();
  accept();
}
