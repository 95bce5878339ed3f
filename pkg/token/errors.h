#pragma once
// The failures of the tokens, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::token {

inline constexpr PlainText kTokenSigningFailed{"TokenSigningFailed", "token signing failed"};
inline constexpr PlainText kTokenClaimsType{"TokenClaimsType", "token middle type claims error"};
inline constexpr PlainText kTokenMapClaimsType{"TokenMapClaimsType", "token middle type mapClaims error"};
inline constexpr PlainText kTokenInvalid{"TokenInvalid", "非法的token"};

}  // namespace qv::token
