#pragma once
// The checker of transform-rule match expressions. It only validates: an accepted expression is
// stored and sent to the nodes as the caller wrote it. Stateless; safe on any thread.
//
// Patterns of "matches" compile with RE2 under a memory budget and a length cap, so no customer
// text can take the process's stack or memory. The expression itself is capped in bytes and
// clauses, each distinct pattern is compiled once per check, and the check stops at the deadline.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"

namespace qv::entity {

inline constexpr std::size_t kMaxRulePatternBytes = 4096;
inline constexpr int64_t kRulePatternMaxMem = 1 << 20;
// Every node receives the expression in each message of the site, so its size is the cost of
// every later push. The bytes bound the check's work; the clause cap only stops degenerate texts
// and stays above what real rules of that size hold (a hundred-odd host or address clauses).
inline constexpr std::size_t kMaxRuleExpressionBytes = 4096;
inline constexpr std::size_t kMaxRuleExpressionClauses = 512;

// Line feeds removed, then split at every " and " and every " or " (quotes are not respected:
// the grouping is the nodes' business). "" gives one empty clause.
std::vector<std::string> ParseExpression(std::string_view expression);

// Throws PlainError with the message of the first failing clause check; an expression above
// either cap is malformed ("表达式错误"). Throws the context's error once its deadline passes.
void HandleExpression(std::string_view expression, const Context& ctx);

// True when `pattern` compiles as an RE2 expression within the budget and the length cap.
bool CompilesAsRulePattern(std::string_view pattern);

}  // namespace qv::entity
