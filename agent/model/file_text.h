// Whole-file reading for the model files: one read per file, then lines cut
// out of memory, the same lines that edit::read_line gives.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace qj {

/// Reads the rest of file into text (replacing it). False on a read error.
bool read_whole_file(std::FILE* file, std::string& text);

/// The line of text that starts at pos, without its line end (a CR right
/// before it is dropped; a last line without a line end is still a line);
/// pos moves to the next line. False when pos is at the end of text.
inline bool next_line(std::string_view text, size_t& pos, std::string_view& line) {
  if (pos >= text.size()) return false;
  const char* start = text.data() + pos;
  size_t rest = text.size() - pos;
  const void* nl = std::memchr(start, '\n', rest);
  size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : rest;
  pos += nl ? len + 1 : len;
  if (len > 0 && start[len - 1] == '\r') --len;
  line = std::string_view(start, len);
  return true;
}

}  // namespace qj
