/*
 * Builds damaged copies of the fixtures and runs the recovery engines on them, for the damaged
 * tests and the damaged-run driver. Truncated, Mutant, PageDamage and DamagePage each turn the
 * bytes of a fixture into a damaged copy. SummarizeScan scans a copy under a Watchdog and reduces
 * each table to a row count, sorted row texts, a column signature and the slot counts of its
 * pages. ZeroedPageFaults, SlotCountFaults and Judge compare that summary with the undamaged
 * file's. RunCase and RunCase2000 scan and export instead, adding up preview and exported rows.
 * SilenceLogs is called before any case, as damaged-run does.
 */
#include "damaged/damagedcase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/backupreader.h"
#include "common/executionlog.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "platform/files.h"
#include "platform/module.h"
#include "support/fakepreview.h"
#include "support/fakeprogram.h"
#include "ui/core/catalogloss.h"
#include "ui/core/scanfollower.h"

namespace fs = std::filesystem;

namespace damaged {

std::vector<std::string> BackupFixtures() {
  return {"bak2005_stdb2sql_2sets.bak",   "bak2005_northwind_gabrujo.bak",  "bak2005_northwnd_mina.bak",
          "bak2008_northwind_512blk.bak", "bak2008_northwind_thuyluv.bak",  "bak2008_library_small.bak",
          "bak2008r2_northwind_victor.bak", "bak2008r2_entrepot_fr.bak"};
}

std::vector<std::string> DataFile2000Fixtures() { return {"sample2000_NORTHWND.MDF", "sample2000_PUBS.MDF"}; }

// Matches by suffix, so a full path that ends in one of the names counts. The comparison is
// case-sensitive: "sample2000_pubs.mdf" does not match "sample2000_PUBS.MDF".
bool Is2000Fixture(const std::string& name) {
  // The ctest sample runs the first two; the full sweep reads these too.
  std::vector<std::string> files = DataFile2000Fixtures();
  files.insert(files.end(), {"sql2000data_model.mdf", "mdf2000_vdane2_polish.mdf"});
  for (const std::string& f : files)
    if (name.size() >= f.size() && name.compare(name.size() - f.size(), f.size(), f) == 0) return true;
  return false;
}

Bytes ReadBytes(const std::string& path) {
  // Opening at the end lets tellg give the file's size. If the open fails, the vector is empty and
  // the read has nothing to fill.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

Bytes Truncated(const Bytes& file, size_t length) {
  // A length past the end gives a whole copy of the file.
  return Bytes(file.begin(), file.begin() + long(std::min(length, file.size())));
}

Bytes Mutant(const Bytes& file, std::uint64_t seed) {
  Bytes out = file;
  if (out.empty()) return out;
  // The generator is seeded from `seed` alone, so each seed always gives the same mutant and a
  // failing case can be replayed by its number.
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 1);
  // A bound of zero yields 0 instead of a modulo by zero.
  auto pick = [&](std::uint64_t n) { return n ? rng() % n : 0; };
  // Makes between 1 and 16 changes.
  const int changes = 1 + int(pick(16));
  for (int i = 0; i < changes; ++i) {
    // A quarter of the changes hit the tape headers and the first database pages.
    const size_t span = pick(4) == 0 ? std::min<size_t>(out.size(), 96 * 1024) : out.size();
    const size_t at = size_t(pick(span));
    // Four kinds of change: a random byte, one flipped bit, a run of 0x00 or 0xFF bytes, or a
    // 4-byte extreme value.
    switch (pick(4)) {
      case 0: out[at] = std::uint8_t(rng()); break;
      case 1: out[at] ^= std::uint8_t(1u << pick(8)); break;
      case 2: {
        // The run is 1 to 64 bytes long, clipped at the end of the file.
        const size_t n = std::min<size_t>(1 + pick(64), out.size() - at);
        std::fill(out.begin() + long(at), out.begin() + long(at + n), std::uint8_t(pick(2) ? 0x00 : 0xFF));
        break;
      }
      default: {
        // A little-endian field set to an extreme value: lengths, counts, offsets, page ids.
        static const std::uint32_t kValues[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
        const std::uint32_t v = kValues[pick(8)];
        // The value is written little-endian, and any bytes that would fall past the end of the
        // file are dropped.
        for (size_t k = 0; k < 4 && at + k < out.size(); ++k) out[at + k] = std::uint8_t(v >> (8 * k));
        break;
      }
    }
  }
  return out;
}

Bytes PageDamage(const Bytes& file, std::uint64_t seed) {
  Bytes out = file;
  constexpr size_t kPage = 8192;
  auto u32 = [&](size_t at) { return std::uint32_t(out[at] | out[at + 1] << 8 | out[at + 2] << 16 | std::uint32_t(out[at + 3]) << 24); };
  // Page 0: header version 1, type 15 (file header), page id 0, at a 512-byte boundary.
  size_t base = SIZE_MAX;
  // Page 0 is searched for on 512-byte boundaries because a backup's pages follow its headers at
  // such an offset. From there every page is 8192 bytes.
  for (size_t at = 0; at + kPage <= out.size() && base == SIZE_MAX; at += 512)
    if (out[at] == 1 && out[at + 1] == 15 && u32(at + 32) == 0) base = at;
  if (base == SIZE_MAX) return out;
  std::vector<size_t> data, catalog;
  for (size_t at = base; at + kPage <= out.size(); at += kPage) {
    // Only pages whose type byte is 1 are picked. Those whose object id (offset 24) is below 100
    // also go into the catalog list.
    if (out[at + 1] != 1) continue;
    data.push_back(at);
    if (u32(at + 24) < 100) catalog.push_back(at);
  }
  // A file with fewer than two data pages comes back unchanged.
  if (data.size() < 2) return out;
  std::mt19937_64 rng(seed * 0xD1B54A32D192ED03ull + 7);
  auto pick = [&](const std::vector<size_t>& from) { return from[rng() % from.size()]; };
  const size_t page = pick(data);
  // The seed alone picks the kind of damage. For example, seed 6 gives 6 % 4 = 2, which is the
  // slot-count branch.
  switch (seed % 4) {
    case 0: {
      const size_t from = pick(data);
      // Copies another data page over the chosen one. If the draw picks the same page, the bytes
      // stay as they were.
      std::copy(out.begin() + long(from), out.begin() + long(from + kPage), out.begin() + long(page));
      break;
    }
    case 1: {
      // The page id at offset 32 becomes either another data page's id or a random number.
      const std::uint32_t id = rng() % 2 ? u32(pick(data) + 32) : std::uint32_t(rng());
      for (int k = 0; k < 4; ++k) out[page + 32 + size_t(k)] = std::uint8_t(id >> (8 * k));
      break;
    }
    case 2:
      // Either sets the slot count at offset 22 to 65535, or writes 16 random bytes into the last
      // 64 bytes, where the slot entries lie.
      if (rng() % 2) {
        out[page + 22] = 0xFF;
        out[page + 23] = 0xFF;
      } else {
        for (int k = 0; k < 16; ++k) out[page + kPage - 1 - size_t(rng() % 64)] = std::uint8_t(rng());
      }
      break;
    default: {
      // Zeroes a catalog page, or the chosen data page if the file has no catalog page.
      const size_t zeroed = catalog.empty() ? page : pick(catalog);
      std::fill(out.begin() + long(zeroed), out.begin() + long(zeroed + kPage), std::uint8_t(0));
      break;
    }
  }
  return out;
}

void SilenceLogs(const std::string& folder) {
  std::error_code ec;
  // Errors are collected in `ec` and never raised, so a folder that already holds the links is
  // reused.
  fs::create_directories(folder + "/Log Files", ec);
  for (const char* name : {"ExecLog.log", "ErrorLog.log"}) {
    const fs::path link = fs::path(folder) / "Log Files" / name;
    fs::remove(link, ec);
    // Each log file becomes a link to /dev/null, so the writes of many cases are thrown away.
    fs::create_symlink("/dev/null", link, ec);
  }
  SetModuleFolderOverride(folder);
  CExecutionLog::GetModuleFolder();
}

// Aborts the whole process when a case runs past `seconds`, after naming the case on stderr. The
// predicate keeps a spurious wake-up from ending the wait early.
Watchdog::Watchdog(const std::string& label, unsigned seconds) : m_label(label) {
  m_thread = std::thread([this, seconds] {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
      std::fprintf(stderr, "damaged: case %s did not end within %u s\n", m_label.c_str(), seconds);
      std::fflush(stderr);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

namespace {

// Writes the case to `path` and scans it; the engine's tables when the scan ended.
bool ScanCase(CSQLServer& engine, const Bytes& bytes, const std::string& path, unsigned timeoutSeconds,
              CaseResult& result, std::vector<CTable*>& tables) {
  {
    // The stream is closed at the end of this block, so the file is complete on disk before the
    // scan opens `path`.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  testsupport::RecoveryOptions options;
  options.censusHandOverEvery = 64;
  options.timeoutMs = timeoutSeconds * 1000;
  result.scanned = testsupport::RunRecovery(engine, path, options).finished;
  // Tables are collected only from a finished scan. An unfinished one leaves `tables` empty and
  // `result.tables` at its default.
  if (!result.scanned) return false;
  for (const auto& e : engine.m_mapTables)
    if (e.second) tables.push_back(e.second);
  result.tables = int(tables.size());
  return true;
}

}  // namespace

namespace {

// File position of the first set's stream of a backup; 0 for a database file. SIZE_MAX when a
// backup has no readable set.
size_t FirstPageOffset(const std::string& path, bool backup, size_t* pages = nullptr) {
  if (!backup) return 0;
  CBackupReader* reader = nullptr;
  // Set 1 is the first backup set. Its stream's length in whole 8192-byte pages is reported
  // through `pages`. The reader is deleted on every path.
  ReadBackupSets(path.c_str(), reader);
  const CBackupSet* set = reader ? reader->GetSet(1) : nullptr;
  size_t offset = SIZE_MAX;
  if (set && set->m_pStream) {
    offset = size_t(set->m_pStream->nOffset);
    if (pages) *pages = size_t(set->m_pStream->nLength / 8192);
  }
  delete reader;
  return offset;
}

// "owner.name", as the warnings name a table.
std::string QualifiedName(const CTable& table) {
  // With an empty owner, only the bare name is returned.
  return table.m_strOwner.IsEmpty() ? table.m_strName.str() : table.m_strOwner.str() + "." + table.m_strName.str();
}

// A warning names the table when its name stands there whole ("dbo.RecoveredTab#_1" is not
// named by a warning on "dbo.RecoveredTab#_12").
// The engines name a table as "owner.name" or "[owner].[name]".
bool Named(const ScanSummary& scan, const std::string& table) {
  // "dbo.Orders" is looked for both as "[dbo].[Orders]" and bare. A bare hit counts only if it
  // ends the warning or is followed by something other than a letter, a digit, '_' or '#'.
  const size_t dot = table.find('.');
  const std::string bracketed =
      dot == std::string::npos ? "[" + table + "]" : "[" + table.substr(0, dot) + "].[" + table.substr(dot + 1) + "]";
  for (const std::string& w : scan.warnings) {
    if (w.find(bracketed) != std::string::npos) return true;
    for (size_t at = w.find(table); at != std::string::npos; at = w.find(table, at + 1)) {
      const size_t end = at + table.size();
      if (end == w.size() || !(std::isalnum((unsigned char)w[end]) || w[end] == '_' || w[end] == '#')) return true;
    }
  }
  return false;
}

// A table whose name was lost can only be named by its object id ("object id 149575571"),
// as the warning on the table it comes back as does.
bool NamedById(const ScanSummary& scan, unsigned long objectId) {
  // Object id 0 is never matched. The digit check keeps "object id 14" from matching inside
  // "object id 149".
  if (objectId == 0) return false;
  const std::string id = "object id " + std::to_string(objectId);
  for (const std::string& w : scan.warnings)
    for (size_t at = w.find(id); at != std::string::npos; at = w.find(id, at + 1)) {
      const size_t end = at + id.size();
      if (end == w.size() || !std::isdigit((unsigned char)w[end])) return true;
    }
  return false;
}

std::string Warnings(const ScanSummary& scan) {
  std::string all;
  for (const std::string& w : scan.warnings) all += "\n    warning: " + w;
  // Keeps a fault's text from ending with nothing after the row counts.
  return all.empty() ? "\n    (no warnings)" : all;
}

}  // namespace

size_t PagePosition(const std::string& path, bool backup, size_t n) {
  const size_t base = FirstPageOffset(path, backup);
  // SIZE_MAX from a backup with no readable set passes straight through, so callers must check for
  // it.
  return base == SIZE_MAX ? SIZE_MAX : base + n * 8192;
}

size_t PageCount(const std::string& path, bool backup, size_t fileSize) {
  // A data file counts whole pages only. A backup counts the smaller of its stream's page count
  // and the pages that fit after the stream's start: a stream at 1536 in a file of 1536 + 3 × 8192
  // + 100 bytes gives 3.
  if (!backup) return fileSize / 8192;
  size_t pages = 0;
  const size_t base = FirstPageOffset(path, backup, &pages);
  if (base == SIZE_MAX || base >= fileSize) return 0;
  return std::min(pages, (fileSize - base) / 8192);
}

ScanSummary SummarizeScan(bool format2000, bool backup, const Bytes& bytes, const std::string& path,
                          const std::string& label, unsigned timeoutSeconds) {
  ScanSummary summary;
  // The watchdog covers the row reading below as well as the scan.
  Watchdog watchdog(label, timeoutSeconds);
  std::unique_ptr<CSQLServer> engine;
  if (format2000) engine = std::make_unique<CSQLServer2000>();
  else engine = std::make_unique<CSQLServer2008>();
  CaseResult ignored;
  std::vector<CTable*> tables;
  // A scan that did not finish gives an empty summary with `finished` false.
  if (!ScanCase(*engine, bytes, path, timeoutSeconds, ignored, tables)) return summary;
  summary.finished = true;
  summary.warnings = engine->m_vecScanWarnings;
  summary.cutOff = uicore::SourceCutOffText(*engine);
  // The window and the driver mark each table of a cut source whose catalog rows went with the
  // cut, and say so after the scan's own warnings.
  if (!summary.cutOff.empty() && uicore::MarkCatalogLosses(*engine) > 0)
    for (const CTable* table : tables)
      if (!table->m_strCatalogLoss.IsEmpty())
        summary.warnings.push_back("table [" + table->m_strOwner.str() + "].[" + table->m_strName.str() +
                                   "] is incomplete: " + table->m_strCatalogLoss.str());
  const size_t base = FirstPageOffset(path, backup);
  auto slotCount = [&](size_t index) -> long long {
    const size_t at = base == SIZE_MAX ? SIZE_MAX : base + index * 8192;
    if (at == SIZE_MAX || at + 8192 > bytes.size()) return 0;
    // Reads the little-endian slot count at offsets 22 and 23 from the case's own bytes. A page
    // beyond the end counts 0.
    return bytes[at + 22] | bytes[at + 23] << 8;
  };
  for (CTable* table : tables) {
    // Tables with the same qualified name share one entry. That is why rows are added and row
    // texts appended, then sorted again.
    ScanTable& t = summary.tables[QualifiedName(*table)];
    t.objectId = table->m_dwObjectId;
    std::vector<std::string> rows = testsupport::AllRows(*engine, table);
    t.rows += (long long)rows.size();
    t.rowTexts.insert(t.rowTexts.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    std::sort(t.rowTexts.begin(), t.rowTexts.end());
    // Dropped columns are left out. Each column ends with ';', which ColumnsDiffer counts.
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext)
      if (!c->m_bDropped)
        t.columns += c->m_strName.str() + " " + c->m_strType.str() + " " + std::to_string(c->m_wLength) +
                     (c->m_bNullable ? " null;" : " not null;");
    // Both data and freed pages get a slot count, so ZeroedPageFaults can say how many records the
    // damaged page held.
    for (const std::vector<DWORD>* pages : {&table->m_vecDataPages, &table->m_vecFreedPages})
      for (DWORD index : *pages) t.pageRecords[index] = slotCount(index);
  }
  return summary;
}

namespace {

// The first row of `before` that `after` does not hold, and the other way round, for a fault's text.
std::string FirstDifference(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> gone, added;
  // set_difference needs sorted inputs, which SummarizeScan provides. Each sample row is shortened
  // to 160 characters.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  std::string text = std::to_string(gone.size()) + " rows changed";
  if (!gone.empty()) text += "; was: " + gone.front().substr(0, 160);
  if (!added.empty()) text += "; now: " + added.front().substr(0, 160);
  return text;
}

// A column's name, type and length are values of a catalog record too: where a changed value
// cannot be seen, only a column gained or lost counts.
bool ColumnsDiffer(const ScanTable& before, const ScanTable& after, bool valuesVisible) {
  // With values hidden, only the count of ';' matters. Renaming "a int 4 null;" to "c int 4 null;"
  // keeps the count, so it is no difference.
  if (valuesVisible) return before.columns != after.columns;
  return std::count(before.columns.begin(), before.columns.end(), ';') !=
         std::count(after.columns.begin(), after.columns.end(), ';');
}

}  // namespace

// A table named by a warning, by name or by object id, is excused for lost rows and changed
// columns or values. Gaining rows is a fault even when the table is named. A missing table is a
// fault only when there is no cut-off text.
std::vector<std::string> ZeroedPageFaults(const ScanSummary& whole, const ScanSummary& damaged, size_t page,
                                          bool valuesVisible) {
  std::vector<std::string> faults;
  for (const auto& [name, before] : whole.tables) {
    const auto found = damaged.tables.find(name);
    // -1 stands for a table that is absent from the damaged scan.
    const long long after = found == damaged.tables.end() ? -1 : found->second.rows;
    const auto onPage = before.pageRecords.find(page);
    const long long onThePage = onPage == before.pageRecords.end() ? 0 : onPage->second;
    const bool named = Named(damaged, name) || NamedById(damaged, before.objectId);
    std::string fault;
    if (after > before.rows) fault = "gained rows";
    else if (after < 0 && !named && damaged.cutOff.empty()) fault = "absent, no warning names it";
    else if (after >= 0 && after < before.rows && !named)
      fault = "lost " + std::to_string(before.rows - after) + " rows (the page held " + std::to_string(onThePage) +
              "), no warning names it";
    else if (after >= 0 && !named && ColumnsDiffer(before, found->second, valuesVisible))
      fault = "columns changed, no warning names it; was: " + before.columns + " now: " + found->second.columns;
    else if (after >= 0 && !named && valuesVisible && found->second.rowTexts != before.rowTexts)
      fault = "values changed, no warning names it; " + FirstDifference(before.rowTexts, found->second.rowTexts);
    if (!fault.empty())
      faults.push_back("table " + name + ": " + fault + "; undamaged " + std::to_string(before.rows) +
                       " rows, damaged " + (after < 0 ? std::string("absent") : std::to_string(after)) +
                       Warnings(damaged));
  }
  // A table only the damaged scan has is a fault if it has rows and no warning names it.
  for (const auto& [name, after] : damaged.tables)
    if (!whole.tables.count(name) && after.rows > 0 && !Named(damaged, name))
      faults.push_back("table " + name + ": made up with " + std::to_string(after.rows) +
                       " rows, no warning names it" + Warnings(damaged));
  return faults;
}

bool CarriesChecksum(const Bytes& file, size_t at) {
  // Flag bits are at offsets 4 and 5. Bit 0x200 marks a page with a checksum. A page that runs
  // past the end of the file never counts.
  return at + 8192 <= file.size() && ((file[at + 4] | file[at + 5] << 8) & 0x200) != 0;
}

// Returns false when the mode does not apply to the page. The caller then skips it, leaving `file`
// unchanged except in the modes that return true.
bool DamagePage(Bytes& file, size_t at, const std::string& mode, std::uint64_t seed) {
  if (at + 8192 > file.size()) return false;
  std::uint8_t* page = file.data() + at;
  // The flags are read before any change, so the tests below look at the undamaged header.
  const unsigned flags = page[4] | page[5] << 8;
  if (mode == "zero") {
    std::fill(page, page + 8192, std::uint8_t(0));
  } else if (mode == "slots") {
    page[22] = page[23] = 0xFF;
  } else if (mode == "checksum") {
    if (!(flags & 0x200)) return false;
    page[4000] ^= 0x5A;  // in the page's body, wherever its records lie
  } else if (mode == "torn") {
    // Skips pages without the 0x100 flag, and those whose bytes 60 to 63 are all zero.
    if (!(flags & 0x100) || (page[60] | page[61] | page[62] | page[63]) == 0) return false;
    page[2 * 512 + 511] ^= 0x03;  // sector 2's stamp no longer the pattern of the others
  } else if (mode == "iam") {
    if (page[1] != 10) return false;
    // Slot 1 is the extent bitmap: 4 bytes of record header, then one bit per extent.
    const size_t bitmap = size_t(page[8188] | page[8189] << 8) + 4;
    if (bitmap < 96 || bitmap + 7988 > 8192 - 4) return false;
    size_t i = bitmap;
    while (i < bitmap + 7988 && page[i] == 0) ++i;
    // Clears the lowest set bit of the first non-zero byte: 0x0C becomes 0x08. An all-zero bitmap
    // gets its first bit set instead.
    if (i == bitmap + 7988) page[bitmap] = 0x01;
    else page[i] = std::uint8_t(page[i] & (page[i] - 1));
  } else if (mode == "change") {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 7);
    // A run of 2 to 8 bytes, placed so that it ends inside the page. Each byte is XORed with 1 to
    // 255, so every byte in the run changes.
    const size_t length = 2 + size_t(rng() % 7);
    const size_t from = size_t(rng() % (8192 - length + 1));
    for (size_t k = 0; k < length; ++k) page[from + k] ^= std::uint8_t(1 + rng() % 255);
  } else if (mode == "cut") {
    // Cutting at position 0 would leave an empty file, so page 0 is passed over.
    if (at == 0) return false;
    file.resize(at);
  } else {
    return false;
  }
  return true;
}

Verdict Judge(const ScanSummary& whole, const ScanSummary& damaged, size_t page, bool valuesVisible) {
  // The order matters. Any fault makes the case silent, even if a warning was given. Only a
  // fault-free case can be counted as told.
  if (!damaged.finished || !ZeroedPageFaults(whole, damaged, page, valuesVisible).empty()) return Verdict::kSilent;
  if (!damaged.warnings.empty() || !damaged.cutOff.empty()) return Verdict::kTold;
  bool same = damaged.tables.size() == whole.tables.size(), sameValues = true;
  for (const auto& [name, before] : whole.tables) {
    const auto after = damaged.tables.find(name);
    // `same` is tested before `after->second` is read, so a table missing from the damaged scan is
    // never dereferenced.
    same = same && after != damaged.tables.end() && after->second.rows == before.rows &&
           !ColumnsDiffer(before, after->second, valuesVisible);
    sameValues = sameValues && same && after->second.rowTexts == before.rowTexts &&
                 after->second.columns == before.columns;
  }
  // Rows changed with no warning at all and yet no table lost any: rows gained are faults, so
  // this is a table whose rows moved to another name; it counts as silent too.
  if (!same) return Verdict::kSilent;
  return sameValues ? Verdict::kIdentical : Verdict::kUnseen;
}

// Only tables the damaged scan made up, or that gained rows, are faults. A table that lost rows or
// went missing is not one in this mode.
std::vector<std::string> SlotCountFaults(const ScanSummary& whole, const ScanSummary& damaged) {
  std::vector<std::string> faults;
  for (const auto& [name, after] : damaged.tables) {
    const auto found = whole.tables.find(name);
    if (found == whole.tables.end())
      faults.push_back("table " + name + ": made up with " + std::to_string(after.rows) + " rows" + Warnings(damaged));
    else if (after.rows > found->second.rows)
      faults.push_back("table " + name + ": gained rows; undamaged " + std::to_string(found->second.rows) +
                       " rows, damaged " + std::to_string(after.rows) + Warnings(damaged));
  }
  return faults;
}

CaseResult RunCase2000(const Bytes& bytes, const std::string& folder, const std::string& label,
                       unsigned timeoutSeconds) {
  CaseResult result;
  Watchdog watchdog(label, timeoutSeconds);
  CSQLServer2000 engine;
  std::vector<CTable*> tables;
  // The 2000 engine is only exported table by table. There is no comparison with the preview here,
  // so `disagreements` stays empty.
  if (!ScanCase(engine, bytes, folder + "/case.mdf", timeoutSeconds, result, tables)) return result;
  const std::string script = folder + "/table.sql";
  for (CTable* table : tables) {
    result.previewRows += (long long)testsupport::AllRows(engine, table).size();
    engine.m_hTableSqlFile = CreateFileForWrite(script.c_str());
    engine.ExportTableRows(table, nullptr);
    CloseFileHandle(engine.m_hTableSqlFile);
    // The handle is reset once closed, so the engine keeps no closed handle between tables or
    // after the case.
    engine.m_hTableSqlFile = kInvalidFile;
    result.exportedRows += table->m_nRowsExported;
  }
  std::error_code ec;
  fs::remove(script, ec);
  return result;
}

CaseResult RunCase(const Bytes& bytes, const std::string& folder, const std::string& label, unsigned timeoutSeconds,
                   const std::string& ext) {
  CaseResult result;
  Watchdog watchdog(label, timeoutSeconds);
  CSQLServer2008 engine;
  std::vector<CTable*> tables;
  if (!ScanCase(engine, bytes, folder + "/case" + ext, timeoutSeconds, result, tables)) return result;
  std::vector<long long> shown;
  for (CTable* table : tables) {
    shown.push_back((long long)testsupport::AllRows(engine, table).size());
    result.previewRows += shown.back();
  }

  // The export worker's script mode, rows included.
  const std::string out = folder + "/export";
  std::error_code ec;
  // Removing the folder first clears any earlier case's output in the same folder.
  fs::remove_all(out, ec);
  fs::create_directories(out + "/Tables", ec);
  engine.m_bExportToServer = 0;
  engine.m_strOutputFolder = out.c_str();
  engine.m_hUserTypesSqlFile = CreateFileForWrite((out + "/UserDefinedDatatypes.sql").c_str());
  engine.GenerateUserDataTypeQueries();
  engine.m_bExportRows = 1;
  int n = 0;
  for (CTable* table : tables) {
    // `n` is incremented here, so `shown[n - 1]` below is this table's preview count.
    const std::string base = out + "/Tables/t" + std::to_string(n++);
    engine.m_hTableSqlFile = CreateFileForWrite((base + ".sql").c_str());
    engine.m_hConstraintSqlFile = CreateFileForWrite((base + "_Constraint.sql").c_str());
    // Default.sql is opened for appending, so each table adds to the one file.
    engine.m_hDefaultSqlFile = OpenFileForAppend((out + "/Default.sql").c_str());
    // The count is reset so the comparison uses only this export's rows.
    table->m_nRowsExported = 0;
    engine.GenerateTableQueries(table, nullptr);
    result.exportedRows += table->m_nRowsExported;
    if (table->m_nRowsExported != shown[size_t(n - 1)])
      result.disagreements.push_back(table->m_strName.str() + " preview=" + std::to_string(shown[size_t(n - 1)]) +
                                     " export=" + std::to_string(table->m_nRowsExported));
    CloseFileHandle(engine.m_hTableSqlFile);
    CloseFileHandle(engine.m_hConstraintSqlFile);
    CloseFileHandle(engine.m_hDefaultSqlFile);
  }
  engine.m_bExportMode = 0;
  // Member pointers let a single loop write views, procedures, functions, rules and triggers. Each
  // kind recreates objects.sql, so only the generation is exercised, not the output.
  struct Kind {
    FILE_HANDLE CSQLServer::*handle;
    CStringKeyMap<CViewStoredProc*> CSQLServer::*objects;
    void (CSQLServer2008::*generate)(CViewStoredProc*);
  } kinds[] = {
      {&CSQLServer::m_hViewsSqlFile, &CSQLServer::m_mapViews, &CSQLServer2008::GenerateViewQueries},
      {&CSQLServer::m_hProcSqlFile, &CSQLServer::m_mapStoredProcs, &CSQLServer2008::GenerateStoredProcQueries},
      {&CSQLServer::m_hFunctionsSqlFile, &CSQLServer::m_mapFunctions, &CSQLServer2008::GenerateFunctionQueries},
      {&CSQLServer::m_hRulesSqlFile, &CSQLServer::m_mapRules, &CSQLServer2008::GenerateRulesQueries},
      {&CSQLServer::m_hTriggersSqlFile, &CSQLServer::m_mapTriggers, &CSQLServer2008::GenerateTriggerQueries},
  };
  for (const Kind& k : kinds) {
    engine.*k.handle = CreateFileForWrite((out + "/objects.sql").c_str());
    for (const auto& e : engine.*k.objects)
      if (e.second) (engine.*k.generate)(e.second);
    CloseFileHandle(engine.*k.handle);
  }
  // The export is removed once the case ends. Only the counts in `result` remain.
  fs::remove_all(out, ec);
  return result;
}

}  // namespace damaged
