// engine-driver as a front end of the desktop core: input it cannot use ends with status 1 and
// one line that says why, save never replaces a file that is not a scan file, and a saved scan
// opens to the catalog the scan printed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/installscript.h"
#include "support/tdsendpoint.h"

namespace {

struct DriverRun {
  int status = -1;
  std::string out;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

DriverRun Driver(const std::vector<std::string>& args, const std::string& logDir) {
  std::string cmd = "cd " + Quote(logDir) + " && " + Quote(PELLWYN_ENGINE_DRIVER);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " 2>&1";
  DriverRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The catalog part of "scan" output: from its second "database:" line (the first is the census's).
std::string CatalogOfScan(const std::string& out) {
  const size_t first = out.find("database: ");
  const size_t second = first == std::string::npos ? first : out.find("\ndatabase: ", first);
  return second == std::string::npos ? "" : out.substr(second + 1);
}

}  // namespace

TEST(EngineDriver, InputItCannotUseGivesOneLineAndStatusOne) {
  REQUIRE_FIXTURE(backup, "bak2008_northwind_thuyluv.bak");
  testsupport::TempDir dir;
  const std::string text = dir.file("notes.bak");
  testsupport::WriteFile(text, "not a tape\n");
  testsupport::WriteFile(dir.file("notes.str"), "not a scan\n");
  const std::string missing = dir.file("missing.bak");
  // A named pipe nobody writes to would hold an open for reading for ever.
  const std::string pipe = dir.file("pipe.bak");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A folder that holds another export's scripts.
  const std::string used = dir.file("used");
  ASSERT_EQ(mkdir(used.c_str(), 0755), 0);
  testsupport::WriteFile(dir.file("used/Tables.sql"), "");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"scan", missing}, "scan failed: " + missing + " cannot be opened: No such file or directory."},
      {{"rows", missing, "Orders"}, "rows failed: " + missing + " cannot be opened: No such file or directory."},
      {{"sets", dir.path()}, "sets failed: " + dir.path() + " is a folder, not a file."},
      {{"scan", text}, "scan failed: " + text + " is not a SQL Server backup: it has no tape header."},
      {{"export", text, dir.file("out")}, "export failed: " + text + " is not a SQL Server backup: it has no tape header."},
      {{"sets", pipe}, "sets failed: " + pipe + " is a named pipe (FIFO), not a file."},
      {{"scan", pipe}, "scan failed: " + pipe + " is a named pipe (FIFO), not a file."},
      {{"scan", "/dev/zero", "--format", "2000"}, "scan failed: /dev/zero is a device, not a file."},
      {{"export", backup, used},
       "export failed: " + used + " is not an empty folder (it may hold another export)"},
      {{"scan", backup, "--set", "2"}, "scan failed: " + backup + " has no backup set 2 (it holds 1)"},
      {{"save", backup, dir.file("x.str"), "--set", "0"}, "save failed: " + backup + " has no backup set 0 (it holds 1)"},
      {{"load", dir.file("notes.str")}, "The selected file is not an str file."},
      {{"load", missing}, "load failed: The selected file could not be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const DriverRun r = Driver(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.line + "\n");
  }
}

// Without --format the file's own version picks the engine; a --format of the other family is
// obeyed after a warning; files newer than 2008 R2 and compressed backups are refused.
TEST(EngineDriver, TheFilesVersionPicksTheEngine) {
  if (testsupport::FixturesDir().empty()) GTEST_SKIP() << "fixtures not available";
  testsupport::TempDir dir;
  const std::string pubs2000 = testsupport::FixturePath("sample2000_PUBS.MDF");
  const std::string library = testsupport::FixturePath("bak2008_library_small.bak");
  // The same catalog as with the right --format, without it.
  for (const auto& [file, format] : {std::pair{pubs2000, "2000"}, std::pair{library, "2008"}}) {
    const DriverRun chosen = Driver({"scan", file, "--format", format}, dir.path());
    const DriverRun detected = Driver({"scan", file}, dir.path());
    ASSERT_EQ(detected.status, 0) << detected.out.substr(0, 300);
    EXPECT_EQ(detected.out, chosen.out);
  }
  const DriverRun wrong = Driver({"scan", library, "--format", "2000"}, dir.path());
  EXPECT_EQ(wrong.out.rfind("warning: " + library +
                                " holds a SQL Server 2008 database (version 655); read as SQL Server 2000 as --format says\n",
                            0),
            0u)
      << wrong.out.substr(0, 300);
  // A file whose boot page is lost says no version: the engine taken is named as a guess.
  std::string noBoot = testsupport::ReadFile(pubs2000);
  std::fill_n(noBoot.begin() + 9 * 8192, 8192, '\0');
  const std::string noBootPath = dir.file("pubs-no-boot.mdf");
  testsupport::WriteFile(noBootPath, noBoot);
  const DriverRun guessed = Driver({"scan", noBootPath}, dir.path());
  EXPECT_EQ(guessed.status, 0);
  EXPECT_EQ(guessed.out.rfind("warning: " + noBootPath +
                                  " does not say which SQL Server version it holds; read as SQL Server 2008 "
                                  "(--format chooses another)\n",
                              0),
            0u)
      << guessed.out.substr(0, 300);
  EXPECT_EQ(Driver({"scan", noBootPath, "--format", "2000"}, dir.path()).out.find("warning:"), std::string::npos);
  // 2005 and 2008 are one family: no warning between them.
  EXPECT_EQ(Driver({"scan", library, "--format", "2005"}, dir.path()).out.find("warning:"), std::string::npos);

  struct Refused {
    const char* file;
    const char* says;
  } refused[] = {
      {"bak2012_diff_6sets_2dbs.bak", " holds a SQL Server 2012 database (version 706), which is not supported"},
      {"bak2014_northwind_noboot.bak", " is a backup written by SQL Server 2014 (software version 12.0), which is not supported"},
      {"bak_compressed_northwind.bak", " is a compressed backup, which is not supported"},
  };
  for (const Refused& r : refused) {
    const std::string path = testsupport::FixturePath(r.file);
    for (const char* command : {"scan", "sets"}) {
      const DriverRun run = Driver({command, path}, dir.path());
      SCOPED_TRACE(run.out);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out.rfind(std::string(command) + " failed: " + path + r.says, 0), 0u);
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    }
  }
}

TEST(EngineDriver, SaveReplacesOnlyScanFilesAndLoadGivesTheScannedCatalog) {
  REQUIRE_FIXTURE(backup, "bak2008_northwind_thuyluv.bak");
  testsupport::TempDir dir;
  const DriverRun scan = Driver({"scan", backup}, dir.path());
  ASSERT_EQ(scan.status, 0) << scan.out;
  ASSERT_EQ(scan.out.rfind("recovery: finished pages-counted=440 sys-rounds=3\n", 0), 0u) << scan.out;

  // A backup named as the scan file (the arguments swapped by mistake) is never replaced.
  const std::string copy = dir.file("copy.bak");
  testsupport::WriteFile(copy, testsupport::ReadFile(backup));
  const DriverRun refused = Driver({"save", backup, copy}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "save failed: The selected file is not an str file and was not replaced.\n");
  EXPECT_EQ(testsupport::ReadFile(copy), testsupport::ReadFile(backup));

  const std::string scanFile = dir.file("northwind.str");
  for (int round = 0; round < 2; ++round) {  // the second save replaces the first scan file
    const DriverRun saved = Driver({"save", backup, scanFile}, dir.path());
    ASSERT_EQ(saved.status, 0) << saved.out;
    EXPECT_EQ(saved.out, "saved: " + scanFile + "\n");
  }
  const DriverRun loaded = Driver({"load", scanFile}, dir.path());
  ASSERT_EQ(loaded.status, 0) << loaded.out;
  const std::string head = "loaded: " + scanFile + "\n";
  ASSERT_EQ(loaded.out.rfind(head, 0), 0u);
  EXPECT_EQ(loaded.out.substr(head.size()), CatalogOfScan(scan.out));

  // A truncated scan file: refused, one line.
  const std::string whole = testsupport::ReadFile(scanFile);
  testsupport::WriteFile(scanFile, whole.substr(0, whole.size() / 2));
  const DriverRun cut = Driver({"load", scanFile}, dir.path());
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "load failed: The selected file could not be read.\n");
}

// "export --server" runs the program's server export of every object through the export
// worker, its connection pool and the real FreeTDS driver: each table arrives with its rows, on
// as many connections as asked for; a server that refuses every login ends it with the
// program's message.
TEST(EngineDriver, ServerExportSendsEveryTableThroughThePool) {
  REQUIRE_FIXTURE(backup, "bak2008_northwind_thuyluv.bak");
  testsupport::TempDir dir;
  {
    REQUIRE_ENDPOINT(endpoint);
    const DriverRun run =
        Driver({"export", backup, "--server", endpoint.ConnectString(), "--rows", "--threads", "5"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("table [dbo].[Order Details] rows=2155\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("table [dbo].[Shippers] rows=3\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nconnections: 5\n"), std::string::npos);
    const size_t reported = run.out.find("tables reported: ");
    ASSERT_NE(reported, std::string::npos);
    const int tables = std::atoi(run.out.c_str() + reported + 17);
    EXPECT_NE(run.out.find("tables reported: " + std::to_string(tables) + " of " + std::to_string(tables) + "\n"),
              std::string::npos);
    long rows = 0;
    int creates = 0, views = 0, procedures = 0;
    for (size_t at = 0; (at = run.out.find(" rows=", at)) != std::string::npos; ++at) rows += std::atol(run.out.c_str() + at + 6);
    for (const std::string& batch : endpoint.Batches()) {
      creates += batch.rfind("CREATE TABLE", 0) == 0;
      // The other kinds go through the worker on the main connection, as the database has them.
      const size_t start = batch.find_first_not_of(" \t\r\n");
      std::string head = start == std::string::npos ? "" : batch.substr(start, 12);
      for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
      views += head.rfind("create view", 0) == 0;
      procedures += head.rfind("create proc", 0) == 0;
    }
    EXPECT_EQ(rows, 3308);
    EXPECT_EQ(creates, tables);
    EXPECT_EQ(views, 16);
    EXPECT_EQ(procedures, 7);
  }
  {
    REQUIRE_ENDPOINT(endpoint, testsupport::RefusingLogins());
    const DriverRun run = Driver({"export", backup, "--server", endpoint.ConnectString(), "--threads", "3"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "export failed: Could not connect to the server\n");
  }
}

TEST(EngineDriver, RowsPagesThroughA2000Table) {
  REQUIRE_FIXTURE(northwind, "sample2000_NORTHWND.MDF");
  testsupport::TempDir dir;
  struct Case {
    std::vector<std::string> paging;
    size_t rows;
    std::string first;  // the first row's start
    std::string tail;
  } cases[] = {
      {{}, 500, "10248$#$VINET$#$5$#$1996-07-04 00:00:00$#$", "rows: 500 last-window: 0\n"},
      {{"--window", "2"}, 330, "10748$#$", "rows: 330 last-window: 1\n"},
      {{"--window", "2", "--back", "1"}, 500, "10248$#$", "rows: 500 last-window: 0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"rows", northwind, "Orders", "--format", "2000"};
    args.insert(args.end(), c.paging.begin(), c.paging.end());
    const DriverRun r = Driver(args, dir.path());
    SCOPED_TRACE(r.out.substr(0, 300));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(c.first, 0), 0u);
    size_t lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, c.rows + 1);
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
  }
}

namespace {

// "table [owner].[name] rows=N" lines of a server export, by "[owner].[name]".
std::map<std::string, long> ReportedRows(const std::string& printed) {
  std::map<std::string, long> rows;
  const std::string out = "\n" + printed;
  size_t at = 0;
  while ((at = out.find("\ntable ", at)) != std::string::npos) {
    const size_t end = out.find(" rows=", at);
    rows[out.substr(at + 7, end - at - 7)] = std::atol(out.c_str() + end + 6);
    at = end;
  }
  return rows;
}

// The rows a server stored by table, and whether any row was stored twice.
std::map<std::string, long> StoredRows(const testsupport::TdsEndpoint& endpoint, bool& twice) {
  std::map<std::string, long> rows;
  std::set<std::string> seen;
  twice = false;
  for (const std::string& s : endpoint.Stored()) {
    const size_t end = s.find(" (", 12);
    const size_t values = s.find(" DEFAULT VALUES", 12);
    rows[s.substr(12, std::min(end, values) - 12)]++;
    twice = twice || !seen.insert(s).second;
  }
  return rows;
}

// Every file an export wrote, by its path under the export folder, with that folder's name
// replaced (Blob paths name it); a script in UTF-16 (letters beyond ASCII) as its text.
std::map<std::string, std::string> ExportedFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // The report says how and when its export ran, so two exports never share it; its own
    // tests look at it.
    if (!e.is_regular_file() || e.path().filename() == "Export report.txt") continue;
    std::string text = testsupport::InstallScriptText(testsupport::ReadFile(e.path().string()));
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at)) text.replace(at, dir.size(), "<dir>");
    files[std::filesystem::relative(e.path(), dir).generic_string()] = text;
  }
  return files;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A connection that drops is opened again and its table goes on where it stopped; one that
// drops after the server stored a batch but before it answered is opened again too, and the
// server's count of the table's rows keeps that batch from being stored twice; a server that
// goes away mid-export leaves rows unstored, and the driver names them and ends with 2. Either
// way what was reported is what the server stored, and nothing twice.
TEST(EngineDriver, AServerThatDropsOrGoesAwayLosesNoRowInSilence) {
  REQUIRE_FIXTURE(backup2008, "bak2008_northwind_thuyluv.bak");
  REQUIRE_FIXTURE(file2000, "sample2000_NORTHWND.MDF");
  REQUIRE_FREETDS();
  testsupport::TempDir dir;
  struct Case {
    std::string file;
    int dropAt, exitAt, loseAnswerAt;
  } cases[] = {{backup2008, 20, 0, 0}, {file2000, 4, 0, 0},  {backup2008, 0, 30, 0},
               {file2000, 0, 12, 0},   {backup2008, 0, 0, 20}, {file2000, 0, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.dropAt ? " dropped" : c.exitAt ? " gone" : " answer lost"));
    testsupport::TdsEndpointOptions options;
    options.dropAt = c.dropAt;
    options.exitAt = c.exitAt;
    options.loseAnswerAt = c.loseAnswerAt;
    testsupport::TdsEndpoint endpoint(options);
    ASSERT_TRUE(endpoint.Running()) << endpoint.Error();
    const DriverRun run =
        Driver({"export", c.file, "--server", endpoint.ConnectString(), "--rows", "--threads", "1"}, dir.path());
    bool twice = false;
    const std::map<std::string, long> stored = StoredRows(endpoint, twice);
    EXPECT_FALSE(twice);
    long reportedTotal = 0;
    for (const auto& [table, rows] : ReportedRows(run.out)) {
      EXPECT_EQ(rows, stored.count(table) ? stored.at(table) : 0) << table;
      reportedTotal += rows;
    }
    if (!c.exitAt) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(reportedTotal, 3308);
      EXPECT_EQ(run.out.find("warning:"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 2) << run.out;
      long lost = 0;
      for (size_t at = 0; (at = run.out.find("warning: table ", at)) != std::string::npos; ++at)
        lost += std::atol(run.out.c_str() + run.out.find("] ", at) + 2);
      EXPECT_GT(lost, 0) << run.out;
      EXPECT_EQ(reportedTotal + lost, 3308) << run.out;
    }
  }
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What --deleted added to a table's script, against the script without it: every line of the
// plain script is still there in its order (no live row lost or changed), every deleted row
// comes with its note, and one that is inserted copies no live row and no other recovered row.
// The count of notes, or a message saying what is wrong.
std::string CheckDeletedRowsAdded(const std::string& plain, const std::string& deleted, int& notes) {
  const std::vector<std::string> before = Lines(plain), after = Lines(deleted);
  std::set<std::string> liveInserts(before.begin(), before.end());
  std::set<std::string> recovered;
  size_t k = 0;
  int inserted = 0, commented = 0;
  notes = 0;
  bool afterNote = false;
  for (const std::string& line : after) {
    if (k < before.size() && line == before[k]) {
      ++k;
      if (!StartsWith(line, "Insert into ")) continue;
    }
    // Recovered rows can raise the highest identity value loaded, never lower it.
    const char* const reseed = "DBCC CHECKIDENT (";
    if (k < before.size() && StartsWith(line, reseed) && StartsWith(before[k], reseed)) {
      const size_t at = line.rfind(", "), was = before[k].rfind(", ");
      if (line.compare(0, at, before[k], 0, was) != 0) return "a reseed of another table: " + line;
      if (std::stoll(line.substr(at + 2)) < std::stoll(before[k].substr(was + 2))) return "a reseed lowered: " + line;
      ++k;
      continue;
    }
    if (StartsWith(line, "-- deleted row recovered from page ")) {
      ++notes;
      afterNote = true;
    } else if (StartsWith(line, "-- not inserted: its key ")) {
      ++commented;
      afterNote = false;
    } else if (StartsWith(line, "Insert into ") && afterNote) {
      afterNote = false;
      ++inserted;
      if (liveInserts.count(line)) return "a live row inserted again: " + line;
      if (!recovered.insert(line).second) return "a recovered row inserted twice: " + line;
    }
  }
  if (k != before.size()) return "a line of the plain script is missing: " + before[k];
  if (notes != inserted + commented)
    return "notes " + std::to_string(notes) + " for " + std::to_string(inserted) + " inserted and " +
           std::to_string(commented) + " commented rows";
  return "";
}

}  // namespace

// DELETE FROM a heap leaves its page with no slots and all its space free, the old records
// still one after another from the first record offset. Made so on a copy of the real heap
// page of pubs' roysched (86 rows, one page), in a 2005 file and in a 2000 file: without
// --deleted the table is empty; with it every row comes back once, marked, in its order, as
// the untouched file exports it, and the preview flags all of them.
TEST(EngineDriver, AnEmptiedHeapPageGivesBackEveryRowWithDeletedOnly) {
  struct Case {
    const char* file;
    unsigned page;  // roysched's only data page
  } cases[] = {{"mdf2005_pubs_upg2000.mdf", 109}, {"sample2000_PUBS.MDF", 124}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_FIXTURE(original, c.file);
    testsupport::TempDir dir;
    std::string bytes = testsupport::ReadFile(original);
    ASSERT_GE(bytes.size(), size_t(c.page + 1) * 8192);
    char* header = bytes.data() + size_t(c.page) * 8192;
    ASSERT_EQ(header[1], 1) << "not a data page";
    ASSERT_EQ(int((unsigned char)header[22] | (unsigned char)header[23] << 8), 86);
    const auto put = [&](int at, unsigned value) {
      header[at] = char(value & 0xFF);
      header[at + 1] = char(value >> 8);
    };
    put(22, 0);     // slot count
    put(28, 8096);  // free count
    put(30, 96);    // free data offset
    const std::string emptied = dir.file(c.file);
    testsupport::WriteFile(emptied, bytes);

    const DriverRun whole = Driver({"export", original, dir.file("o"), "--rows"}, dir.path());
    const DriverRun plain = Driver({"export", emptied, dir.file("e0"), "--rows"}, dir.path());
    const DriverRun deleted = Driver({"export", emptied, dir.file("e1"), "--rows", "--deleted"}, dir.path());
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(deleted.status, 0);
    EXPECT_NE(plain.out.find("table [dbo].[roysched] rows=0 "), std::string::npos);
    EXPECT_NE(deleted.out.find("table [dbo].[roysched] rows=86 "), std::string::npos);
    const std::string live = testsupport::ReadFile(dir.file("o") + "/Tables/roysched.sql");
    const std::string recovered = testsupport::ReadFile(dir.file("e1") + "/Tables/roysched.sql");
    std::string marked;
    for (const std::string& line : Lines(live))
      if (StartsWith(line, "Insert into ")) marked += line + "\n";
    std::string found;
    int slot = 0;
    const std::vector<std::string> lines = Lines(recovered);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (!StartsWith(lines[i], "-- deleted row recovered from page ")) continue;
      EXPECT_EQ(lines[i], "-- deleted row recovered from page 1:" + std::to_string(c.page) + " slot " +
                              std::to_string(slot++));
      found += lines[i + 1] + "\n";
    }
    EXPECT_EQ(slot, 86);
    EXPECT_EQ(found, marked);
    // Every other table exports as from the untouched file.
    for (const auto& [name, text] : ExportedFiles(dir.file("o")))
      if (name != "Tables/roysched.sql") { EXPECT_EQ(ExportedFiles(dir.file("e1")).at(name), text) << name; }
    const std::string rows = Driver({"rows", emptied, "roysched", "--deleted"}, dir.path()).out;
    EXPECT_EQ(Count(rows, "deleted: "), 86u) << rows.substr(0, 400);
    EXPECT_NE(rows.find("\nrows: 86 last-window: 1\n"), std::string::npos);
    EXPECT_NE(Driver({"rows", emptied, "roysched"}, dir.path()).out.find("rows: 0 last-window: 1"), std::string::npos);
  }
}

// --deleted on the real files: each recovered row is marked where it was found; one whose key
// is a live row's is written commented out with the reason; the preview shows the same rows,
// flagged. The deleted rows of stdb2sql's Enrollment are inserted: one whose record starts two
// bytes past the end of the row before it, and the only row of its page 104, whose zeroed slot 0
// left the record at the first record offset. vdane2's Czlonkowie_klubu is a table whose test rows were
// deleted and typed again under the same ids: its page 145 still holds them as ghosts, among
// them Id 2 (Piotr Nowak), which no live row has, so it is inserted; the others share a live
// row's key. 512blk's deleted Category 1 differs from the live one in its name only.
TEST(EngineDriver, DeletedRowsOfTheRealFilesComeBackOnceAndSound) {
  if (testsupport::FixturesDir().empty()) GTEST_SKIP() << "fixtures not available";
  testsupport::TempDir dir;
  auto exported = [&](const std::string& file, const std::string& name, bool deleted) {
    std::vector<std::string> args = {"export", testsupport::FixturePath(file), dir.file(name), "--rows"};
    if (deleted) args.push_back("--deleted");
    const DriverRun run = Driver(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.out.substr(0, 400);
    return ExportedFiles(dir.file(name));
  };
  auto previewed = [&](const std::string& file, const std::string& table) {
    return Driver({"rows", testsupport::FixturePath(file), table, "--deleted"}, dir.path()).out;
  };
  {
    const auto plain = exported("bak2005_stdb2sql_2sets.bak", "st0", false);
    const auto deleted = exported("bak2005_stdb2sql_2sets.bak", "st1", true);
    ASSERT_EQ(plain.size(), deleted.size());
    for (const auto& [name, text] : deleted) {
      EXPECT_EQ(text.find("851968"), std::string::npos) << name;
      if (name != "Tables/Enrollment.sql") { EXPECT_EQ(text, plain.at(name)) << name; }
    }
    const std::string row =
        "-- deleted row recovered from page 1:83 slot 11\r\n"
        "Insert into [dbo].[Enrollment] ([CourseNum],[StudentID],[SectionNum],[CNum])  "
        "values(N'CS440',80586,1,13)\r\n";
    const std::string onlyRow =
        "-- deleted row recovered from page 1:104 slot 0\r\n"
        "Insert into [dbo].[Enrollment] ([CourseNum],[StudentID],[SectionNum],[CNum])  "
        "values(N'CS400',60205,1,13)\r\n";
    std::string enrollment = deleted.at("Tables/Enrollment.sql");
    for (const std::string& added : {row, onlyRow}) {
      ASSERT_NE(enrollment.find(added), std::string::npos) << enrollment;
      enrollment.erase(enrollment.find(added), added.size());
    }
    EXPECT_EQ(enrollment, plain.at("Tables/Enrollment.sql"));
    const std::string rows = previewed("bak2005_stdb2sql_2sets.bak", "Enrollment");
    EXPECT_NE(rows.find("\ndeleted: CS440$#$80586$#$1$#$13$#$\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\ndeleted: CS400$#$60205$#$1$#$13$#$\n"), std::string::npos) << rows;
    EXPECT_EQ(Count(rows, "deleted: "), 2u) << rows;
    EXPECT_NE(rows.find("\nrows: 14 last-window: 1\n"), std::string::npos) << rows;
  }
  {
    const auto deleted = exported("mdf2000_vdane2_polish.mdf", "vd", true);
    const std::string& members = deleted.at("Tables/Czlonkowie_klubu.sql");
    EXPECT_NE(members.find("-- deleted row recovered from page 1:145 slot 7\r\nInsert into [dbo].[Czlonkowie_klubu] "),
              std::string::npos)
        << members;
    EXPECT_EQ(Count(members, "values(2,'Piotr ','Nowak','sdfsd',23,35,'22-222','sfd','sdfsd       ','A@ASA.POL',2,2002,1,"
                             "'piotr nowak')"),
              1u);
    EXPECT_NE(members.find("-- deleted row recovered from page 1:145 slot 6\r\n"
                           "-- not inserted: its key [Id_Czlonka_klubu]=1 is that of a live row\r\n"
                           "-- Insert into [dbo].[Czlonkowie_klubu] "),
              std::string::npos);
    const std::string rows = previewed("mdf2000_vdane2_polish.mdf", "Czlonkowie_klubu");
    EXPECT_NE(rows.find("\ndeleted: 2$#$Piotr $#$Nowak$#$sdfsd$#$23$#$35$#$22-222$#$"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("\n2$#$"), std::string::npos) << rows;
  }
  {
    // The driver's log is beside it; only what this export adds to it is looked at.
    const std::string log =
        std::filesystem::path(PELLWYN_ENGINE_DRIVER).parent_path().string() + "/Log Files/ExecLog.log";
    const size_t before = testsupport::ReadFile(log).size();
    const auto deleted = exported("bak2008_northwind_512blk.bak", "nw", true);
    const std::string& category = deleted.at("Tables/Category.sql");
    EXPECT_EQ(Count(category, "\nInsert into [dbo].[Category] ([ID],[Name],[Description],[Picture],[_TARNWELL_TEMPCOL])"
                              "  values(1,"),
              1u);
    EXPECT_NE(category.find("-- not inserted: its key [ID]=1 is that of a live row\r\n"), std::string::npos);
    const std::string added = testsupport::ReadFile(log).substr(before);
    EXPECT_NE(added.find("Deleted row of table [dbo].[Category] recovered but not inserted: its key [ID]=1 is that of a "
                         "live row; its values: 1, Beverages 122"),
              std::string::npos);
    EXPECT_NE(added.find("Exported 8 rows of table [dbo].[Category], 0 of them deleted rows recovered; 0 deleted rows "
                         "left out as copies, 1 recovered but not inserted as their key is another row's (commented "
                         "out in the script)"),
              std::string::npos);
  }
  // Every file the program reads: what --deleted adds is marked rows only, never a live row
  // again; the files without deleted rows do not change at all.
  int compared = 0, marked = 0;
  for (const auto& e : std::filesystem::directory_iterator(testsupport::FixturesDir())) {
    const std::string file = e.path().filename().string();
    if (!e.is_regular_file() || file == "MANIFEST.md") continue;
    SCOPED_TRACE(file);
    const DriverRun plain = Driver({"export", e.path().string(), dir.file(file + ".0"), "--rows"}, dir.path());
    if (plain.status != 0) continue;  // a file the program refuses
    const DriverRun deleted =
        Driver({"export", e.path().string(), dir.file(file + ".1"), "--rows", "--deleted"}, dir.path());
    ASSERT_EQ(deleted.status, 0) << deleted.out.substr(0, 400);
    const auto before = ExportedFiles(dir.file(file + ".0"));
    const auto after = ExportedFiles(dir.file(file + ".1"));
    EXPECT_FALSE(before.empty());
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, text] : before) {
      SCOPED_TRACE(name);
      EXPECT_EQ(text.find("-- deleted row"), std::string::npos);
      if (!StartsWith(name, "Tables/") || text == after.at(name)) {
        EXPECT_EQ(after.at(name), text);
        continue;
      }
      int notes = 0;
      EXPECT_EQ(CheckDeletedRowsAdded(text, after.at(name), notes), "");
      EXPECT_GT(notes, 0);
      marked += notes;
    }
    ++compared;
  }
  EXPECT_GE(compared, 10);
  EXPECT_GT(marked, 0);
}

// A backup written to three files at once is read from the three together, in any order, and
// gives the catalog of a whole backup of the same database; a differential in a file of its
// own is read over the full backup it names; a log backup is listed and refused by what it is.
TEST(EngineDriver, StripesBasesAndLogBackupsAreReadByTheirContent) {
  REQUIRE_FIXTURE(s1, "bak2008r2_striped_full_1of3.bak");
  REQUIRE_FIXTURE(s2, "bak2008r2_striped_full_2of3.bak");
  REQUIRE_FIXTURE(s3, "bak2008r2_striped_full_3of3.bak");
  REQUIRE_FIXTURE(whole, "bak2008r2_cake_otherfull_notbase.bak");
  REQUIRE_FIXTURE(full, "bak2008r2_dbareports_1_full.bak");
  REQUIRE_FIXTURE(diff, "bak2008r2_dbareports_3_diff.bak");
  REQUIRE_FIXTURE(log, "trn2008r2_dbareports_4_log.trn");
  const std::string logs = testing::TempDir();

  const DriverRun together = Driver({"scan", s2, "--stripe", s3, "--stripe", s1}, logs);
  const DriverRun single = Driver({"scan", whole}, logs);
  ASSERT_EQ(together.status, 0) << together.out;
  EXPECT_EQ(together.out.find("stripe"), std::string::npos) << together.out;
  EXPECT_NE(together.out.find("total pages: 168"), std::string::npos) << together.out;
  EXPECT_FALSE(CatalogOfScan(together.out).empty());
  EXPECT_EQ(CatalogOfScan(together.out), CatalogOfScan(single.out));

  const DriverRun alone = Driver({"scan", s1}, logs);
  EXPECT_NE(alone.out.find("warning: bak2008r2_striped_full_1of3.bak is stripe 1 of 3 of a backup; choose all 3 files"),
            std::string::npos)
      << alone.out;
  const DriverRun missing = Driver({"rows", s1, "dbo.x", "--stripe", s3}, logs);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out.rfind("rows failed: bak2008r2_striped_full_1of3.bak is stripe 1 of 3 of a backup, and stripe 2 "
                              "of 3 is missing",
                              0),
            0u)
      << missing.out;

  const DriverRun fullScan = Driver({"scan", full}, logs);
  const DriverRun over = Driver({"scan", diff, "--base", full}, logs);
  ASSERT_EQ(over.status, 0) << over.out;
  EXPECT_EQ(over.out.find("warning: Backup set 1 is a differential"), std::string::npos) << over.out;
  EXPECT_NE(CatalogOfScan(over.out).find("tables: 14"), std::string::npos) << over.out;
  const DriverRun overRows = Driver({"rows", diff, "info.Databases", "--base", full}, logs);
  EXPECT_NE(overRows.out.find("rows: 15 "), std::string::npos) << overRows.out;
  const DriverRun wrongBase = Driver({"scan", diff, "--base", whole}, logs);
  EXPECT_EQ(wrongBase.status, 1);
  EXPECT_NE(wrongBase.out.find("scan failed: bak2008r2_cake_otherfull_notbase.bak is not the base of the differential "
                               "backup in bak2008r2_dbareports_3_diff.bak"),
            std::string::npos)
      << wrongBase.out;

  const DriverRun sets = Driver({"sets", log}, logs);
  EXPECT_EQ(sets.status, 0) << sets.out;
  EXPECT_NE(sets.out.find("set 1: Log Backup position=1 name=\"\" database=\"dbareports\" date=2017-05-18T04:18:31"),
            std::string::npos)
      << sets.out;
  const DriverRun logScan = Driver({"scan", log}, logs);
  EXPECT_EQ(logScan.status, 1);
  EXPECT_NE(logScan.out.find("holds a transaction log backup, which holds no pages of the database."), std::string::npos)
      << logScan.out;
}
