/*
 * Builds the T-SQL statements that recreate foreign keys, check constraints, column defaults and
 * module settings from catalog data. ConstraintStateOf turns a catalog status word into flags,
 * using masks the caller supplies. AddClause chooses WITH CHECK or WITH NOCHECK from those flags.
 * A disabled constraint yields a second statement that switches it off, so callers must run the
 * returned statements in order.
 */
#include "constraintscripts.h"

#include "common/sqltext.h"

// Each flag is true when any bit of its mask is set in `status`. A mask of 0 always yields false.
ConstraintState ConstraintStateOf(DWORD status, const ConstraintStatusBits& bits) {
  ConstraintState state;
  state.systemNamed = (status & bits.systemNamed) != 0;
  state.disabled = (status & bits.disabled) != 0;
  state.notForReplication = (status & bits.notForReplication) != 0;
  state.notTrusted = (status & bits.notTrusted) != 0;
  return state;
}

namespace {

// Any other action code, including the code for no action, gives null, and the caller then writes
// no ON DELETE or ON UPDATE clause.
const char* ActionText(BYTE action) {
  switch (action) {
    case kCascade: return "CASCADE";
    case kSetNull: return "SET NULL";
    case kSetDefault: return "SET DEFAULT";
    default: return nullptr;
  }
}

// Quotes each name and joins them with bare commas. An empty list gives an empty string.
CString ColumnList(const std::vector<CString>& columns) {
  CString out;
  for (const CString& c : columns) {
    if (!out.IsEmpty()) out += ",";
    out += SqlQuoteName(c);
  }
  return out;
}

// WITH CHECK ADD, or WITH NOCHECK ADD for a constraint the rows were never checked against
// (a switched-off one is never trusted either).
CString AddClause(const CString& table, const CString& name, const ConstraintState& state) {
  // A disabled constraint is added WITH NOCHECK even when its trust bit is clear.
  const bool check = !state.notTrusted && !state.disabled;
  return "ALTER TABLE " + table + (check ? " WITH CHECK" : " WITH NOCHECK") + " ADD CONSTRAINT " + SqlQuoteName(name);
}

// Whether the whole text is one parenthesised expression: "(a) and (b)" is not.
bool WhollyParenthesised(const std::string& text) {
  // Bracketed, single- and double-quoted runs are skipped, so parentheses inside names or strings
  // are not counted.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '[' || c == '"') {
      quote = c == '[' ? ']' : c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // The outer parenthesis closing before the end means the text is several pieces. For example
      // "(a) and (b)" closes at index 2 and returns false.
      if (--depth == 0 && i + 1 < text.size()) return false;
    }
  }
  // Unbalanced text such as "((a)" ends at depth 1 and counts as not wholly parenthesised.
  return depth == 0;
}

CString SwitchOff(const CString& table, const CString& name) {
  return "ALTER TABLE " + table + " NOCHECK CONSTRAINT " + SqlQuoteName(name);
}

}  // namespace

std::vector<CString> SqlForeignKeyStatements(const CString& table, const CString& name,
                                             const std::vector<CString>& columns, const CString& refTable,
                                             const std::vector<CString>& refColumns, BYTE deleteAction,
                                             BYTE updateAction, const ConstraintState& state) {
  CString statement = AddClause(table, name, state) + " FOREIGN KEY (" + ColumnList(columns) + ") REFERENCES " +
                      refTable + " (" + ColumnList(refColumns) + ")";
  if (const char* action = ActionText(deleteAction)) statement += CString(" ON DELETE ") + action;
  if (const char* action = ActionText(updateAction)) statement += CString(" ON UPDATE ") + action;
  // NOT FOR REPLICATION follows any ON DELETE and ON UPDATE clauses.
  if (state.notForReplication) statement += " NOT FOR REPLICATION";
  std::vector<CString> out{statement};
  // The switch-off must come after the ADD, because the constraint has to exist before NOCHECK
  // CONSTRAINT can name it.
  if (state.disabled) out.push_back(SwitchOff(table, name));
  return out;
}

std::vector<CString> SqlCheckStatements(const CString& table, const CCheckConstraint& check) {
  CString condition(check.m_strText);
  condition.Trim();
  // The catalog keeps the condition in parentheses; a text without them still needs them.
  if (!WhollyParenthesised(condition.str())) condition = "(" + condition + ")";
  CString statement = AddClause(table, check.m_strName, check.m_state) + " CHECK ";
  // The option comes before the condition, which is already wrapped in parentheses.
  if (check.m_state.notForReplication) statement += "NOT FOR REPLICATION ";
  std::vector<CString> out{statement + condition};
  if (check.m_state.disabled) out.push_back(SwitchOff(table, check.m_strName));
  return out;
}

// With an empty name no CONSTRAINT clause is written, so the server names the default itself.
CString SqlColumnDefault(const CString& name, const CString& text) {
  if (name.IsEmpty()) return " DEFAULT " + text;
  return " CONSTRAINT " + SqlQuoteName(name) + " DEFAULT " + text;
}

// Returns two statements, ANSI_NULLS first, each stating its setting explicitly whether ON or OFF.
std::vector<CString> SqlModuleSettingStatements(const CViewStoredProc& module) {
  return {CString(module.m_bAnsiNulls ? "SET ANSI_NULLS ON" : "SET ANSI_NULLS OFF"),
          CString(module.m_bQuotedIdentifier ? "SET QUOTED_IDENTIFIER ON" : "SET QUOTED_IDENTIFIER OFF")};
}
