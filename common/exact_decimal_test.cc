#include "common/exact_decimal.h"

#include "common/edit_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace edit {
namespace {

// Compares the two paths on value; true when the fast one took it.
bool agrees_with_the_general_conversion(double value) {
  Decimal fast;
  if (!exact_decimal(value, fast)) return false;
  const Decimal general = reference::decimal_of(value);
  EXPECT_EQ(std::string(fast.digits, DECIMAL_DIGITS),
            std::string(general.digits, DECIMAL_DIGITS))
      << value;
  EXPECT_EQ(fast.exponent, general.exponent) << value;
  EXPECT_EQ(std::memcmp(&fast.value, &value, sizeof value), 0);
  return true;
}

TEST(ExactDecimal, AgreesWithTheGeneralConversionOnRandomDoubles) {
  std::mt19937_64 rng(14);
  int taken = 0;
  for (int i = 0; i < 300000; ++i) {
    uint64_t bits = rng();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) taken += agrees_with_the_general_conversion(v);
  }
  // Values over the decades a parameter takes, every one in range.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    const double mantissa = (rng() & 1 ? -1.0 : 1.0) * (1.0 + 9.0 * unit(rng));
    const double v = mantissa * std::pow(10.0, static_cast<double>(rng() % 37) - 19.0);
    ASSERT_TRUE(agrees_with_the_general_conversion(v)) << v;
  }
  EXPECT_GT(taken, 10000);
}

// Exact ties at the last kept digit, carries into a new decade, the ends
// of the range and signed zeros.
TEST(ExactDecimal, AgreesAtTiesDecadesAndRangeEnds) {
  for (int k = 1; k <= 116; ++k) {
    for (double base : {1.0, 3.0, 5.0, 7.0, 1023.0}) {
      agrees_with_the_general_conversion(std::ldexp(base, -k));
      agrees_with_the_general_conversion(base + std::ldexp(1.0, -k));
      agrees_with_the_general_conversion(-(base + std::ldexp(3.0, -k)));
    }
  }
  for (int p = -19; p <= 17; ++p) {
    const double v = std::pow(10.0, p);
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 1e300), 9.5 * v,
                     0.99999999999999999 * v * 10}) {
      EXPECT_TRUE(agrees_with_the_general_conversion(w)) << w;
      EXPECT_TRUE(agrees_with_the_general_conversion(-w)) << w;
    }
  }
  // Full 53-bit mantissas on both sides of the fraction widths that change
  // how many digits one step gives.
  for (int k : {52, 53, 73, 74, 75, 76, 100, 101, 102, 116}) {
    for (double m : {9007199254740991.0, 4503599627370497.0, 6004799503160661.0}) {
      EXPECT_TRUE(agrees_with_the_general_conversion(std::ldexp(m, -k))) << k;
      EXPECT_TRUE(agrees_with_the_general_conversion(std::ldexp(m, 10 - k))) << k;
    }
  }
  for (double v : {0x1p-64, std::nextafter(0x1p63, 0.0), 0.0, -0.0}) {
    EXPECT_TRUE(agrees_with_the_general_conversion(v)) << v;
  }
  Decimal d;
  EXPECT_FALSE(exact_decimal(0x1p63, d));
  EXPECT_FALSE(exact_decimal(std::nextafter(0x1p-64, 0.0), d));
}

}  // namespace
}  // namespace edit
