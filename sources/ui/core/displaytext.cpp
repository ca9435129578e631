/*
 * Builds the display strings the windows show from engine records and plain values: column and
 * table labels, backup-set dates and summaries, paging and progress lines, a sort order for tree
 * texts that does not depend on the locale, and tab-separated clipboard text. Every function is
 * stateless and reads only its arguments, so they can be called in any order. TabSeparatedRows
 * passes each row through AppendLine, which cleans each cell with ClipboardCell.
 */
#include "displaytext.h"

#include <algorithm>

#include "common/backupreader.h"
#include "common/records.h"
#include "common/setsources.h"
#include "common/unicodetext.h"
#include "platform/timeutil.h"

namespace {

// Longest size a sized character or binary type can have; larger stored lengths are the
// (max) types.
constexpr WORD kLargestSizedLength = 8000;

// Exact, case-sensitive match against each name; an empty list yields false.
bool IsOneOf(const CString& s, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// ASCII only, whatever the process locale: the order must not change with the user's locale.
unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  // For example 'Q' becomes 'q', while bytes above 127 pass through unchanged.
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

std::string ColumnLine(const CColumn& column) {
  const CString& type = column.m_strType;
  // Only the listed character and binary types show a size, so "int" gives "Id (int)".
  if (!IsOneOf(type, {"varchar", "nvarchar", "ntext", "text", "varbinary", "char", "nchar"}))
    return FormatString("%s (%s)", column.m_strName, type).str();
  const bool national = IsOneOf(type, {"nchar", "nvarchar"});
  const bool sized = !IsOneOf(type, {"text", "ntext"});
  // text and ntext skip the (max) test and show their stored length. An nvarchar stored as 16000
  // bytes shows (max); one stored as 100 bytes reaches the halving below and shows 50.
  if (sized && column.m_wLength > kLargestSizedLength)
    return FormatString("%s (%s (max))", column.m_strName, type).str();
  const int length = national ? column.m_wLength / 2 : column.m_wLength;
  return FormatString("%s (%s (%d))", column.m_strName, type, length).str();
}

std::string TableItemText(const CTable& table) { return (table.m_strOwner + "." + table.m_strName).str(); }

std::string BackupSetDateText(const SYSTEMTIME& t) {
  static const char* const kDays[] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
  // 1970-01-01 was a Thursday.
  const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  // Day 0 is a Thursday, index 4. Adding 7 before the outer modulo keeps dates before 1970 in
  // range: days -1 gives -1 % 7 = -1, then (-1 + 7 + 4) % 7 = 3, which is Wed.
  const int weekday = int(((days % 7) + 7 + 4) % 7);
  // A 12-hour clock as people read one: 12 for noon and midnight, minutes in two digits.
  const bool pm = t.wHour >= 12;
  // wHour 0 gives 12 AM, 12 gives 12 PM, and 13 gives 1 PM.
  const unsigned hour = t.wHour % 12u == 0 ? 12u : t.wHour % 12u;
  return FormatString("%s%u/%u/%u  %u:%02u%s", kDays[weekday], unsigned(t.wDay), unsigned(t.wMonth), unsigned(t.wYear),
                      hour, unsigned(t.wMinute), pm ? " PM" : " AM")
      .str();
}

std::string BackupSetIsoDate(const SYSTEMTIME& t) {
  // Unlike BackupSetDateText, every field is zero-padded and the seconds are kept.
  return FormatString("%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.wYear), unsigned(t.wMonth), unsigned(t.wDay),
                      unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond))
      .str();
}

std::string BackupSetSummary(const CBackupSet& set, const std::string& when) {
  std::string text = FormatString("Set %u, %s, ", unsigned(set.m_wSetNumber), BackupTypeName(set.m_nBackupType)).str();
  text += when;
  if (!set.m_pszName.IsEmpty()) text += " (" + set.m_pszName.str() + ")";
  return text;
}

std::string PagerRowsText(long long first, long long count, long long total) {
  // The count is tested first, so an empty page reads "no rows" even when its place is unknown.
  if (count <= 0) return "no rows";
  if (first < 0) return FormatString("%lld rows", count).str();
  // first 500 and count 330 give "rows 501-830".
  std::string text = FormatString("rows %lld-%lld", first + 1, first + count).str();
  if (total >= 0) text += FormatString(" of %lld", total).str();
  return text;
}

std::string TableProgressText(const std::string& table, long long rows, long long pagesRead, long long pages) {
  std::string text = table + FormatString(": %lld %s", rows, rows == 1 ? "row" : "rows").str();
  // pagesRead is clamped into 0..pages, so the text never shows a page past the last one. When
  // pages <= 0, the whole page part is left out.
  if (pages > 0) text += FormatString(" (page %lld of %lld)", std::clamp(pagesRead, 0LL, pages), pages).str();
  return text;
}

bool TreeTextLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y;
  }
  // When one text is a folded prefix of the other, the shorter one sorts first. Texts that are
  // equal after folding fall back to a byte comparison, so "Abc" sorts before "abc".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string PathForDisplay(std::string_view path) { return ValidUtf8(path); }

namespace {

std::string ClipboardCell(const std::string& value) {
  std::string cell = value;
  // Each tab, CR or LF becomes one space, so the cell's length does not change.
  for (char& c : cell)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return cell;
}

void AppendLine(std::string& text, const std::vector<std::string>& cells) {
  // Tabs go only between cells. A row with no cells still yields a bare CR LF line.
  for (size_t i = 0; i < cells.size(); ++i) text += (i ? "\t" : "") + ClipboardCell(cells[i]);
  text += "\r\n";
}

}  // namespace

std::string TabSeparatedRows(const std::vector<std::string>& headers,
                             const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  if (!headers.empty()) AppendLine(text, headers);
  for (const auto& row : rows) AppendLine(text, row);
  return text;
}

std::string DeletedRowsText(long long deleted) {
  // Zero or a negative count yields "", so callers can append the result whatever the count. 1
  // gives ", 1 of them a deleted row recovered".
  if (deleted <= 0) return std::string();
  return ", " + std::to_string(deleted) + (deleted == 1 ? " of them a deleted row" : " of them deleted rows") +
         " recovered";
}
