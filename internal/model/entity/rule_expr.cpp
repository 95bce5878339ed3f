/*
 * Checks a match expression clause by clause and returns nothing but success or an exception.
 * HandleExpression applies the byte cap, lets ParseExpression cut the text, applies the clause cap
 * and passes the clauses to CheckClause. That picks out operator and quoted value by position and
 * runs ValidateOperator and ValidateValue for the table fields found in the clause. One Check
 * object goes through the whole run with the context and the results of patterns already compiled.
 * The first failure ends the run, so clause order and then table order decide which message the
 * caller sees.
 */
#include "internal/model/entity/rule_expr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <span>

#include <re2/re2.h>

#include "internal/model/entity/rule_lists.h"
#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::entity {

namespace {

// The rule selects both the operator set and the value check: kText and kForwardedFor take
// kTextOps, the others kListOps.
enum class ValueRule { kText, kCountry, kContinent, kMethod, kVersion, kIp, kForwardedFor };

struct Field {
  std::string_view name;
  ValueRule rule;
  std::string_view label;  // the messages' prefix
  // Exceptions to "<label> <suffix>" where the table says otherwise.
  std::string_view empty_label = {};
  // Used when a comma list comes with an operator other than "in".
  std::string_view several = {};
  std::string_view unknown = {};
};

constexpr std::string_view kListOps[] = {"eq", "ne", "in"};
constexpr std::string_view kTextOps[] = {"eq", "ne", "contains", "matches"};

// Tried in this order.
constexpr Field kFields[] = {
    {"ip.geoip.country", ValueRule::kCountry, "国家/地区", {}, "选择错误", "不存在"},
    {"ip.geoip.continent", ValueRule::kContinent, "大洲", {}, "选择错误", "不存在"},
    {"http.host", ValueRule::kText, "主机名（域名）"},
    {"ip.src", ValueRule::kIp, "IP源地址", {}, "值填写错误", "值填写错误,ip地址不合法"},
    {"http.referer", ValueRule::kText, "引用方"},
    {"http.request.method", ValueRule::kMethod, "请求方法", {}, "选择错误", "不存在"},
    {"http.request.full_uri", ValueRule::kText, "URI完整"},
    {"http.request.uri", ValueRule::kText, "请求URI"},
    {"http.request.uri.path", ValueRule::kText, "URI路径"},
    {"http.request.uri.query", ValueRule::kText, "URI查询"},
    {"http.request.version", ValueRule::kVersion, "请求版本", "HTTP版本", "运算关系符错误", "值错误"},
    {"http.user_agent", ValueRule::kText, "用户代理"},
    {"http.x_forwarded_for", ValueRule::kForwardedFor, "X-Forwarded-For", {}, {}, "IP地址错误"},
};

[[noreturn]] void Fail(std::string_view label, std::string_view what) {
  throw PlainError(std::string(label) + " " + std::string(what));
}
[[noreturn]] void Malformed() { throw PlainError(constant::plain::ExpressionWrong); }

// Yields at least one piece: "" gives one empty string, and "CN," gives "CN" and "", whose empty
// code then fails the list lookup.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(sep, from)) != std::string_view::npos; from = at + sep.size())
    out.emplace_back(s.substr(from, at - from));
  out.emplace_back(s.substr(from));
  return out;
}

std::string Without(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

bool IsIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool InCodes(std::span<const entity::RuleListItem> list, std::string_view v) {
  return std::any_of(list.begin(), list.end(), [&](const auto& i) { return i.code == v; });
}
bool InNames(std::span<const std::string_view> list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Messages here use the plain label, so a bad version operator reads "请求版本" while a bad version
// value reads "HTTP版本".
void ValidateOperator(const Field& f, std::string_view op) {
  const bool list_ops = f.rule == ValueRule::kCountry || f.rule == ValueRule::kContinent ||
                        f.rule == ValueRule::kMethod || f.rule == ValueRule::kVersion || f.rule == ValueRule::kIp;
  std::span<const std::string_view> ops = list_ops ? std::span<const std::string_view>(kListOps)
                                                   : std::span<const std::string_view>(kTextOps);
  if (!InNames(ops, op)) Fail(f.label, "运算关系符错误");
}

// One check of one expression: its deadline and the patterns already compiled.
struct Check {
  const Context& ctx;
  // The keys are views into the clause strings that HandleExpression holds, so those strings must
  // outlive this map and stay unchanged.
  std::map<std::string_view, bool> compiled;

  bool Compiles(std::string_view pattern) {
    auto it = compiled.find(pattern);
    if (it != compiled.end()) return it->second;
    // The deadline is tested just before the costly step; a pattern already in the map skips both.
    ctx.ThrowIfDone();
    return compiled.emplace(pattern, CompilesAsRulePattern(pattern)).first->second;
  }
};

void ValidateValue(Check& check, const Field& f, std::string_view op, std::string_view value) {
  // Done before any splitting, so the cases below can count on a non-empty value.
  if (value.empty()) Fail(f.empty_label.empty() ? f.label : f.empty_label, "值不能为空");
  const std::string_view label = f.empty_label.empty() ? f.label : f.empty_label;
  switch (f.rule) {
    case ValueRule::kText:
      if (op == "matches" && !check.Compiles(value)) Fail(f.label, "正则表达式错误");
      return;
    case ValueRule::kCountry:
    case ValueRule::kContinent:
    case ValueRule::kMethod: {
      // Quotes are not stripped here, so a list belongs inside one pair: {"CN,US"} gives CN and
      // US, while {"CN","US"} gives CN" and "US, which are in no list.
      auto items = Split(value, ",");
      if (items.size() > 1 && op != "in") Fail(label, f.several);
      for (const auto& i : items) {
        bool ok = f.rule == ValueRule::kCountry     ? InCodes(entity::RuleCountries(), i)
                  : f.rule == ValueRule::kContinent ? InCodes(entity::RuleContinents(), i)
                                                    : InNames(entity::RuleRequestMethods(), i);
        if (!ok) Fail(label, f.unknown);
      }
      return;
    }
    case ValueRule::kVersion: {
      auto items = Split(Without(value, "\" "), ",");
      if (items.size() > 1 && op != "in") Fail(label, f.several);
      for (const auto& i : items)
        if (!InNames(entity::RuleHttpVersions(), i)) Fail(label, f.unknown);
      return;
    }
    case ValueRule::kIp: {
      auto items = Split(value, ",");
      if (items.size() > 1 && op != "in") Fail(label, f.several);
      for (const auto& i : items)
        if (!IsIP(Without(i, "\" "))) Fail(label, f.unknown);
      return;
    }
    case ValueRule::kForwardedFor:
      // A pattern is free text; the other operators, "contains" included, need complete addresses,
      // so "10.0." is refused.
      if (op == "matches") {
        if (!check.Compiles(value)) Fail(f.label, "正则表达式错误");
        return;
      }
      for (const auto& i : Split(value, ","))
        if (!IsIP(Without(i, "\" "))) Fail(label, f.unknown);
      return;
  }
}

bool Contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

void CheckClause(Check& check, std::string_view clause) {
  // Splitting ignores grouping, so a clause may carry unbalanced brackets such as ((http.host eq
  // "a.com"). Both ends are stripped without matching them up.
  while (!clause.empty() && (clause.front() == '(' || clause.back() == ')')) {
    if (clause.back() == ')') clause.remove_suffix(1);
    // Removing the suffix may have emptied the clause, as with ")", and front() on an empty view
    // is undefined.
    if (!clause.empty() && clause.front() == '(') clause.remove_prefix(1);
  }
  clause = TrimSpace(clause);
  // One negation is taken off; "not not ssl" leaves "not ssl", which has no second blank and is
  // malformed.
  if (clause.starts_with("not ")) clause.remove_prefix(4);
  if (clause == "ssl") return;

  // Field, operator and the rest (which keeps its blanks).
  const auto b1 = clause.find(' ');
  if (b1 == std::string_view::npos) Malformed();
  const auto b2 = clause.find(' ', b1 + 1);
  if (b2 == std::string_view::npos) Malformed();
  // A doubled blank after the field makes this empty, and ValidateOperator then refuses it.
  const std::string_view op = clause.substr(b1 + 1, b2 - b1 - 1);
  std::string_view rest = clause.substr(b2 + 1);
  if (rest.ends_with('}')) rest.remove_suffix(1);
  if (rest.starts_with('{')) rest.remove_prefix(1);
  const auto q1 = rest.find('"');
  const auto q2 = rest.rfind('"');
  // A lone quote is found from both ends at the same place, so equal positions mean an unclosed
  // value.
  if (q1 == std::string_view::npos || q1 == q2) Malformed();
  const std::string_view value = rest.substr(q1 + 1, q2 - q1 - 1);

  // The loop does not stop at the first hit: a field name inside the value also brings in its
  // checks, so http.user_agent eq "ip.src" fails as an address. A clause that names no known field
  // passes.
  for (const Field& f : kFields) {
    // The trailing blank keeps http.request.uri.path and http.request.uri.query from counting as
    // http.request.uri too.
    const bool found = f.name == "http.request.uri" ? Contains(clause, "http.request.uri ") : Contains(clause, f.name);
    if (!found) continue;
    ValidateOperator(f, op);
    ValidateValue(check, f, op, value);
  }
}

}  // namespace

bool CompilesAsRulePattern(std::string_view pattern) {
  // Comes first so that RE2 does not parse an oversized text.
  if (pattern.size() > kMaxRulePatternBytes) return false;
  RE2::Options opts;
  // RE2 logs bad patterns by default; here the return value reports them.
  opts.set_log_errors(false);
  opts.set_max_mem(kRulePatternMaxMem);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), opts);
  return re.ok();
}

std::vector<std::string> ParseExpression(std::string_view expression) {
  // Line feeds go before the split, so "a or\n b" is cut at " or " although the feed stood inside
  // the separator.
  const std::string flat = Without(expression, "\n");
  std::vector<std::string> clauses;
  for (const auto& piece : Split(flat, " and "))
    for (auto& c : Split(piece, " or ")) clauses.push_back(std::move(c));
  return clauses;
}

void HandleExpression(std::string_view expression, const Context& ctx) {
  // Measures the text as received, before ParseExpression copies it.
  if (expression.size() > kMaxRuleExpressionBytes) Malformed();
  const auto clauses = ParseExpression(expression);
  if (clauses.size() > kMaxRuleExpressionClauses) Malformed();
  Check check{ctx, {}};
  for (const auto& clause : clauses) {
    ctx.ThrowIfDone();
    CheckClause(check, clause);
  }
}

}  // namespace qv::entity
