/*
 * Builds the sentences that name one large value a lost text page cut short. RowKeyColumnsOf picks
 * the index whose key names a row, and RowNamed turns that key's values, or the row's slot and
 * page, into words. CutValueSentence joins the column, that row name, LostPieceText's reason and
 * the byte counts. LostPieceText prefers the scan's fault for the page over the walk's own loss.
 * GroupedNumber formats every count.
 */
#include "cutvalues.h"

#include "common/dataloss.h"
#include "common/records.h"

namespace {

std::string RidText(const lobcore::Rid& rid) { return std::to_string(rid.file) + ":" + std::to_string(rid.page); }

// What the scan found wrong with the page, where it noted it. A walk reads pages by id alone in
// the 2005+ format, so a fault of another file with the same page id is no match only when the
// link names its file.
const PageFault* FaultAt(const std::vector<PageFault>& faults, const lobcore::Rid& rid) {
  // A link with file 0 matches a fault of any file with that page id, and the first such fault in
  // the list wins.
  for (const PageFault& f : faults)
    if (f.pageId == rid.page && (rid.file == 0 || f.fileId == rid.file)) return &f;
  return nullptr;
}

const char* FaultWords(PageFaultKind kind) {
  switch (kind) {
    case PageFaultKind::kUnreadable: return "could not be read";
    case PageFaultKind::kZeroed: return "zeroed";
    case PageFaultKind::kChecksum: return "whose checksum fails";
    case PageFaultKind::kTorn: return "whose torn-page stamps disagree";
    case PageFaultKind::kWrongPage: return "holds another page";
  }
  // Reached only for a value outside the listed kinds; it reads as an unreadable page.
  return "could not be read";
}

const char* LossWords(lobcore::Loss loss) {
  switch (loss) {
    case lobcore::Loss::kNotRead: return LostPageReason(LostPageWhy::kUnreadable);
    case lobcore::Loss::kZeroed: return LostPageReason(LostPageWhy::kZeroed);
    case lobcore::Loss::kOtherPage: return "holds another page";
    case lobcore::Loss::kNotTextPage: return "is no text page";
    // Only the four page losses come here from LostPieceText; any other loss gives empty text.
    default: return "";
  }
}

}  // namespace

std::string GroupedNumber(UINT64 n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, and inserting at i - 3 leaves the positions below it unchanged.
  // For "10746", i = 5 puts a comma at 2, giving "10,746"; i = 2 then stops the loop.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

RowKeyColumns RowKeyColumnsOf(const CTable& table) {
  RowKeyColumns key;
  for (const auto& entry : table.m_mapTableIndexes) {
    const CIndexInfo* index = entry.second;
    if (!index || index->m_vecColumns.empty()) continue;
    // A primary key ends the search at once, so the first one in the map wins. A clustered index
    // is only kept as a candidate, and an index with no columns is skipped.
    if (index->m_bPrimaryKey) {
      key.kind = RowKeyColumns::Kind::kPrimaryKey;
      key.index = index;
      return key;
    }
    // Among clustered indexes, the one with the lowest id is kept, whatever order the map gives
    // them in.
    if (index->m_bClustered && (!key.index || index->m_dwId < key.index->m_dwId)) {
      key.kind = RowKeyColumns::Kind::kClusteredKey;
      key.index = index;
    }
  }
  return key;
}

std::string RowNamed(const RowKeyColumns& key, const std::vector<RowKeyValue>& values, WORD fileId, DWORD pageId,
                     int slot, bool deleted) {
  const std::string the = deleted ? "the deleted row " : "the row ";
  // A key whose values could not be read (`values` empty) falls back to naming the row by its
  // place.
  if (key.kind != RowKeyColumns::Kind::kPlace && !values.empty()) {
    std::string text = the + (key.kind == RowKeyColumns::Kind::kPrimaryKey ? "with " : "with clustered key ");
    for (size_t i = 0; i < values.size(); ++i)
      text += (i ? " and [" : "[") + values[i].column + "] = " + values[i].literal;
    return text;
  }
  // A negative slot marks a row with no page place to name.
  if (slot < 0) return std::string(deleted ? "a deleted row" : "a row") + " read outside a walk of its table";
  return the + "in slot " + std::to_string(slot) + " of page " + std::to_string(fileId) + ":" +
         std::to_string(pageId);
}

std::string LostPieceText(const lobcore::Report& report, const std::vector<PageFault>& faults) {
  const lobcore::Rid& at = report.lostAt;
  switch (report.loss) {
    case lobcore::Loss::kNotRead:
    case lobcore::Loss::kZeroed:
    case lobcore::Loss::kOtherPage:
    case lobcore::Loss::kNotTextPage: {
      // The census saw the page as it was read; its word is the better one (a reader that
      // refuses a zeroed page only says it could not give it).
      const PageFault* fault = FaultAt(faults, at);
      return "text page " + RidText(at) + " " + (fault ? FaultWords(fault->kind) : LossWords(report.loss));
    }
    case lobcore::Loss::kNoRecord:
      return "text page " + RidText(at) + " has no record at slot " + std::to_string(at.slot);
    case lobcore::Loss::kBadRecord:
      return "the record at text page " + RidText(at) + " slot " + std::to_string(at.slot) + " is damaged";
    case lobcore::Loss::kCycle:
      return "a link leads back into the value at " + RidText(at) + " slot " + std::to_string(at.slot);
    case lobcore::Loss::kLimit:
      return std::string(lobcore::StopText(report.stop)) + " at " + RidText(at) + " slot " + std::to_string(at.slot);
    // kNone breaks out: the value then stopped for a reason of the walk, not a lost piece.
    case lobcore::Loss::kNone: break;
  }
  if (report.stop == lobcore::Stop::kDamaged) return "the pointer's list of pieces is damaged";
  return lobcore::StopText(report.stop);
}

std::string CutValueSentence(const std::string& column, const std::string& row, const lobcore::Report& report,
                             const std::vector<PageFault>& faults) {
  const std::string why = " (" + LostPieceText(report, faults) + "): ";
  const std::string value = "column [" + column + "] of " + row;
  // Zero bytes read makes the value lost, not cut short, and no expected length is given.
  if (report.bytes == 0) return value + " is lost" + why + "none of its bytes could be read";
  std::string text = value + " is cut short" + why;
  text += GroupedNumber(report.bytes);
  // A length the root gives that the bytes read do not stay below is no length to go by.
  if (report.expectedBytes > report.bytes) text += " of its " + GroupedNumber(report.expectedBytes);
  text += " bytes were read";
  // A gap is named only when bytes were read past the loss. With lostAtByte 0 and 8,040 bytes
  // read, the text ends "with a gap at byte 0"; a loss at byte 8,040 means the value just stops
  // there.
  if (report.loss != lobcore::Loss::kNone && report.lostAtByte < report.bytes)
    text += ", with a gap at byte " + GroupedNumber(report.lostAtByte);
  return text;
}
