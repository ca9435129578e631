// Row export: the walks that hand every stored row of a table to the export decoder, and the
// decoder that turns one row into its INSERT statement, with the large-value script (values too
// long for one line appended in hex pieces after the INSERT, common/largevalues.h) and the
// identity switch, written to the table's script file or executed on a connection. Every value
// travels inside the script or the batch: nothing is read from a file on the server's side.
//
// A row is decoded once into typed cells (record.h); every literal is built from a cell, so a
// value that reads "NULL", "Empty" or holds "$#$" is exported as itself. A stored NULL is
// written as NULL and a stored empty value as '' or 0x, so neither becomes the target's
// default. Text literals that could hold a line break or a byte above 0x7F are built from hex,
// so no line of a script is ever a lone "go" inside a value, and every line is plain ASCII
// whatever code page the client reads it in.
//
// Each walk keeps its mode, table, connection, batch and counts in a context of its own, so
// the program's pool threads can export several tables of one engine at once.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/cutvalues.h"
#include "common/deletedrows.h"
#include "common/executionlog.h"
#include "common/page.h"
#include "common/settings.h"
#include "common/formatters.h"
#include "common/largevalues.h"
#include "common/rowbatches.h"
#include "lob.h"
#include "pellwyn2008.h"
#include "platform/database.h"
#include "platform/guid.h"
#include "platform/module.h"
#include "record.h"
#include "common/sqltext.h"
#include "common/sqlvariant.h"
#include "common/valueliterals.h"

namespace {

constexpr const char* kTempColumn = "_TARNWELL_TEMPCOL";
constexpr DWORD kRowQueryTimeout = 1800;
// A script walk writes its rows a page at a time, or sooner once this much has gathered.
constexpr int kScriptPieceBytes = 1 << 20;
// The values of most rows fit this; longer ones grow as before.
constexpr size_t kRowValuesBytes = 256;

void Log(const CString& text) { CExecutionLog::WriteLog(0, 0, text.c_str(), false); }

// Which walk a row belongs to: the table export walk (large-value script, identity switch),
// the plain-table walk (no temporary column and no identity on the target, so large values go
// inline), or a direct call outside any walk (as the table export walk).
enum class WalkKind { kTable, kPlain };

// Everything one export walk keeps apart from every other walk on the engine.
struct ExportWalk {
  CSQLServer2008* engine = nullptr;
  CTable* table = nullptr;
  CDatabase* database = nullptr;
  const RecordPlan* plan = nullptr;
  WalkKind kind = WalkKind::kTable;
  bool server = false;
  FILE_HANDLE script = kInvalidFile;
  CString tableName;         // [owner].[name]
  // What became of the rows and values, for the table's log lines.
  int rows = 0;
  int failedRows = 0;
  bool reopened = false;        // the connection was opened again once for this table
  bool connectionGone = false;  // lost for good: nothing more is sent
  int xmlLeftOut = 0;
  int corruptValues = 0;
  int incompleteValues = 0;
  int unknownLeftOut = 0;
  int nullsInNotNull = 0;  // NULL in a NOT NULL character column, written as ''
  bool writeFailed = false;
  // Script rows waiting to be written in one piece (a write per row costs more than the row),
  // and how many rows they are.
  bool gather = false;
  CString pending;
  int pendingRows = 0;
  ScriptRowGroups groups{CString(), CString()};
  // Server rows waiting to run as one batch, and whether they name the identity column (a
  // batch holds rows of one kind: IDENTITY_INSERT ON refuses a row that does not).
  RowBatch batch;
  bool batchIdentity = false;
  ServerRowCount count;
  int maybeTwice = 0;  // rows sent again after a lost answer the server could not account for
  int handed = 0;      // rows handed to the script or the batch
  IdentityHighWater highWater;
  std::vector<CString> quotedNames;  // each plan column's [name], quoted once per walk
  size_t columnListBytes = 0;        // all of them with their commas
  // The deleted row being exported: the line its script text starts with, and why it is not
  // to be inserted (null when it is).
  CString deletedNote;
  const CString* notInserted = nullptr;
  int notInsertedRows = 0;
  // Where the row being exported lies, and the columns that name a row in a message (their
  // places in the plan; empty when the key is not known or a key column is not in the plan).
  WORD rowFile = 0;
  DWORD rowPage = 0;
  int rowSlot = -1;
  RowKeyColumns rowKey;
  std::vector<size_t> rowKeyPlaces;
};
thread_local ExportWalk* t_export = nullptr;

// Writes the gathered rows. On failure the walk ends and those rows no longer count as
// exported.
bool FlushScript(ExportWalk& walk) {
  if (walk.pending.IsEmpty()) return !walk.writeFailed;
  if (!walk.engine->WriteScript(walk.script, walk.pending)) {
    walk.writeFailed = true;
    walk.rows -= walk.pendingRows;
    walk.table->m_nRowsExported -= walk.pendingRows;
  }
  walk.pending.str().clear();
  walk.pendingRows = 0;
  return !walk.writeFailed;
}

class ScopedExportWalk {
 public:
  explicit ScopedExportWalk(ExportWalk* walk) : m_previous(t_export) { t_export = walk; }
  ~ScopedExportWalk() { t_export = m_previous; }
  ScopedExportWalk(const ScopedExportWalk&) = delete;
  ScopedExportWalk& operator=(const ScopedExportWalk&) = delete;

 private:
  ExportWalk* m_previous;
};

bool Stopped(const CEngineStatus* status) { return status && status->m_bStopRecords.load() == 1; }

std::string Hex(ByteView v) { return SqlHexDigits(v.data(), v.size()); }

// An integer in decimal, as "%d" / "%I64d" write it, without the printf machinery (it runs for
// most values of every exported row).
CString DecimalText(INT64 v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return CString(buf, int(r.ptr - buf));
}

UINT64 ReadLE(ByteView v) {
  UINT64 x = 0;
  for (size_t i = std::min<size_t>(v.size(), 8); i-- > 0;) x = x << 8 | v.data()[i];
  return x;
}

// Types whose missing or NULL value becomes '' in a column that takes no NULL.
bool IsTextType(SqlType t) {
  switch (t) {
    case SqlType::kVarChar:
    case SqlType::kNVarChar:
    case SqlType::kNText:
    case SqlType::kText:
    case SqlType::kChar:
    case SqlType::kNChar:
    case SqlType::kSqlVariant: return true;
    default: return false;
  }
}

bool IsBinaryType(SqlType t) {
  return t == SqlType::kBinary || t == SqlType::kVarBinary || t == SqlType::kImage || t == SqlType::kUnknown;
}

// The type a column's literal is built for: its own, or for a variable column whose name the
// decoder does not know as a variable type, the type its variable entry is stored as.
SqlType LiteralType(const ColumnPlan& p) {
  if (p.role != ColumnRole::kVariable) return p.type;
  if (IsVariableSqlType(p.type, false)) return p.type;
  return p.storedType;
}

// A float text as a float literal, so the server never reads it as a decimal first.
CString FloatLiteral(const CString& text) {
  const std::string& s = text.str();
  if (s.find_first_of("eE") != std::string::npos) return text;
  return text + "E0";
}

// A datetimeoffset is stored as UTC time and an offset. Its local time, which a literal spells,
// falls on year 0 or 10000 when the UTC time is within an offset of either end of the range;
// no literal of such a local time is taken, so the value is given in UTC and moved to its
// offset.
CString DateTimeOffsetLiteral(ByteView v, int scale, const CString& local) {
  const std::string& s = local.str();
  const bool inRange = s.size() > 5 && s[4] == '-' && s.compare(0, 4, "0000") != 0;
  if (inRange || v.size() < 2) return SqlQuoteString(local);
  std::vector<BYTE> utc(v.data(), v.data() + v.size());
  utc[utc.size() - 2] = utc[utc.size() - 1] = 0;
  CString utcText;
  if (!FormatDateTimeOffset(utc.data(), utc.size(), scale, utcText)) return SqlQuoteString(local);
  const CString offset(s.substr(s.size() - 6));
  return FormatString("SWITCHOFFSET(CONVERT(datetimeoffset(%d), ", scale) + SqlQuoteString(utcText) + "), " +
         SqlQuoteString(offset) + ")";
}

struct TypeInfo {
  SqlType type = SqlType::kUnknown;
  int length = 0;
  int precision = 0;
  int scale = 0;
  BYTE bit = 0;
  DWORD collation = 0;  // char, varchar and text: the code page their bytes are in
};

// The literal of a stored value of a fixed-length or character type; false when the bytes
// cannot be a value of that type (the value is corrupt).
bool ValueLiteral(const TypeInfo& t, ByteView v, CString& out) {
  CString text;
  switch (t.type) {
    case SqlType::kBit:
      if (v.size() < 1 || t.bit > 7) return false;
      out = (v.data()[0] >> t.bit & 1) ? "1" : "0";
      return true;
    case SqlType::kTinyInt:
      if (v.size() != 1) return false;
      out = DecimalText(int(v.data()[0]));
      return true;
    case SqlType::kSmallInt:
      if (v.size() != 2) return false;
      out = DecimalText(int(short(WORD(ReadLE(v)))));
      return true;
    case SqlType::kInt:
      if (v.size() != 4) return false;
      out = DecimalText(int(DWORD(ReadLE(v))));
      return true;
    case SqlType::kBigInt:
      if (v.size() != 8) return false;
      out = DecimalText(INT64(ReadLE(v)));
      return true;
    case SqlType::kReal:
      if (!FormatReal(v.data(), v.size(), text)) return false;
      out = FloatLiteral(text);
      return true;
    case SqlType::kFloat:
      if (!FormatFloat(v.data(), v.size(), text)) return false;
      out = FloatLiteral(text);
      return true;
    case SqlType::kDecimal:
    case SqlType::kNumeric:
      if (!FormatDecimal(v.data(), v.size(), t.precision, t.scale, text)) return false;
      out = text;
      return true;
    case SqlType::kMoney:
      if (!FormatMoney(v.data(), v.size(), t.precision, text)) return false;
      out = text;
      return true;
    case SqlType::kSmallMoney:
      if (!FormatSmallMoney(v.data(), v.size(), t.precision, text)) return false;
      out = text;
      return true;
    case SqlType::kDateTime:
      if (v.size() != 8) return false;
      out = SqlDateTimeLiteral(v.data(), v.size(), false);
      return true;
    case SqlType::kSmallDateTime:
      if (v.size() != 4) return false;
      out = SqlDateTimeLiteral(v.data(), v.size(), true);
      return true;
    case SqlType::kDate:
      if (!FormatDate(v.data(), v.size(), text)) return false;
      out = SqlQuoteString(text);
      return true;
    case SqlType::kTime:
      if (!FormatTime(v.data(), v.size(), t.scale, text)) return false;
      out = SqlQuoteString(text);
      return true;
    case SqlType::kDateTime2:
      if (!FormatDateTime2(v.data(), v.size(), t.scale, text)) return false;
      out = SqlQuoteString(text);
      return true;
    case SqlType::kDateTimeOffset:
      if (!FormatDateTimeOffset(v.data(), v.size(), t.scale, text)) return false;
      out = DateTimeOffsetLiteral(v, t.scale, text);
      return true;
    case SqlType::kUniqueIdentifier:
      if (v.size() != 16) return false;
      out = SqlQuoteString(GuidToString(v.data()));
      return true;
    case SqlType::kBinary:
    case SqlType::kVarBinary:
    case SqlType::kImage:
      out = SqlBinaryLiteral(v.data(), v.size());
      return true;
    // Every byte is the value's, a zero among them.
    case SqlType::kChar:
    case SqlType::kVarChar:
    case SqlType::kText: out = SqlStoredTextLiteral(v, t.collation); return true;
    case SqlType::kNChar:
    case SqlType::kNVarChar: out = SqlUnicodeTextLiteral(v, t.length, false); return true;
    case SqlType::kNText: out = SqlUnicodeTextLiteral(v, t.length, true); return true;
    default: return false;
  }
}

// A sql_variant value through its base type, cast back to it, so the value keeps that type.
// False when the base type is not one this exporter knows or the bytes do not fit it.
bool VariantLiteral(ByteView v, CString& out) {
  SqlVariantValue variant;
  if (!ParseSqlVariant(v, variant)) return false;
  TypeInfo t;
  t.type = variant.type;
  t.length = variant.length;
  t.precision = variant.precision;
  t.scale = variant.scale;
  CString literal;
  if (!ValueLiteral(t, variant.data, literal)) return false;
  out = "CAST(" + literal + " AS " + variant.castType + ")";
  return true;
}

// The statement of one row and what follows it.
struct RowParts {
  CString columns;
  CString values;
  int included = 0;
  bool identity = false;
  std::vector<ChunkedValue> chunks;  // values appended in pieces after the INSERT

  void Add(const CString& quotedName, const CString& value) {
    if (included++) {
      columns.str().push_back(',');
      values.str().push_back(',');
    }
    columns += quotedName;
    values += value;
  }
  bool Large() const { return !chunks.empty(); }
};

TypeInfo TypeInfoOf(const ColumnPlan& p, SqlType type) {
  TypeInfo t;
  t.type = type;
  t.length = p.column->m_wLength;
  t.precision = p.column->m_bPrecision;
  t.scale = p.column->m_bScale;
  t.bit = p.bitPosition;
  t.collation = p.column->m_dwCollation;
  return t;
}

// The literal of one column of a decoded row, added to `row`, or nothing for a column left
// out.
void AddColumn(ExportWalk& walk, size_t index, const RecordCell& cell, RowParts& row) {
  const ColumnPlan& p = walk.plan->columns()[index];
  const CColumn* column = p.column;
  if (!column) return;
  const SqlType type = LiteralType(p);
  switch (cell.state) {
    case CellState::kComputed:
    case CellState::kDropped: return;
    default: break;
  }
  if (type == SqlType::kXml) {
    // Binary xml is not decoded: the column stays out, and the table's log says how often.
    if (cell.state == CellState::kValue || cell.state == CellState::kEmpty) ++walk.xmlLeftOut;
    return;
  }
  // The server fills a timestamp column itself and takes no value for it.
  if (type == SqlType::kTimestamp) return;
  const bool identity = column->m_bIdentity;
  auto add = [&](const CString& value) {
    row.Add(walk.quotedNames[index], value);
    if (!identity) return;
    row.identity = true;
    // Integer literals only: the identity's high-water mark, for its reseed after the rows.
    const std::string& text = value.str();
    INT64 number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) walk.highWater.Loaded(number);
  };

  switch (cell.state) {
    case CellState::kNull:
      if (p.nullable) {
        add("NULL");
      } else if (IsTextType(type)) {
        // A NULL the column does not take: the row keeps '' and the log says how often.
        add("''");
        ++walk.nullsInNotNull;
      }
      return;
    case CellState::kCorrupt:
      ++walk.corruptValues;
      if (!p.nullable && IsTextType(type)) add("''");
      return;
    case CellState::kMissing:
      // Not in this record (added after it was written): the target's default, except that a
      // character column taking no NULL gets ''.
      if (IsTextType(type)) add("''");
      return;
    case CellState::kEmpty:
      if (IsTextType(type)) add("''");
      else if (IsBinaryType(type)) add("0x");
      return;
    case CellState::kValue: break;
    default: return;
  }

  if (cell.assembled && !cell.complete) ++walk.incompleteValues;
  const bool bytesHere = !cell.offRow || cell.assembled;
  const ByteView v = cell.bytes();
  const TypeInfo t = TypeInfoOf(p, type);
  CString literal;

  // A value appended in pieces after the INSERT, which gives the column an empty value.
  auto chunked = [&](ChunkForm form) {
    add(ChunkedPlaceholder(form));
    row.chunks.push_back({walk.quotedNames[index], form, Hex(v)});
  };
  // The table walk appends long values in pieces; a server takes long text literals as they
  // are, and the plain walk has no temporary column to find its row by.
  const bool table = walk.kind == WalkKind::kTable;
  const bool longValue = bytesHere && v.size() > kInlineValueBytes;
  switch (type) {
    case SqlType::kNText:
      if (!bytesHere) break;
      if (table) chunked(ChunkForm::kNText);
      else add(SqlUnicodeTextLiteral(v, t.length, true));
      return;
    case SqlType::kImage:
    case SqlType::kVarBinary:
      if (!bytesHere) break;
      if (table && longValue) chunked(type == SqlType::kImage ? ChunkForm::kImage : ChunkForm::kWriteBinary);
      else add(SqlBinaryLiteral(v.data(), v.size()));
      return;
    case SqlType::kText:
    case SqlType::kVarChar:
    case SqlType::kNVarChar:
      if (table && longValue && !walk.server) {
        chunked(type == SqlType::kText      ? ChunkForm::kText
                : type == SqlType::kVarChar ? ChunkForm::kWriteVarChar
                                            : ChunkForm::kWriteNVarChar);
        return;
      }
      if (!bytesHere) break;
      if (ValueLiteral(t, v, literal)) {
        add(literal);
      } else {
        ++walk.corruptValues;
        if (!p.nullable) add("''");
      }
      return;
    case SqlType::kSqlVariant:
      if (!bytesHere) break;
      if (VariantLiteral(v, literal)) {
        add(literal);
      } else {
        ++walk.unknownLeftOut;
        if (!p.nullable) add("''");
      }
      return;
    case SqlType::kUnknown:
      // A variable value of a type without a name here (the CLR types among them) is taken
      // as its bytes; a fixed one has no form the server would read back.
      if (p.role == ColumnRole::kVariable && bytesHere) {
        add(SqlBinaryLiteral(v.data(), v.size()));
      } else {
        ++walk.unknownLeftOut;
      }
      return;
    default:
      if (!bytesHere) break;
      if (ValueLiteral(t, v, literal)) {
        add(literal);
      } else {
        ++walk.corruptValues;
        if (!p.nullable && IsTextType(type)) add("''");
      }
      return;
  }
  // An off-row value that was not read.
  ++walk.corruptValues;
}

// A key column's value as a message names the row by it; false when it cannot be told.
bool KeyLiteral(const ExportWalk& walk, size_t index, const RecordCell& cell, std::string& out) {
  const ColumnPlan& p = walk.plan->columns()[index];
  if (!p.column) return false;
  const SqlType type = LiteralType(p);
  switch (cell.state) {
    case CellState::kNull: out = "NULL"; return true;
    case CellState::kEmpty: out = IsBinaryType(type) ? "0x" : "''"; return true;
    case CellState::kValue: break;
    default: return false;
  }
  if (cell.offRow) return false;
  CString literal;
  if (!ValueLiteral(TypeInfoOf(p, type), cell.bytes(), literal)) return false;
  out = literal.str();
  return true;
}

// Names each large value of the row that a lost piece cut short: in the table's list of cut
// values (the export's report and warnings) and the error log. The value itself goes out as
// far as it was read.
void TellCutValues(ExportWalk& walk, const DecodedRecord& record) {
  std::string row;
  for (size_t i = 0; i < record.cells.size() && i < walk.plan->columns().size(); ++i) {
    const RecordCell& cell = record.cells[i];
    const ColumnPlan& p = walk.plan->columns()[i];
    if (!cell.assembled || cell.complete || !p.column) continue;
    if (row.empty()) {
      std::vector<RowKeyValue> key;
      for (size_t place : walk.rowKeyPlaces) {
        RowKeyValue value;
        value.column = walk.plan->columns()[place].column->m_strName.str();
        if (place >= record.cells.size() || !KeyLiteral(walk, place, record.cells[place], value.literal)) {
          key.clear();
          break;
        }
        key.push_back(std::move(value));
      }
      row = RowNamed(walk.rowKey, key, walk.rowFile, walk.rowPage, walk.rowSlot, !walk.deletedNote.IsEmpty());
    }
    const CString sentence(
        CutValueSentence(p.column->m_strName.str(), row, cell.lobReport, walk.engine->m_vecPageFaults));
    walk.table->m_vecCutValues.push_back(sentence);
    CExecutionLog::WriteLog(0, 0, "Table " + walk.tableName + ": " + sentence, true);
  }
}

CString IdentityLine(const CString& tableName, const char* onOff) {
  return "SET IDENTITY_INSERT " + tableName + " " + onOff;
}

// The INSERT statement of a row; `tempColumn` adds the row's marker for the large-value script.
CString InsertStatement(const ExportWalk& walk, const RowParts& row, bool tempColumn) {
  CString statement;
  std::string& s = statement.str();
  s.reserve(size_t(walk.tableName.GetLength() + row.columns.GetLength() + row.values.GetLength()) + 64);
  s += "Insert into ";
  s += walk.tableName.str();
  if (row.included == 0) {
    // Every value left out: a row of the target's defaults, still a row.
    s += " DEFAULT VALUES";
    s += walk.server ? ";" : "\r\n";
    return statement;
  }
  s += " (";
  s += row.columns.str();
  if (tempColumn) {
    s += ",";
    s += SqlQuoteName(kTempColumn).str();
  }
  s += ")  values(";
  s += row.values.str();
  if (tempColumn) s += walk.server ? ",@_ID);" : ", @_ID)\r\n";
  else if (walk.server) s += ");";
  else s += ")\r\n";
  return statement;
}

// The large-value script of a row: the INSERT marked with a new id, then the pieces that fill
// its large values. Without a trailing "go".
CString LargeValueScript(const ExportWalk& walk, const RowParts& row) {
  const CString where = " where " + SqlQuoteName(kTempColumn) + " = @_ID \r\n";
  // A script's row whose pieces need several batches sets its marker from a literal in each.
  const bool batches = !walk.server && NeedsSeveralBatches(row.chunks);
  const CString declarations = "Declare @_ID Uniqueidentifier \r\n Declare @NTEXT NVarchar(4000) \r\n Declare @PTR "
                               "VarBinary(16) \r\n Set @_ID = " +
                               (batches ? NewRowMarkerLiteral() : CString("NewId()")) + " \r\n";
  // XACT_ABORT makes any failed piece roll the whole row back, or the commit would store a
  // row whose value stops where the error was.
  CString s = "SET XACT_ABORT ON \r\nbegin transaction \r\n" + declarations;
  s += InsertStatement(walk, row, true) + "\r\n";
  AppendChunkedValues(s.str(), walk.tableName, SqlQuoteName(kTempColumn), "@_ID", " \r\n ", row.chunks,
                      batches ? "go\r\n" + declarations.str() : std::string());
  s += "commit transaction";
  // A script's later batches hold several rows; there one refused row must not abort the rest.
  if (!walk.server) s += "\r\ngo\r\nSET XACT_ABORT OFF";
  return s;
}

// A recovered row whose key is another row's: the script keeps it commented out, a server
// export names it in the log with the text that would insert it.
void KeepNotInsertedRow(ExportWalk& walk, const RowParts& row) {
  ++walk.notInsertedRows;
  const bool identity = walk.kind == WalkKind::kTable && row.identity;
  CString insert = walk.kind == WalkKind::kTable && row.Large() ? LargeValueScript(walk, row) : InsertStatement(walk, row, false);
  if (identity) insert = IdentityLine(walk.tableName, "ON") + "\r\n" + insert + "\r\n" + IdentityLine(walk.tableName, "OFF");
  const CString text = NotInsertedRowText(walk.deletedNote, *walk.notInserted, insert);
  if (walk.server) {
    CExecutionLog::WriteLog(0, 0, "Deleted row of table " + walk.tableName + " not sent to the server:\r\n" + text,
                            true);
    return;
  }
  if (walk.gather) {
    walk.pending += text;
    return;
  }
  if (!walk.engine->WriteScript(walk.script, text)) walk.writeFailed = true;
}

// A batch's rows reached the server.
void RowsStored(ExportWalk& walk, int rows) {
  walk.rows += rows;
  walk.table->m_nRowsExported += rows;
  walk.count.Stored(rows);
  if (CEngineStatus* status = walk.engine->m_pStatus) status->m_nRecordsSent += rows;
}

enum class Sent { kStored, kRefused, kGone };

// Runs a text holding `rows` rows. A refused text stored nothing: a batch is one transaction
// under XACT_ABORT and a lone statement is all or nothing. A lost connection is opened again
// once per table; the server's count of the table's rows then says whether the text was
// stored before its answer was lost, so it is sent again only when it was not, and when the
// count cannot say, the rows are sent again and counted as possibly stored twice. A second
// loss ends the table's rows.
Sent SendRows(ExportWalk& walk, const CString& text, int rows, const CTable* failureOf) {
  if (walk.connectionGone) return Sent::kGone;
  CSQLServer2008& e = *walk.engine;
  bool lost = false;
  if (e.ExecuteLogged(walk.database, text, "Insert", failureOf, &lost)) return Sent::kStored;
  if (!lost) return Sent::kRefused;
  if (!walk.reopened) {
    walk.reopened = true;
    if (walk.database->Reopen()) {
      Log("The connection of table " + walk.tableName + " was lost and opened again: its rows go on");
      switch (walk.count.Judge(walk.database, rows)) {
        case ServerRowCount::Verdict::kStored:
          Log(FormatString("Table %s: the server had stored the %d rows whose answer was lost; they are not sent again",
                           walk.tableName, rows));
          return Sent::kStored;
        case ServerRowCount::Verdict::kNotStored: break;
        case ServerRowCount::Verdict::kUnknown:
          walk.maybeTwice += rows;
          Log(FormatString("Table %s: whether the server stored the %d rows whose answer was lost cannot be told; "
                           "they are sent again and may be stored twice",
                           walk.tableName, rows));
          break;
      }
      if (e.ExecuteLogged(walk.database, text, "Insert", failureOf, &lost)) return Sent::kStored;
      if (!lost) return Sent::kRefused;
    }
  }
  walk.connectionGone = true;
  Log("The connection of table " + walk.tableName +
      " was lost and could not be opened again: its rows from here on are not stored");
  return Sent::kGone;
}

// After a refusal: a transaction the error left open must not hold the next rows, and an
// identity switch the error left on would refuse every row of the next identity table.
void CleanUpAfterRefusal(ExportWalk& walk, bool identity) {
  CString text = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
  if (identity) text += "; " + IdentityLine(walk.tableName, "OFF");
  walk.engine->ExecuteLogged(walk.database, text, "Clean up after a refused insert", nullptr, nullptr);
}

// Runs a text holding one row and counts what became of it.
void SendOneRow(ExportWalk& walk, const CString& text, bool identity) {
  switch (SendRows(walk, text, 1, walk.table)) {
    case Sent::kStored: RowsStored(walk, 1); break;
    case Sent::kGone: ++walk.failedRows; break;
    case Sent::kRefused: {
      ++walk.failedRows;
      // The statement's log line stops inside a long column list: the row is named by its values.
      const size_t values = text.str().find(")  values(");
      if (values != std::string::npos) {
        std::string shown = text.str().substr(values + 2, 600);
        std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        Log("Row of table " + walk.tableName + " not stored: " + CString(shown));
      }
      // A refused text ends where the error was, before its switch-off.
      CleanUpAfterRefusal(walk, identity);
      break;
    }
  }
}

// Runs the gathered rows as one batch; when the server refuses it, one at a time, so each
// refused row is logged with its statement and the sound rows still go in.
void FlushServerBatch(ExportWalk& walk) {
  if (walk.batch.Empty()) return;
  const std::vector<CString> statements = walk.batch.Take();
  const int n = int(statements.size());
  const bool identity = walk.batchIdentity;
  const CString on = identity ? IdentityLine(walk.tableName, "ON") : CString();
  const CString off = identity ? IdentityLine(walk.tableName, "OFF") : CString();
  // A batch's own failure is not one of the table's failed statements: its rows are, below.
  switch (SendRows(walk, ServerBatchText(statements, on, off), n, n == 1 ? walk.table : nullptr)) {
    case Sent::kStored: RowsStored(walk, n); return;
    case Sent::kGone: walk.failedRows += n; return;
    case Sent::kRefused: break;
  }
  CleanUpAfterRefusal(walk, identity);
  if (n == 1) {
    ++walk.failedRows;
    return;
  }
  Log(FormatString("A batch of %d rows of table %s was refused: its rows are sent one at a time", n, walk.tableName));
  for (const CString& statement : statements) SendOneRow(walk, ServerBatchText({statement}, on, off), identity);
}

// Hands a row to the script or the server batch. False when it can no longer go anywhere.
bool DeliverRow(ExportWalk& walk, const RowParts& row) {
  CSQLServer2008& e = *walk.engine;
  const bool large = walk.kind == WalkKind::kTable && row.Large();
  const bool identity = walk.kind == WalkKind::kTable && row.identity;
  if (!walk.server) {
    CString own;
    std::string& out = walk.gather ? walk.pending.str() : own.str();
    // The note goes first, so it stays with the row's statement in whichever group it lands.
    if (large) walk.groups.AddOwnBatches(out, walk.deletedNote + LargeValueScript(walk, row), identity);
    else walk.groups.AddRow(out, walk.deletedNote + InsertStatement(walk, row, false), identity);
    if (walk.gather) {
      ++walk.pendingRows;
      return true;
    }
    // A row written on its own leaves no identity switch on behind it.
    if (identity) walk.groups.Close(out);
    if (!e.WriteScript(walk.script, own)) {
      walk.writeFailed = true;
      return false;
    }
    return true;
  }
  if (walk.connectionGone) return false;
  if (large) {
    // The block declares its own variables and commits itself: it runs alone, after the rows
    // before it, so the table's order stays.
    FlushServerBatch(walk);
    CString text = LargeValueScript(walk, row);
    if (identity) text = IdentityLine(walk.tableName, "ON") + " \r\n" + text + " \r\n" + IdentityLine(walk.tableName, "OFF");
    SendOneRow(walk, text, identity);
    return true;
  }
  CString statement = InsertStatement(walk, row, false);
  if (!walk.batch.Empty() &&
      (identity != walk.batchIdentity || walk.batch.Overflows(size_t(statement.GetLength()))))
    FlushServerBatch(walk);
  walk.batchIdentity = identity;
  walk.batch.Add(std::move(statement));
  // A row outside a walk has no later rows to wait for.
  if (walk.batch.Full() || t_export != &walk) FlushServerBatch(walk);
  return true;
}

// The table's identity where the original left it, once its rows are in.
void ReseedIdentity(ExportWalk& walk) {
  if (walk.kind != WalkKind::kTable || !walk.highWater.Wanted()) return;
  const std::optional<INT64> value =
      IdentityReseedValue(*walk.highWater.Column(), walk.highWater.Value(), walk.rows > 0);
  if (!value) return;
  const CString statement = CheckIdentStatement(walk.tableName, *value);
  if (walk.server) {
    if (!walk.connectionGone) walk.engine->ExecuteLogged(walk.database, statement, "Reseed identity", walk.table);
    return;
  }
  walk.pending += statement + CSQLServer2008::kScriptGo;
}

// What a walk decodes: every off-row value but xml gathered in memory.
void PrepareWalk(ExportWalk& walk, RecordPlan& plan) {
  const CTable& table = *walk.table;
  walk.tableName = SqlQualifiedName(table.m_strOwner, table.m_strName);
  walk.quotedNames.clear();
  walk.columnListBytes = 0;
  for (const ColumnPlan& p : plan.columns()) {
    walk.quotedNames.push_back(p.column ? SqlQuoteName(p.column->m_strName) : CString());
    walk.columnListBytes += size_t(walk.quotedNames.back().GetLength()) + 1;
  }
  for (ColumnPlan& p : plan.columns()) p.assembleOffRow = p.storedType != SqlType::kXml;
  walk.plan = &plan;
  walk.groups = ScriptRowGroups(IdentityLine(walk.tableName, "ON"), IdentityLine(walk.tableName, "OFF"));
  walk.highWater.Reset(table);
  walk.rowKey = RowKeyColumnsOf(table);
  walk.rowKeyPlaces.clear();
  if (walk.rowKey.index) walk.rowKeyPlaces = IndexKeyPlaces(table, *walk.rowKey.index, plan);
}

// ---- settings and the walks

void LogWalkSummary(const ExportWalk& w, const DeletedRowPlan* deleted) {
  CString line = FormatString("Exported %d rows of table %s", w.rows, w.tableName);
  if (w.failedRows) line.AppendFormat(", %d rows refused by the server", w.failedRows);
  if (deleted) {
    line.AppendFormat(", %d of them deleted rows recovered; %d deleted rows left out as copies", w.table->m_nDeletedRecovered,
                      w.table->m_nDeletedCopies);
    if (w.table->m_nDeletedNotInserted)
      line.AppendFormat(", %d recovered but not inserted as their key is another row's (%s)",
                        w.table->m_nDeletedNotInserted, w.server ? "in the error log" : "commented out in the script");
    if (deleted->unfit + deleted->notFound)
      line.AppendFormat(", %d that could not be read", deleted->unfit + deleted->notFound);
  }
  Log(line);
  if (w.maybeTwice)
    Log(FormatString("Table %s: %d rows were sent again after a lost answer and may be stored twice", w.tableName,
                     w.maybeTwice));
  if (w.xmlLeftOut)
    Log(FormatString("Table %s: %d xml values left out (binary xml is not decoded)", w.tableName, w.xmlLeftOut));
  if (w.corruptValues)
    Log(FormatString("Table %s: %d damaged values left out or emptied", w.tableName, w.corruptValues));
  if (w.unknownLeftOut)
    Log(FormatString("Table %s: %d values of a type that cannot be exported left out", w.tableName, w.unknownLeftOut));
  if (w.incompleteValues)
    Log(FormatString("Table %s: %d large values exported as far as they could be read", w.tableName,
                     w.incompleteValues));
  if (w.nullsInNotNull)
    Log(FormatString("Table %s: %d NULL values of NOT NULL character columns written as ''", w.tableName,
                     w.nullsInNotNull));
}

// One export walk over a table's pages.
DWORD RunExportWalk(CSQLServer2008& e, CTable* table, CDatabase* database, WalkKind kind) {
  CEngineStatus* status = e.m_pStatus;
  auto done = [&](DWORD result) {
    e.SetRecordWalkDone();
    return result;
  };
  if (!table) return done(0);
  if (kind == WalkKind::kTable) table->m_nRowsExported = 0;
  table->m_vecCutValues.clear();
  table->m_nRowsNotStored = 0;
  table->m_nRowsMaybeTwice = 0;
  if (Stopped(status)) return done(0);
  if (table->m_strName.IsEmpty() || !table->m_pColumnHead) {
    Log(FormatString("Row export: table %lu has no name or no columns, no rows exported", table->m_dwObjectId));
    return done(0);
  }
  ExportWalk walk;
  walk.engine = &e;
  walk.table = table;
  walk.database = database;
  walk.kind = kind;
  walk.server = e.m_bExportToServer != 0;
  walk.script = e.m_hTableSqlFile;
  walk.gather = !walk.server;
  RecordPlan plan(*table);
  PrepareWalk(walk, plan);
  if (!e.HasPageSource()) {
    Log("Rows of table " + walk.tableName + " not exported: the scan was loaded without its backup");
    return done(0);
  }
  walk.batch = RowBatch(ServerBatchRows());
  // Pages the allocation map marks free hold deleted rows: walked only when those are wanted.
  const bool deleted = e.m_bRecoverDeleted != 0;
  std::vector<DWORD> pages = table->m_vecDataPages;
  if (deleted) pages.insert(pages.end(), table->m_vecFreedPages.begin(), table->m_vecFreedPages.end());
  // Which slots hold the deleted rows to export, decided before the first row is written so
  // that none is a copy of a live row further on.
  // The export's plan is made anew, so its log says what was left out; the previews after it
  // read by it.
  std::shared_ptr<const DeletedRowPlan> deletedRows;
  table->m_nDeletedRecovered = 0;
  table->m_nDeletedCopies = 0;
  table->m_nDeletedNotInserted = 0;
  if (deleted) {
    deletedRows = KeptDeletedRowPlan(nullptr, pages, [&] { return e.PlanDeletedRowsOf(*table, pages, plan, true); });
    if (table->m_pDeletedRows) table->m_pDeletedRows->Keep(pages, deletedRows);
    table->m_nDeletedCopies = deletedRows->copies;
  }
  const DeletedRowPlan* deletedPlan = deletedRows.get();

  ScopedExportWalk scope(&walk);
  // What the server holds of the table before the first batch, so that a batch whose answer is
  // lost can be judged.
  if (walk.server) walk.count.Start(database, walk.tableName);
  std::vector<BYTE> page(kPageSize);
  auto writeFailed = [&] {
    Log("Export of table " + walk.tableName + " failed: its script could not be written");
    LogWalkSummary(walk, deletedPlan);
    return done(0);
  };
  auto stop = [&] {
    // The rows decoded before the stop are in the script, as they would be row by row; a
    // server batch not yet sent is dropped.
    walk.groups.Close(walk.pending.str());
    FlushScript(walk);
    LogWalkSummary(walk, deletedPlan);
    return done(0);
  };
  for (size_t position = 0; position < pages.size(); ++position) {
    const DWORD pageNumber = pages[position];
    if (walk.server && database && kind == WalkKind::kTable) database->SetQueryTimeout(kRowQueryTimeout);
    const bool read = e.ReadSourcePage(pageNumber, page.data());
    // Counted read or not: the export's progress goes by the pages gone through.
    if (status) ++status->m_nExportPagesRead;
    if (Stopped(status)) return stop();
    if (!read || PageTypeOf(page.data()) != kPageData) continue;
    RestoreTornBitsIfPresent(page.data());
    BYTE* body = page.data() + kPageHeaderSize;
    const int count = SlotCountCapped(page.data());
    // Records past the slot array come after the slots, when deleted rows are wanted.
    const int slots = deletedPlan ? deletedPlan->SlotsAt(position, count) : count;
    for (int slot = 0; slot < slots; ++slot) {
      WORD entry = slot < count ? SlotEntry(page.data(), slot) : WORD(0);
      bool deletedRow = false;
      if (deletedPlan) {
        const WORD at = deletedPlan->RowAt(position, slot);
        deletedRow = at != DeletedRowPlan::kAsStored;
        if (deletedRow) entry = at;
      }
      if (entry == 0) continue;
      const int handedBefore = walk.handed;
      const int keptBefore = walk.notInsertedRows;
      if (deletedRow) {
        walk.deletedNote = DeletedRowNote(page.data(), slot);
        walk.notInserted = deletedPlan->NotInsertedAt(position, slot);
      }
      walk.rowFile = PageFileIdOf(page.data());
      walk.rowPage = PageIdOf(page.data());
      walk.rowSlot = slot;
      try {
        e.ExportTableRecord(body, WORD(entry - kPageHeaderSize), table, database, nullptr, nullptr);
      } catch (...) {
        ++walk.corruptValues;
      }
      walk.deletedNote.Empty();
      walk.notInserted = nullptr;
      if (deletedRow && walk.handed > handedBefore) ++table->m_nDeletedRecovered;
      if (walk.notInsertedRows > keptBefore) ++table->m_nDeletedNotInserted;
      if (Stopped(status)) return stop();
      if (walk.pending.GetLength() >= kScriptPieceBytes) FlushScript(walk);
      if (walk.writeFailed) return writeFailed();
    }
    if (!FlushScript(walk)) return writeFailed();
  }
  if (walk.server) FlushServerBatch(walk);
  walk.groups.Close(walk.pending.str());
  ReseedIdentity(walk);
  if (!FlushScript(walk)) return writeFailed();
  if (walk.server) {
    table->m_nRowsNotStored = walk.failedRows;
    table->m_nRowsMaybeTwice = walk.maybeTwice;
  }
  LogWalkSummary(walk, deletedPlan);
  if (Stopped(status)) return done(0);
  return done(1);
}

}  // namespace

WORD CSQLServer2008::ExportTableRecord(BYTE* body, WORD recordOffset, CTable* table, CDatabase* database,
                                       CString*, bool*) {
  if (!body || !table || recordOffset >= kPageBodySize) return 0;
  CEngineStatus* status = m_pStatus;
  if (Stopped(status)) {
    SetRecordWalkDone();
    return 0;
  }
  // Inside a walk the row belongs to that walk, whatever the engine's flags say meanwhile;
  // a call of its own takes them as they are now.
  ExportWalk* walk = t_export && t_export->table == table ? t_export : nullptr;
  std::optional<ExportWalk> own;
  std::optional<RecordPlan> ownPlan;
  if (!walk) {
    walk = &own.emplace();
    walk->engine = this;
    walk->table = table;
    walk->database = database;
    walk->server = m_bExportToServer != 0;
    walk->script = m_hTableSqlFile;
    PrepareWalk(*walk, ownPlan.emplace(*table));
  }

  const OffRowReader reader = [this](const OffRowPointer& pointer, LobSink& sink, LobReadReport* report) {
    return ReadOffRowValue(pointer, sink, report);
  };
  RecordDecodeOptions options;
  options.includeGhosts = m_bRecoverDeleted != 0;
  options.offRow = &reader;
  DecodedRecord record;
  ByteView bytes(body + recordOffset, size_t(kPageBodySize - recordOffset));
  if (DecodeRecord(*walk->plan, bytes, options, record) != RecordVerdict::kDecoded) return 0;
  TellCutValues(*walk, record);

  RowParts row;
  // Room for the usual row at once, not grown value by value.
  row.columns.str().reserve(walk->columnListBytes);
  row.values.str().reserve(kRowValuesBytes);
  const std::vector<ColumnPlan>& columns = walk->plan->columns();
  for (size_t i = 0; i < columns.size() && i < record.cells.size(); ++i) AddColumn(*walk, i, record.cells[i], row);

  if (Stopped(status)) {
    SetRecordWalkDone();
    return 0;
  }
  // A server row is counted once its batch has run; a script row once it is handed over.
  if (walk->notInserted) {
    KeepNotInsertedRow(*walk, row);
  } else if (DeliverRow(*walk, row)) {
    ++walk->handed;
    if (!walk->server) {
      ++walk->rows;
      ++table->m_nRowsExported;
    }
  } else if (walk->server) {
    ++walk->failedRows;
  }
  // Progress is the counter alone: "RecordEvent" is the census hand-shake, and setting it here
  // would release a census that another engine runs meanwhile.
  ++status->m_nRecordsProcessed;
  return WORD(std::min<size_t>(size_t(recordOffset) + record.recordEnd, kPageBodySize));
}

DWORD CSQLServer2008::RecoverTableRecordThread(void* engine, CTable* table, CDatabase* database) {
  auto* e = static_cast<CSQLServer2008*>(engine);
  if (!e) return 0;
  // This routine always exports, whatever the engine's shared mode says meanwhile.
  return RunExportWalk(*e, table, database, WalkKind::kTable);
}

DWORD CSQLServer2008::RunScriptWalk(CSQLServer2008* engine) {
  if (!engine) return 0;
  return RunExportWalk(*engine, engine->m_pStatus->m_pExportTable, engine->m_pDatabase, WalkKind::kPlain);
}

bool CSQLServer2008::IsValidTextPageSlot(DWORD page, DWORD slot) {
  std::vector<BYTE> buffer(kPageSize, 0);
  if (!ReadPageById(page, buffer.data())) return false;
  const BYTE type = PageTypeOf(buffer.data());
  return slot < PageSlotCount(buffer.data()) && (type == kPageTextMix || type == kPageTextTree);
}

INT64 CSQLServer2008::RowsAnExportReads(const CTable& table) {
  // The export walk's own pages, page checks and record verdict; its values are not gathered
  // (an off-row value never decides whether a row is written), nor are deleted rows counted.
  if (table.m_strName.IsEmpty() || !table.m_pColumnHead || !HasPageSource()) return 0;
  const RecordPlan plan(table);
  const RecordDecodeOptions options;
  DecodedRecord record;
  std::vector<BYTE> page(kPageSize);
  INT64 rows = 0;
  for (const DWORD pageNumber : table.m_vecDataPages) {
    // A stopped scan does not wait for a count of every page of a large table.
    if (m_pStatus && m_pStatus->m_bStopScan.load()) return -1;
    if (!ReadSourcePage(pageNumber, page.data()) || PageTypeOf(page.data()) != kPageData) continue;
    RestoreTornBitsIfPresent(page.data());
    const int count = SlotCountCapped(page.data());
    for (int slot = 0; slot < count; ++slot) {
      const WORD entry = SlotEntry(page.data(), slot);
      if (entry == 0 || WORD(entry - kPageHeaderSize) >= kPageBodySize) continue;
      const size_t at = size_t(entry - kPageHeaderSize);
      if (DecodeRecord(plan, ByteView(page.data() + kPageHeaderSize + at, kPageBodySize - at), options, record) ==
          RecordVerdict::kDecoded)
        ++rows;
    }
  }
  return rows;
}
