#include "agent/model/file_text.h"

namespace qj {

bool read_whole_file(std::FILE* file, std::string& text) {
  // Size the buffer from the file when it can be asked, so a 100 MB model
  // output file costs one allocation and one read.
  bool sized = false;
  long start = std::ftell(file);
  if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    long end = std::ftell(file);
    if (end > start && std::fseek(file, start, SEEK_SET) == 0) {
      // Not cleared first: a reused text then fills only what it grows by.
      text.resize(static_cast<size_t>(end - start));
      size_t got = std::fread(text.data(), 1, text.size(), file);
      text.resize(got);
      sized = true;
    } else {
      std::fseek(file, start, SEEK_SET);
    }
  }
  if (!sized) text.clear();
  char chunk[65536];
  for (;;) {
    size_t got = std::fread(chunk, 1, sizeof chunk, file);
    text.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  return !std::ferror(file);
}

}  // namespace qj
