/*
 * Checks the format interpreter against two tables, one of formats with their exact output,
 * newlines included, and one of inputs that must be refused. The first goes through the form that
 * returns a string, the second through the one that returns a bool, because an empty string alone
 * would not show the refusal as directly.
 */
#include "common/run_time_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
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
  // Several rows sit on a rounding or width limit. 999.5 in G12.3 rounds to 1000, too large for
  // three digits, and changes to the exponent form, while 99.95 rounds to 100 and keeps the fixed
  // one. In F3.2 the leading zero is dropped to fit, and F1.0 has no room and gives a star.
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
  // The repeat count applies to a literal here, and the blank of 1X appears because a field
  // follows it.
  EXPECT_EQ(format("(1X,78('-'))"), " " + std::string(78, '-') + "\n");
}

TEST(EditFormat, RejectsMalformedFormatsAndMismatchedItems) {
  // "(1P)" and "('abc')" are well formed, but are refused because a pass over them uses up no
  // item. Without items the budget is exactly 1000000 steps, which the nested 'a' groups exhaust.
  const FormatCase cases[] = {
      {"F5.2", {1.0}, ""},
      {"(F5.2", {1.0}, ""},
      {"(F5)", {1.0}, ""},
      {"(Q5)", {1.0}, ""},
      {"(I0)", {int64_t{1}}, ""},
      {"(F0.3)", {1.0}, ""},
      {"(2(I3)", {int64_t{1}}, ""},
      {"(I3))", {int64_t{1}}, ""},
      {"(T)", {}, ""},
      {"(1P)", {1.0}, ""},
      // Repeat counts that would need endless work or a record of terabytes.
      {"(1000000(1000000(1000000('a'))))", {}, ""},
      {"(100000(100000X),'a')", {}, ""},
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

}  // namespace
}  // namespace edit
