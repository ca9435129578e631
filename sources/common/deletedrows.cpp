#include "deletedrows.h"

#include <algorithm>
#include <unordered_set>

#include "executionlog.h"
#include "page.h"
#include "records.h"

namespace {

// Lines of one kind a table writes to the log; the counts in its summary say the rest.
constexpr int kLoggedPerKind = 100;
// The smallest record a server writes: a shorter row is padded to this, so that a forwarding
// stub can take its place.
constexpr WORD kMinRecordBytes = 9;

void Log(const CString& text) { CExecutionLog::WriteLog(0, 0, text, false); }

// Records no slot points at (deletedrows.h): followed from the first record offset, each
// where the one before it ends, over the records the slots know as well, until one does not
// fit. A record shorter than the smallest a server writes was padded to that size, so the
// next one may start there instead.
//
// On a page with slots, an unpointed record is a deleted row only when it is marked as one (a
// ghost whose slot was given to another row): one that is not is the old image of a row that
// grew and moved on the page, whose slot now points at its new place. On a reset page every
// record is a row the page held.
void ReadRecordsBeyondSlots(const BYTE* page, int count, const std::vector<WORD>& known, const RecordShape& shape,
                            std::vector<SlotRow>& rows, SlotRowsReport* report) {
  const WORD slotArray = WORD(kPageSize - 2 * count);
  // A reset page says its free space starts at the first record offset: its old records lie
  // anywhere before the slot array.
  const WORD limit = ReadU16(page + 30) == kPageHeaderSize ? slotArray : PageFreeSpaceOffset(page, count);
  std::vector<WORD> read;  // where the slots' rows are read from: those records are not read twice
  for (const SlotRow& r : rows)
    if (r.offset) read.push_back(r.offset);
  std::sort(read.begin(), read.end());
  auto isKnown = [&](WORD at) {
    return std::binary_search(known.begin(), known.end(), at) || std::binary_search(read.begin(), read.end(), at);
  };
  // The end of the record at `at`, 0 when none is there; `fresh` when it is a deleted row no
  // slot knew.
  auto recordAt = [&](WORD at, bool& fresh) -> WORD {
    fresh = false;
    if (isKnown(at)) return RecordEndOf(page, at, RecordRoomEnd(known, at, slotArray));
    WORD end = 0;
    if (CheckRecordCandidate(page, at, RecordRoomEnd(known, at, limit), shape, &end) != RecordFault::kNone) return 0;
    fresh = count == 0 || RecordKindOf(page[at], shape.ghostVersion) == RecordKind::kDeleted;
    return end;
  };
  WORD at = kPageHeaderSize;
  WORD previousStart = 0;
  WORD previousEnd = 0;
  int taken = 0;
  while (at < limit && taken < kMaxSlots) {
    bool fresh = false;
    WORD end = recordAt(at, fresh);
    if (end == 0) {
      // Where a short record ended its padding may lie: the record after it starts further on.
      const WORD padded = WORD(previousStart + kMinRecordBytes);
      if (at == previousEnd && padded > at && padded < limit) end = recordAt(at = padded, fresh);
      if (end == 0) break;
    }
    // A header whose end is not past its start would hold the walk in place.
    if (end <= at) break;
    if (fresh) {
      rows.push_back(SlotRow{at, true});
      ++taken;
    }
    previousStart = at;
    previousEnd = end;
    at = end;
  }
  if (report) report->beyondSlots = taken;
}

}  // namespace

std::vector<SlotRow> ReadSlotRows(const BYTE* page, bool pageSetAside, const RecordShape& shape,
                                  const std::function<WORD(const BYTE*, int)>& slotEntry, SlotRowsReport* report) {
  const int count = SlotCountCapped(page);
  std::vector<SlotRow> rows(static_cast<size_t>(count));
  std::vector<WORD> entries(static_cast<size_t>(count));
  std::vector<WORD> known;
  for (int i = 0; i < count; ++i) {
    WORD entry = slotEntry(page, i);
    if (entry >= kPageSize) entry = 0;
    entries[size_t(i)] = entry;
    if (entry) known.push_back(entry);
  }
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  const WORD slotArray = WORD(kPageSize - 2 * count);
  const WORD freeSpace = PageFreeSpaceOffset(page, count);

  // Page offset just past the previous slot's record; 0: not known. Before the first slot it is
  // where the record area starts: a heap's rows are written one after another from there, so
  // the row deleted from a zeroed first slot lies there unless another slot's record does.
  WORD previousEnd = kPageHeaderSize;
  for (int i = 0; i < count; ++i) {
    const WORD entry = entries[size_t(i)];
    SlotRow& row = rows[size_t(i)];
    if (entry != 0) {
      const bool deleted = pageSetAside || RecordKindOf(page[entry], shape.ghostVersion) == RecordKind::kDeleted;
      if (!deleted) {
        row.offset = entry;
        const WORD room = RecordRoomEnd(known, entry, slotArray);
        previousEnd = RecordEndOf(page, entry, room);
        if (report && RecordKindOf(page[entry], shape.ghostVersion) == RecordKind::kLive) {
          const RecordFault fault = CheckRecordCandidate(page, entry, room, shape, nullptr);
          if (fault != RecordFault::kNone && report->liveUnfit++ == 0) report->liveFault = fault;
        }
        continue;
      }
      WORD end = 0;
      const RecordFault fault = CheckRecordCandidate(page, entry, RecordRoomEnd(known, entry, freeSpace), shape, &end);
      if (fault == RecordFault::kNone) {
        row = SlotRow{entry, true};
        previousEnd = end;
      } else {
        if (report) report->unfit.push_back({entry, fault});
        previousEnd = 0;
      }
      continue;
    }
    if (ReadU16(page + kPageSize - 2 * (i + 1)) != 0) {
      // An entry the walk does not accept: nothing is known of where the records lie.
      previousEnd = 0;
      continue;
    }
    // A zeroed slot: its record, if the page still holds it, follows the previous record in
    // the gap before the next record the page knows.
    WORD at = 0;
    WORD end = 0;
    if (previousEnd != 0 && !std::binary_search(known.begin(), known.end(), previousEnd)) {
      const WORD room = RecordRoomEnd(known, previousEnd, freeSpace);
      if (CheckRecordCandidate(page, previousEnd, room, shape, &end) == RecordFault::kNone)
        at = previousEnd;
      else
        at = FindRecordCandidate(page, WORD(previousEnd + 1), room, shape, &end);
    }
    if (at) {
      row = SlotRow{at, true};
      previousEnd = end;
    } else {
      if (report) report->emptySlots.push_back(i);
      previousEnd = 0;
    }
  }
  ReadRecordsBeyondSlots(page, count, known, shape, rows, report);
  return rows;
}

std::vector<const CIndexInfo*> RowKeyIndexes(const CTable& table) {
  std::vector<const CIndexInfo*> keys;
  for (const auto& entry : table.m_mapTableIndexes) {
    const CIndexInfo* index = entry.second;
    if (!index || !(index->m_bPrimaryKey || index->m_bUnique)) continue;
    if (index->m_bPrimaryKey) keys.insert(keys.begin(), index);
    else keys.push_back(index);
  }
  return keys;
}

WORD DeletedRowPlan::RowAt(size_t position, int slot) const {
  if (position >= m_pages.size() || slot < 0) return kAsStored;
  const std::vector<WORD>& slots = m_pages[position];
  if (size_t(slot) >= slots.size()) return kAsStored;
  return slots[size_t(slot)];
}

int DeletedRowPlan::SlotsAt(size_t position, int stored) const {
  if (position >= m_pages.size()) return stored;
  return std::max(stored, int(m_pages[position].size()));
}

const CString* DeletedRowPlan::NotInsertedAt(size_t position, int slot) const {
  if (m_notInserted.empty()) return nullptr;
  const auto found = m_notInserted.find({position, slot});
  return found == m_notInserted.end() ? nullptr : &found->second;
}

namespace {

// The smaller column counts the live records of the table's own pages hold with the table's
// fixed part: rows written before a column was added still fit the table.
std::vector<int> OlderColumnCounts(size_t pages, const RecordShape& shape, const DeletedRowSteps& steps,
                                   std::vector<BYTE>& page) {
  std::vector<int> counts;
  for (size_t position = 0; position < pages; ++position) {
    if (!steps.readPage(position, page.data())) continue;
    const int slots = SlotCountCapped(page.data());
    for (int slot = 0; slot < slots; ++slot) {
      const WORD entry = steps.slotEntry(page.data(), slot);
      if (entry == 0 || entry + 4 > kPageSize) continue;
      const BYTE* r = page.data() + entry;
      if (RecordKindOf(r[0], shape.ghostVersion) != RecordKind::kLive) continue;
      const int fixedEnd = ReadU16(r + 2);
      if (fixedEnd < 4 || (shape.fixedEnd > 0 && fixedEnd != shape.fixedEnd) || entry + fixedEnd + 2 > kPageSize)
        continue;
      const int n = ReadU16(r + fixedEnd);
      if (n > 0 && n < shape.columnCount && std::find(counts.begin(), counts.end(), n) == counts.end())
        counts.push_back(n);
    }
  }
  return counts;
}

// The rows a plan has met so far: every value of each, and each of its keys.
struct KnownRows {
  std::unordered_set<std::string> whole;
  std::vector<std::unordered_set<std::string>> keys;

  void Add(const RowIdentity& id, bool withKeys) {
    whole.insert(id.whole);
    if (!withKeys) return;
    if (keys.size() < id.keys.size()) keys.resize(id.keys.size());
    for (size_t k = 0; k < id.keys.size(); ++k) keys[k].insert(id.keys[k]);
  }
  // The first key of `id` one of these rows has; -1 for none.
  int SharedKey(const RowIdentity& id) const {
    for (size_t k = 0; k < id.keys.size() && k < keys.size(); ++k)
      if (keys[k].count(id.keys[k])) return int(k);
    return -1;
  }
};

CString KeyText(const RowIdentity& id, int key) {
  return size_t(key) < id.keyTexts.size() ? id.keyTexts[size_t(key)] : CString("(unknown)");
}

}  // namespace

DeletedRowPlan PlanDeletedRows(size_t pageCount, size_t firstSetAside, const RecordShape& tableShape,
                               const DeletedRowSteps& steps, const CString& tableName, bool log) {
  DeletedRowPlan plan;
  std::vector<BYTE> page(kPageSize);
  RecordShape shape = tableShape;
  shape.olderCounts = OlderColumnCounts(std::min(pageCount, firstSetAside), shape, steps, page);
  plan.m_pages.resize(pageCount);
  struct Candidate {
    size_t position = 0;
    int slot = 0;
    WORD offset = 0;
    RowIdentity identity;
  };
  KnownRows live;
  std::vector<Candidate> candidates;
  int loggedUnread = 0;
  auto logUnread = [&](const CString& text) {
    if (log && loggedUnread++ < kLoggedPerKind) Log(text);
  };

  for (size_t position = 0; position < pageCount; ++position) {
    if (!steps.readPage(position, page.data())) continue;
    const DWORD pageId = PageIdOf(page.data());
    SlotRowsReport report;
    const std::vector<SlotRow> rows =
        ReadSlotRows(page.data(), position >= firstSetAside, shape, steps.slotEntry, &report);
    std::vector<WORD> at(rows.size(), DeletedRowPlan::kAsStored);
    bool own = report.beyondSlots > 0;
    for (size_t slot = 0; slot < rows.size(); ++slot) {
      const SlotRow& row = rows[slot];
      if (!row.deleted) {
        if (row.offset == 0) {
          // A zeroed slot, an unfit deleted record, or an entry the walk does not read.
          at[slot] = 0;
          own = true;
          continue;
        }
        RowIdentity identity;
        if (steps.identify(page.data(), row.offset, false, identity)) live.Add(identity, true);
        continue;
      }
      at[slot] = 0;
      own = true;
      Candidate c;
      c.position = position;
      c.slot = int(slot);
      c.offset = row.offset;
      // The key texts name the key a row shares, in the log and in the script.
      if (!steps.identify(page.data(), row.offset, true, c.identity)) {
        ++plan.unfit;
        logUnread(FormatString("Deleted row of table %s at page %lu offset %u left out: it cannot be decoded",
                               tableName, pageId, unsigned(row.offset)));
        continue;
      }
      candidates.push_back(std::move(c));
    }
    for (const SlotRowsReport::Unfit& u : report.unfit) {
      ++plan.unfit;
      logUnread(FormatString("Deleted row of table %s at page %lu offset %u left out: %s", tableName, pageId,
                             unsigned(u.offset), RecordFaultText(u.fault)));
    }
    if (plan.liveUnfit == 0) plan.liveFault = report.liveFault;
    plan.liveUnfit += report.liveUnfit;
    for (int slot : report.emptySlots) {
      ++plan.notFound;
      logUnread(FormatString("Table %s: page %lu slot %d is zeroed and no deleted row that fits the table was "
                             "found for it: nothing recovered there",
                             tableName, pageId, slot));
    }
    if (own) plan.m_pages[position] = std::move(at);
  }

  if (log && plan.liveUnfit > 0)
    Log(FormatString("Table %s: %d live records do not show the header its catalog describes (%s); deleted "
                     "rows written like them are not recovered",
                     tableName, plan.liveUnfit, RecordFaultText(plan.liveFault)));
  // Recovered rows, each once; those not to be inserted still count among them for what
  // repeats them, but their keys are free for a later one.
  KnownRows kept;
  int loggedCopies = 0;
  int loggedNotInserted = 0;
  for (const Candidate& c : candidates) {
    const RowIdentity& id = c.identity;
    const bool copyOfLive = live.whole.count(id.whole) != 0;
    if (copyOfLive || kept.whole.count(id.whole)) {
      ++plan.copies;
      if (log && loggedCopies++ < kLoggedPerKind)
        Log(FormatString("Deleted row of table %s left out as a copy: it repeats %s value for value; its values: %s",
                         tableName, copyOfLive ? "a live row" : "another recovered row", id.valuesText));
      continue;
    }
    plan.m_pages[c.position][size_t(c.slot)] = c.offset;
    int key = live.SharedKey(id);
    const bool ofLive = key >= 0;
    if (!ofLive) key = kept.SharedKey(id);
    if (key >= 0) {
      ++plan.notInserted;
      const CString reason = FormatString("its key %s is that of %s", KeyText(id, key),
                                          ofLive ? "a live row" : "another recovered row");
      if (log && loggedNotInserted++ < kLoggedPerKind)
        Log(FormatString("Deleted row of table %s recovered but not inserted: %s; its values: %s", tableName, reason,
                         id.valuesText));
      plan.m_notInserted[{c.position, c.slot}] = reason;
      kept.Add(id, false);
      continue;
    }
    ++plan.recovered;
    kept.Add(id, true);
  }
  return plan;
}

CString DeletedRowNote(const BYTE* page, int slot) {
  return FormatString("-- deleted row recovered from page %u:%lu slot %d\r\n", unsigned(PageFileIdOf(page)),
                      PageIdOf(page), slot);
}

CString NotInsertedRowText(const CString& note, const CString& reason, const CString& scriptText) {
  std::string out = note.str() + "-- not inserted: " + reason.str() + "\r\n";
  const std::string& text = scriptText.str();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Every line on its own: a line break inside a value still leaves nothing to run.
    out += line.empty() ? "--\r\n" : "-- " + line + "\r\n";
  }
  return CString(std::move(out));
}

std::shared_ptr<const DeletedRowPlan> DeletedRowPlanCache::Find(const std::vector<DWORD>& pages) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_plan && m_pages == pages ? m_plan : nullptr;
}

void DeletedRowPlanCache::Keep(const std::vector<DWORD>& pages, std::shared_ptr<const DeletedRowPlan> plan) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pages = pages;
  m_plan = std::move(plan);
}

std::shared_ptr<const DeletedRowPlan> KeptDeletedRowPlan(DeletedRowPlanCache* cache, const std::vector<DWORD>& pages,
                                                         const std::function<DeletedRowPlan()>& make) {
  if (cache)
    if (std::shared_ptr<const DeletedRowPlan> kept = cache->Find(pages)) return kept;
  auto plan = std::make_shared<const DeletedRowPlan>(make());
  if (cache) cache->Keep(pages, plan);
  return plan;
}
