/*
 * Trims and checks settings commands; the write command keeps the trimmed text before testing it,
 * so a blank-only key or value counts as empty.
 */
#include "internal/model/cmd/system.h"

#include "internal/constant/errors.h"

namespace qv::cmd {

std::string TrimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  // Without this return, blank-only text would reach substr at npos, which throws
  // std::out_of_range.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

void SystemCmd::Valid() {
  Key = TrimSpace(Key);
  Value = TrimSpace(Value);
  if (Key.empty()) throw constant::ErrorMissingCondition;
  if (Value.empty()) throw constant::ErrorMissingParam;
}

void SystemGetCmd::Valid() const {
  if (Key.empty() && ID == 0) throw constant::ErrorMissingCondition;
}

}  // namespace qv::cmd
