/*
 * Computes with decimal numbers held as big integers and a power of ten, so that binary floating
 * point does not disturb the digits. For the double helpers, FromDouble turns each argument into
 * an Exact, the operation runs on integers, and GeneralComputation rounds, cuts and converts back.
 * The Decimal functions widen 128-bit values to cpp_int, work there, and narrow again through
 * ToInt128, which throws when the value does not fit. Both paths share Pow10 and DivHalfAway.
 */
#include "pkg/decimal/decimal.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace qv::decimal {
namespace {

using boost::multiprecision::cpp_int;

// value = mant × 10^exp
struct Exact {
  cpp_int mant;
  int exp = 0;
};

// Square and multiply over the bits of e, which must not be negative. For e = 5, the set bits
// contribute 10 and 10^4.
cpp_int Pow10(int e) {
  cpp_int r = 1;
  cpp_int base = 10;
  for (unsigned u = static_cast<unsigned>(e); u != 0; u >>= 1) {
    if (u & 1) r *= base;
    base *= base;
  }
  return r;
}

// Division rounded half away from zero.
cpp_int DivHalfAway(const cpp_int& num, const cpp_int& den) {
  cpp_int q, r;
  boost::multiprecision::divide_qr(num, den, q, r);  // q toward zero, r takes num's sign
  cpp_int r2 = abs(r) * 2;
  // Doubling the remainder tests for half without fractions: 5 / 10 leaves 5, and 10 >= 10 steps
  // to 1. The step's sign comes from the operands, since q may be 0 and carry none.
  if (r2 >= abs(den)) q += ((num < 0) != (den < 0)) ? -1 : 1;
  return q;
}

// Collects the digits into mant and counts those after the point: "617.25" becomes 61725 with exp
// -2, and "1.5e+300" becomes 15 with exp 299.
Exact FromDouble(double v) {
  if (!std::isfinite(v)) throw std::invalid_argument("decimal: non-finite number");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back as v
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Exact out;
  bool neg = false;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    neg = true;
    ++i;
  }
  int frac = 0;
  bool in_frac = false;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') {
      in_frac = true;
      continue;
    }
    out.mant = out.mant * 10 + (s[i] - '0');
    if (in_frac) ++frac;
  }
  int e = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  if (i < s.size()) std::from_chars(s.data() + i + 1 + (s[i + 1] == '+' ? 1 : 0), s.data() + s.size(), e);
  out.exp = e - frac;
  if (neg) out.mant = -out.mant;
  return out;
}

// The exact value rounded half away from zero at n + 3 decimals, cut to n decimals.
double GeneralComputation(const Exact& v, int n) {
  if (n < 0) throw std::invalid_argument("decimal: negative number of decimals");
  // For 1.2399996 and n = 2, rounding at five decimals gives 124000, and dropping three digits
  // leaves 124, or 1.24. For 1.005 it gives 100500, which is cut to 100.
  const int s = n + 3;
  cpp_int scaled;
  if (v.exp + s >= 0) {
    scaled = v.mant * Pow10(v.exp + s);
  } else {
    scaled = DivHalfAway(v.mant, Pow10(-(v.exp + s)));
  }
  cpp_int cut = scaled / 1000;  // truncation toward zero
  if (cut == 0) return 0.0;
  // Passing the integer and exponent as text leaves a single rounding, for example "124e-2".
  std::string text = cut.str() + "e-" + std::to_string(n);
  return std::strtod(text.c_str(), nullptr);  // correctly rounded to the nearest double
}

__int128 ToInt128(const cpp_int& v) {
  static const cpp_int kMax = (cpp_int(1) << 127) - 1;
  static const cpp_int kMin = -(cpp_int(1) << 127);
  // Checked before narrowing, because the code below keeps just the low 128 bits of the magnitude.
  if (v > kMax || v < kMin) throw std::overflow_error("decimal: result outside 128 bits");
  cpp_int a = abs(v);
  unsigned __int128 u = static_cast<unsigned __int128>(static_cast<uint64_t>(a >> 64)) << 64 |
                        static_cast<uint64_t>(a & cpp_int(UINT64_MAX));
  return v < 0 ? -static_cast<__int128>(u) : static_cast<__int128>(u);
}

cpp_int FromInt128(__int128 v) {
  // Negating as unsigned is defined for the smallest value too, whose magnitude 2^127 has no
  // signed form.
  unsigned __int128 u = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  cpp_int r = cpp_int(static_cast<uint64_t>(u >> 64)) << 64;
  r += static_cast<uint64_t>(u);
  return v < 0 ? cpp_int(-r) : r;
}

}  // namespace

double DecimalJiaNN(double num1, double num2, int n) {
  Exact a = FromDouble(num1), b = FromDouble(num2);
  // Scaling to the smaller exponent keeps both factors whole and the sum exact: 12345 + 617.25
  // becomes 1234500 + 61725 at exponent -2.
  int e = std::min(a.exp, b.exp);
  Exact sum{a.mant * Pow10(a.exp - e) + b.mant * Pow10(b.exp - e), e};
  return GeneralComputation(sum, n);
}

double DecimalChengNN(double num1, double num2, int n) {
  Exact a = FromDouble(num1), b = FromDouble(num2);
  return GeneralComputation(Exact{a.mant * b.mant, a.exp + b.exp}, n);
}

double DecimalChuNN(double num1, double num2, int n) {
  Exact a = FromDouble(num1), b = FromDouble(num2);
  if (b.mant == 0) throw std::invalid_argument("decimal: division by zero");
  // a / b × 10^16 = a.mant × 10^(a.exp - b.exp + 16) / b.mant
  int shift = a.exp - b.exp + 16;
  cpp_int num = a.mant, den = b.mant;
  // A negative power of ten goes to the denominator, so both sides stay integers. For 10 / 3 the
  // shift is 16 and the quotient is 33333333333333333 at exponent -16.
  if (shift >= 0) {
    num *= Pow10(shift);
  } else {
    den *= Pow10(-shift);
  }
  return GeneralComputation(Exact{DivHalfAway(num, den), -16}, n);
}

Decimal DecimalDivRoundWide(__int128 numerator, __int128 denominator, int32_t precision) {
  if (denominator == 0) throw std::invalid_argument("decimal: division by zero");
  if (precision < 0 || precision > 30) throw std::invalid_argument("decimal: precision out of range");
  // The scaled numerator may exceed 128 bits here; only the quotient has to fit. 1 / 3 at
  // precision 4 is 10000 / 3, stored as 3333 with scale 4.
  cpp_int q = DivHalfAway(FromInt128(numerator) * Pow10(precision), FromInt128(denominator));
  return Decimal(ToInt128(q), precision);
}

Decimal DecimalDivRound(int64_t numerator, int64_t denominator, int32_t precision) {
  return DecimalDivRoundWide(numerator, denominator, precision);
}

int64_t Decimal::IntPart() const {
  cpp_int v = FromInt128(unscaled_);
  if (scale_ > 0) v /= Pow10(scale_);
  if (scale_ < 0) v *= Pow10(-scale_);
  // Tested after scaling, so a large unscaled value passes if its integer part fits.
  if (v > INT64_MAX || v < INT64_MIN) throw std::overflow_error("decimal: integer part outside int64");
  return static_cast<int64_t>(v);
}

double Decimal::Float64() const {
  std::string text = FromInt128(unscaled_).str() + "e" + std::to_string(-scale_);
  return std::strtod(text.c_str(), nullptr);
}

std::string Decimal::StringFixed(int32_t places) const {
  if (places < 0) places = 0;
  cpp_int v = FromInt128(unscaled_);
  if (scale_ < 0) {
    v *= Pow10(-scale_);
    // A negative scale is expanded to a whole number first; this throws std::overflow_error if the
    // result leaves 128 bits.
    return Decimal(ToInt128(v), 0).StringFixed(places);
  }
  if (places >= scale_) {
    v *= Pow10(places - scale_);
  } else {
    v = DivHalfAway(v, Pow10(scale_ - places));
  }
  // Read after rounding, so -0.001 at two places prints "0.00" without a sign.
  bool neg = v < 0;
  std::string digits = cpp_int(abs(v)).str();
  if (places > 0) {
    // Pads so that a digit stands before the point: 5 at two places becomes "005", then "0.05".
    if (digits.size() <= static_cast<size_t>(places)) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, ".");
  }
  return neg ? "-" + digits : digits;
}

std::string Decimal::String() const {
  std::string s = StringFixed(scale_);
  // Zeros are stripped only after a point, so "100" keeps its own.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace qv::decimal
