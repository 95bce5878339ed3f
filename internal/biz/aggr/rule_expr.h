#pragma once
// The checker of transform-rule match expressions. It only validates: an accepted expression is
// stored and sent to the nodes as the caller wrote it. Stateless; safe on any thread.
//
// Patterns of "matches" compile with RE2 under a memory budget and a length cap, so no customer
// text can take the process's stack or memory.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::aggr {

inline constexpr std::size_t kMaxRulePatternBytes = 4096;
inline constexpr int64_t kRulePatternMaxMem = 1 << 20;

// Line feeds removed, then split at every " and " and every " or " (quotes are not respected:
// the grouping is the nodes' business). "" gives one empty clause.
std::vector<std::string> ParseExpression(std::string_view expression);

// Throws PlainError with the message of the first failing clause check.
void HandleExpression(std::string_view expression);

// True when `pattern` compiles as an RE2 expression within the budget and the length cap.
bool CompilesAsRulePattern(std::string_view pattern);

}  // namespace qv::aggr
