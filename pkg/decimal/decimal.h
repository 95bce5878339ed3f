#pragma once
// Exact decimal arithmetic on money figures: each double is read as the shortest decimal that
// reads back as the same double, the sum, product or quotient is formed exactly, and the result
// is cut to n decimals after a rounding at n + 3 decimals.
#include <cstdint>
#include <string>

namespace qv::decimal {

// num1 + num2; num1 × num2; num1 / num2 (the quotient first rounded half away from zero to 16
// decimals). n >= 0. Non-finite arguments or a zero divisor throw std::invalid_argument.
double DecimalJiaNN(double num1, double num2, int n);
double DecimalChengNN(double num1, double num2, int n);
double DecimalChuNN(double num1, double num2, int n);

// An exact decimal: Unscaled() × 10^-Scale().
class Decimal {
 public:
  Decimal() = default;
  Decimal(__int128 unscaled, int32_t scale) : unscaled_(unscaled), scale_(scale) {}
  __int128 Unscaled() const { return unscaled_; }
  int32_t Scale() const { return scale_; }
  // Truncated toward zero; std::overflow_error outside int64.
  int64_t IntPart() const;
  // The nearest double.
  double Float64() const;
  // Without trailing zeros ("1.5", "-3", "0").
  std::string String() const;
  // Exactly `places` decimals, rounded half away from zero.
  std::string StringFixed(int32_t places) const;
  bool operator==(const Decimal& o) const = default;

 private:
  __int128 unscaled_ = 0;
  int32_t scale_ = 0;
};

// numerator / denominator rounded half away from zero to `precision` decimals (0 to 30).
// A zero denominator throws std::invalid_argument; a result outside 128 bits std::overflow_error.
Decimal DecimalDivRound(int64_t numerator, int64_t denominator, int32_t precision);
// The same for 128-bit products (a price × a byte count).
Decimal DecimalDivRoundWide(__int128 numerator, __int128 denominator, int32_t precision);

}  // namespace qv::decimal
