// A text page lost from a copy of a real file: each large value it cuts short is named by its
// table, column and row key, in the table's list, the export's report and the error log, and
// the value goes out as far as it reads, with the bytes it read unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/executionlog.h"
#include "damaged/damagedcase.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "support/everyobject.h"
#include "support/fakeprogram.h"
#include "support/fixtures.h"
#include "support/installscript.h"
#include "support/recordingexportsink.h"
#include "ui/core/exportworker.h"

namespace {

using damaged::Bytes;

struct Exported {
  std::unique_ptr<CSQLServer> engine;
  std::vector<std::string> cut;  // "Table: sentence" of every table
  std::string report;
  std::string finished;    // the window's closing message
  std::string categories;  // the Categories script
};

Exported ScanAndExport(int format, const Bytes& bytes, const testsupport::TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name + ".mdf");
  testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  Exported e;
  if (format == 2000) e.engine = std::make_unique<CSQLServer2000>();
  else e.engine = std::make_unique<CSQLServer2008>();
  EXPECT_TRUE(testsupport::RunRecovery(*e.engine, path).finished);
  uicore::ExportRequest request = testsupport::EveryObject(*e.engine);
  request.rows = true;
  request.outputFolder = dir.file(name);
  testsupport::RecordingExportSink sink;
  uicore::ExportWorker worker("");
  EXPECT_TRUE(worker.Start(*e.engine, std::move(request), sink));
  worker.Join();
  EXPECT_EQ(worker.Result().end, uicore::ExportResult::End::kFinished);
  for (const auto& entry : e.engine->m_mapTables)
    if (entry.second)
      for (const CString& c : entry.second->m_vecCutValues)
        e.cut.push_back(entry.second->m_strName.str() + ": " + c.str());
  std::sort(e.cut.begin(), e.cut.end());
  e.report = testsupport::ReadFile(worker.Result().reportPath);
  e.finished = sink.FinishedMessage();
  e.categories = testsupport::InstallScriptText(testsupport::ReadFile(dir.file(name + "/Tables/Categories.sql")));
  return e;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ErrorLogFrom(size_t offset) {
  const std::string log = testsupport::ReadFile(CExecutionLog::LogFolder() + "Log Files/ErrorLog.log");
  return offset < log.size() ? log.substr(offset) : std::string();
}

}  // namespace

TEST(CutValues, AZeroedTextPageNamesEachValueItCutsByColumnAndRowKey) {
  struct Case {
    const char* fixture;
    int format;
    size_t page;  // a text page of Categories.Picture
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      // The page holds the ends of two pictures.
      {"sample2000_NORTHWND.MDF", 2000, 105,
       {"Categories: column [Picture] of the row with [CategoryID] = 3 is cut short (text page 1:105 zeroed): "
        "8,080 of its 10,746 bytes were read",
        "Categories: column [Picture] of the row with [CategoryID] = 4 is cut short (text page 1:105 zeroed): "
        "8,080 of its 10,746 bytes were read"}},
      // The page holds the first piece of one picture: the rest of it follows the gap.
      {"mdf2008_northwnd_itsligo.mdf", 2008, 174,
       {"Categories: column [Picture] of the row with [CategoryID] = 3 is cut short (text page 1:174 zeroed): "
        "2,706 of its 10,746 bytes were read, with a gap at byte 0"}},
  };
  CExecutionLog::GetModuleFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = testsupport::FixturePath(c.fixture);
    if (path.empty()) GTEST_SKIP() << "fixtures not available";
    testsupport::TempDir dir;
    const Bytes original = damaged::ReadBytes(path);
    const Exported whole = ScanAndExport(c.format, original, dir, "whole");
    EXPECT_TRUE(whole.cut.empty()) << whole.cut.front();
    EXPECT_EQ(whole.finished.find("large values"), std::string::npos) << whole.finished;

    Bytes bytes = original;
    std::fill(bytes.begin() + c.page * 8192, bytes.begin() + (c.page + 1) * 8192, 0);
    const size_t logBefore = ErrorLogFrom(0).size();
    const Exported damaged = ScanAndExport(c.format, bytes, dir, "damaged");
    EXPECT_EQ(damaged.cut, c.told);
    // The window's closing message never reads as a plain success.
    EXPECT_EQ(damaged.finished.rfind("The export is incomplete: " + std::to_string(c.told.size()) + " large values", 0),
              0u)
        << damaged.finished;
    EXPECT_NE(damaged.finished.find("Categories (" + std::to_string(c.told.size()) + ")"), std::string::npos);
    const std::string log = ErrorLogFrom(logBefore);
    for (const std::string& told : c.told) {
      const std::string sentence = told.substr(told.find(": ") + 2);
      EXPECT_NE(damaged.report.find("[dbo].[Categories]: " + sentence), std::string::npos) << damaged.report;
      EXPECT_NE(log.find("Table [dbo].[Categories]: " + sentence), std::string::npos) << log;
    }

    // Every row still goes out, and every run of value bytes the damaged copy wrote is the
    // original's: kept as far as it reads, nothing spliced in from elsewhere.
    EXPECT_EQ(Count(damaged.categories, "Insert into"), Count(whole.categories, "Insert into"));
    const std::regex hexRun("[0-9a-f]{400,}");
    size_t runs = 0;
    for (auto it = std::sregex_iterator(damaged.categories.begin(), damaged.categories.end(), hexRun);
         it != std::sregex_iterator(); ++it, ++runs)
      EXPECT_NE(whole.categories.find(it->str()), std::string::npos)
          << "bytes not in the original: " << it->str().substr(0, 40);
    EXPECT_GT(runs, 8u);
  }
}
