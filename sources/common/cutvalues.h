// Large values that a lost text page cuts short, named one by one: the column, the row (by the
// key a DBA would look it up with) and the page the value lost, and how much of it was read.
// Both engines' record walks build the same sentence, so the export's error log, its report and
// the driver's warnings read alike whichever engine read the file:
//   column [Picture] of the row with [CategoryID] = 3 is cut short (text page 1:105 zeroed):
//   8,040 of its 10,746 bytes were read, with a gap at byte 0
// A value is kept as far as it reads: the bytes after a lost piece follow those before it, so
// the sentence says where the gap is when bytes were read after it.
#pragma once

#include <string>
#include <vector>

#include "common/lobcore.h"
#include "common/pagefaults.h"
#include "platform/types.h"

class CTable;

class CIndexInfo;

// Which index names a row of a table in a message: its primary key, else its clustered index,
// else none (the row is then named by its place: slot and page). Each engine finds the index's
// columns by its own column ids.
struct RowKeyColumns {
  enum class Kind : BYTE { kPrimaryKey, kClusteredKey, kPlace };
  Kind kind = Kind::kPlace;
  const CIndexInfo* index = nullptr;
};
RowKeyColumns RowKeyColumnsOf(const CTable& table);

// One key column's value as the message shows it: [column] = literal.
struct RowKeyValue {
  std::string column;   // the name, unquoted
  std::string literal;  // "3", "'ALFKI'"
};

// "the row with [CategoryID] = 3", "the row with clustered key [A] = 1 and [B] = 'x'", or, for a
// table without either key or a row whose key could not be read (`values` empty), "the row in
// slot 4 of page 1:300". A deleted row the export recovered is "the deleted row ...".
std::string RowNamed(const RowKeyColumns& key, const std::vector<RowKeyValue>& values, WORD fileId, DWORD pageId,
                     int slot, bool deleted = false);

// What lost the value its first missing piece: "text page 1:105 zeroed", "text page 1:105
// could not be read", "a link back into the value at 1:105 slot 2". The scan's page faults say
// what became of a page the walk could not read; the walk's own reason stands otherwise.
std::string LostPieceText(const lobcore::Report& report, const std::vector<PageFault>& faults);

// The whole sentence, without the table: "column [Picture] of the row with ... is cut short
// (...): 8,040 of its 10,746 bytes were read", or "... is lost (...): none of its bytes could be
// read".
std::string CutValueSentence(const std::string& column, const std::string& row, const lobcore::Report& report,
                             const std::vector<PageFault>& faults);

// "10,746": a byte count as the sentences give it.
std::string GroupedNumber(UINT64 n);
