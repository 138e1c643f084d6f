/*
 * Checks edit-descriptor output in three ways: against literal strings, against a second path
 * through the same library, and against records that a Fortran program prints. The second kind
 * compares fields made from a Decimal with fields made from the double, and the ordinary functions
 * with those in edit::reference. For the third, cases go into a table file or into generated write
 * statements, one program prints them all, and its output is cut at "@@" lines and compared with
 * ours(). That comparison relies on both sides going through the cases in the same order. Random
 * inputs use fixed seeds.
 */
#include "common/edit_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "common/run_time_format.h"
#include "common/temp_folder_testing.h"

namespace edit {
namespace {

TEST(EditFormat, ListDirected) {
  std::string out;
  put_list_int(out, 5);
  put_list_int(out, 6);
  // Each value takes 12 characters, the separating blank and 11 columns, so eleven blanks stand
  // before each single digit.
  EXPECT_EQ(out, "           5           6");
}

TEST(EditFormat, TextAndInfinity) {
  std::string out;
  put_text(out, "abcdef", 3);
  put_text(out, "ab", 4);
  put_text(out, "xyz");
  // A3 keeps the leftmost three characters, A4 pads "ab" on the left with two blanks, and without
  // a width the text goes out as it is.
  EXPECT_EQ(out, "abc  abxyz");
  const double inf = std::numeric_limits<double>::infinity();
  out.clear();
  for (double v : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) put_fixed(out, v, 9, 2);
  // At width 9 the long word fits even with its minus sign, which fills the field exactly.
  EXPECT_EQ(out, " Infinity-Infinity      NaN");
  out.clear();
  for (double v : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) put_fixed(out, v, 3, 2);
  // Three columns hold "Inf" and "NaN", but "-Inf" needs four and turns into asterisks.
  EXPECT_EQ(out, "Inf***NaN");
  out.clear();
  for (double v : {inf, -inf}) put_exp(out, v, 8, 2);
  // "Infinity" fills the 8 columns exactly. With a sign it would need 9, so the negative value
  // falls back to the short word, right-aligned.
  EXPECT_EQ(out, "Infinity    -Inf");
}

// Fields placed from digits rounded once match fields of the double itself:
// ties of the stored digits, carries into a new power of ten, values that
// round to zero or one unit, and random values of every magnitude.
TEST(EditFormat, FieldsFromStoredDigitsMatchTheValue) {
  std::vector<double> values = {0.0,      -0.0,   0.125,  -0.125, 2.5,
                                0.95,     9.96,   99.95,  0.0625, 1e-25,
                                5e-20,    -4e-20, 6e-20,  1e22,   1e23,
                                5e-324,   1e300,  123.5,  0.05,   1.0,
                                999999.5, 0.5e-5, 1.5e-5, 7.0e16, 0.99999999999999989};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 1500; ++i) {
    const double m = std::uniform_real_distribution<double>(-10.0, 10.0)(rng);
    // Odd passes spread over the decades from 1e-40 to 1e39. Even passes divide a small integer by
    // a power of two, which is exact in binary and often ends in a true decimal tie, such as 1/8 =
    // 0.125 at two decimals. The casts to int come before the subtraction and the negation because
    // the generator's result is unsigned and would wrap.
    values.push_back(
        i % 2 ? m * std::pow(10.0, static_cast<int>(rng() % 80) - 40)
              : std::ldexp(static_cast<double>(rng() % 4096), -static_cast<int>(rng() % 16)));
  }
  std::string direct, stored;
  for (double v : values) {
    // One conversion serves all the widths and digit counts below, which is how a Decimal is meant
    // to be used.
    const Decimal decimal = decimal_of(v);
    for (int w = 1; w <= 26; ++w) {
      // d runs up to w itself, so many of these fields cannot fit; both overloads then have to
      // agree on the overflow output too.
      for (int d = 0; d <= w; ++d) {
        direct.clear();
        stored.clear();
        put_fixed(direct, v, w, d);
        put_fixed(stored, decimal, w, d);
        ASSERT_EQ(stored, direct) << v << " F" << w << "." << d;
        // k = d - 1 moves with the digit count: for d = 5 it puts four digits before the point and
        // leaves two after it. For d = 0 it is -1, the one negative scale factor tried here.
        for (int k : {0, 1, 2, d - 1}) {
          direct.clear();
          stored.clear();
          put_exp(direct, v, w, d, 3, k);
          put_exp(stored, decimal, w, d, 3, k);
          ASSERT_EQ(stored, direct) << v << " " << k << "PE" << w << "." << d << "E3";
        }
      }
    }
  }
}

// Values where the integer shortcut meets its edges: every band of G and
// every decade it covers, the limits between G's forms and the roundings
// up to a new decade (a few ulps either side), exact binary ties, the ends
// of its range, signed zeros, subnormals, the extremes, NaN and infinities.
std::vector<double> shortcut_edge_values() {
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::min() / 3,
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                1.1e31,
                                std::ldexp(1.0, 53),
                                std::ldexp(1.0, 53) - 1,
                                std::ldexp(1.0, -74),
                                std::ldexp(1.0, -75),
                                0.125,
                                2.5,
                                0.5,
                                1e22,
                                1e-22};
  for (int x = -24; x <= 24; ++x) {
    const double decade = std::pow(10.0, x);
    for (int n = 1; n <= 18; ++n) {
      // Just below the next decade by half a unit of the n-th digit: rounds up to it.
      values.push_back(decade * (10.0 - 5.0 * std::pow(10.0, -n)));
      // G's form limits 10^i (1 - 0.5 10^-d) as the runtime computes them.
      values.push_back(decade * (1.0 - 0.5 / std::pow(10.0, n)));
    }
    values.push_back(decade);
    values.push_back(1.5 * decade);
    values.push_back(9.5 * decade);
  }
  // The neighbours are gathered apart and appended afterwards, since growing values inside a
  // range-for over it would invalidate the loop's iterators.
  std::vector<double> around;
  for (double v : values) {
    double up = v, down = v;
    for (int i = 0; i < 3; ++i) {
      // Three steps each way give six neighbours per value. An infinity stays put in its own
      // direction and steps to the largest finite double in the other; NaN stays NaN.
      up = std::nextafter(up, std::numeric_limits<double>::infinity());
      down = std::nextafter(down, -std::numeric_limits<double>::infinity());
      around.push_back(up);
      around.push_back(down);
    }
  }
  values.insert(values.end(), around.begin(), around.end());
  std::mt19937_64 rng(15);
  std::normal_distribution<double> deviate;
  for (int i = 0; i < 6000; ++i) {
    switch (i % 4) {
      case 0:  // deviates, as the field tools write them
        values.push_back(deviate(rng));
        break;
      case 1:  // any decade the shortcut covers and some beyond
        // The exponent runs from -32 to 27. The cast to int is needed before subtracting 32,
        // because the unsigned remainder would otherwise wrap.
        values.push_back(std::uniform_real_distribution<double>(1.0, 10.0)(rng) *
                         std::pow(10.0, static_cast<int>(rng() % 60) - 32));
        break;
      case 2: {  // short decimals and their neighbours: ties for one digit fewer
        // For example 12345 with exponent -2 gives 123.45, next to a tie when four digits are
        // kept. The neighbour toward zero lies on the lower side, so a path that misjudges the tie
        // shows up on one of the two.
        const double v = static_cast<double>(rng() % 200000) * std::pow(10.0, -static_cast<int>(rng() % 12));
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0));
        break;
      }
      default: {  // any finite bit pattern
        // The mask clears the sign and the lowest exponent bit. The exponent field can then never
        // be all ones, which rules out infinities and NaN, and the largest possible result is the
        // largest finite double. Signs come from the negated copies appended at the end.
        uint64_t bits = rng() & 0x7fefffffffffffffull;
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
      }
    }
  }
  // The size is fixed before the loop because the loop appends to the same vector; testing against
  // values.size() would never end. Indexing also survives the reallocations that an iterator would
  // not.
  const size_t count = values.size();
  for (size_t i = 0; i < count; ++i) values.push_back(-values[i]);
  return values;
}

// The integer shortcut gives the digits of the general path, field for field.
TEST(EditFormat, ShortcutMatchesTheGeneralPath) {
  // One descriptor: kind is F, E or G, and the numbers are those of kPw.dEe. F ignores e, and e =
  // 0 asks for the form without an explicit exponent width.
  struct Field {
    char kind;
    int w, d, e, k;
  };
  std::vector<Field> fields = {{'G', 16, 9, 0, 1}, {'G', 16, 9, 0, 0}, {'E', 25, 16, 3, 1},
                               {'G', 25, 17, 3, 1}, {'F', 16, 6, 0, 0}, {'F', 30, 22, 0, 0},
                               {'F', 26, 0, 0, 0}, {'E', 12, 4, 0, 0}, {'E', 10, 3, 2, -1},
                               {'E', 28, 18, 3, 2}, {'F', 60, 20, 0, 0}, {'G', 60, 15, 0, 0}};
  // The exponent width cycles through 0, 1 and 2 and every fourth d is written under 1P: d = 4
  // gives 1PG12.4E1 and d = 5 gives G13.5E2.
  for (int d = 1; d <= 19; ++d) fields.push_back({'G', d + 8, d, d % 3, d % 4 == 0 ? 1 : 0});
  // Six more columns than decimals leave little room before the point, so the larger values
  // overflow and the asterisks are compared as well.
  for (int d = 0; d <= 20; d += 4) fields.push_back({'F', d + 6, d, 0, 0});
  std::string fast, general;
  for (double v : shortcut_edge_values()) {
    for (const Field& f : fields) {
      fast.clear();
      general.clear();
      if (f.kind == 'G') {
        put_general(fast, v, f.w, f.d, f.e, f.k);
        reference::put_general(general, v, f.w, f.d, f.e, f.k);
      } else if (f.kind == 'E') {
        put_exp(fast, v, f.w, f.d, f.e, f.k);
        reference::put_exp(general, v, f.w, f.d, f.e, f.k);
      } else {
        put_fixed(fast, v, f.w, f.d, f.k);
        reference::put_fixed(general, v, f.w, f.d, f.k);
      }
      // Seventeen significant digits identify a double uniquely, so the failing value can be
      // rebuilt from the message. The assertion ends the test at the first difference.
      ASSERT_EQ(fast, general) << std::setprecision(17) << v << " " << f.k << "P" << f.kind << f.w << "."
                               << f.d << "E" << f.e;
    }
  }
}

}  // namespace
}  // namespace edit

// ---------------------------------------------------------------------------
// gfortran as the oracle: every case is written by a generated Fortran
// program and by format(), and the records must be equal byte for byte.

namespace edit {
namespace {

using OracleItem = std::variant<int64_t, double, std::string>;

// A case owns its strings, since the Item made from one in ours() is only a view. A list-directed
// case may hold only integers, because ours() takes each of its items as int64_t.
struct OracleCase {
  std::string fmt;  // "*" is a list-directed write
  std::vector<OracleItem> items;
};

std::string int32_literal(int32_t v) {
  // In Fortran the minus sign is an operator applied to a literal, and 2147483648 does not fit
  // kind 4. The smallest value is therefore computed as -2147483647 - 1.
  return v == INT32_MIN ? "(-2147483647_4-1_4)" : std::to_string(v) + "_4";
}

// A Fortran expression for the exact double, through its bit pattern.
std::string fortran_double(double v) {
  // Passing the bits avoids any decimal conversion by the compiler and also carries NaN,
  // infinities and -0.0. For 1.0, bits 3FF0000000000000, the result is transfer([0_4,
  // 1072693248_4], 0d0). The low word comes first, as a little-endian machine stores it.
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(bits & 0xffffffffu));
  // A negative double has the top bit of this word set, so the literal turns negative; for -0.0 it
  // is exactly INT32_MIN, the special case of int32_literal.
  const auto high = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  return "transfer([" + int32_literal(low) + ", " + int32_literal(high) + "], 0d0)";
}

std::string fortran_item(const OracleItem& item, bool list) {
  if (const auto* v = std::get_if<double>(&item)) return fortran_double(*v);
  if (const auto* v = std::get_if<int64_t>(&item)) {
    // The kind matters in a list-directed write because the column width follows it: kind 4 takes
    // 11 columns and kind 8 takes 20, the same split that put_list_int makes by value. Under an
    // explicit format the width is given, so kind 8 serves for every integer.
    if (list && *v >= INT32_MIN && *v <= INT32_MAX) {
      return *v == INT32_MIN ? "(-huge(1_4)-1_4)" : "(" + std::to_string(*v) + "_4)";
    }
    return *v == INT64_MIN ? "(-huge(1_8)-1_8)" : "(" + std::to_string(*v) + "_8)";
  }
  std::string text = "\"";
  for (char c : std::get<std::string>(item)) {
    text += c;
    // A quote inside a Fortran literal is written twice.
    if (c == '"') text += c;
  }
  return text + "\"";
}

// A case of one number in a format: the program reads it from a table, which
// compiles much faster than a statement per case.
bool is_table_case(const OracleCase& c) {
  return c.fmt != "*" && c.items.size() == 1 && !std::holds_alternative<std::string>(c.items[0]);
}

// Two lines per case, the value and then its format. The value starts in column 3, where the
// Fortran program reads it: 1.0 under (F12.4) becomes "R 3FF0000000000000" and "(F12.4)". Reals
// travel as hexadecimal bits so that none is rounded on the way, and 20 columns hold even
// INT64_MIN with its sign.
std::string table_line(const OracleCase& c) {
  char buf[64];
  if (const auto* v = std::get_if<double>(&c.items[0])) {
    uint64_t bits = 0;
    std::memcpy(&bits, v, sizeof bits);
    std::snprintf(buf, sizeof buf, "R %016llX\n", static_cast<unsigned long long>(bits));
  } else {
    std::snprintf(buf, sizeof buf, "I %20lld\n", static_cast<long long>(std::get<int64_t>(c.items[0])));
  }
  return buf + c.fmt + "\n";
}

// The program writes the table cases first, then the others, each followed
// by a line "@@".
std::string fortran_program(const std::vector<const OracleCase*>& statement_cases) {
  // The read loop leaves through label 9 at the end of cases.txt and falls into the generated
  // statements, so an empty table is fine. Both lines of a table case are read into 200
  // characters; a longer format would be cut off.
  std::string src = R"(program oracle
implicit none
character(len=200) :: line, fmt
integer(8) :: bits
real(8) :: v
open(10, file='cases.txt', status='old')
do
  read(10, '(A)', end=9) line
  read(10, '(A)') fmt
  if (line(1:1) == 'R') then
    read(line(3:), '(Z16)') bits
    v = transfer(bits, v)
    write(*, fmt) v
  else
    read(line(3:), '(I20)') bits
    write(*, fmt) bits
  end if
  write(*, '(A)') '@@'
end do
9 continue
)";
  for (const OracleCase* c : statement_cases) {
    const bool list = c->fmt == "*";
    src += "write(*,";
    if (list) {
      src += "*";
    } else {
      src += '"';
      for (char ch : c->fmt) {
        src += ch;
        // The format becomes a literal in double quotes, so a quote within it has to be doubled.
        if (ch == '"') src += ch;
      }
      src += '"';
    }
    src += ")";
    for (size_t i = 0; i < c->items.size(); ++i) {
      // Each item goes on its own continuation line, which keeps source lines short however many
      // items there are. A case without items gets no continuation and ends at the closing
      // parenthesis.
      src += i == 0 ? " &\n  " : ", &\n  ";
      src += fortran_item(c->items[i], list);
    }
    // The separator is a record of its own, so a case may print several records, or an empty one,
    // and still be delimited.
    src += "\nwrite(*,'(A)') '@@'\n";
  }
  return src + "end program oracle\n";
}

// Returns the full text including the final newline, since the piece cut from the oracle's output
// ends with one too. put_list_int writes no line end, so the list-directed branch adds it.
std::string ours(const OracleCase& c) {
  std::string out;
  if (c.fmt == "*") {
    for (const OracleItem& item : c.items) put_list_int(out, std::get<int64_t>(item));
    return out + "\n";
  }
  std::vector<Item> items;
  for (const OracleItem& item : c.items) {
    if (const auto* v = std::get_if<double>(&item)) {
      items.emplace_back(*v);
    } else if (const auto* i = std::get_if<int64_t>(&item)) {
      items.emplace_back(*i);
    } else {
      // The view points into the string held by the case, which outlives the call to format().
      items.emplace_back(std::string_view(std::get<std::string>(item)));
    }
  }
  // A refused format returns a marker text instead of stopping, so it is reported as a mismatch
  // beside what gfortran printed.
  if (!format(out, c.fmt, items)) return "<format failed>\n";
  return out;
}

std::vector<OracleCase> hand_picked_cases() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<OracleCase> cases;
  auto add = [&](std::string fmt, std::vector<OracleItem> items) { cases.push_back({fmt, items}); };
  // Formats the system writes.
  add("(1X,A,T15,I8,5(2X,1P,G23.16))",
      {std::string("obs1"), int64_t{12}, 1.0, -2.5e-7, 3.0e300, 0.0, 123456.789});
  // Seven items meet five descriptors, so the format starts again and the last two go into a
  // second record.
  add("(5(1X,1P,G23.16))", {1.0 / 3, -2.0 / 3, 1e-300, 6.02e23, -0.0, 7.0, 8.0});
  add("(' Speed index for this machine = ',1P,G12.5)", {2718.28});
  add("(1P,E25.16E3)", {-1.0 / 7});
  add("(1P,E23.15E3)", {1e-300});
  add("(1P,E22.15E3)", {9.999999999999999e99});
  add("(1P,E13.7)", {123.456});
  add("(1P,E14.7)", {-123.456});
  add("(1P,G16.9)", {0.1});
  add("(F13.4,3X,F13.4,3X,F13.4)", {1.5, -2.25, 1e9});
  add("(3I10)", {int64_t{1}, int64_t{-22}, int64_t{333}});
  // G treats an integer as Iw and ignores d. The six digits of 123456 do not fit in 5 columns,
  // which gives asterisks.
  add("(G8.3,G5.1)", {int64_t{-42}, int64_t{123456}});
  add("(1X,1P,G14.7)", {99999995.0});
  add("(1X,78('-'))", {});
  add("(/,' Speed index = ',1P,G12.5,/)", {3.0});
  add("('Error writing error message',I4,': contact programmer.')", {int64_t{77}});
  add("(A,' to many items in expression.')", {std::string("Equation 'x' \"y\":")});
  add("(3A)", {std::string("a"), std::string(""), std::string("c")});
  // Run-time formats of the number fitting, blanks and lower case included.
  for (int k = 0; k <= 3; ++k) {
    add("( " + std::to_string(k) + "pE" + std::to_string(10 + k) + ". 3E3)", {-123.456});
  }
  add("(F 9. 3)", {-3.14159});
  add("(F10.0)", {123456.5});
  add("(F10.0)", {-0.5});
  // 0.5, 1.5 and 2.5 are exact in binary, so with no decimals they are true ties and show which
  // way a tie goes.
  add("(F10.0)", {0.5});
  add("(F10.0)", {1.5});
  add("(F10.0)", {2.5});
  // More digits than a double holds: the exact binary value's digits.
  add("(F40.2,F30.0,F45.40)", {1e30, 1.5e25, 0.1});
  add("(E45.35,1P,E40.30E3,G45.30,G30.22E3)", {0.1, 1.0 / 3, 2.0 / 3, 1e25});
  add("(G40.25,G40.25,G40.25)", {0.1, 1e24, 9.999999999999999e24});
  add("(1P,E760.750,E760.750)", {1.0 / 3, 0.0});
  // kP persists to the end of the format, F included; reversion keeps it.
  add("(1P,E12.4,F10.3,G12.4)", {1.5, 1.5, 1.5});
  // The scale factor is set after the first item: 1.5 prints as 15.000, and when the format
  // reverts to the inner group for the third item, 2.5 still prints as 25.000.
  add("(E12.4,1P,(F10.3))", {1.5, 1.5, 2.5});
  // -1P turns 1.5 into 0.150, and 0P then restores the plain 1.500.
  add("(-1P,F10.3,0P,F10.3)", {1.5, 1.5});
  add("(-50P,F20.60,F80.60,F80.60,40P,F10.1,F50.1)", {1.5e60, 1.5e60, 1.5e128, 0.05, 0.05});
  // The colon ends output once no items are left. The third item starts a new record and gets no
  // comma after it, while the first two do.
  add("(2(I3,:,','))", {int64_t{1}, int64_t{2}, int64_t{3}});
  // Reversion goes back to the last inner group with its repeat count, so the records hold items 1
  // to 3, then 4 and 5, then 6.
  add("(I3,2(1X,I2))", {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}, int64_t{6}});
  // Here the last group is (1X,I3) alone, so items 4 and 5 each get a record of their own in that
  // form.
  add("(2(1X,I2),(1X,I3))", {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}});
  // Literals are written up to the first descriptor that lacks an item: the "b" appears and the
  // "c" does not.
  add("('a',I2,'b',I2,'c')", {int64_t{1}});
  add("('a',/,/,'b')", {});
  add("(2/,A)", {std::string("x")});
  // T3 moves back into text already written, and the new characters replace the old: "abXYef".
  add("(A,T3,A)", {std::string("abcdef"), std::string("XY")});
  add("(T5,A,T1,A)", {std::string("five"), std::string("1")});
  // TL10 asks for more columns than there are and stops at the first, so "X" replaces the "a".
  add("(A,TL10,A)", {std::string("abc"), std::string("X")});
  add("(A,5X,A,TR2,A)", {std::string("a"), std::string("b"), std::string("c")});
  add("(A5,A2,A)", {std::string("ab"), std::string("cdef"), std::string("")});
  add("(ES12.4,ES12.3E1,ES9.2)", {123.456, -0.001, 0.0});
  // A minimum digit count pads with zeros after the sign, so -7 becomes "-007". I4.0 writes a zero
  // as blanks, and -1 cannot fit in I1.
  add("(2I4.3,I4.0,I1,I3)", {int64_t{-7}, int64_t{12345}, int64_t{0}, int64_t{-1}, int64_t{-99}});
  // INT64_MIN takes 20 characters with its sign: it fills I20 exactly and overflows I19.
  add("(I20,I21,I19)", {int64_t{INT64_MIN}, int64_t{INT64_MAX}, int64_t{INT64_MIN}});
  // Infinity and NaN in every width that changes them.
  for (int w = 1; w <= 10; ++w) {
    const std::string d = std::to_string(w > 1 ? 1 : 0);
    for (const char* letter : {"F", "E", "G"}) {
      // F is tried from width 1, E and G only from width 3.
      if (*letter == 'F' || w > 2) {
        add("(4" + std::string(letter) + std::to_string(w) + "." + (w > 2 ? "1" : d) + ")", {inf, -inf, nan, -nan});
      }
    }
  }
  // List-directed records.
  add("*", {int64_t{5}, int64_t{-6}, int64_t{INT32_MIN}, int64_t{INT64_MAX}});
  return cases;
}

// Values that stress rounding: ties exact in binary and not, values just
// below powers of ten, the G range limits, extremes of the double range.
std::vector<double> rounding_values() {
  std::vector<double> values = {0.0,     -0.0,    9.9999e-1, 999.95, 0.5,    1.5,    2.5,     0.125,
                                0.375,   0.05,    0.15,      0.25,   0.35,   0.45,   1.005,   2.675,
                                1e-5,    1e-4,    0.95,      9.5,    99.5,   999.5,  0.0995,  0.095,
                                0.99995, 9999.5,  1e22,      1e23,   1e100,  1e-100, 1e-99,   9.9999e99,
                                1e300,   1e-300,  1e308,     1.7976931348623157e308, 2.2250738585072014e-308,
                                5e-324,  4.9406564584124654e-324, 123456789012345678.0, 0.1, 0.2, 0.3,
                                1.0 / 3, 2.0 / 3, 3.14159265358979, 299792458.0, 6.02214076e23};
  for (int j = -5; j <= 8; ++j) {
    const double p = std::pow(10.0, j);
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, 1e300));
    for (int d = 1; d <= 6; ++d) {
      // The G limit 10^j - 0.5*10^(j-d) and its neighbours.
      const double limit = p - 0.5 * std::pow(10.0, j - d);
      values.push_back(limit);
      values.push_back(std::nextafter(limit, 0.0));
      values.push_back(std::nextafter(limit, 1e300));
    }
  }
  return values;
}

// The letter S stands for the two-letter descriptor ES, and e = 0 leaves out the exponent width.
std::string real_descriptor(char letter, int w, int d, int e) {
  std::string s = letter == 'S' ? "ES" : std::string(1, letter);
  s += std::to_string(w) + "." + std::to_string(d);
  if (e > 0) s += "E" + std::to_string(e);
  return s;
}

std::string with_scale(int k, const std::string& descriptor) {
  return "(" + std::to_string(k) + "P," + descriptor + ")";
}

std::vector<OracleCase> generated_cases() {
  std::vector<OracleCase> cases;
  // The fixed seed makes a failing case come back on the next run. Adding or removing a draw
  // changes all the random cases after it.
  std::mt19937_64 rng(20261231);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto add_real = [&](const std::string& fmt, double v) { cases.push_back({fmt, {v}}); };
  // Each stress value in a spread of F, E, G forms.
  for (double v : rounding_values()) {
    for (double s : {v, -v}) {
      add_real("(F12.4)", s);
      add_real("(F8.0)", s);
      add_real("(F6.3)", s);
      add_real("(E12.4)", s);
      add_real("(E10.3E1)", s);
      add_real("(1P,E12.4)", s);
      add_real("(1P,E23.15E3)", s);
      add_real("(G12.4)", s);
      add_real("(G10.2)", s);
      add_real("(G12.5E3)", s);
      add_real("(1P,G16.9)", s);
    }
    // One to six digits match the distances used for the G limits in rounding_values(), so each
    // limit meets the field width it was computed for.
    for (int d = 1; d <= 7; ++d) add_real("(G15." + std::to_string(d) + ")", v);
  }
  // Random doubles across the whole range, in random descriptors.
  for (int i = 0; i < 400; ++i) {
    double v;
    switch (i % 4) {
      case 0:  // any magnitude
        // The largest product stays below 1e308 and so is finite; at the lower end the values
        // become subnormal.
        v = std::uniform_real_distribution<double>(1.0, 10.0)(rng) * std::pow(10.0, uniform(-310, 307));
        break;
      case 1:  // moderate magnitudes, where F and G show digits
        v = std::uniform_real_distribution<double>(1.0, 10.0)(rng) * std::pow(10.0, uniform(-6, 10));
        break;
      case 2:  // short decimals: ties for one digit fewer
        // For example 12345 scaled to 123.45 plus 0.005 gives 123.455, halfway between two values
        // of two decimals as far as a double can express it.
        v = uniform(1, 99999) * std::pow(10.0, -uniform(0, 6)) + 0.5 * std::pow(10.0, -uniform(0, 6));
        break;
      default: {  // a random bit pattern of a finite double
        uint64_t bits = rng() & 0x7fefffffffffffffull;
        std::memcpy(&v, &bits, sizeof v);
      }
    }
    if (rng() & 1) v = -v;
    const int w = uniform(1, 28);
    // d stays below w, which leaves a column for the point, and the inner max keeps the range
    // valid when w is 1.
    const int d = uniform(0, std::max(0, std::min(w - 1, 18)));
    const int k = uniform(-2, 3);
    add_real(with_scale(i % 3 == 0 ? k : 0, real_descriptor('F', w, d, 0)), v);
    const int de = std::max(1, d);
    const int e = uniform(0, 4);
    // E and G need -d < k <= d + 1.
    const int ke = std::clamp(k, -de + 1, de + 1);
    add_real(with_scale(ke, real_descriptor('E', w, de, e)), v);
    add_real(with_scale(i % 2 == 0 ? ke : 0, real_descriptor('G', w, de, e)), v);
    add_real("(" + real_descriptor('S', w, d, e) + ")", v);
    add_real("(G16.9)", v);
  }
  // Integers with and without a minimum digit count.
  for (int i = 0; i < 60; ++i) {
    // Shifting by a random amount spreads the values over all lengths, from the full 64 bits down
    // to two, and keeps the sign. An unshifted draw would nearly always have 18 or 19 digits.
    const int64_t v = static_cast<int64_t>(rng()) >> uniform(0, 62);
    const int w = uniform(1, 22);
    // -1 means no minimum digit count and leaves out the ".m" part.
    const int m = uniform(-1, w);
    std::string fmt = "(I" + std::to_string(w) + (m >= 0 ? "." + std::to_string(m) : "") + ")";
    cases.push_back({fmt, {v}});
    // i % 3 - 1 cycles through -1, 0 and 1, so zero regularly meets formats with m = 0, where the
    // field is blank.
    cases.push_back({fmt, {int64_t{i % 3 - 1}}});
  }
  return cases;
}

// The program's standard output, or empty with the reason in diagnostics.
std::string run_gfortran(const std::string& source, const std::string& table, std::string& diagnostics) {
#ifdef QJ_GFORTRAN_PATH
  const test_support::TempFolder temp;
  const std::string folder = temp.path().string();
  temp.write("oracle.f90", source);
  temp.write("cases.txt", table);
  // The program has to run inside the folder because it opens cases.txt by its bare name. The
  // steps are chained so that a failed build skips the run, and the time limits keep a hanging
  // compiler or program from blocking the test.
  const std::string command = "cd " + folder + " && timeout 120 " QJ_GFORTRAN_PATH
                              " oracle.f90 -o oracle > build.log 2>&1 && timeout 60 ./oracle > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  std::string output;
  if (status == 0) {
    output = temp.read("out.txt");
  } else {
    // Only the first 3000 characters of each log are kept, so the failure message stays readable
    // when the compiler reports many errors.
    diagnostics = temp.read("build.log").substr(0, 3000) + temp.read("err.txt").substr(0, 3000);
  }
  return output;
#else
  (void)source;
  (void)table;
  (void)diagnostics;
  return {};
#endif
}

TEST(EditFormatOracle, MatchesGfortran) {
#ifndef QJ_GFORTRAN_PATH
  GTEST_SKIP() << "gfortran was not found when the build was configured";
#else
  // The path was found when the build was configured, which says nothing about the machine the
  // test runs on. A compiler that does not start skips the test and does not fail it.
  if (std::system(QJ_GFORTRAN_PATH " --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gfortran at " QJ_GFORTRAN_PATH " does not run";
  }
  std::vector<OracleCase> cases = hand_picked_cases();
  for (OracleCase& c : generated_cases()) cases.push_back(std::move(c));
  // These vectors hold pointers into cases, so cases must not grow or be reordered from here on.
  std::vector<const OracleCase*> order;
  std::vector<const OracleCase*> statement_cases;
  std::string table;
  for (const OracleCase& c : cases) {
    if (is_table_case(c)) {
      order.push_back(&c);
      table += table_line(c);
    } else {
      statement_cases.push_back(&c);
    }
  }
  // The program prints the table cases before the others, so order has to list them the same way
  // for the output to be matched case by case.
  order.insert(order.end(), statement_cases.begin(), statement_cases.end());
  std::string diagnostics;
  const std::string output = run_gfortran(fortran_program(statement_cases), table, diagnostics);
  ASSERT_FALSE(output.empty()) << "the oracle program did not build or run:\n" << diagnostics;
  size_t at = 0;
  int mismatches = 0;
  for (const OracleCase* case_pointer : order) {
    const OracleCase& c = *case_pointer;
    // The records of one case run from at to the next separator, including their last newline.
    // Cases are paired by position alone, so no case may itself print a line ending in "@@".
    const size_t mark = output.find("@@\n", at);
    ASSERT_NE(mark, std::string::npos) << "oracle output ends early";
    const std::string expected = output.substr(at, mark - at);
    at = mark + 3;
    const std::string got = ours(c);
    // Every mismatch is counted, but only the first 60 are described; the count is raised only
    // when the texts differ.
    if (got != expected && ++mismatches <= 60) {
      std::string values;
      for (const OracleItem& item : c.items) {
        char buf[40];
        if (const auto* v = std::get_if<double>(&item)) {
          std::snprintf(buf, sizeof buf, " %.17g", *v);
          values += buf;
        } else if (const auto* i = std::get_if<int64_t>(&item)) {
          values += " " + std::to_string(*i);
        } else {
          values += " '" + std::get<std::string>(item) + "'";
        }
      }
      ADD_FAILURE() << c.fmt << values << "\n  gfortran: [" << expected << "]\n  ours:     [" << got << "]";
    }
  }
  // Gives the full number of mismatches, including those beyond the 60 that were printed.
  EXPECT_EQ(mismatches, 0) << "of " << cases.size() << " cases";
#endif
}

}  // namespace
}  // namespace edit
