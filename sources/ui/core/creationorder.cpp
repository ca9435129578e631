/*
 * Orders views, procedures, functions and triggers for creation, and decides which functions must
 * come before tables. NamesUsedBy splits a definition into lower-case names. CreationSteps first
 * sorts the objects by the ids taken from the map keys, then links each object to the others whose
 * names its text uses, then places them one at a time. PlanTablesAfterFunctions takes those steps
 * and moves tables that call functions behind the rest. It also gathers every object those
 * functions need.
 */
#include "ui/core/creationorder.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

namespace uicore {

namespace {

bool IsWordChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Bytes of 0x80 and up count as word characters, so a multi-byte UTF-8 name stays one word.
  return std::isalnum(u) || c == '_' || c == '@' || c == '#' || c == '$' || u >= 0x80;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::set<std::string> NamesUsedBy(const std::string& text) {
  std::set<std::string> names;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // Only the comment text is skipped; the newline itself is consumed by the last branch.
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      // A block comment with no end swallows the rest of the text.
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'') {
      // A literal: '' inside it is a quote.
      for (++i; i < n; ++i)
        if (text[i] == '\'') {
          // A doubled quote is skipped as a pair; a literal with no closing quote runs to the end
          // of the text.
          if (i + 1 < n && text[i + 1] == '\'') ++i;
          else break;
        }
      ++i;
    } else if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      std::string name;
      for (++i; i < n; ++i) {
        if (text[i] == close) {
          // A doubled closer is one character of the name: [a]]b] gives "a]b".
          if (i + 1 < n && text[i + 1] == close) {
            name += close;
            ++i;
            continue;
          }
          break;
        }
        name += text[i];
      }
      ++i;
      if (!name.empty()) names.insert(Lower(name));
    } else if (IsWordChar(c)) {
      const size_t from = i;
      while (i < n && IsWordChar(text[i])) ++i;
      // Keywords go in too, which is harmless because names are only looked up among the objects.
      // '.' is no word character, so dbo.v yields "dbo" and "v".
      names.insert(Lower(text.substr(from, i - from)));
    } else {
      ++i;
    }
  }
  return names;
}

std::vector<CreationStep> CreationSteps(const std::vector<CViewStoredProc*>& objects,
                                        const std::vector<const CStringKeyMap<CViewStoredProc*>*>& maps) {
  // Object ids from the maps' keys; objects no map holds keep their given order after all
  // the others.
  std::map<const CViewStoredProc*, long long> ids;
  for (const CStringKeyMap<CViewStoredProc*>* map : maps) {
    if (!map) continue;
    for (const auto& [key, object] : *map)
      if (object) ids[object] = std::atoll(key.c_str());
  }
  struct Item {
    CViewStoredProc* object;
    long long id;
    size_t given;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]) continue;
    const auto it = ids.find(objects[i]);
    // LLONG_MAX ranks unmapped objects last, and `given` keeps them in the order passed in.
    items.push_back({objects[i], it == ids.end() ? LLONG_MAX : it->second, i});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.id != b.id ? a.id < b.id : a.given < b.given;
  });

  // Who uses whom, among the objects ordered here.
  std::multimap<std::string, size_t> byName;
  // A multimap, so when several objects share a name, each of them counts as used.
  for (size_t i = 0; i < items.size(); ++i) byName.emplace(Lower(items[i].object->m_strName.str()), i);
  std::vector<std::set<size_t>> uses(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    for (const std::string& name : NamesUsedBy(items[i].object->m_strText.str())) {
      const auto range = byName.equal_range(name);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second != i) uses[i].insert(it->second);
    }

  // Repeatedly the first object (in id order) whose used objects are all created; when none
  // is, a cycle is left and its first object goes next.
  std::vector<CreationStep> out;
  std::vector<bool> done(items.size(), false);
  for (size_t placed = 0; placed < items.size(); ++placed) {
    size_t next = items.size();
    // The scan stops at the first ready object, so among ready objects the lowest id wins.
    for (size_t i = 0; i < items.size() && next == items.size(); ++i) {
      if (done[i]) continue;
      bool ready = true;
      for (size_t u : uses[i]) ready = ready && done[u];
      if (ready) next = i;
    }
    // Reached only inside a cycle. If A uses B and B uses A, A goes first with B in usesLater, and
    // then B is ready.
    if (next == items.size())
      for (size_t i = 0; i < items.size() && next == items.size(); ++i)
        if (!done[i]) next = i;
    CreationStep step;
    step.object = items[next].object;
    for (size_t u : uses[next]) {
      step.uses.push_back(items[u].object);
      if (!done[u]) step.usesLater.push_back(items[u].object);
    }
    done[next] = true;
    out.push_back(std::move(step));
  }
  return out;
}

TableFunctionPlan PlanTablesAfterFunctions(const std::vector<CTable*>& tables, const std::vector<CreationStep>& steps,
                                           const std::set<const CViewStoredProc*>& functions) {
  std::multimap<std::string, CViewStoredProc*> byName;
  for (const CreationStep& step : steps)
    if (functions.count(step.object)) byName.emplace(Lower(step.object->m_strName.str()), step.object);
  std::set<const CViewStoredProc*> needed;
  std::vector<CTable*> calling;
  TableFunctionPlan plan;
  for (CTable* table : tables) {
    if (!table) continue;
    std::set<std::string> names;
    auto add = [&](const CString& text) {
      if (text.IsEmpty()) return;
      const std::set<std::string> used = NamesUsedBy(text.str());
      names.insert(used.begin(), used.end());
    };
    for (const CColumn* c = table->m_pColumnHead; c; c = c->m_pNext) {
      // Dropped columns are not created, so what they call is not needed.
      if (c->m_bDropped) continue;
      add(c->m_strComputed);
      add(c->m_strDefault);
    }
    for (const CCheckConstraint& check : table->m_vecChecks) add(check.m_strText);
    bool calls = false;
    for (const std::string& name : names)
      for (auto [it, end] = byName.equal_range(name); it != end; ++it) {
        needed.insert(it->second);
        calls = true;
      }
    (calls ? calling : plan.tables).push_back(table);
  }
  // Equals tables.size() when no table calls a function.
  plan.firstCalling = plan.tables.size();
  plan.tables.insert(plan.tables.end(), calling.begin(), calling.end());
  if (needed.empty()) return plan;
  // What the needed functions use, views and functions alike, to any depth.
  for (bool grew = true; grew;) {
    grew = false;
    for (const CreationStep& step : steps)
      if (needed.count(step.object))
        for (CViewStoredProc* used : step.uses) grew = needed.insert(used).second || grew;
  }
  // Walking `steps` keeps the early objects in creation order.
  for (const CreationStep& step : steps)
    if (needed.count(step.object)) plan.early.push_back(step.object);
  return plan;
}

std::vector<CViewStoredProc*> CreationOrder(const std::vector<CViewStoredProc*>& objects,
                                            const CStringKeyMap<CViewStoredProc*>& map) {
  std::vector<CViewStoredProc*> out;
  for (const CreationStep& step : CreationSteps(objects, {&map})) out.push_back(step.object);
  return out;
}

}  // namespace uicore
