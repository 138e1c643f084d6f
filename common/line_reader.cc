/*
 * Collects one line per call from a stdio stream, without locking it.
 */
#include "common/line_reader.h"

namespace edit {

bool read_line(std::FILE* file, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    int c = getc_unlocked(file);
    if (c == EOF) break;
    // Set before the newline test so blank lines return true.
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace edit
