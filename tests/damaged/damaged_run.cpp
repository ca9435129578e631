// damaged-run: the full damaged-backup run of one fixture, or a slice of it.
//   damaged-run FIXTURE truncate FROM COUNT   truncations at 512 x (FROM .. FROM+COUNT-1); with
//                                             DAMAGED_TRUNCATE_EVERY=K at 512 x (FROM + K x j)
//   damaged-run FIXTURE mutate FROM COUNT     mutants with seeds FROM .. FROM+COUNT-1
//   damaged-run FIXTURE pages FROM COUNT      page damage (PageDamage) with seeds FROM .. FROM+COUNT-1
//   damaged-run FIXTURE zero FROM COUNT       page i zeroed (stream page i of a backup's first set)
//   damaged-run FIXTURE slots FROM COUNT      the slot count of page i set to 65535
//   damaged-run FIXTURE checksum FROM COUNT   one byte changed in page i, where it carries a checksum
//   damaged-run FIXTURE torn FROM COUNT       the stamp of one sector of page i changed, where it
//                                             carries torn-page stamps
//   damaged-run FIXTURE iam FROM COUNT        one bit of page i's extent bitmap changed, where it is an
//                                             IAM page
//   damaged-run FIXTURE cut FROM COUNT        the file cut where page i begins (a backup in the
//                                             middle of its stream)
//   damaged-run FIXTURE change FROM COUNT     2 to 8 bytes in a row changed at a place in page i
//                                             drawn from i; a changed value counts only where
//                                             the page carries a checksum
// These compare each case with the undamaged file's scan, table by table (see ZeroedPageFaults,
// SlotCountFaults); a case that breaks the rule is named on stderr with the table, both row
// counts and the warnings (exit status 1). Pages a mode does not apply to are passed over. The
// summary line counts the cases identical (no table changed, no warning), told (a warning names
// every table that lost rows), silent (a table lost rows, or its columns or values changed,
// without a word; must be 0) and unseen (only values changed, on a page with no checksum to
// show it).
// DAMAGED_WRITE=PATH writes the damaged copy of the page sweep's last case there.
// Prints one summary line; a crash, a sanitizer report or a case over its time-out (abort)
// ends the process with the case named on stderr, and a case whose preview and export disagree
// on a table's row count is named there too (exit status 1). tests/damaged/run-full.sh drives it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "damaged/damagedcase.h"
#include "support/fixtures.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: damaged-run FIXTURE truncate|mutate|pages|zero|slots|checksum|torn|iam|cut|change FROM COUNT\n");
    return 2;
  }
  const std::string fixture = argv[1], mode = argv[2];
  const long long from = std::atoll(argv[3]), count = std::atoll(argv[4]);
  const std::string path = std::filesystem::exists(fixture) ? fixture : testsupport::FixturePath(fixture);
  if (path.empty()) {
    std::fprintf(stderr, "damaged-run: no fixture %s\n", fixture.c_str());
    return 2;
  }
  testsupport::TempDir dir;
  damaged::SilenceLogs(dir.path());
  const damaged::Bytes file = damaged::ReadBytes(path);
  const std::string name = std::filesystem::path(path).filename().string();
  long long cases = 0, scanned = 0, rows = 0, exported = 0, disagreements = 0;
  if (mode == "zero" || mode == "slots" || mode == "checksum" || mode == "torn" || mode == "iam" || mode == "cut" ||
      mode == "change") {
    const bool format2000 = damaged::Is2000Fixture(name);
    const bool backup = name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0;
    const std::string ext = backup ? ".bak" : ".mdf";
    const damaged::ScanSummary whole =
        damaged::SummarizeScan(format2000, backup, file, dir.file("whole" + ext), name + " undamaged");
    const size_t pages = damaged::PageCount(path, backup, file.size());
    const size_t first = damaged::PagePosition(path, backup, 0);
    long long failed = 0, identical = 0, told = 0, silent = 0, unseen = 0;
    for (long long i = from; i < from + count && size_t(i) < pages; ++i) {
      damaged::Bytes bytes = file;
      const size_t at = first + size_t(i) * 8192;
      if (!damaged::DamagePage(bytes, at, mode, std::uint64_t(i))) continue;
      if (const char* keep = std::getenv("DAMAGED_WRITE")) {
        // The damaged copy itself, to run through the driver (the last case's when several).
        std::ofstream out(keep, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::fprintf(stderr, "damaged-run: %s holds page %lld damaged at file position %zu\n", keep, i, at);
      }
      // A value changed inside a record shows only through the page's checksum.
      const bool valuesVisible = mode != "change" || damaged::CarriesChecksum(file, at);
      const std::string label = name + " " + mode + " " + std::to_string(i);
      const damaged::ScanSummary after = damaged::SummarizeScan(format2000, backup, bytes, dir.file("case" + ext), label);
      ++cases;
      std::vector<std::string> faults;
      if (!after.finished) faults.push_back("the scan did not finish");
      else if (mode == "slots") faults = damaged::SlotCountFaults(whole, after);
      else faults = damaged::ZeroedPageFaults(whole, after, size_t(i), valuesVisible);
      for (const std::string& f : faults) std::fprintf(stderr, "damaged: %s %s page %lld: %s\n", name.c_str(), mode.c_str(), i, f.c_str());
      if (!faults.empty()) ++failed;
      switch (damaged::Judge(whole, after, size_t(i), valuesVisible)) {
        case damaged::Verdict::kIdentical: ++identical; break;
        case damaged::Verdict::kTold: ++told; break;
        case damaged::Verdict::kSilent: ++silent; break;
        case damaged::Verdict::kUnseen: ++unseen; break;
      }
      scanned += after.finished;
      for (const auto& t : after.tables) rows += t.second.rows;
    }
    std::printf("%s %s %lld+%lld: cases=%lld scanned=%lld rows=%lld failed=%lld pages=%zu identical=%lld told=%lld "
                "silent=%lld unseen=%lld\n",
                name.c_str(), mode.c_str(), from, count, cases, scanned, rows, failed, pages, identical, told, silent,
                unseen);
    return failed ? 1 : 0;
  }
  for (long long i = from; i < from + count; ++i) {
    damaged::Bytes bytes;
    if (mode == "truncate") {
      // DAMAGED_TRUNCATE_EVERY=K: the slice's cases are every K-th boundary from FROM on.
      const char* every = std::getenv("DAMAGED_TRUNCATE_EVERY");
      const long long step = every && std::atoll(every) > 1 ? std::atoll(every) : 1;
      const size_t length = size_t(from + (i - from) * step) * 512;
      if (length >= file.size()) break;
      bytes = damaged::Truncated(file, length);
    } else if (mode == "mutate") {
      bytes = damaged::Mutant(file, std::uint64_t(i));
    } else if (mode == "pages") {
      bytes = damaged::PageDamage(file, std::uint64_t(i));
    } else {
      return 2;
    }
    const std::string label = name + " " + mode + " " + std::to_string(i);
    const bool backup = name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0;
    const damaged::CaseResult r = damaged::Is2000Fixture(name)
                                      ? damaged::RunCase2000(bytes, dir.path(), label)
                                      : damaged::RunCase(bytes, dir.path(), label, 60, backup ? ".bak" : ".mdf");
    for (const std::string& d : r.disagreements) {
      std::fprintf(stderr, "damaged: case %s: preview and export disagree: %s\n", label.c_str(), d.c_str());
      ++disagreements;
    }
    ++cases;
    scanned += r.scanned;
    rows += r.previewRows;
    exported += r.exportedRows;
  }
  std::printf("%s %s %lld+%lld: cases=%lld scanned=%lld preview-rows=%lld exported-rows=%lld\n", name.c_str(),
              mode.c_str(), from, count, cases, scanned, rows, exported);
  return disagreements ? 1 : 0;
}
