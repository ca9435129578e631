/*
 * Copies the counters the engine left on a table after a server export into a TableOutcome, then
 * reports it three ways: an object-list row, a report line in kServerReportHeader's layout, and
 * warnings. TakeTableOutcome has to run before the next export's counting, because it clears the
 * table's row counters as it copies them.
 */
#include "ui/core/tableoutcome.h"

#include "common/records.h"
#include "ui/core/exportnames.h"
#include "ui/core/exportworker.h"

namespace uicore {

const char* const kServerReportHeader =
    "Table,Rows,Rows not stored,Rows that may be stored twice,Deleted rows recovered,Deleted rows left out as "
    "copies\r\n";

TableOutcome TakeTableOutcome(CTable& table) {
  TableOutcome o;
  o.table = &table;
  o.rows = table.m_nRowsExported;
  o.notStored = table.m_nRowsNotStored;
  o.maybeTwice = table.m_nRowsMaybeTwice;
  o.deletedRecovered = table.m_nDeletedRecovered;
  o.deletedCopies = table.m_nDeletedCopies;
  // Only the three row counters are cleared; the two deleted-row counts are copied but stay on the
  // table.
  table.m_nRowsExported = 0;
  table.m_nRowsNotStored = 0;
  table.m_nRowsMaybeTwice = 0;
  return o;
}

std::string ServerReportLine(const TableOutcome& o) {
  std::string line = ExportReportLine(o.table ? o.table->m_strName.str() : std::string(), o.rows);
  line.resize(line.size() - 2);  // its "\r\n"
  // Takes the name and row fields from ExportReportLine, then appends four more. For notStored 2,
  // maybeTwice 0, deletedRecovered 5 and deletedCopies 1, the line ends ",2,0,5,1\r\n".
  return line + "," + std::to_string(o.notStored) + "," + std::to_string(o.maybeTwice) + "," +
         std::to_string(o.deletedRecovered) + "," + std::to_string(o.deletedCopies) + "\r\n";
}

void ReportTableOutcome(IExportSink& sink, const TableOutcome& o) {
  const std::string name = o.table ? o.table->m_strName.str() : std::string();
  sink.AddObjectRow(name, std::to_string(o.rows), false);
  sink.AppendReport(ServerReportLine(o));
  // Warnings are added only for nonzero counts; the deleted-row counts appear only in the report
  // line.
  if (o.notStored > 0)
    sink.AppendStatus("Warning: " + std::to_string(o.notStored) + " rows of table " + name + " were not stored");
  if (o.maybeTwice > 0)
    sink.AppendStatus("Warning: " + std::to_string(o.maybeTwice) + " rows of table " + name +
                      " may be stored twice (sent again after a lost answer)");
}

}  // namespace uicore
