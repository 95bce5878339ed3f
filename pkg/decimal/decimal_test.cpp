/*
 * Tests the double helpers and the Decimal type with tables of inputs and expected results. The
 * helper results are compared for exact equality, so a neighbouring double fails. The Decimal rows
 * run one quotient through String, StringFixed and IntPart to show that the three agree on the
 * same stored value. Separate checks cover refused arguments and values beyond 64 bits.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "pkg/decimal/decimal.h"

namespace qv::decimal {
namespace {

TEST(Decimal, NNHelpers) {
  struct Case {
    char op;
    double a, b;
    int n;
    double want;
  };
  // The rows pin the two steps, rounding at n + 3 decimals and then cutting. 12.5 / 100 is
  // 0.12500, cut to 0.12, and 1048575 / 1024 is 1023.999023 at six decimals, cut to 1023.999.
  const Case cases[] = {
      {'+', 0.1, 0.2, 2, 0.3},
      {'/', 10, 3, 2, 3.33},
      {'*', 1.005, 1, 2, 1.0},          // truncated, not rounded
      {'*', 1.2349, 1, 2, 1.23},
      {'*', 1.2399996, 1, 2, 1.24},     // rounded at the fifth decimal first
      {'/', 5, 100, 2, 0.05},           // rebate "5"
      {'/', 12.5, 100, 2, 0.12},        // rebate "12.5": whole percents
      {'/', 0.5, 100, 2, 0},            // rebate "0.5": none
      {'*', 12345, 0.05, 2, 617.25},
      {'+', 12345, 617.25, 2, 12962.25},
      {'*', 12345, 0.12, 2, 1481.4},
      {'*', 12.345678, 7.1, 5, 87.65431},  // deposit: 87.6543138 cut to 5 places
      {'/', 1536, 1024, 3, 1.5},
      {'/', 1048575, 1024, 3, 1023.999},
      {'*', -1.239, 1, 2, -1.23},       // toward zero for negatives too
      {'+', -0.001, 0, 2, 0},
      {'/', 1, 3, 0, 0},
      {'*', 0.07, 100, 2, 7},           // 0.07 × 100 is 7.000000000000001 in doubles
      {'+', 1e300, 1e300, 2, 2e300},    // exact over the whole double range
      {'*', 1e200, 1e100, 0, 1e300},
      {'*', 5e-324, 1, 2, 0},
      {'*', DBL_MAX, 1, 2, DBL_MAX},
      {'/', 1e-300, 1e300, 2, 0},
      {'/', 1e300, 1e-5, 2, 1e305},
  };
  for (const auto& c : cases) {
    // An op other than '+' or '*' is taken as division.
    double got = c.op == '+' ? DecimalJiaNN(c.a, c.b, c.n)
                 : c.op == '*' ? DecimalChengNN(c.a, c.b, c.n)
                               : DecimalChuNN(c.a, c.b, c.n);
    EXPECT_EQ(got, c.want) << c.a << c.op << c.b << " n=" << c.n;
  }
}

TEST(Decimal, RefusesWhatIsNoNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(DecimalJiaNN(inf, 1, 2), std::invalid_argument);
  EXPECT_THROW(DecimalChengNN(std::nan(""), 1, 2), std::invalid_argument);
  EXPECT_THROW(DecimalChuNN(1, 0, 2), std::invalid_argument);
  EXPECT_THROW(DecimalDivRound(1, 0, 2), std::invalid_argument);
}

TEST(Decimal, DivRound) {
  struct Case {
    int64_t num, den;
    int32_t prec;
    const char* str;
    const char* fixed2;
    int64_t int_part;
  };
  // In the 5 / 10 row the quotient is already rounded to 1 when stored, so two places show "1.00",
  // not "0.50". INT64_MIN at precision 2 stores a hundredfold value that needs more than 64 bits,
  // yet its integer part still fits.
  const Case cases[] = {
      {12345, 100, 2, "123.45", "123.45", 123},
      {150, 100, 2, "1.5", "1.50", 1},
      {-150, 100, 2, "-1.5", "-1.50", -1},
      {0, 100, 2, "0", "0.00", 0},
      {5, 10, 0, "1", "1.00", 1},        // half away from zero
      {-5, 10, 0, "-1", "-1.00", -1},
      {4, 10, 0, "0", "0.00", 0},
      {1, 3, 4, "0.3333", "0.33", 0},
      {INT64_MAX, 1, 0, "9223372036854775807", "9223372036854775807.00", INT64_MAX},
      {INT64_MIN, 1, 2, "-9223372036854775808", "-9223372036854775808.00", INT64_MIN},
  };
  for (const auto& c : cases) {
    Decimal d = DecimalDivRound(c.num, c.den, c.prec);
    EXPECT_EQ(d.String(), c.str) << c.num << "/" << c.den;
    EXPECT_EQ(d.StringFixed(2), c.fixed2) << c.num << "/" << c.den;
    EXPECT_EQ(d.IntPart(), c.int_part) << c.num << "/" << c.den;
  }
  EXPECT_EQ(DecimalDivRound(12345, 100, 2).Float64(), 123.45);
  // A price × traffic product beyond int64, priced per GiB.
  __int128 product = static_cast<__int128>(INT64_MAX) * 3000;
  // 1073741824 is 2^30, so the exact quotient lies just under 25769803776000 and rounding brings
  // it up; truncation would end in 5999.
  EXPECT_EQ(DecimalDivRoundWide(product, 1073741824, 0).IntPart(), 25769803776000);
  // The value fits the 128-bit field, so construction succeeds and IntPart is what throws.
  EXPECT_THROW(Decimal(static_cast<__int128>(INT64_MAX) * 10, 0).IntPart(), std::overflow_error);
}

}  // namespace
}  // namespace qv::decimal
