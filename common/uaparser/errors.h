#pragma once
// The failures of the user-agent rules, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::uaparser {

inline constexpr PlainText kNotRuleDocument{"NotRuleDocument", "not a rule document"};

}  // namespace qv::uaparser
