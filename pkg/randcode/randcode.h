#pragma once
// Verification codes drawn from a secure source.
#include <string>
#include <string_view>

namespace qv::randcode {

// The alphabet: A-Z without L and O, a-z without l and o, 2-9.
inline constexpr std::string_view kAlphabet = "ABCDEFGHIJKMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";

// min(n, 10) characters (empty for n <= 0), mixed case; callers lower-case it.
// Throws std::runtime_error when the random source fails.
std::string GetRand(int n);

}  // namespace qv::randcode
