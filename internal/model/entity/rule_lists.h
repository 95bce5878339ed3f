#pragma once
// The value lists the match expressions are checked against, served as they are to both consoles.
#include <span>
#include <string_view>

namespace qv::entity {

struct RuleListItem {
  std::string_view code;
  std::string_view name;
};

// 220 country and region codes in stored order (withdrawn codes SU, TP, YU, ZR and UK included).
std::span<const RuleListItem> RuleCountries();
// AF, EU, AS, OA, NA, SA, AN.
std::span<const RuleListItem> RuleContinents();
// GET, POST, PUT, DELETE, OPTIONS, PURGE, HEAD, PATCH.
std::span<const std::string_view> RuleRequestMethods();
// HTTP/1.0, HTTP/1.1, HTTP/1.2, HTTP/2, HTTP/3, SPDY/3.1.
std::span<const std::string_view> RuleHttpVersions();

}  // namespace qv::entity
