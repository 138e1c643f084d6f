/*
 * Checks the integer and real readers against tables of hand-picked fields and against random
 * numbers. The tables fix the grammar, range limits and rounding. One random test writes doubles
 * with put_exp and reads them back exactly; the other uses read_real_field as the reference for
 * read_plain_real_field. Both seed their generators with constants, so a failure can be repeated.
 * Results start at values such as -99, so that a reader reporting success without storing is
 * caught.
 */
#include "common/number_read.h"

#include "common/edit_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace edit {
namespace {

// The value counts only when ok is true; rows that must fail carry 0 as a filler.
struct RealCase {
  const char* field;
  bool ok;
  double value;
};

TEST(NumberRead, RealFieldGrammar) {
  // Range failures are one-sided: 1e-400 succeeds as zero, while 1e309 is refused. Two rows have
  // exponents too large for an int32: with zero digits the result is still 0, with a nonzero digit
  // the field must fail rather than wrap round.
  const RealCase cases[] = {
      {"12", true, 12.0},  // no implied decimals
      {"  12  ", true, 12.0},
      {"1 2", true, 12.0},  // blanks anywhere are ignored
      {"", true, 0.0},
      {"     ", true, 0.0},
      {"-3.25", true, -3.25},
      {"+3.25", true, 3.25},
      {"3.", true, 3.0},
      {".5", true, 0.5},
      {"-.5", true, -0.5},
      {"1.5E2", true, 150.0},
      {"1.5e2", true, 150.0},
      {"1.5D2", true, 150.0},
      {"1.5d-2", true, 0.015},
      {"1.5E+2", true, 150.0},
      {"1.5+2", true, 150.0},  // a bare signed exponent
      {"1.5-2", true, 0.015},
      {"1 . 5 E + 2", true, 150.0},
      {"0.1", true, 0.1},
      {"2.2250738585072011e-308", true, 2.2250738585072011e-308},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"1e-400", true, 0.0},  // below the smallest double: rounds to zero
      {"1e-320", true, 1e-320},
      {"0e999999999999", true, 0.0},
      {"1e309", false, 0},
      {"-1e309", false, 0},
      {"1e99999999999", false, 0},
      {"1.8e308", false, 0},
      {"nan", false, 0},
      {"NaN", false, 0},
      {"inf", false, 0},
      {"-Infinity", false, 0},
      {"1.2.3", false, 0},
      {"1.5E", false, 0},
      {"1.5E+", false, 0},
      {"1.5+", false, 0},
      {"1.5E2.0", false, 0},
      {"1.5x", false, 0},
      {"0x10", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"E5", false, 0},
      {"--1", false, 0},
      {"1,5", false, 0},
      {"1\t5", false, 0},
      {"1.5Q2", false, 0},
  };
  for (const RealCase& c : cases) {
    double value = -99.0;
    EXPECT_EQ(read_real_field(c.field, value), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.field << '"';
    }
  }
}

TEST(NumberRead, RealFieldIsCorrectlyRounded) {
  // Halfway between two doubles, decided by the digits far beyond the 17th.
  double value = 0;
  // 2^53 + 1 lies midway between the doubles 2^53 and 2^53 + 2, and the tie goes to the even one,
  // ending in 992. The tiny tail in the next field breaks the tie upwards, to 994.
  ASSERT_TRUE(read_real_field("9007199254740993", value));
  EXPECT_EQ(value, 9007199254740992.0);
  ASSERT_TRUE(read_real_field("9007199254740993.0000000000000000000001", value));
  EXPECT_EQ(value, 9007199254740994.0);
  const std::string long_field = "0." + std::string(300, '0') + "1";
  ASSERT_TRUE(read_real_field(long_field, value));
  EXPECT_EQ(value, 1e-301);
  ASSERT_TRUE(read_real_field("-0", value));
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(value));
}

// Seventeen significant digits name every double: what 1PE25.16E3 writes
// must read back as the same double, subnormals included.
TEST(NumberRead, SeventeenDigitsReadBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // The mask clears the sign and the lowest exponent bit. The exponent field is then at most
    // 0x7fe, so neither infinity nor NaN can come up.
    uint64_t bits = rng() & 0x7fefffffffffffffull;
    if (i % 4 == 0) bits &= 0x000fffffffffffffull;  // a subnormal
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    if (i & 1) v = -v;
    std::string text;
    put_exp(text, v, 25, 16, 3, 1);
    double back = 0;
    ASSERT_TRUE(read_real_field(text, back)) << text;
    ASSERT_EQ(back, v) << text;
    // A list token may hold no blanks, so the padding to width 25 is cut off first.
    ASSERT_TRUE(read_list_real(text.substr(text.find_first_not_of(' ')), back)) << text;
    ASSERT_EQ(back, v) << text;
  }
}

// A random plain number text: sign, digits with an optional point and an
// optional exponent, in every form a field meets.
std::string plain_number_text(std::mt19937_64& rng) {
  // Draws 0 to n - 1; n must be above 0.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  auto digits = [&](int n, bool leading_zeros) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(10));
    if (leading_zeros) d = std::string(static_cast<size_t>(pick(4)), '0') + d;
    return d;
  };
  std::string t;
  t += "  +-"[pick(4)];
  if (t == " ") t.clear();
  const int form = pick(8);
  if (form == 0) {
    // The two draws may run in either order, so the same seed can give different texts under
    // another compiler.
    t += digits(pick(25), pick(2));  // long digit strings, perhaps empty
  } else if (form == 1) {
    // Gives 2^53 - 2 to 2^53 + 2; of these, 2^53 + 1 is the one no double holds.
    t += std::to_string(9007199254740992ull - 2 + static_cast<uint64_t>(pick(5)));  // 2^53 edge
  } else if (form == 2) {
    t += std::string(static_cast<size_t>(pick(3)), '0');  // signed zeros
    if (pick(2)) t += "." + std::string(static_cast<size_t>(pick(4)), '0');
  } else {
    // Either side of the point may come out empty, which gives forms such as "5." and ".5".
    t += digits(pick(10), pick(2));
    if (pick(4)) t += "." + digits(pick(form == 3 ? 22 : 10), pick(2));
  }
  const int exponent = pick(6);
  if (exponent > 0) {
    if (exponent < 5) t += "eEdD"[exponent - 1];
    const int size = pick(5) == 0 ? 400 : 30;
    const int value = pick(2 * size + 1) - size;
    // Without a letter the sign is what marks the exponent: 1.5 and 2 would otherwise join into
    // 1.52. A negative value brings its own minus.
    if (value >= 0 && (exponent == 5 || pick(2))) t += '+';
    t += std::to_string(value);
  }
  return t;
}

// The common case's conversion gives what the general reader gives: a
// blank inside the text sends it down the general path and changes nothing else.
TEST(NumberRead, PlainFieldAgreesWithTheGeneralReader) {
  std::mt19937_64 rng(2026);
  int fast = 0;
  for (int i = 0; i < 400000; ++i) {
    const std::string text = plain_number_text(rng);
    const std::string padded = std::string(static_cast<size_t>(i % 3), ' ') + text + "  ";
    double plain = -99.0;
    if (!read_plain_real_field(padded, plain)) {
      // A refusal must leave the caller's value alone, so that the general reader can take over.
      EXPECT_EQ(plain, -99.0) << '"' << padded << '"';
      continue;
    }
    ++fast;
    double general = -98.0;
    // "12.5" becomes "1 2.5". A single character has no inside to split, so "7" becomes "0 7",
    // which has the same value.
    const std::string split =
        text.size() > 1 ? text.substr(0, 1) + " " + text.substr(1) : "0 " + text;
    ASSERT_TRUE(read_real_field(split, general)) << '"' << padded << '"';
    // Comparing bytes also tells -0 from 0, which == would not.
    ASSERT_EQ(std::memcmp(&plain, &general, sizeof plain), 0)
        << '"' << padded << "\" " << plain << " " << general;
  }
  // Without this floor, a plain reader that refused everything would pass.
  EXPECT_GT(fast, 100000);  // the generator reaches the common case
}

struct IntCase {
  const char* field;
  bool ok;
  int32_t value;
};

TEST(NumberRead, IntFieldGrammar) {
  // The negative limit is one further from zero than the positive one: 2147483648 fails, but with
  // a minus it is INT32_MIN.
  const IntCase cases[] = {
      {"12", true, 12},
      {"  -12 ", true, -12},
      {"+7", true, 7},
      {"1 2", true, 12},
      {"", true, 0},
      {"   ", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"1.0", false, 0},
      {"1e5", false, 0},
      {"1-", false, 0},
      {"- ", false, 0},
      {"+", false, 0},
      {"abc", false, 0},
      {"1\t2", false, 0},
  };
  for (const IntCase& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(read_int_field(c.field, value), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.field << '"';
    }
  }
}

// Tokens are stricter than fields: an empty one fails instead of reading 0, and "1 5" fails
// instead of reading 15.
TEST(NumberRead, ListTokens) {
  const RealCase reals[] = {
      {"1.5", true, 1.5},   {"1e5", true, 1e5},      {"1.5d3", true, 1500.0}, {"-2", true, -2.0},
      {"1.5+2", true, 150}, {"", false, 0},          {"1 5", false, 0},       {"nan", false, 0},
      {"inf", false, 0},    {"1.5e", false, 0},      {"1e400", false, 0},
  };
  for (const RealCase& c : reals) {
    double value = -99.0;
    EXPECT_EQ(read_list_real(c.field, value), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.field << '"';
    }
  }
  const IntCase ints[] = {
      {"42", true, 42}, {"-42", true, -42}, {"", false, 0},   {"1.5", false, 0},
      {"1e5", false, 0}, {"4 2", false, 0}, {"3000000000", false, 0},
  };
  for (const IntCase& c : ints) {
    int32_t value = -99;
    EXPECT_EQ(read_list_int(c.field, value), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.field << '"';
    }
  }
}

}  // namespace
}  // namespace edit
