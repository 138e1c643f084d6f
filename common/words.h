// Words of a line, as the agent and the tools split their lines: blanks,
// tabs and commas separate words, and a run of separators counts as one.
#pragma once

#include <cstddef>
#include <string_view>

namespace edit {

inline bool is_word_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

/// The next word of line at or after pos (0-based): true with the word in
/// [start, end) and pos moved to end; false when no word is left.
inline bool next_word(std::string_view line, std::size_t& pos, std::size_t& start,
                      std::size_t& end) {
  while (pos < line.size() && is_word_separator(line[pos])) ++pos;
  if (pos >= line.size()) return false;
  start = pos;
  while (pos < line.size() && !is_word_separator(line[pos])) ++pos;
  end = pos;
  return true;
}

}  // namespace edit
