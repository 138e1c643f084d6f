/*
 * Cuts lines into words and turns the words into numbers, names and list positions. split_words
 * gives 1-based inclusive columns, which read_number_field and restore_quoted_blanks take back.
 * For names with blanks the order is protect_quoted_blanks, split_words on the protected line,
 * then restore_quoted_blanks with the same QuotedLine. The number readers write their result only
 * on success, so a caller's earlier value survives a failure.
 */
#include "agent/case/text.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/edit_format.h"
#include "common/number_read.h"
#include "common/words.h"

namespace qj {

namespace {

// Fields whose width the run-time format gives with three digits.
constexpr size_t MAX_TEXT_FIELD_WIDTH = 999;
// READ_NUMBER_FIELD writes the width with two digits.
constexpr int MAX_NUMBER_FIELD_WIDTH = 99;

}  // namespace

int split_words(int n, std::vector<int>& left, std::vector<int>& right, std::string_view line) {
  const int m = trimmed_length(line);
  if (m == 0) return 1;
  // The vectors only grow, so entries past n may be left from an earlier line.
  if (n > 0 && static_cast<int>(left.size()) < n) left.resize(static_cast<size_t>(n));
  if (n > 0 && static_cast<int>(right.size()) < n) right.resize(static_cast<size_t>(n));
  const std::string_view text = line.substr(0, static_cast<size_t>(m));
  size_t pos = 0, start = 0, end = 0;
  for (int k = 0; k < n; ++k) {
    if (!edit::next_word(text, pos, start, end)) return 1;
    // next_word gives a 0-based start and an end one past the word. In "a bc" the second word has
    // start 2 and end 4, which become columns 3 and 4.
    left[k] = static_cast<int>(start) + 1;
    right[k] = static_cast<int>(end);
  }
  return 0;
}

int read_number_field(int type, int left, int right, int& ival, double& rval,
                      std::string_view line) {
  // Any other type counts as success and leaves both results untouched.
  if (type != 0 && type != 1) return 0;
  const int width = right - left + 1;
  if (left < 1 || width < 1 || width > MAX_NUMBER_FIELD_WIDTH) return 1;
  // Columns past the end of the line are the blanks of its padding.
  std::string_view field;
  // The test keeps substr from throwing when left lies beyond the line; a width that runs past the
  // end is cut by substr itself.
  if (static_cast<size_t>(left) <= line.size()) field = line.substr(left - 1, width);
  if (type == 0) {
    int32_t value = 0;
    if (!edit::read_int_field(field, value)) return 1;
    ival = value;
  } else {
    double value = 0.0;
    if (!edit::read_real_field(field, value)) return 1;
    rval = value;
  }
  return 0;
}

std::string quote_if_blanks(std::string_view source) {
  const std::string_view name = trim_right(source);
  if (name.find(' ') == std::string_view::npos) return std::string(name);
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  quoted += name;
  quoted += '"';
  return quoted;
}

int text_to_int(std::string_view text, int& ival) {
  // The field reader takes a blank text as 0, so blanks must be refused first.
  if (trimmed_length(text) == 0) return 1;
  return index_text_to_int(text, ival);
}

int index_text_to_int(std::string_view text, int& ival) {
  if (text.size() > MAX_TEXT_FIELD_WIDTH) return 1;
  int32_t value = 0;
  if (!edit::read_int_field(text, value)) return 1;
  ival = value;
  return 0;
}

std::string int_to_text(int ival, int width) {
  std::string text;
  edit::put_int(text, ival, width);
  return left_adjusted(std::move(text));
}

int text_to_double(std::string_view text, double& rval) {
  if (text.size() > MAX_TEXT_FIELD_WIDTH) return 1;
  double value = 0.0;
  if (!edit::read_real_field(text, value)) return 1;
  rval = value;
  return 0;
}

void lower_case(std::string& text) {
  for (char& c : text) c = to_lower_ascii(c);
}

std::string lowered(std::string text) {
  lower_case(text);
  return text;
}

void strip_leading_blanks(std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == 0) return;
  if (first == std::string::npos) {
    // Blanks and tabs alone move left to nothing; blanks alone stay as they are.
    if (text.find('\t') != std::string::npos) text.clear();
    return;
  }
  text.erase(0, first);
}

std::string left_adjusted(std::string text) {
  strip_leading_blanks(text);
  text.resize(static_cast<size_t>(trimmed_length(text)));
  return text;
}

int find_name_in_list(int& hint, const std::vector<std::string>& list, std::string& word) {
  lower_case(word);
  const int n = static_cast<int>(list.size());
  // With an empty list the hint becomes 1, both loops are skipped and the name counts as absent.
  if (hint < 1 || hint > n) hint = 1;
  const std::string_view wanted = trim_right(word);
  auto matches = [&](int k) { return trim_right(list[k - 1]) == wanted; };
  for (int k = hint; k <= n; ++k) {
    if (matches(k)) {
      hint = k;
      return 0;
    }
  }
  // Covers the entries before the hint, nearest first: with hint 3 and five names the order is 3,
  // 4, 5, 2, 1.
  for (int k = hint - 1; k >= 1; --k) {
    if (matches(k)) {
      hint = k;
      return 0;
    }
  }
  return 1;
}

QuotedLine protect_quoted_blanks(std::string_view line) {
  QuotedLine q{std::string(line), std::vector<bool>(line.size(), false)};
  const size_t m = static_cast<size_t>(trimmed_length(line));
  auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  size_t i = 0;
  while (i < m) {
    if (!is_quote(q.line[i])) {
      ++i;
      continue;
    }
    q.line[i++] = ' ';
    // Either quote character ends the span, and an unclosed one runs to the last non-blank
    // character. Columns do not move: in "my file" with its quotes, the word spans columns 2 to 8
    // and the mark is at column 4.
    for (; i < m && !is_quote(q.line[i]); ++i) {
      if (q.line[i] == ' ') {
        q.line[i] = PROTECTED_BLANK;
        q.marks[i] = true;
      }
    }
    if (i < m) q.line[i++] = ' ';
  }
  return q;
}

std::string restore_quoted_blanks(const QuotedLine& q, int left, int right) {
  std::string word;
  if (left < 1) left = 1;
  const int end = std::min(right, static_cast<int>(q.line.size()));
  // The mask decides, not the character, so a byte equal to PROTECTED_BLANK that was already in
  // the line comes back unchanged.
  for (int k = left; k <= end; ++k) word += q.marks[k - 1] ? ' ' : q.line[k - 1];
  return word;
}

}  // namespace qj
