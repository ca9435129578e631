// How a table's rows travel, shared by both engines' export walks: many rows to one server
// round trip and many rows between two "go" lines of a script, the identity set where the
// original left it once the rows are in, and a batch whose answer the connection lost judged
// by the server's own count before it is sent again.
//
// A server batch is one transaction under XACT_ABORT: any refused row rolls the whole batch
// back, so the walk can run its rows again one at a time and name each refused row without
// storing any row twice. A script group needs no transaction: sqlcmd and osql go on past a
// refused statement, and a group costs one round trip instead of one per row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

class CColumn;
class CDatabase;
class CTable;

// The most rows and bytes of statements in one server batch or one script group. Rows with
// large values are sent in batches of their own whatever these say.
constexpr int kBatchRows = 1000;
constexpr size_t kBatchBytes = 512 * 1024;

// Rows per server batch: "Exportsize" of sql.settings when it gives a positive number, else
// kBatchRows.
int ServerBatchRows();

// The statements of one server batch as they gather.
class RowBatch {
 public:
  explicit RowBatch(int rows = kBatchRows, size_t bytes = kBatchBytes) : m_maxRows(rows < 1 ? 1 : rows), m_maxBytes(bytes) {}
  bool Empty() const { return m_statements.empty(); }
  int Rows() const { return int(m_statements.size()); }
  // Whether a statement of `bytes` should start a new batch: one is never refused alone.
  bool Overflows(size_t bytes) const { return !Empty() && m_bytes + bytes > m_maxBytes; }
  bool Full() const { return Rows() >= m_maxRows || m_bytes >= m_maxBytes; }
  void Add(CString statement);
  std::vector<CString> Take();

 private:
  int m_maxRows;
  size_t m_maxBytes;
  size_t m_bytes = 0;
  std::vector<CString> m_statements;
};

// The text a connection runs for a batch: `before` (a session switch such as IDENTITY_INSERT),
// then the statements in one transaction under XACT_ABORT, then `after`. One statement runs
// bare between them, as it always did.
CString ServerBatchText(const std::vector<CString>& statements, const CString& before = CString(),
                        const CString& after = CString());

// The rows of one table in its script, grouped: up to kBatchRows rows or kBatchBytes between
// two "go" lines, each group of rows that name the identity column under one
// IDENTITY_INSERT ON ... OFF of its own (a group that a refused row ends early leaves the
// switch on only for the same table, which the next group switches on again anyway).
class ScriptRowGroups {
 public:
  // The table's switch statements, without line ends.
  ScriptRowGroups(CString identityOn, CString identityOff) : m_on(std::move(identityOn)), m_off(std::move(identityOff)) {}
  // One row's INSERT, ending in a line break and without "go".
  void AddRow(std::string& out, const CString& insert, bool identity);
  // A row whose statements need batches of their own (large values): the open group ends,
  // then `text` (without a trailing "go") with its own switch around it when it names the
  // identity column, then "go".
  void AddOwnBatches(std::string& out, const CString& text, bool identity);
  // Ends the open group: its switch-off and "go". Nothing when no group is open.
  void Close(std::string& out);
  bool Open() const { return m_rows > 0; }

 private:
  CString m_on, m_off;
  int m_rows = 0;
  size_t m_bytes = 0;
  bool m_identity = false;
};

// The identity column of a table (the first live one), or null.
const CColumn* IdentityColumnOf(const CTable& table);

// The highest identity value among the rows a walk delivered, in the column's direction
// (the lowest for a negative increment).
class IdentityHighWater {
 public:
  void Reset(const CTable& table);
  bool Wanted() const { return m_column != nullptr; }
  const CColumn* Column() const { return m_column; }
  void Loaded(INT64 value);
  std::optional<INT64> Value() const { return m_value; }

 private:
  const CColumn* m_column = nullptr;
  bool m_down = false;
  std::optional<INT64> m_value;
};

// The value a table's identity is reseeded to after its rows: the original's current value
// where the catalog keeps it, never short of the highest value loaded (a reseed below a
// loaded value would make the next insert collide with it), else the highest value loaded.
// Nothing when neither is known or no row was loaded and the catalog's current value is
// the seed (the table may never have handed one out).
std::optional<INT64> IdentityReseedValue(const CColumn& identity, std::optional<INT64> highestLoaded, bool rowsLoaded);

// "DBCC CHECKIDENT ('[owner].[name]', RESEED, n)".
CString CheckIdentStatement(const CString& qualifiedName, INT64 value);

// A table's rows on one connection, counted, so that a batch whose acknowledgement the
// connection lost can be judged on the reopened connection by the server's own count of the
// table's rows instead of being sent again blindly.
class ServerRowCount {
 public:
  enum class Verdict { kStored, kNotStored, kUnknown };
  // The table's rows before the walk sends any: unknown when the server cannot say.
  void Start(CDatabase* database, const CString& qualifiedName);
  void Stored(int rows) { m_stored += rows; }
  // Whether the `rows` of the batch whose answer was lost are in the table: its count equals
  // what was stored before plus them, or nothing of it, or neither (or the count failed).
  Verdict Judge(CDatabase* database, int rows) const;

 private:
  CString m_name;
  std::optional<INT64> m_before;
  INT64 m_stored = 0;
};
