#include "agent/case/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qj {
namespace {

struct SplitCase {
  const char* line;
  int n;
  int status;
  std::vector<int> left;
  std::vector<int> right;
};

TEST(SplitWords, FindsWordsBetweenRunsOfSeparators) {
  const SplitCase cases[] = {
      {"a,,b   c", 3, 0, {1, 4, 8}, {1, 4, 8}},
      {"a,,b   c", 4, 1, {1, 4, 8}, {1, 4, 8}},  // the three words are still filled in
      {"  alpha\tbeta,gamma  ", 3, 0, {3, 9, 14}, {7, 12, 18}},
      {"one two three", 2, 0, {1, 5}, {3, 7}},  // words after the n-th are not looked at
      {"one", 0, 0, {}, {}},
      {"", 0, 1, {}, {}},  // a blank line fails even when nothing is asked
      {"     ", 1, 1, {}, {}},
      {"\t,\t", 1, 1, {}, {}},  // only separators
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(std::string("line '") + c.line + "' n=" + std::to_string(c.n));
    std::vector<int> left, right;
    EXPECT_EQ(c.status, split_words(c.n, left, right, c.line));
    for (size_t k = 0; k < c.left.size(); ++k) {
      EXPECT_EQ(c.left[k], left[k]) << "word " << k + 1;
      EXPECT_EQ(c.right[k], right[k]) << "word " << k + 1;
    }
  }
}

struct NumberCase {
  int type;
  const char* field;
  int status;
  int ival;
  double rval;
};

TEST(ReadNumberField, ReadsIntegerAndRealFields) {
  const NumberCase cases[] = {
      {0, "42", 0, 42, 0.0},
      {0, " -7 ", 0, -7, 0.0},
      {0, "1 2", 0, 12, 0.0},  // blanks inside are ignored
      {0, "    ", 0, 0, 0.0},  // all blank reads 0
      {0, "+2147483647", 0, 2147483647, 0.0},
      {0, "2147483648", 1, 0, 0.0},  // int32 overflow
      {0, "1.5", 1, 0, 0.0},
      {0, "1-2", 1, 0, 0.0},  // a sign inside an integer field
      {0, "abc", 1, 0, 0.0},
      {1, "12", 0, 0, 12.0},  // no implied decimals
      {1, "1.5d2", 0, 0, 150.0},
      {1, "1.5E2", 0, 0, 150.0},
      {1, "1.5e-2", 0, 0, 0.015},
      {1, "1.5D+2", 0, 0, 150.0},
      {1, "1.5+2", 0, 0, 150.0},  // a bare signed exponent
      {1, "-.5", 0, 0, -0.5},
      {1, " 3 . 25 ", 0, 0, 3.25},
      {1, "   ", 0, 0, 0.0},
      {1, "1.2.3", 1, 0, 0.0},
      {1, "abc", 1, 0, 0.0},
      {1, "nan", 1, 0, 0.0},
      {1, "inf", 1, 0, 0.0},
      {1, "1e999", 1, 0, 0.0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " field '" + c.field + "'");
    const std::string line = std::string("xx") + c.field + "yy";
    const int left = 3;
    const int right = 2 + static_cast<int>(std::string(c.field).size());
    int ival = -99;
    double rval = -99.0;
    EXPECT_EQ(c.status, read_number_field(c.type, left, right, ival, rval, line));
    if (c.status == 0 && c.type == 0) {
      EXPECT_EQ(c.ival, ival);
    }
    if (c.status == 0 && c.type == 1) {
      EXPECT_DOUBLE_EQ(c.rval, rval);
    }
  }
}

TEST(ReadNumberField, WidthLimitsAndOtherTypes) {
  int ival = 5;
  double rval = 5.0;
  const std::string wide = std::string(99, ' ') + "7";
  EXPECT_EQ(1, read_number_field(0, 1, 100, ival, rval, wide));  // 100 columns: too wide
  EXPECT_EQ(0, read_number_field(0, 2, 100, ival, rval, wide));
  EXPECT_EQ(7, ival);
  EXPECT_EQ(0, read_number_field(2, 1, 3, ival, rval, "123"));  // any other type does nothing
  EXPECT_EQ(7, ival);
  EXPECT_EQ(0, read_number_field(0, 3, 6, ival, rval, "1234"));  // past the end: padding
  EXPECT_EQ(34, ival);
  EXPECT_EQ(1, read_number_field(0, 3, 2, ival, rval, "1234"));  // empty field
}

TEST(TextConversions, WholeTextFields) {
  int ival = -1;
  EXPECT_EQ(1, text_to_int("   ", ival));
  EXPECT_EQ(0, index_text_to_int("   ", ival));
  EXPECT_EQ(0, ival);
  EXPECT_EQ(0, text_to_int(" 4004", ival));
  EXPECT_EQ(4004, ival);
  EXPECT_EQ(1, text_to_int("abc", ival));
  EXPECT_EQ(1, index_text_to_int("12x", ival));
  double rval = 0.0;
  EXPECT_EQ(0, text_to_double("2.5e1 ", rval));
  EXPECT_DOUBLE_EQ(25.0, rval);
  EXPECT_EQ(1, text_to_double("2.5q", rval));

  EXPECT_EQ("42", int_to_text(42));
  EXPECT_EQ("-5", int_to_text(-5));
  EXPECT_EQ("-2147483648", int_to_text(-2147483648, 11));
  EXPECT_EQ("**********", int_to_text(-2147483648));  // too wide for ten columns
  EXPECT_EQ("***", int_to_text(1234, 3));
}

// Every trimmer of the agent drops blanks alone: a trailing tab is text.
TEST(TextHelpers, TrimDropsTrailingBlanksOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"abc  ", "abc"}, {"   ", ""}, {"", ""}, {"a\t ", "a\t"}, {" a b ", " a b"}, {"a\t", "a\t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.trimmed, trim_right(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(static_cast<int>(std::string_view(c.trimmed).size()), trimmed_length(c.text));
  }
}

TEST(TextHelpers, QuoteCaseAndBlanks) {
  EXPECT_EQ("case.vrn", quote_if_blanks("case.vrn   "));
  EXPECT_EQ("\"my case.vrn\"", quote_if_blanks("my case.vrn  "));

  std::string text = "MiXeD Case_1 \xc3\x84";
  lower_case(text);
  EXPECT_EQ("mixed case_1 \xc3\x84", text);  // only ASCII letters change

  std::string padded = " \t\t  word  two ";
  strip_leading_blanks(padded);
  EXPECT_EQ("word  two ", padded);
  std::string blank = "    ";
  strip_leading_blanks(blank);
  EXPECT_EQ("    ", blank);
}

TEST(FindNameInList, HintOrderAndLowering) {
  const std::vector<std::string> list = {"par1", "par2", "dup", "par4", "dup"};
  struct Case {
    const char* word;
    int hint;
    int status;
    int found;
  } cases[] = {
      {"PAR2", 2, 0, 2}, {"par1", 0, 0, 1},   // hint 0 starts at entry 1
      {"par4", 6, 0, 4},                      // hint n+1 starts at entry 1
      {"par1", 4, 0, 1},                      // found backwards from the hint
      {"dup", 4, 0, 5},                       // forwards before backwards
      {"dup", 1, 0, 3},  {"dup  ", 5, 0, 5},  // trailing blanks do not count
      {"par9", 2, 1, 2},                      // not found: the hint stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " hint " + std::to_string(c.hint));
    std::string word = c.word;
    int hint = c.hint;
    EXPECT_EQ(c.status, find_name_in_list(hint, list, word));
    if (c.status == 0) {
      EXPECT_EQ(c.found, hint);
    }
  }
  std::string word = "PAR2";
  int hint = 1;
  find_name_in_list(hint, list, word);
  EXPECT_EQ("par2", word);  // the caller's word is lowered
  std::vector<std::string> empty;
  EXPECT_EQ(1, find_name_in_list(hint, empty, word));
}

TEST(QuotedBlanks, QuotedNamesSplitAsOneWordWithoutTheirQuotes) {
  const std::string line = "'my input.tpl' \"my output.dat\" plain";
  QuotedLine q = protect_quoted_blanks(line);
  std::vector<int> left, right;
  ASSERT_EQ(0, split_words(3, left, right, q.line));
  EXPECT_EQ("my input.tpl", restore_quoted_blanks(q, left[0], right[0]));
  EXPECT_EQ("my output.dat", restore_quoted_blanks(q, left[1], right[1]));
  EXPECT_EQ("plain", restore_quoted_blanks(q, left[2], right[2]));
  EXPECT_EQ(1, split_words(4, left, right, q.line));
  // The four quote characters became blanks.
  EXPECT_EQ(' ', q.line[0]);
  EXPECT_EQ(' ', q.line[13]);
  EXPECT_EQ(' ', q.line[15]);
  EXPECT_EQ(' ', q.line[29]);
}

TEST(QuotedBlanks, NoByteOfANameChanges) {
  // A UTF-8 name whose bytes include the code of the protected blank.
  const std::string name = "\xd3\x81 d\xd3t\xc3\xa9.tpl";
  QuotedLine q = protect_quoted_blanks("\"" + name + "\" in\xd3.dat");
  std::vector<int> left, right;
  ASSERT_EQ(0, split_words(2, left, right, q.line));
  EXPECT_EQ(name, restore_quoted_blanks(q, left[0], right[0]));
  EXPECT_EQ("in\xd3.dat", restore_quoted_blanks(q, left[1], right[1]));
}

TEST(QuotedBlanks, UnclosedQuoteProtectsToTheEnd) {
  QuotedLine q = protect_quoted_blanks("'a b c   ");
  std::vector<int> left, right;
  ASSERT_EQ(0, split_words(1, left, right, q.line));
  EXPECT_EQ(1, split_words(2, left, right, q.line));
  EXPECT_EQ("a b c", restore_quoted_blanks(q, left[0], right[0]));
  // An apostrophe closes a span that a double quote opened.
  q = protect_quoted_blanks("\"x y' z");
  ASSERT_EQ(0, split_words(2, left, right, q.line));
  EXPECT_EQ("x y", restore_quoted_blanks(q, left[0], right[0]));
  EXPECT_EQ("z", restore_quoted_blanks(q, left[1], right[1]));
}

}  // namespace
}  // namespace qj
