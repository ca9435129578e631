// The script folder of every fixture, run by its shell script through a stand-in for sqlcmd
// that behaves as the real client does where quoted names are concerned: a session starts with
// QUOTED_IDENTIFIER OFF unless -I is given, a batch that holds only SET QUOTED_IDENTIFIER
// changes it for the batches after it, and a batch with a double-quoted name is refused while
// it is OFF (with -b the client then ends with a failure, and the shell script stops).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/installscript.h"
#include "support/tsqllexer.h"

namespace {

namespace fs = std::filesystem;

// Reads the -i file (UTF-16 ones through iconv), splits it at "go" lines and checks each
// batch; one line "FILE quoted=N" per run goes to $STANDIN_LOG, N being the batches with a
// double-quoted name it accepted.
const char kStandIn[] = R"SH(#!/bin/sh
qi=0
file=
while [ $# -gt 0 ]; do
  case "$1" in
    -I) qi=1 ;;
    -i) shift; file=$1 ;;
    -S|-d|-U|-P) shift ;;
  esac
  shift
done
[ -r "$file" ] || { echo "stand-in: cannot read $file" >&2; exit 1; }
if [ "$(head -c 2 "$file" | od -An -tx1 | tr -d ' \n')" = "fffe" ]; then
  text=$(iconv -f UTF-16 -t UTF-8 "$file") || exit 1
else
  text=$(cat "$file")
fi
printf '%s\n' "$text" | awk -v qi="$qi" -v file="$file" -v logfile="$STANDIN_LOG" '
function quoted(b,    i, c, n, mode) {
  # mode 0 code, 1 literal, 2 bracketed name, 3 line comment, 4 block comment
  n = length(b); mode = 0
  for (i = 1; i <= n; i++) {
    c = substr(b, i, 1)
    if (mode == 0) {
      if (c == "\"") return 1
      if (c == "'\''") mode = 1
      else if (c == "[") mode = 2
      else if (c == "-" && substr(b, i + 1, 1) == "-") mode = 3
      else if (c == "/" && substr(b, i + 1, 1) == "*") { mode = 4; i++ }
    } else if (mode == 1) { if (c == "'\''") mode = 0 }
    else if (mode == 2) { if (c == "]") mode = 0 }
    else if (mode == 3) { if (c == "\n") mode = 0 }
    else if (c == "*" && substr(b, i + 1, 1) == "/") { mode = 0; i++ }
  }
  return 0
}
function batch(    t) {
  t = tolower(buf)
  gsub(/^[ \t\n]+|[ \t\n]+$/, "", t)
  if (t ~ /^set[ \t]+quoted_identifier[ \t]+on$/) qi = 1
  else if (t ~ /^set[ \t]+quoted_identifier[ \t]+off$/) qi = 0
  else if (quoted(buf)) {
    if (!qi) { print file ": a quoted name under QUOTED_IDENTIFIER OFF: " substr(buf, 1, 80) > "/dev/stderr"; bad = 1; exit 1 }
    accepted++
  }
  buf = ""
}
{ sub(/\r$/, "") }
tolower($0) ~ /^[ \t]*go[ \t]*$/ { batch(); next }
{ buf = buf $0 "\n" }
END { if (!bad) { batch(); print file " quoted=" accepted + 0 >> logfile } }
'
)SH";

struct ShellResult {
  int status = -1;
  std::string out;
};

ShellResult Shell(const std::string& command) {
  ShellResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class StandIn {
 public:
  StandIn() {
    testsupport::WriteFile(m_bin.file("sqlcmd"), kStandIn);
    chmod(m_bin.file("sqlcmd").c_str(), 0755);
  }
  std::string Env() const {
    return "PATH=" + Quote(m_bin.path()) + ":\"$PATH\" STANDIN_LOG=" + Quote(m_bin.file("log")) + " ";
  }
  std::string Log() const { return testsupport::ReadFile(m_bin.file("log")); }
  void ClearLog() const { testsupport::WriteFile(m_bin.file("log"), ""); }

 private:
  testsupport::TempDir m_bin;
};

const char* const kFixtures[] = {
    "bak2005_northwind_gabrujo.bak",   "bak2005_northwnd_mina.bak",          "bak2005_stdb2sql_2sets.bak",
    "bak2008_library_small.bak",       "bak2008_northwind_512blk.bak",       "bak2008_northwind_thuyluv.bak",
    "bak2008r2_entrepot_fr.bak",       "bak2008r2_northwind_victor.bak",     "bak2008r2_webapi2_gbk_varchar.bak",
    "bak2008r2_cake_otherfull_notbase.bak", "bak2008r2_dbareports_1_full.bak", "mdf2005_pubs_upg2000.mdf",
    "mdf2005pre_database_sp_v590.mdf", "mdf2005pre_prosseappsch07_v607.mdf", "mdf2008_northwnd_itsligo.mdf",
    "mdf2008_pubs_itsligo.mdf",        "mdf2008_qlsinhvien.mdf",             "mdf2008r2_northwnd_upg2000.mdf",
    "sample2000_NORTHWND.MDF",         "sample2000_PUBS.MDF",                "sql2000data_model.mdf",
    "mdf2000_vdane2_polish.mdf",
};

const std::regex kModule(R"(\bcreate\s+(view|proc|procedure|function|trigger)\b)", std::regex::icase);
const std::regex kSetting(R"(\s*SET (ANSI_NULLS|QUOTED_IDENTIFIER) (ON|OFF)\s*)");

}  // namespace

// The stand-in itself: it refuses what the real client refuses, so a run that passes means
// something.
TEST(ScriptRun, TheStandInRefusesQuotedNamesUntilTheSessionAllowsThem) {
  StandIn standIn;
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("plain.sql"), "create view \"A b\" as select 'x\"y' as [c\"d]\r\ngo\r\n");
  testsupport::WriteFile(dir.file("set.sql"), "SET QUOTED_IDENTIFIER ON\r\ngo\r\ncreate view \"A b\" as select 1 as one\r\ngo\r\n");
  testsupport::WriteFile(dir.file("safe.sql"), "select 'say \"hi\"' -- \"no\"\r\ngo\r\n");
  const struct {
    const char* file;
    const char* options;
    int status;
  } cases[] = {{"plain.sql", "", 1}, {"plain.sql", "-I", 0}, {"set.sql", "", 0}, {"safe.sql", "", 0}};
  for (const auto& c : cases) {
    const ShellResult r = Shell(standIn.Env() + "sqlcmd -b " + c.options + " -S s -d d -i " + Quote(dir.file(c.file)));
    EXPECT_EQ(r.status, c.status) << c.file << " " << c.options << "\n" << r.out;
  }
}

// Every fixture's export runs to its end through its shell script: views and procedures with
// quoted names (every Northwind) are created under the settings they were stored with.
TEST(ScriptRun, EveryFixturesShellScriptRunsToItsEnd) {
  if (testsupport::FixturesDir().empty()) GTEST_SKIP() << "fixtures not available";
  StandIn standIn;
  testsupport::TempDir dir;
  int exported = 0;
  for (const char* name : kFixtures) {
    const std::string file = testsupport::FixturePath(name);
    if (file.empty()) continue;
    SCOPED_TRACE(name);
    const std::string out = dir.file(name);
    const ShellResult exportRun = Shell("cd " + Quote(dir.path()) + " && " + Quote(PELLWYN_ENGINE_DRIVER) + " export " +
                                Quote(file) + " " + Quote(out));
    ASSERT_EQ(exportRun.status, 0) << exportRun.out;
    ++exported;
    std::string shell;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".sh") shell = entry.path().string();
    ASSERT_FALSE(shell.empty());
    standIn.ClearLog();
    const ShellResult run = Shell(standIn.Env() + "sh " + Quote(shell) + " srv db");
    EXPECT_EQ(run.status, 0) << run.out;

    // Every module of the views, procedures, functions and triggers comes after both SETs.
    for (const char* script : {"Views.sql", "Stored_Procedure.sql", "Functions.sql", "Triggers.sql"}) {
      const std::vector<std::string> batches = testsupport::SplitSqlBatches(
          testsupport::InstallScriptText(testsupport::ReadFile(out + "/" + script)));
      for (size_t b = 0; b < batches.size(); ++b) {
        if (!std::regex_search(batches[b], kModule)) continue;
        ASSERT_GE(b, 2u) << script;
        EXPECT_TRUE(std::regex_match(batches[b - 2], kSetting) && std::regex_match(batches[b - 1], kSetting) &&
                    batches[b - 2].find("ANSI_NULLS") != std::string::npos &&
                    batches[b - 1].find("QUOTED_IDENTIFIER") != std::string::npos)
            << script << ": " << batches[b].substr(0, 80);
      }
    }
    if (std::string(name).find("orthw") != std::string::npos && std::string(name) != "bak2008_northwind_512blk.bak") {
      // Northwind's quoted views reached the stand-in, and it took them.
      const std::string log = standIn.Log();
      const size_t views = log.find("Views.sql quoted=");
      ASSERT_NE(views, std::string::npos) << log;
      EXPECT_GT(std::atoi(log.c_str() + views + 17), 0) << log;
    }
  }
  if (exported == 0) GTEST_SKIP() << "no fixture available";
}
