/*
 * Builds the plain-text export report from the engine's state and the worker's per-table outcomes,
 * and saves it. ExportReportText reads the engine's source path, backup set, scan warnings and
 * page faults, then lays out one aligned row per table and a list of losses; UnreadPagesOf fills
 * the last column. ExportReportTimeNow gives the stamp a caller places in the input, and
 * WriteExportReport writes the text, returning the path or an empty string.
 */
#include "ui/core/exportreport.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/backupreader.h"
#include "common/sqlserver.h"
#include "ui/core/programversion.h"
#include "ui/core/scanfollower.h"

namespace uicore {

namespace {

// Every line ends in CR LF, as the script files beside the report do.
const char* const kEol = "\r\n";

// Characters on screen, not bytes: names are UTF-8, and a column lines up by what is seen.
size_t Shown(const std::string& text) {
  // A byte counts unless it is a UTF-8 continuation byte (10xxxxxx), so each code point counts
  // once: "Zürich" is 7 bytes but 6 shown.
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Padded(const std::string& text, size_t width) {
  const size_t shown = Shown(text);
  // Text as wide as the column or wider is returned whole, never cut; the columns after it then
  // start further right.
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

std::string TableName(const CTable& table) { return "[" + table.m_strOwner.str() + "].[" + table.m_strName.str() + "]"; }

// Pads to two digits: 7 gives "07", 12 gives "12".
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string SetLine(const CSQLServer& engine) {
  const CBackupSet* set = engine.m_pCurrentSet;
  // With no located set, a source marked as a database file, or a path that is not a backup file,
  // reads as a database file; only a backup file without a set gets the not-located line.
  if (!set && (engine.m_bSourceIsDatabaseFile || !IsBackupFile(engine.m_strFilePath.str())))
    return "Read as: a database file";
  if (!set) return "Backup set: not located (the scan was reopened from a scan file)";
  // A selected set number above zero is shown in place of the set's own number.
  std::string line = "Backup set: " + std::to_string(engine.m_nSelectedDataSet > 0 ? engine.m_nSelectedDataSet
                                                                                    : int(set->m_wSetNumber));
  if (!set->m_pszName.IsEmpty()) line += " \"" + set->m_pszName.str() + "\"";
  // Backup type 2 reads as differential; every other value reads as full.
  line += set->m_nBackupType == 2 ? ", a differential backup" : ", a full backup";
  const SYSTEMTIME& t = set->m_tmWritten;
  // The write time is added only when its year is above zero.
  if (t.wYear > 0)
    line += ", written " + std::to_string(t.wYear) + "-" + Two(t.wMonth) + "-" + Two(t.wDay) + " " + Two(t.wHour) +
            ":" + Two(t.wMinute);
  return line;
}

}  // namespace

int UnreadPagesOf(const CSQLServer& engine, const CTable& table) {
  // An object id of 0 returns 0 at once, without matching any fault.
  if (table.m_dwObjectId == 0) return 0;
  int n = 0;
  for (const PageFault& f : engine.m_vecPageFaults)
    n += f.objectId == table.m_dwObjectId &&
         (f.kind == PageFaultKind::kUnreadable || f.kind == PageFaultKind::kZeroed);
  return n;
}

std::string ExportReportTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  // Forty bytes hold the 23 characters of "YYYY-MM-DD HH:MM:SS UTC" and its terminator.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string ExportReportText(const CSQLServer& engine, const ExportReportInput& in) {
  std::string r;
  auto line = [&r](const std::string& text = std::string()) { r += text + kEol; };
  line(std::string(kProgramName) + " " + kProgramVersion + " export report");
  if (!in.when.empty()) line("Written: " + in.when);
  line("Source: " + engine.m_strFilePath.str());
  line(SetLine(engine));
  if (!engine.m_strDatabaseName.IsEmpty()) line("Database: " + engine.m_strDatabaseName.str());
  line("Target: " + in.target);
  line(std::string("Content: ") + (in.rows ? "schema and data" : "schema only") +
       (in.rows && in.recoverDeleted ? ", deleted rows recovered" : ""));
  line("Outcome: " + in.outcome);
  if (!in.rowsNotRead.empty()) line("Rows: none were read: " + in.rowsNotRead);
  if (!in.sourceChange.empty()) line("Warning: the source file changed during the export: " + in.sourceChange);
  if (engine.m_bRecoveryStopped)
    line("Warning: the recovery was stopped before its end: the catalog holds only what was read before the stop");
  line();

  if (engine.m_vecScanWarnings.empty()) {
    line("Warnings of the scan: none");
  } else {
    line("Warnings of the scan (" + std::to_string(engine.m_vecScanWarnings.size()) + "):");
    for (const std::string& w : engine.m_vecScanWarnings) line("  - " + w);
  }
  line();

  const char* const headers[] = {"Table", "Rows written", "Deleted rows recovered", "Rows not stored",
                                 "Pages unread"};
  std::vector<std::vector<std::string>> rows;
  for (const ExportReportInput::Table& t : in.tables) {
    if (!t.table) continue;
    // The recovered count is shown only when rows and deleted-row recovery were both asked and the
    // table was reached; otherwise "-".
    const bool deleted = in.rows && in.recoverDeleted && t.exported;
    // The larger of the worker's count and the table's own counter is shown, so neither source can
    // hide rows the other counted.
    const long notStored = std::max<long>(t.notStored, t.table->m_nRowsNotStored);
    rows.push_back({TableName(*t.table), t.exported ? std::to_string(t.rows) : "not exported",
                    deleted ? std::to_string(t.table->m_nDeletedRecovered) : "-",
                    in.toServer && t.exported ? std::to_string(notStored) : "-",
                    std::to_string(UnreadPagesOf(engine, *t.table))});
  }
  line("Tables (" + std::to_string(rows.size()) + "):");
  size_t widths[5];
  for (size_t c = 0; c < 5; ++c) {
    widths[c] = Shown(headers[c]);
    for (const auto& row : rows) widths[c] = std::max(widths[c], Shown(row[c]));
  }
  auto tableLine = [&](const std::vector<std::string>& cells) {
    std::string text = "  ";
    // Every column but the last is padded to its widest cell plus two spaces, so no line gets
    // trailing blanks: a widest cell "[dbo].[T]" of 9 makes the first column 11 wide.
    for (size_t c = 0; c < 5; ++c) text += c + 1 < 5 ? Padded(cells[c], widths[c] + 2) : cells[c];
    line(text);
  };
  tableLine({headers[0], headers[1], headers[2], headers[3], headers[4]});
  for (const auto& row : rows) tableLine(row);

  // What damage cost each table, in words: the marks the window shows beside its name.
  std::vector<std::string> losses;
  for (const ExportReportInput::Table& t : in.tables) {
    if (!t.table) continue;
    if (!t.table->m_strCatalogLoss.IsEmpty())
      losses.push_back(TableName(*t.table) + ": catalog incomplete: " + t.table->m_strCatalogLoss.str());
    for (const CString& loss : t.table->m_vecDataLosses) losses.push_back(TableName(*t.table) + ": " + loss.str());
    // Values cut short are the last walk's: a table this export never reached has none of its own.
    if (t.exported)
      for (const CString& cut : t.table->m_vecCutValues) losses.push_back(TableName(*t.table) + ": " + cut.str());
  }
  line();
  if (losses.empty()) {
    // With no loss named but scan warnings present, the line points at those warnings rather than
    // claiming none.
    line(engine.m_vecScanWarnings.empty() ? "Tables with losses: none known"
                                          : "Tables with losses: none named beyond the warnings of the scan above");
  } else {
    line("Tables with losses (" + std::to_string(losses.size()) + "):");
    for (const std::string& l : losses) line("  - " + l);
  }
  return r;
}

std::string WriteExportReport(const std::string& folder, const std::string& text, std::string* error) {
  namespace fs = std::filesystem;
  const std::string path = (fs::path(folder) / kExportReportFileName).string();
  // Binary mode keeps CR LF as written; trunc replaces an older report.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  out.close();
  // Checked after close, so a failed open, write or final flush all lead to the error path.
  if (!out) {
    if (error) *error = "The export report could not be written to " + path;
    return std::string();
  }
  return path;
}

}  // namespace uicore
