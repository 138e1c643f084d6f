// Trailing blanks of blank-padded texts. Only blanks count: a tab at the end
// of a text is part of it.
#pragma once

#include <cstddef>
#include <string_view>

namespace edit {

/// Length of text without trailing blanks (0 for an all-blank text).
inline int trimmed_length(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return static_cast<int>(n);
}

/// text without trailing blanks.
inline std::string_view trim_right(std::string_view text) {
  return text.substr(0, static_cast<std::size_t>(trimmed_length(text)));
}

}  // namespace edit
