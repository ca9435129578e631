// What a server export did with one table's rows, taken and told the same way by the serial
// table stage and the connection pool's, so that the object list, the report, the status list,
// the completion text and engine-driver's exit status agree whatever path sent the rows.
#pragma once

#include <string>

class CTable;

namespace uicore {

class IExportSink;

struct TableOutcome {
  CTable* table = nullptr;
  long rows = 0;        // rows the server stored
  long notStored = 0;   // rows decoded that the server did not store (refused, or lost)
  long maybeTwice = 0;  // rows sent again after a lost answer the server could not account for
  int deletedRecovered = 0;
  int deletedCopies = 0;
};

// The report's first line: one layout, every field always present.
extern const char* const kServerReportHeader;

// What the engine left on the table once its rows went to the server; the per-export counters
// are cleared for the next export.
TableOutcome TakeTableOutcome(CTable& table);

// One report line in the layout kServerReportHeader names, with its line end.
std::string ServerReportLine(const TableOutcome& outcome);

// The table's object-list row and report line, and a status line for each kind of row that
// did not go in once and whole.
void ReportTableOutcome(IExportSink& sink, const TableOutcome& outcome);

}  // namespace uicore
