/*
 * Runs the program's preview driver with no window and turns each page it delivers into a
 * PreviewWindow. Each Select, Next or Previous first throws away any page still held by the
 * Collector. It then asks the driver to start the page and, if the driver started it, waits on the
 * Collector until the driver's ShowPage call delivers that page or the timeout passes. The
 * Collector is the only state the driver's thread and the test thread share, guarded by its mutex
 * and signalled through its condition variable. AllRows pages forward through a whole table using
 * these calls.
 */
#include "support/fakepreview.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/sqlserver.h"
#include "ui/core/previewdriver.h"

namespace testsupport {

// The sink handed to the driver holds at most one page, and a second ShowPage before anyone reads
// the first replaces it.
struct Preview::Collector : uicore::IPreviewSink {
  std::mutex mutex;
  std::condition_variable shown;
  std::optional<uicore::PreviewPage> page;
  void ShowPage(const uicore::PreviewPage& p) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      page = p;
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    shown.notify_all();
  }
  // Returns and clears any held page without waiting; the callers below use it only to discard a
  // stale page.
  std::optional<uicore::PreviewPage> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::optional<uicore::PreviewPage> p = std::move(page);
    // A moved-from optional is still engaged, so without this reset the next Await's predicate
    // would be true at once and return an empty page.
    page.reset();
    return p;
  }
  // The driver is free before its sink sees the page: waiting for idle is not waiting for it.
  std::optional<uicore::PreviewPage> Await(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a page that arrived before this wait began, and spurious wake-ups.
    if (!shown.wait_for(lock, timeout, [&] { return page.has_value(); })) return std::nullopt;
    std::optional<uicore::PreviewPage> p = std::move(page);
    page.reset();
    return p;
  }
};

namespace {
// Returns a window with finished false both when the driver refused to start and when no page came
// within timeoutMs.
PreviewWindow Await(uicore::PreviewStart started, Preview::Collector& collector, unsigned timeoutMs) {
  PreviewWindow w;
  if (started != uicore::PreviewStart::Started) return w;
  std::optional<uicore::PreviewPage> page = collector.Await(std::chrono::milliseconds(timeoutMs));
  if (!page) return w;
  w.finished = true;
  w.rows = std::move(page->rowTexts);
  w.deleted = std::move(page->rowTextDeleted);
  w.lastWindow = page->lastPage;
  w.previousEnabled = page->previousEnabled;
  w.nextEnabled = page->nextEnabled;
  return w;
}
}  // namespace

Preview::Preview(CSQLServer& engine)
    : m_collector(std::make_unique<Collector>()),
      m_driver(std::make_unique<uicore::PreviewDriver>(engine, *m_collector)) {}

Preview::~Preview() = default;

PreviewWindow Preview::Select(CTable* table, unsigned timeoutMs) {
  // Clearing first makes sure the wait below can only see the page this call starts.
  m_collector->Take();
  return Await(m_driver->SelectTable(table), *m_collector, timeoutMs);
}

PreviewWindow Preview::Next(unsigned timeoutMs) {
  m_collector->Take();
  return Await(m_driver->NextPage(), *m_collector, timeoutMs);
}

PreviewWindow Preview::Previous(unsigned timeoutMs) {
  m_collector->Take();
  return Await(m_driver->PreviousPage(), *m_collector, timeoutMs);
}

// Matches either the bare table name or "owner.name", returns the first match in map order, and
// skips empty map entries.
CTable* FindTable(CSQLServer& engine, const std::string& name) {
  for (const auto& entry : engine.m_mapTables) {
    CTable* t = entry.second;
    if (!t) continue;
    if (name == t->m_strName.str() || name == t->m_strOwner.str() + "." + t->m_strName.str()) return t;
  }
  return nullptr;
}

std::vector<std::string> AllRows(CSQLServer& engine, CTable* table, int* windows) {
  std::vector<std::string> rows;
  int count = 0;
  Preview preview(engine);
  PreviewWindow w = preview.Select(table);
  for (;;) {
    ++count;
    rows.insert(rows.end(), w.rows.begin(), w.rows.end());
    // A window that ends without rows ends the table as well, whatever the flag says.
    if (!w.finished || w.lastWindow || w.rows.empty() || count > 100000) break;
    w = preview.Next();
  }
  // Every window taken is counted, including an unfinished or empty last one, so a table read in
  // two pages plus an empty third reports 3.
  if (windows) *windows = count;
  return rows;
}

}  // namespace testsupport
