// Which rows a walk reads when the rows someone deleted are recovered too, for both formats.
// One plan per walk says, slot by slot, what to decode: the live records where their slots
// point, and the deleted rows (ghosts, the records of pages the allocation map marks free,
// the records of zeroed slots) that fit the table and are not copies of another row. The
// preview and the export plan alike, so both show the same rows in the same order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "datarecord.h"
#include "platform/cstring.h"
#include "platform/types.h"

// One slot of a page as read with deleted rows.
struct SlotRow {
  WORD offset = 0;       // page offset of the record to decode; 0: nothing to decode
  bool deleted = false;  // the record is a deleted row, not a live one
};

// What a page's slots gave besides rows.
struct SlotRowsReport {
  struct Unfit {
    WORD offset = 0;
    RecordFault fault = RecordFault::kNone;
  };
  std::vector<Unfit> unfit;     // deleted records whose header does not fit the table
  std::vector<int> emptySlots;  // zeroed slots after which no record that fits was found
  int liveUnfit = 0;            // live data records that would not fit either (a shape to doubt)
  RecordFault liveFault = RecordFault::kNone;  // why the first of them does not
  int beyondSlots = 0;          // records no slot points at, read after the slots (see below)
};

// The rows of a page's slots. `slotEntry` is the walk's own reading of a slot (its repairs
// and the entries it accepts; 0 for none). A live record is read where its slot points (it
// may still be no data record: the decoder decides). A deleted record is taken only when its
// header fits `shape` in the room before the next record the page knows: a ghost, any record
// of a page set aside, and for a zeroed slot the record that follows the previous slot's
// record (at that record's end, else the first that fits in the gap after it; for the first
// slot, the first record offset stands for that end). A run of zeroed slots follows the chain;
// a slot whose record is not found breaks it.
//
// A slot array can be shorter than the records the page holds: a heap page whose rows were
// all deleted is reset to no slots and all its space free, its old records still one after
// another from the first record offset. So the records are then followed from the first
// record offset, each one starting where the one before ends, up to the free-space offset
// (the whole record area when the page was reset); a record no slot points at is a deleted
// row of the page, after its slots in the result, when the page was reset or the record is a
// ghost (an unmarked one is the old image of a row that moved on its page). The first record
// that does not fit the table ends the walk.
std::vector<SlotRow> ReadSlotRows(const BYTE* page, bool pageSetAside, const RecordShape& shape,
                                  const std::function<WORD(const BYTE*, int)>& slotEntry, SlotRowsReport* report);

// What tells one row of a table from another, and how the log shows it.
struct RowIdentity {
  // Per unique key of the table (RowKeyIndexes' order): the key's values as stored bytes.
  std::vector<std::string> keys;
  std::string whole;                // every value, as stored bytes
  std::vector<CString> keyTexts;    // per key, e.g. "[ID]=1"
  CString valuesText;               // every value, for the log
};

class CIndexInfo;
class CTable;
// The keys a row of the table must not share with another: its primary key first, then
// every unique constraint and unique index.
std::vector<const CIndexInfo*> RowKeyIndexes(const CTable& table);

struct DeletedRowSteps {
  // Reads the page at this place of the walk's list as the walk does (false: passed over).
  std::function<bool(size_t position, BYTE* page)> readPage;
  std::function<WORD(const BYTE* page, int slot)> slotEntry;
  // Decodes the record at a page offset; false when it is no row of the table. The texts are
  // wanted only with `texts` (the key alone tells rows apart).
  std::function<bool(const BYTE* page, WORD offset, bool texts, RowIdentity& identity)> identify;
};

class DeletedRowPlan {
 public:
  // A slot the walk reads as it always does.
  static constexpr WORD kAsStored = 0xFFFF;

  // What the walk decodes at a slot of the page at `position`: kAsStored, the page offset of
  // a deleted row, or 0 for nothing.
  WORD RowAt(size_t position, int slot) const;
  // The slots a walk goes through on the page at `position` whose slot array has `stored`
  // entries: more when records lie beyond what the slot array points at.
  int SlotsAt(size_t position, int stored) const;
  // Why the deleted row at this slot is recovered but not to be inserted (its key is that of
  // another row: "its key [ID]=1 is that of a live row"); null for every other slot.
  const CString* NotInsertedAt(size_t position, int slot) const;

  int recovered = 0;    // deleted rows the walks show and insert
  int notInserted = 0;  // deleted rows the walks show but do not insert: their key is another row's
  int copies = 0;       // deleted rows left out: they repeat a live row, or an earlier recovered one, whole
  int unfit = 0;        // deleted records whose header does not fit the table
  int notFound = 0;     // zeroed slots with no record after them
  int liveUnfit = 0;    // live data records whose header would not fit the table
  RecordFault liveFault = RecordFault::kNone;

 private:
  friend DeletedRowPlan PlanDeletedRows(size_t, size_t, const RecordShape&, const DeletedRowSteps&, const CString&,
                                        bool);
  // Per page: empty when every slot reads as stored, else one entry per slot.
  std::vector<std::vector<WORD>> m_pages;
  std::map<std::pair<size_t, int>, CString> m_notInserted;
};

// Plans a walk over `pageCount` pages, of which those from `firstSetAside` on are pages the
// allocation map marks free. Reads every page once and decodes every row once. A deleted row
// that repeats a live row, or one recovered before it, value for value is left out as a copy;
// one that shares only a key with such a row is recovered but not to be inserted, since the
// restore would refuse it or the row it meets. With `log`, every deleted row left out or not
// to be inserted (its table, key and values) and every deleted row that could not be read is
// written to the execution log, the first hundred of each kind.
DeletedRowPlan PlanDeletedRows(size_t pageCount, size_t firstSetAside, const RecordShape& shape,
                               const DeletedRowSteps& steps, const CString& tableName, bool log);

// The line a script writes before the statement of a deleted row the walk recovered from
// the page (its own file and page id) at `slot` (past the slot array for a record no slot
// points at): "-- deleted row recovered from page 1:N slot S\r\n".
CString DeletedRowNote(const BYTE* page, int slot);
// A recovered row that is not to be inserted, as a script keeps it: its note, the reason, and
// the row's script text with every line commented out, so the script runs past it and the
// row is still there to read.
CString NotInsertedRowText(const CString& note, const CString& reason, const CString& scriptText);

// The plan the walks of one table share: a table's pages do not change once it is scanned, so
// the preview's next window reads by the plan the export (or the first window) made. A plan
// made for another page list is made again.
class DeletedRowPlanCache {
 public:
  std::shared_ptr<const DeletedRowPlan> Find(const std::vector<DWORD>& pages) const;
  void Keep(const std::vector<DWORD>& pages, std::shared_ptr<const DeletedRowPlan> plan);

 private:
  mutable std::mutex m_lock;
  std::vector<DWORD> m_pages;
  std::shared_ptr<const DeletedRowPlan> m_plan;
};

// The plan kept for these pages, else the one `make` makes, kept from then on (a null cache
// keeps nothing).
std::shared_ptr<const DeletedRowPlan> KeptDeletedRowPlan(DeletedRowPlanCache* cache, const std::vector<DWORD>& pages,
                                                         const std::function<DeletedRowPlan()>& make);
