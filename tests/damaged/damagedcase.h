// Damaged backups made from the real fixtures, and the end-to-end run each one gets: the
// scan, the preview of every table, and the script export with rows. Shared by the bounded
// ctest sample and the damaged-run tool of the full run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace damaged {

using Bytes = std::vector<std::uint8_t>;

// The 2005 to 2008 R2 backups among the fixtures (names only; see FixturePath).
std::vector<std::string> BackupFixtures();

// The SQL Server 2000 data files among the fixtures, which the 2000 engine reads.
std::vector<std::string> DataFile2000Fixtures();
// True for a fixture the 2000 engine reads.
bool Is2000Fixture(const std::string& name);

// The first `length` bytes of the file.
Bytes Truncated(const Bytes& file, size_t length);
// A mutant with random byte and bit changes: from 1 to 16 changes (bytes set, bits flipped,
// short runs zeroed or filled), a quarter of them inside the tape headers at the front of the
// file. The same seed gives the same mutant.
Bytes Mutant(const Bytes& file, std::uint64_t seed);

// Damage on the page grid (the file header page found in the file, 8192-byte pages from there),
// one kind by the seed: a data page copied over another (a misdirected write), a page id
// rewritten, a data page's slot count set to 65535 or its slot entries to garbage, a catalog
// page (object id below 100) zeroed. The same seed gives the same copy; a file without a grid
// comes back unchanged.
Bytes PageDamage(const Bytes& file, std::uint64_t seed);

// Aborts the process, naming the case, when it is not destroyed within `seconds`: a case that
// hangs must not pass.
class Watchdog {
 public:
  Watchdog(const std::string& label, unsigned seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string m_label;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_thread;
};

struct CaseResult {
  bool scanned = false;  // the scan ran to its end
  int tables = 0;
  long long previewRows = 0;
  long long exportedRows = 0;
  // Tables whose preview and export disagree on the number of rows ("name preview=N export=M"):
  // the two decoders read one record the same way, so a damaged record is a row for both or
  // for neither.
  std::vector<std::string> disagreements;
};

// Writes the bytes to a file in `folder` (named with `ext`: the engine reads a ".bak" as a
// backup, a ".mdf" as a database file) and runs them end to end. A case that takes longer than
// `timeoutSeconds` aborts the process with `label`, as a hang must not pass.
CaseResult RunCase(const Bytes& bytes, const std::string& folder, const std::string& label,
                   unsigned timeoutSeconds = 60, const std::string& ext = ".bak");
// The same for a SQL Server 2000 data file (written as a .mdf) and the 2000 engine: scanned,
// every table previewed and its rows exported to a script. The two walks read a damaged first
// slot and a row of NULLs differently, so their counts are not compared.
CaseResult RunCase2000(const Bytes& bytes, const std::string& folder, const std::string& label,
                       unsigned timeoutSeconds = 60);

// Where the page at census position `n` lies in the file: stream page n of the first set of
// a backup (`backup`), page n of a database file. SIZE_MAX when the file has no such page.
size_t PagePosition(const std::string& path, bool backup, size_t n);
// Pages a sweep walks: those of the first set's stream of a backup, those of a database file.
size_t PageCount(const std::string& path, bool backup, size_t fileSize);

// One scan seen table by table, for comparing a damaged copy with the undamaged file.
struct ScanTable {
  unsigned long objectId = 0;
  long long rows = 0;  // rows read through the preview walk the export uses
  // Census position -> records that page may hold for the table (its slot count), over the
  // data pages and the pages set aside for deleted rows.
  std::map<size_t, long long> pageRecords;
  // Every column the catalog gives the table, dropped ones left out: "name type length null;".
  std::string columns;
  // The rows as the preview shows them, sorted (a damaged page may move rows between pages).
  std::vector<std::string> rowTexts;
};
struct ScanSummary {
  bool finished = false;
  std::map<std::string, ScanTable> tables;  // by "owner.name"
  std::vector<std::string> warnings;        // the engine's scan warnings
  std::string cutOff;                       // what the program says of a source cut off, or ""
};
// Writes the bytes to `path` and scans them (the 2000 engine when `format2000`), each table read
// to its last row. A case over `timeoutSeconds` aborts the process with `label`.
ScanSummary SummarizeScan(bool format2000, bool backup, const Bytes& bytes, const std::string& path,
                          const std::string& label, unsigned timeoutSeconds = 60);

// What a page zeroed (or otherwise damaged) at census position `page` may cost: a table that
// loses rows, a table gone, or one the damage made up with rows, is named by a warning (a
// table whose name was lost, by its object id); no table gains a row. A table gone from a cut
// source, whose catalog rows were cut off with it, has no name left to tell: the source's
// cut-off text tells it. One line per table that breaks this; empty when it holds.
// Columns that change, and values that change, must be named too; `valuesVisible` false passes
// changed values over (a change inside a record of a page with no checksum cannot be seen).
std::vector<std::string> ZeroedPageFaults(const ScanSummary& whole, const ScanSummary& damaged, size_t page,
                                          bool valuesVisible = true);
// What an impossible slot count may cost: no table gains a row and none is made up.
std::vector<std::string> SlotCountFaults(const ScanSummary& whole, const ScanSummary& damaged);
// A damaged copy against the whole file: identical (every table keeps its rows, no warning),
// told (a warning, and every table that lost rows named), or silent (ZeroedPageFaults finds a
// fault).
// Unseen: with `valuesVisible` false, a case whose only change is a value no warning names.
enum class Verdict { kIdentical, kTold, kSilent, kUnseen };
Verdict Judge(const ScanSummary& whole, const ScanSummary& damaged, size_t page, bool valuesVisible = true);

// One page's damage of the page sweep, on the page at file position `at`: "zero" zeroes it,
// "slots" sets its slot count to 65535, "checksum" changes one byte of a page that carries a
// checksum, "torn" changes the stamp of one sector of a page that carries torn-page stamps,
// "iam" clears the first extent an IAM page owns (or sets one where it owns none), "cut" cuts
// the file where the page begins, "change" changes from 2 to 8 bytes in a row at a place drawn
// from `seed` anywhere in the page (its header too). False, the bytes unchanged, when the mode
// does not apply.
bool DamagePage(Bytes& file, size_t at, const std::string& mode, std::uint64_t seed = 0);
// True when the page at `at` carries a checksum (its header's flag 0x200).
bool CarriesChecksum(const Bytes& file, size_t at);

// Points the engine's logs at files that go nowhere (the runs log every stage of every case).
void SilenceLogs(const std::string& folder);

Bytes ReadBytes(const std::string& path);

}  // namespace damaged
