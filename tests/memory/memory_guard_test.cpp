// What a scan holds per page of its source, beyond what its catalog costs: large backups and
// 2000 database files grown from real fixtures, healthy and with the grown table's IAM pages
// lost, scanned by both engines. Every byte the program asks of the allocator is counted here,
// so the figure is the same on a busy machine and an idle one; a change that makes the census
// keep something for every page it reads fails here, not on a user's 100 GB backup.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "common/page.h"
#include "dll/pellwyn2000/pellwyn2000.h"
#include "dll/pellwyn2008/pellwyn2008.h"
#include "grow.h"
#include "support/backupwrap.h"
#include "support/fakeprogram.h"
#include "support/fixtures.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELLWYN_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELLWYN_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef PELLWYN_COUNTS_ALLOCATIONS
#define PELLWYN_COUNTS_ALLOCATIONS 1
#endif

namespace {
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

#if PELLWYN_COUNTS_ALLOCATIONS
void Counted(void* p) {
  const long long live = g_live.fetch_add((long long)malloc_usable_size(p)) + (long long)malloc_usable_size(p);
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}
void Uncounted(void* p) { g_live.fetch_sub((long long)malloc_usable_size(p)); }
#endif
}  // namespace

#if PELLWYN_COUNTS_ALLOCATIONS
void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  Counted(p);
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (p) Counted(p);
  return p;
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a) {
  void* p = std::aligned_alloc(size_t(a), (std::max<size_t>(n, 1) + size_t(a) - 1) / size_t(a) * size_t(a));
  if (!p) throw std::bad_alloc();
  Counted(p);
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
  if (!p) return;
  Uncounted(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#endif

namespace {

constexpr UINT64 kGrownBytes = UINT64(64) << 20;
// A scan keeps each table's list of page places (4 bytes a page) and, up to the loss audit,
// the allocation evidence (about 2): one more list of the pages at any stage (4 more) fails
// here, as the audit's copies of a table's page ids once did.
constexpr double kMaxBytesPerPage = 10;

// The scan's stretches between its three hand-shakes with the program: the census and the
// first catalog stages, then the later ones (the loss audit in the second or third, by
// engine), then the end. Each is held against the same stretch of the fixture's scan: the
// census's read buffer, as large as a 64 MiB file's lists, must not hide what a later stage
// holds per page, as the highest peak of the whole scan did.
constexpr int kStretches = 4;
constexpr const char* kStretchNames[kStretches] = {"up to the first hand-shake", "to the second", "to the third",
                                                   "after the third"};

struct Peak {
  bool finished = false;
  long long bytes[kStretches] = {};  // the most live bytes in each stretch, beyond those before the scan
};

template <class Engine>
Peak ScanPeak(const std::string& path) {
  testsupport::ModuleFolderScope scope;
  Peak peak;
  const long long before = g_live.load();
  g_peak.store(before);
  int stretch = 0;
  {
    auto engine = std::make_unique<Engine>();
    testsupport::RecoveryOptions options;
    options.censusHandOverEvery = 1024;
    options.atSysRound = [&](int round) {
      // The scan waits at the hand-shake: what it holds now is where the next stretch starts.
      peak.bytes[stretch] = g_peak.load() - before;
      stretch = std::min(round, kStretches - 1);
      g_peak.store(g_live.load());
    };
    peak.finished = testsupport::RunRecovery(*engine, path, options).finished;
  }
  peak.bytes[stretch] = std::max(peak.bytes[stretch], g_peak.load() - before);
  return peak;
}

struct Case {
  const char* what;
  const char* fixture;
  bool format2000;
  largefile::GrownIam iam;
};

}  // namespace

TEST(ScanMemory, PeakBytesPerPageBeyondTheCatalogStayBounded) {
  if (!PELLWYN_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers keep their own allocator";
  const Case cases[] = {
      {"2008 engine, healthy backup", "bak2008r2_northwind_victor.bak", false, largefile::GrownIam::kHeld},
      {"2008 engine, backup whose big table lost its IAM pages", "bak2008r2_northwind_victor.bak", false,
       largefile::GrownIam::kLost},
      {"2000 engine, healthy database", "sample2000_NORTHWND.MDF", true, largefile::GrownIam::kHeld},
      {"2000 engine, database whose big table lost its IAM pages", "sample2000_NORTHWND.MDF", true,
       largefile::GrownIam::kLost},
  };
  for (const Case& c : cases) {
    const std::string small = testsupport::FixturePath(c.fixture);
    if (small.empty()) GTEST_SKIP() << "fixtures not available";
    testsupport::TempDir dir;
    const std::string grown = dir.file(c.format2000 ? "grown.mdf" : "grown.bak");
    const largefile::GrowResult made =
        c.format2000 ? largefile::GrowDatabase2000(small, grown, kGrownBytes, c.iam)
                     : largefile::GrowBackup(small, grown, kGrownBytes, "", c.iam);
    ASSERT_TRUE(made.ok) << c.what << ": " << made.message;
    const Peak base = c.format2000 ? ScanPeak<CSQLServer2000>(small) : ScanPeak<CSQLServer2008>(small);
    const Peak big = c.format2000 ? ScanPeak<CSQLServer2000>(grown) : ScanPeak<CSQLServer2008>(grown);
    ASSERT_TRUE(base.finished && big.finished) << c.what;
    const double pages = double(made.pages) - double(made.originalPages);
    ASSERT_GT(pages, 4000.0) << c.what;
    for (int k = 0; k < kStretches; ++k) {
      const double perPage = double(big.bytes[k] - base.bytes[k]) / pages;
      EXPECT_LE(perPage, kMaxBytesPerPage) << c.what << ", " << kStretchNames[k] << ": " << big.bytes[k]
                                           << " bytes at the peak of the grown file's scan, " << base.bytes[k]
                                           << " of the fixture's";
      std::printf("%s, %s: %.1f bytes per page beyond the catalog\n", c.what, kStretchNames[k], perPage);
    }
  }
}

// A 2000-format backup keeps where each page stands in its stream, for the loss audit that asks
// by page id: as runs, never an entry per page. No real 2000 backup is at hand: the grown 2000
// file goes into the tape framing of a real backup.
TEST(ScanMemory, A2000BackupKeepsNoEntryPerPage) {
  if (!PELLWYN_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizers keep their own allocator";
  const std::string small = testsupport::FixturePath("sample2000_NORTHWND.MDF");
  const std::string frame = testsupport::FixturePath("bak2005_stdb2sql_2sets.bak");
  if (small.empty() || frame.empty()) GTEST_SKIP() << "fixtures not available";
  testsupport::TempDir dir;
  const largefile::GrowResult made =
      largefile::GrowDatabase2000(small, dir.file("grown.mdf"), kGrownBytes, largefile::GrownIam::kHeld);
  ASSERT_TRUE(made.ok) << made.message;
  const std::string frameBytes = testsupport::ReadFile(frame);
  auto wrapped = [&](const std::string& image, const std::string& name) {
    std::string bytes, error;
    EXPECT_TRUE(testsupport::WrapPagesInBackup(frameBytes, {testsupport::ReadFile(image)}, bytes, &error)) << error;
    testsupport::WriteFile(dir.file(name), bytes);
    return dir.file(name);
  };
  const Peak base = ScanPeak<CSQLServer2000>(wrapped(small, "small.bak"));
  const Peak big = ScanPeak<CSQLServer2000>(wrapped(dir.file("grown.mdf"), "grown.bak"));
  ASSERT_TRUE(base.finished && big.finished);
  const double pages = double(made.pages) - double(made.originalPages);
  ASSERT_GT(pages, 4000.0);
  const double perPage = double(big.bytes - base.bytes) / pages;
  EXPECT_LE(perPage, kMaxBytesPerPage) << big.bytes << " bytes at the peak of the grown backup's scan, " << base.bytes
                                       << " of the fixture's";
  std::printf("2000 engine, healthy backup: %.1f bytes per page beyond the catalog\n", perPage);
}
