#pragma once
// Test helpers of the site domain.
#include <functional>
#include <string>
#include <string_view>

#include "internal/constant/errors.h"
#include "internal/constant/texts/errors.h"

namespace qv::entity::testing {

// The table name of the error value fn throws, "" when it throws nothing. Values that share kind and
// message read as `want` when that is one of them; a plain error reads as "plain:<text>".
inline std::string Thrown(const std::function<void()>& fn, std::string_view want = {}) {
  try {
    fn();
  } catch (const Error& e) {
    if (!want.empty())
      if (const Error* w = constant::FindError(want); w && *w == e) return std::string(want);
    for (const auto& n : constant::ErrorTable())
      if (*n.value == e) return std::string(n.name);
    return "unnamed:" + e.message();
  } catch (const PlainError& e) {
    return std::string("plain:") + e.what();
  }
  return "";
}

}  // namespace qv::entity::testing
