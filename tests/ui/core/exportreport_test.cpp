// The export report's text: what it says of the source, the target and each table, and how
// its table lines up when names go beyond ASCII.
#include "ui/core/exportreport.h"

#include <gtest/gtest.h>

#include <string>

#include "support/catalogengine.h"
#include "support/fixtures.h"

namespace {

using testsupport::CatalogEngine;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// A server export from a database file: rows the server did not store are the larger of what
// the export counted and what the table says; only pages that could not be read count as
// unread (a page whose checksum failed was still read); a name beyond ASCII keeps its column
// lined up by letters, not bytes.
TEST(ExportReport, ServerTargetFromADatabaseFile) {
  CatalogEngine engine;
  engine.m_strFilePath = "/data/Sales.mdf";
  engine.m_bSourceIsDatabaseFile = true;
  engine.m_strDatabaseName = "Sales";
  CTable* orders = engine.AddTable(7, "dbo", "Orders");
  orders->m_nRowsNotStored = 3;
  CTable* kunden = engine.AddTable(8, "dbo", "Kundenüberblick");
  kunden->m_strCatalogLoss = "column 2 missing";
  engine.m_vecPageFaults = {{10, 1, PageFaultKind::kUnreadable, 7, 0, 1},
                            {11, 1, PageFaultKind::kChecksum, 7, 0, 1},
                            {12, 1, PageFaultKind::kZeroed, 7, 0, 1},
                            {13, 1, PageFaultKind::kZeroed, 0, 0, 0}};
  uicore::ExportReportInput in;
  in.toServer = true;
  in.target = "SQL Server db1, database Sales_Recovered";
  in.outcome = "finished";
  in.tables = {{orders, true, 830, 1}, {kunden, true, 12, 0}};
  const std::string text = uicore::ExportReportText(engine, in);
  EXPECT_TRUE(Has(text, "Source: /data/Sales.mdf\r\nRead as: a database file\r\nDatabase: Sales\r\n")) << text;
  EXPECT_TRUE(Has(text, "Target: SQL Server db1, database Sales_Recovered\r\nContent: schema and data\r\n")) << text;
  EXPECT_TRUE(Has(text, "Warnings of the scan: none\r\n")) << text;
  EXPECT_TRUE(Has(text, "  Table                    Rows written  Deleted rows recovered  Rows not stored  Pages unread\r\n"
                        "  [dbo].[Orders]           830           -                       3                2\r\n"
                        "  [dbo].[Kundenüberblick]  12            -                       0                0\r\n"))
      << text;
  EXPECT_TRUE(Has(text, "Tables with losses (1):\r\n  - [dbo].[Kundenüberblick]: catalog incomplete: column 2 missing\r\n"))
      << text;
}

// Each value the export's walk found cut short is listed with its table; a table the export
// never reached (a stop) lists none, as the values it holds are an earlier export's.
TEST(ExportReport, ValuesCutShortOfTheTablesExported) {
  CatalogEngine engine;
  engine.m_strFilePath = "/data/Northwind.mdf";
  CTable* categories = engine.AddTable(7, "dbo", "Categories");
  categories->m_vecCutValues = {"column [Picture] of the row with [CategoryID] = 3 is cut short (x): 1 of its 2 bytes "
                                "were read"};
  CTable* employees = engine.AddTable(8, "dbo", "Employees");
  employees->m_vecCutValues = {"column [Photo] of the row with [EmployeeID] = 1 is lost (y)"};
  uicore::ExportReportInput in;
  in.target = "the scripts in this folder";
  in.outcome = "stopped before its end";
  in.tables = {{categories, true, 8, 0}, {employees, false, 0, 0}};
  const std::string text = uicore::ExportReportText(engine, in);
  EXPECT_TRUE(Has(text, "Tables with losses (1):\r\n  - [dbo].[Categories]: column [Picture] of the row with "
                        "[CategoryID] = 3 is cut short (x): 1 of its 2 bytes were read\r\n"))
      << text;
  EXPECT_FALSE(Has(text, "[Photo]")) << text;
}

TEST(ExportReport, WrittenAsUtf8BesideTheScripts) {
  testsupport::TempDir dir;
  const std::string path = uicore::WriteExportReport(dir.path(), "Tables (1):\r\n  [dbo].[Kundenüberblick]\r\n");
  EXPECT_EQ(path, dir.file("Export report.txt"));
  EXPECT_EQ(testsupport::ReadFile(path), "Tables (1):\r\n  [dbo].[Kundenüberblick]\r\n");
  std::string error;
  EXPECT_EQ(uicore::WriteExportReport(dir.file("no/such/folder"), "x", &error), "");
  EXPECT_TRUE(Has(error, "could not be written")) << error;
}
