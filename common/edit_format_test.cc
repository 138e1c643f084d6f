#include "common/edit_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace edit {
namespace {

struct FormatCase {
  const char* fmt;
  std::vector<Item> items;
  const char* expected;
};

// Whole records of run-time formats, from what gfortran prints for them.
TEST(EditFormat, FormatsWholeRecords) {
  const FormatCase cases[] = {
      {"(F5.2)", {-0.001}, "-0.00\n"},
      {"(F4.2)", {0.5}, "0.50\n"},
      {"(F3.2)", {0.5}, ".50\n"},
      {"(F2.0)", {0.3}, "0.\n"},
      {"(F1.0)", {0.3}, "*\n"},
      {"(E10.3)", {0.0}, " 0.000E+00\n"},
      {"(E9.3)", {1.5}, "0.150E+01\n"},
      {"(E10.3)", {1.5e300}, " 0.150+301\n"},
      {"(E12.3E1)", {1.5e5}, "    0.150E+6\n"},
      {"(E12.3E1)", {1.5e15}, "************\n"},
      {"(-1PE12.3)", {1.5e5}, "   0.015E+07\n"},
      {"(2PE12.3)", {1.5e5}, "   15.00E+04\n"},
      {"(G12.5)", {0.0}, "  0.0000    \n"},
      {"(G12.5)", {0.0995}, " 0.99500E-01\n"},
      {"(G12.3)", {999.5}, "   0.100E+04\n"},
      {"(G12.3)", {99.95}, "    100.    \n"},
      {"(1P,G12.5)", {123.456}, "  123.46    \n"},
      {"(1P,G12.5)", {1.23456e8}, " 1.23456E+08\n"},
      {"(G12.3E4)", {1.5}, "  1.50      \n"},
      {"(A,3X)", {std::string_view("ab")}, "ab\n"},
      {"(A,T10,A)", {std::string_view("ab"), std::string_view("cd")}, "ab       cd\n"},
      {"(A,T2,A)", {std::string_view("abcdef"), std::string_view("X")}, "aXcdef\n"},
      {"(A,TR3,A,TL2,A)", {std::string_view("ab"), std::string_view("cd"), std::string_view("Z")}, "ab   Zd\n"},
      {"(I5.0)", {int64_t{0}}, "     \n"},
      {"(I5.3)", {int64_t{-7}}, " -007\n"},
      {"(2I3)", {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}}, "  1  2\n  3  4\n  5\n"},
      {"(I3,(I4,I5))", {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}}, "  1   2    3\n   4    5\n"},
      {"(A,I3,A)", {std::string_view("x"), int64_t{1}}, "x  1\n"},
      {"(F10.3)", {1.5e300}, "**********\n"},
      {"(1PF10.3)", {1.5}, "    15.000\n"},
      {"(-2PF10.1)", {1.5}, "       0.0\n"},
      {"(/,' Speed index = ',1P,G12.5)", {2.5}, "\n Speed index =   2.5000    \n"},
      {"('It''s',\" \"\"q\"\"\")", {}, "It's \"q\"\n"},
      {"( 1pE23.15E3)", {-1.0}, "-1.000000000000000E+000\n"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(format(c.fmt, c.items), c.expected) << c.fmt;
  }
  EXPECT_EQ(format("(1X,78('-'))"), " " + std::string(78, '-') + "\n");
}

TEST(EditFormat, RejectsMalformedFormatsAndMismatchedItems) {
  const FormatCase cases[] = {
      {"F5.2", {1.0}, ""},
      {"(F5.2", {1.0}, ""},
      {"(F5)", {1.0}, ""},
      {"(Q5)", {1.0}, ""},
      {"('abc)", {}, ""},
      {"(I5)", {1.0}, ""},
      {"(F5.2)", {std::string_view("x")}, ""},
      {"('abc')", {int64_t{1}}, ""},
  };
  for (const FormatCase& c : cases) {
    std::string out;
    EXPECT_FALSE(format(out, c.fmt, c.items)) << c.fmt;
  }
}

TEST(EditFormat, ListDirected) {
  std::string out;
  put_list_int(out, 5);
  put_list_real(out, 1.0);
  put_list_int(out, 6);
  EXPECT_EQ(out, "           5   1.0000000000000000                6");
  out.clear();
  for (double v : {1e20, 1e-2, 0.0, -1.5, 1e300}) put_list_real(out, v);
  EXPECT_EQ(out,
            "   1.0000000000000000E+020   1.0000000000000000E-002   0.0000000000000000     "
            "  -1.5000000000000000        1.0000000000000001E+300");
  out.clear();
  for (double v : {0.1, 123456789012345678.0, 12345678901234567.0}) put_list_real(out, v);
  EXPECT_EQ(out, "  0.10000000000000001        1.2345678901234568E+017   12345678901234568.     ");
}

TEST(EditFormat, TextAndInfinity) {
  std::string out;
  put_text(out, "abcdef", 3);
  put_text(out, "ab", 4);
  put_text(out, "xyz");
  EXPECT_EQ(out, "abc  abxyz");
  const double inf = std::numeric_limits<double>::infinity();
  out.clear();
  for (double v : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) put_fixed(out, v, 9, 2);
  EXPECT_EQ(out, " Infinity-Infinity      NaN");
  out.clear();
  for (double v : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) put_fixed(out, v, 3, 2);
  EXPECT_EQ(out, "Inf***NaN");
  out.clear();
  for (double v : {inf, -inf}) put_exp(out, v, 8, 2);
  EXPECT_EQ(out, "Infinity    -Inf");
}

}  // namespace
}  // namespace edit
