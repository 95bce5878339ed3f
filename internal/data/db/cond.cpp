/*
 * Builds SQL conditions as a text and a flat list of values bound by position, so both must grow
 * in the same order. Build leaves a list as a marker holding its length, which BuildStatement
 * later expands into placeholders or a temporary table. And joins two conditions, and ContainsText
 * makes a LIKE condition.
 */
#include <stdexcept>

#include "internal/data/db/data.h"

namespace qv::data {

void Cond::Build(std::string_view text, const std::vector<std::vector<Value>>& args, const std::vector<bool>& lists) {
  size_t next = 0;
  bool quoted = false;
  for (char c : text) {
    // A doubled quote inside a literal flips this twice, so 'it''s ?' keeps its question mark as
    // text.
    if (c == '\'') quoted = !quoted;
    if (c != '?' || quoted) {
      text_ += c;
      continue;
    }
    if (next >= args.size()) throw std::logic_error("sql: more placeholders than values: " + std::string(text));
    const auto& a = args[next];
    bool list = next < lists.size() && lists[next];
    ++next;
    if (!list) {
      text_ += '?';
      values_.push_back(a.front());
      continue;
    }
    if (a.empty()) {
      // IN (NULL) is true for no row, and the empty list adds no value.
      text_ += "(NULL)";
      continue;
    }
    text_ += kListOpen;
    text_ += std::to_string(a.size());
    text_ += kListClose;
    values_.insert(values_.end(), a.begin(), a.end());
  }
  if (next != args.size()) throw std::logic_error("sql: more values than placeholders: " + std::string(text));
}

Cond& Cond::And(const Cond& other) {
  if (other.empty()) return *this;
  if (empty()) return *this = other;
  // The parentheses keep an OR on either side from regrouping around the AND.
  text_ = "(" + text_ + ") AND (" + other.text_ + ")";
  values_.insert(values_.end(), other.values_.begin(), other.values_.end());
  return *this;
}

Cond Cond::FromTrusted(std::string text, std::vector<Value> values) {
  Cond c;
  c.text_ = std::move(text);
  c.values_ = std::move(values);
  return c;
}

Cond ContainsText(const Table& table, std::string_view column, std::string_view keyword) {
  bool known = false;
  for (const auto& c : table.columns) known = known || c.name == column;
  if (!known) throw std::logic_error("sql: " + std::string(column) + " is not a column of " + table.name);
  std::string pattern = "%";
  for (char c : keyword) {
    // The keyword 5%_ becomes %5!%!_%, so its wildcards match literally.
    if (c == '!' || c == '%' || c == '_') pattern += '!';
    pattern += c;
  }
  pattern += '%';
  return Cond::FromTrusted(std::string(column) + " LIKE ? ESCAPE '!'", {Value(std::move(pattern))});
}

}  // namespace qv::data
