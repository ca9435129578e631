/*
 * Packs a table's INSERT statements for export. RowBatch gathers them for ServerBatchText, which
 * wraps several in one XACT_ABORT transaction, and ScriptRowGroups writes them between "go" lines
 * with per-group IDENTITY_INSERT switches. IdentityHighWater and IdentityReseedValue pick the
 * reseed value. ServerRowCount compares server counts against acknowledged batches to judge a lost
 * batch.
 */
#include "common/rowbatches.h"

#include <cstdlib>
#include <exception>

#include "common/records.h"
#include "common/settings.h"
#include "common/sqltext.h"
#include "platform/database.h"

// Accepts 1 through 1000000 only: a missing setting, "abc" (read as 0), "0" or "2000000" all give
// kBatchRows, while "5000" gives 5000.
int ServerBatchRows() {
  std::string value;
  if (ReadSetting("Exportsize", value) != SettingLookup::Found) return kBatchRows;
  const long n = std::strtol(value.c_str(), nullptr, 10);
  return n > 0 && n <= 1000000 ? int(n) : kBatchRows;
}

void RowBatch::Add(CString statement) {
  m_bytes += size_t(statement.GetLength());
  m_statements.push_back(std::move(statement));
}

std::vector<CString> RowBatch::Take() {
  std::vector<CString> out;
  out.swap(m_statements);
  m_bytes = 0;
  return out;
}

CString ServerBatchText(const std::vector<CString>& statements, const CString& before, const CString& after) {
  size_t bytes = size_t(before.GetLength() + after.GetLength()) + 96;
  for (const CString& s : statements) bytes += size_t(s.GetLength());
  CString text;
  std::string& t = text.str();
  t.reserve(bytes);
  // Two statements s1, s2 with before B and after A give "SET XACT_ABORT ON; B; BEGIN TRANSACTION;
  // s1s2 COMMIT TRANSACTION; A;", while one statement gives "B; s1 A;".
  const bool several = statements.size() > 1;
  // XACT_ABORT first: under it the switch before the transaction and any refused row end
  // the batch with nothing of it stored.
  if (several) t += "SET XACT_ABORT ON; ";
  if (!before.IsEmpty()) t += before.str() + "; ";
  if (several) t += "BEGIN TRANSACTION; ";
  for (const CString& s : statements) t += s.str();
  if (several) t += " COMMIT TRANSACTION;";
  if (!after.IsEmpty()) t += " " + after.str() + ";";
  return text;
}

void ScriptRowGroups::AddRow(std::string& out, const CString& insert, bool identity) {
  // A change of identity need, kBatchRows rows or passing kBatchBytes ends the group. Only an open
  // group is closed, so an insert larger than kBatchBytes still starts a group alone.
  if (m_rows > 0 && (identity != m_identity || m_rows >= kBatchRows ||
                     m_bytes + size_t(insert.GetLength()) > kBatchBytes))
    Close(out);
  if (m_rows == 0) {
    m_identity = identity;
    if (identity) out += m_on.str() + "\r\n";
  }
  out += insert.str();
  ++m_rows;
  m_bytes += size_t(insert.GetLength());
}

void ScriptRowGroups::AddOwnBatches(std::string& out, const CString& text, bool identity) {
  // The counters stay zero afterwards, so the next AddRow opens a fresh group with its own switch.
  Close(out);
  if (identity) out += m_on.str() + "\r\n" + text.str() + "\r\n" + m_off.str();
  else out += text.str();
  out += kSqlScriptGo;
}

void ScriptRowGroups::Close(std::string& out) {
  if (m_rows == 0) return;
  if (m_identity) out += m_off.str() + "\r\n";
  out += "go\r\n";
  m_rows = 0;
  m_bytes = 0;
  m_identity = false;
}

const CColumn* IdentityColumnOf(const CTable& table) {
  for (const CColumn* c = table.m_pColumnHead; c; c = c->m_pNext)
    if (c->m_bIdentity && !c->m_bDropped) return c;
  return nullptr;
}

void IdentityHighWater::Reset(const CTable& table) {
  m_column = IdentityColumnOf(table);
  m_down = m_column && m_column->m_nIdentityIncrement64 < 0;
  m_value.reset();
}

void IdentityHighWater::Loaded(INT64 value) {
  // With a negative increment, -5, -9, -7 leave -9.
  if (!m_value || (m_down ? value < *m_value : value > *m_value)) m_value = value;
}

std::optional<INT64> IdentityReseedValue(const CColumn& identity, std::optional<INT64> highestLoaded, bool rowsLoaded) {
  const bool down = identity.m_nIdentityIncrement64 < 0;
  auto beyond = [down](INT64 a, INT64 b) { return down ? a < b : a > b; };
  if (!identity.m_bIdentityCurrentKnown) return highestLoaded;
  const INT64 current = identity.m_nIdentityCurrent64;
  if (!rowsLoaded) {
    // On a table that took no row, the server hands out the reseed value itself next, not
    // the one after it: the original's next value is current + increment.
    if (current == identity.m_nIdentitySeed64) return std::nullopt;
    // An increment of zero is stepped as 1: seed 1, increment 1, current 10 gives 11.
    return current + (identity.m_nIdentityIncrement64 ? identity.m_nIdentityIncrement64 : 1);
  }
  // Current 50 with highest loaded 70 gives 70; with 30 it gives 50.
  if (highestLoaded && beyond(*highestLoaded, current)) return highestLoaded;
  return current;
}

CString CheckIdentStatement(const CString& qualifiedName, INT64 value) {
  return "DBCC CHECKIDENT (" + SqlQuoteString(qualifiedName) + ", RESEED, " + CString(std::to_string(value)) + ")";
}

namespace {

std::optional<INT64> CountRows(CDatabase* database, const CString& name) {
  // A null database, an empty name or any std::exception from the query yields no count, which
  // Judge reports as kUnknown.
  if (!database || name.IsEmpty()) return std::nullopt;
  try {
    return database->QueryInt64(("SELECT COUNT_BIG(*) FROM " + name).c_str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void ServerRowCount::Start(CDatabase* database, const CString& qualifiedName) {
  m_name = qualifiedName;
  m_stored = 0;
  m_before = CountRows(database, qualifiedName);
}

ServerRowCount::Verdict ServerRowCount::Judge(CDatabase* database, int rows) const {
  if (!m_before) return Verdict::kUnknown;
  const std::optional<INT64> now = CountRows(database, m_name);
  if (!now) return Verdict::kUnknown;
  // Start 100, 2000 acknowledged and a lost batch of 500: a count of 2600 is kStored, 2100
  // kNotStored, 2350 kUnknown.
  const INT64 before = *m_before + m_stored;
  if (*now == before + rows) return Verdict::kStored;
  if (*now == before) return Verdict::kNotStored;
  return Verdict::kUnknown;
}
