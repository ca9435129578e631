// The tables of a schema script as tests compare them: columns (type, size, null, identity,
// default), the primary key and the indexes, read from CREATE TABLE, ALTER TABLE ... PRIMARY KEY
// and CREATE INDEX statements in the public install scripts' spelling and in ours.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/tsqllexer.h"

namespace testsupport::schemareader {

// The column as ColumnOf reads it: type and size lower-cased, identity the text inside IDENTITY's
// parentheses, the default with its outer parentheses stripped, and nullable unless NOT NULL
// follows.
struct ColumnDef {
  std::string name, type, size, identity, defaultValue;
  bool nullable = true;
  // What follows COLLATE: the install scripts name none (their columns take the database's),
  // ours name each character column's; compared apart from the rest of the definition.
  std::string collation;
  bool operator==(const ColumnDef& o) const {
    return name == o.name && type == o.type && size == o.size && identity == o.identity &&
           defaultValue == o.defaultValue && nullable == o.nullable;
  }
};
// The name stays empty when the key is added without CONSTRAINT; a descending column carries "
// desc" after its name.
struct KeyDef {
  std::string name;
  bool clustered = false;
  std::vector<std::string> columns;
  bool operator==(const KeyDef&) const = default;
};
// Kept by name in TableDef::indexes, so a second CREATE INDEX with the same name on one table
// replaces the first.
struct IndexDef {
  bool unique = false, clustered = false;
  std::vector<std::string> columns;
  bool operator==(const IndexDef&) const = default;
};
// Columns keep the order of the CREATE TABLE. primaryKey comes from an inline constraint or a
// later ALTER TABLE, whichever statement is read last.
struct TableDef {
  std::vector<ColumnDef> columns;
  std::optional<KeyDef> primaryKey;
  std::map<std::string, IndexDef> indexes;
};
using SchemaDefs = std::map<std::string, TableDef>;

// The cast to unsigned char is needed because std::tolower on a negative char value is undefined.
inline std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// gtest finds these by argument-dependent lookup to print values that differ; the collation is not
// printed, just as operator== leaves it out.
inline std::ostream& operator<<(std::ostream& o, const ColumnDef& c) {
  return o << c.name << " " << c.type << "(" << c.size << ") null=" << c.nullable << " identity=" << c.identity
           << " default=" << c.defaultValue;
}
inline std::ostream& operator<<(std::ostream& o, const KeyDef& k) {
  o << k.name << (k.clustered ? " clustered" : " nonclustered");
  for (const auto& c : k.columns) o << " " << c;
  return o;
}
inline std::ostream& operator<<(std::ostream& o, const IndexDef& i) {
  o << (i.unique ? "unique " : "") << (i.clustered ? "clustered" : "nonclustered");
  for (const auto& c : i.columns) o << " " << c;
  return o;
}

// Reads CREATE TABLE, ALTER TABLE ... PRIMARY KEY and CREATE INDEX statements, in the
// install script's spelling and in ours.
class SchemaReader {
 public:
  // Only a reference is kept, so the token vector must outlive the reader.
  explicit SchemaReader(const std::vector<SqlToken>& t) : m_t(t) {}

  // Each branch leaves m_i on the last token it consumed, and the loop's ++m_i steps past it.
  // Tokens that start no recognised statement are skipped one at a time.
  void Read(SchemaDefs& out) {
    for (m_i = 0; m_i < m_t.size(); ++m_i) {
      if (At(0).Is("create") && At(1).Is("table")) {
        m_i += 2;
        CreateTable(out);
      } else if (At(0).Is("alter") && At(1).Is("table")) {
        m_i += 2;
        AlterTable(out);
      } else if (At(0).Is("create")) {
        size_t j = 1;
        IndexDef index;
        index.unique = At(j).Is("unique");
        j += index.unique;
        index.clustered = At(j).Is("clustered");
        j += index.clustered || At(j).Is("nonclustered");
        if (!At(j).Is("index")) continue;
        m_i += j + 1;
        const std::string name = Next().text;
        if (!Next().Is("on")) continue;
        const std::string table = QualifiedName();
        index.columns = ColumnList();
        out[table].indexes[name] = index;
      }
    }
  }

 private:
  // Past the end a shared default token is returned, so lookahead never indexes out of range.
  const SqlToken& At(size_t k) const {
    static const SqlToken none;
    return m_i + k < m_t.size() ? m_t[m_i + k] : none;
  }
  // At the end m_i stays put and the same default token comes back on every call.
  const SqlToken& Next() { return m_i < m_t.size() ? m_t[m_i++] : At(0); }
  // Only the last part is kept: "dbo . Orders" gives Orders, so tables with one name in two
  // schemas fill one entry.
  std::string QualifiedName() {
    std::string name = Next().text;
    while (At(0).IsSymbol('.')) {
      ++m_i;
      name = Next().text;
    }
    return name;
  }
  // "( a [ASC|DESC], b ... )"
  std::vector<std::string> ColumnList() {
    std::vector<std::string> columns;
    if (!Next().IsSymbol('(')) return columns;
    while (m_i < m_t.size() && !At(0).IsSymbol(')')) {
      const SqlToken& tk = Next();
      if (tk.IsIdentifier() && !tk.Is("asc") && !tk.Is("desc")) columns.push_back(tk.text);
      else if (tk.Is("desc")) columns.back() += " desc";
    }
    return columns;
  }
  // The || short-circuits, so when the first word is not PRIMARY the second word is not consumed.
  // With neither CLUSTERED nor NONCLUSTERED, clustered stays false.
  bool PrimaryKey(KeyDef& key) {
    if (!Next().Is("primary") || !Next().Is("key")) return false;
    key.clustered = At(0).Is("clustered");
    m_i += key.clustered || At(0).Is("nonclustered");
    key.columns = ColumnList();
    return true;
  }
  // Only ADD [CONSTRAINT name] PRIMARY KEY is recorded; the table's entry is created only when the
  // key was read.
  void AlterTable(SchemaDefs& out) {
    const std::string table = QualifiedName();
    if (!Next().Is("add")) return;
    KeyDef key;
    if (At(0).Is("constraint")) {
      ++m_i;
      key.name = Next().text;
    }
    if (PrimaryKey(key)) out[table].primaryKey = key;
  }
  void CreateTable(SchemaDefs& out) {
    const std::string table = QualifiedName();
    // The entry is made before the '(' check, so a table named without a column list still
    // appears, with no columns.
    TableDef& def = out[table];
    if (!Next().IsSymbol('(')) return;
    // The elements between the top-level commas.
    std::vector<std::vector<SqlToken>> elements(1);
    // depth counts nested parentheses so that "decimal(9, 2)" stays one element. "(a int, b
    // decimal(9,2) not null)" gives the elements [a int] and [b decimal ( 9 , 2 ) not null]. The
    // loop ends with m_i on the closing ')'.
    for (int depth = 0; m_i < m_t.size(); ++m_i) {
      const SqlToken& tk = m_t[m_i];
      if (tk.IsSymbol('(')) ++depth;
      // A ')' at depth 0 closes the table's own list; any other ')' closes a nested one and is
      // kept in the element.
      if (tk.IsSymbol(')') && depth-- == 0) break;
      if (depth == 0 && tk.IsSymbol(',')) elements.emplace_back();
      else elements.back().push_back(tk);
    }
    for (const auto& e : elements) {
      if (e.empty()) continue;
      // A nested reader over just this element starts at index 2, past CONSTRAINT and its name.
      // Constraints other than a primary key make PrimaryKey return false and are dropped.
      if (e[0].Is("constraint")) {
        SchemaReader r(e);
        r.m_i = 2;
        KeyDef key;
        key.name = e.size() > 1 ? e[1].text : "";
        if (r.PrimaryKey(key)) def.primaryKey = key;
        continue;
      }
      def.columns.push_back(ColumnOf(e));
    }
  }
  // Token texts are joined with no spaces, and string tokens are put back in quotes: "18 , 2"
  // gives "18,2". The range is clamped to the element.
  static std::string Joined(const std::vector<SqlToken>& e, size_t from, size_t to) {
    std::string s;
    for (size_t k = from; k < to && k < e.size(); ++k) s += e[k].kind == SqlToken::kString ? "'" + e[k].text + "'" : e[k].text;
    return s;
  }
  static ColumnDef ColumnOf(const std::vector<SqlToken>& e) {
    ColumnDef c;
    c.name = e[0].text;
    if (e.size() < 2) return c;
    if (e[1].Is("as")) {
      c.type = "computed";
      return c;
    }
    // Sizes in parentheses are lower-cased too, so "varchar ( MAX )" gives size "max".
    c.type = Lower(e[1].text);
    size_t k = 2;
    if (k < e.size() && e[k].IsSymbol('(')) {
      const size_t start = ++k;
      while (k < e.size() && !e[k].IsSymbol(')')) ++k;
      c.size = Lower(Joined(e, start, k));
      ++k;
    }
    for (; k < e.size(); ++k) {
      if (e[k].Is("collate") && k + 1 < e.size()) {
        c.collation = e[++k].text;
      } else if (e[k].Is("not") && k + 1 < e.size() && e[k + 1].Is("null")) {
        c.nullable = false;
        ++k;
      } else if (e[k].Is("identity") && k + 1 < e.size() && e[k + 1].IsSymbol('(')) {
        const size_t start = k + 2;
        k = start;
        while (k < e.size() && !e[k].IsSymbol(')')) ++k;
        c.identity = Joined(e, start, k);
      } else if (e[k].Is("default")) {
        const size_t start = ++k;
        int depth = 0;
        while (k < e.size() &&
               (depth > 0 || !(e[k].Is("not") || e[k].Is("null") || e[k].Is("identity") || e[k].Is("collate")))) {
          depth += e[k].IsSymbol('(') - e[k].IsSymbol(')');
          ++k;
        }
        std::string value = Joined(e, start, k);
        // Servers of different versions store (0) or ((0)).
        while (value.size() >= 2 && value.front() == '(' && value.back() == ')') value = value.substr(1, value.size() - 2);
        c.defaultValue = value;
        // Steps back because the for loop's ++k would otherwise skip the keyword that ended the
        // default.
        --k;
      }
    }
    return c;
  }

  const std::vector<SqlToken>& m_t;
  // The cursor shared by every helper; each helper advances it as it consumes tokens.
  size_t m_i = 0;
};

// Each batch is lexed on its own. A lexing error fails the test without stopping it, and the
// tokens are read anyway. Definitions accumulate in out across batches, so an ALTER TABLE in a
// later batch sets the key of a table created earlier.
inline void ReadSchema(const std::string& script, SchemaDefs& out) {
  for (const std::string& batch : SplitSqlBatches(script)) {
    testsupport::SqlLexResult r = LexSqlBatch(batch);
    EXPECT_TRUE(r.ok()) << r.error;
    SchemaReader(r.tokens).Read(out);
  }
}

}  // namespace testsupport::schemareader
