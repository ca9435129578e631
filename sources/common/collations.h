// The collations SQL Server 2000, 2005, 2008 and 2008 R2 can store, keyed by the 4-byte id a
// column, user type or database row carries. The id tells how to read char, varchar and text
// bytes (the code page) and what to write after COLLATE so a server restores a column that
// sorts and compares as the original did.
//
// Layout of an id (as the catalog stores it, little-endian DWORD):
//   bits 0-7    the Windows collation's number (its language and sort)
//   bit 8       supplementary characters (_SC, 2012 and later: not one this program names)
//   bit 11      _BIN2
//   bit 12      case-insensitive (CI; clear: CS)
//   bit 13      accent-insensitive (AI; clear: AS)
//   bit 14      width-insensitive (clear: _WS)
//   bit 15      kana-insensitive (clear: _KS)
//   bit 16      _BIN
//   bits 17-19  version: 0 the first collations, 1 the _90 ones, 2 the _100 ones
//   bits 24-31  the sort order of a SQL collation (SQL_...), 0 for a Windows collation
// A SQL collation is its own entry: its sort order alone does not tell the name (BIN and BIN2
// of one code page share a sort order), so SQL ids are matched whole.
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"

struct CollationFacts {
  std::string name;       // as COLLATE takes it, e.g. "Polish_CI_AS"
  unsigned codePage = 0;  // of char, varchar and text; 0 for collations Windows holds only in Unicode
};

// The collation of a stored id; false for 0 (no collation: the Unicode-only and non-character
// types carry 0) and for an id this table does not know. Never guesses a near name.
bool FindCollation(DWORD collationId, CollationFacts& facts);

// The code page alone, as FindCollation would give it (for every value a preview or export
// reads: no name is made).
bool FindCollationCodePage(DWORD collationId, unsigned& codePage);

// Every collation of the table, each once, with its id (for checks over the whole table).
void ForEachCollation(const std::function<void(DWORD id, const CollationFacts& facts)>& visit);

// The collation's name, or "" when the id is 0 or unknown.
std::string CollationName(DWORD collationId);

// Whether the id is one to name in the log as unknown: not 0 and not in the table. The log
// line is written once per id and process (a table of a thousand rows must not repeat it).
void LogUnknownCollation(DWORD collationId, const char* where);

class CColumn;
class CString;

// Whether a column of the system type stores characters (char, varchar, text, nchar, nvarchar,
// ntext, sysname): the types that carry a collation.
bool IsCollatedType(const CString& systemType);

// " COLLATE <name>" for a character column stored with `collation`; "" for every other type
// and for id 0. An id the table does not know gets no clause (a made-up name would make the
// server refuse the whole table) and is named in the log.
CString SqlCollateClause(const CString& systemType, DWORD collation);

// A column's type as CREATE TABLE, ALTER COLUMN and a table type declare it, its collation
// included: "[varchar](20) COLLATE Polish_CI_AS", "[nvarchar](max) COLLATE ...", "[MyType]
// COLLATE ..." for a column of a user data type over a character type (the type itself cannot
// carry one: sp_addtype and CREATE TYPE take no COLLATE), "[int]". Without the clause a server
// gives the column its database's default, which reads other bytes as other letters and may
// compare keys differently.
CString SqlColumnType(const CColumn& column);

// The database's default collation from its boot page (the id at byte 488); 0 when the page
// is not a boot page.
DWORD CollationFromBootPage(const BYTE* page);
