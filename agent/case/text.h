// Text helpers on blank-padded texts. Columns are 1-based; a text's trimmed
// length is the position of its last non-blank character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/trim.h"

namespace qj {

/// The character that stands for a blank inside a quoted span while a line
/// is split into words (see protect_quoted_blanks).
inline constexpr char PROTECTED_BLANK = '\xd3';

using edit::trim_right;
using edit::trimmed_length;

/// Finds the first n words of line (separators blank, tab, comma); word k
/// spans columns left[k-1]..right[k-1]. Returns 1 when the line is blank or
/// holds fewer than n words (the words found are still filled in), else 0.
int split_words(int n, std::vector<int>& left, std::vector<int>& right, std::string_view line);

/// type 0: ival from columns left..right read as Iw; type 1: rval read as
/// Fw.0. Returns 1 on a read error (also for a field wider than 99).
int read_number_field(int type, int left, int right, int& ival, double& rval,
                      std::string_view line);

/// The name, or the name between double quotes when it holds a blank.
std::string quote_if_blanks(std::string_view source);

/// Reads the whole text as an integer field; 1 when blank or unreadable.
int text_to_int(std::string_view text, int& ival);
/// As text_to_int, but a blank text reads as 0.
int index_text_to_int(std::string_view text, int& ival);
/// ival written as Iw in width columns, left-adjusted, trailing blanks
/// dropped; '*' repeated when it does not fit.
std::string int_to_text(int ival, int width = 10);
/// Reads the whole text as a real field; 1 on a read error.
int text_to_double(std::string_view text, double& rval);

/// A-Z to a-z; every other byte is kept.
inline char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
/// A-Z to a-z in place.
void lower_case(std::string& text);
/// text with A-Z made a-z.
std::string lowered(std::string text);
/// Moves the text left past its leading blanks and tabs.
void strip_leading_blanks(std::string& text);
/// text past its leading blanks and tabs, without its trailing blanks.
std::string left_adjusted(std::string text);

/// Looks word (lowered in place) up in list starting at hint (1-based; out
/// of range means 1), then forwards, then backwards. On success hint is the
/// index found and 0 is returned; 1 when absent.
int find_name_in_list(int& hint, const std::vector<std::string>& list, std::string& word);

/// Removes the quote characters of the line's quoted spans and marks the
/// blanks inside them, so that a quoted name with blanks splits as one word.
/// Unlike a byte substitution, no other byte of the line is changed: the
/// marks are returned as a mask (true where a protected blank stands).
/// A word's blanks are given back by restore_quoted_blanks.
struct QuotedLine {
  std::string line;         // quotes blanked, protected blanks replaced
  std::vector<bool> marks;  // true at each protected blank
};
QuotedLine protect_quoted_blanks(std::string_view line);
/// Word of a protected line (columns left..right, 1-based) with its
/// protected blanks given back.
std::string restore_quoted_blanks(const QuotedLine& q, int left, int right);

}  // namespace qj
