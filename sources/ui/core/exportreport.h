// "Export report.txt": what one export wrote and what it could not, left in the folder of
// its scripts, so whoever runs the scripts later (often not the person who exported) learns
// which tables came out whole and which did not. UTF-8 text with CR LF line ends, as the
// scripts beside it: the program's version, the source file and backup set, the target, the
// scan's warnings, then per table the rows written, deleted rows recovered, rows the server
// did not store and pages that could not be read, and what each damaged table lost.
#pragma once

#include <string>
#include <vector>

class CSQLServer;
class CTable;

namespace uicore {

inline constexpr const char* kExportReportFileName = "Export report.txt";

struct ExportReportInput {
  bool toServer = false;
  std::string target;      // "the scripts in this folder", or "SQL Server S, database D"
  bool rows = true;        // schema and data
  bool recoverDeleted = false;
  // How the export ended: "finished", "stopped before its end", ...
  std::string outcome;
  std::string when;        // "2026-12-12 15:40:02 UTC"
  std::string sourceChange;  // how the source changed while the export read it ("" when not)
  // Why the rows were not read at all (the source is missing); "" when they were.
  std::string rowsNotRead;
  struct Table {
    const CTable* table = nullptr;
    bool exported = false;  // false: selected, never reached (a stop)
    long rows = 0;          // rows written (script) or stored (server)
    long notStored = 0;     // server target: rows the server did not store
  };
  std::vector<Table> tables;  // in export order
};

// The report's text. Reads the engine's source, set, warnings and page faults, and each
// table's loss marks and deleted-row counter; the engine must not be written meanwhile.
std::string ExportReportText(const CSQLServer& engine, const ExportReportInput& input);

// Pages of the table the scan could not read (unreadable or zeroed), by the object id their
// headers named; pages whose header was lost too are counted in no table.
int UnreadPagesOf(const CSQLServer& engine, const CTable& table);

// The time now as the report gives it.
std::string ExportReportTimeNow();

// Writes the text to folder/"Export report.txt" (replacing an older one); the path written,
// or "" (and `error` says why) when it could not be written.
std::string WriteExportReport(const std::string& folder, const std::string& text, std::string* error = nullptr);

}  // namespace uicore
