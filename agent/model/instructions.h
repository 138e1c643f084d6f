// Instruction files: the scan that checks and measures them, and the loader
// that copies their lines, normalised, into one store in memory that the
// output reader works from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"

namespace qj {

/// First character of the stored line that opens each instruction file's
/// lines; the rest of that line is a blank and the model output file name.
inline constexpr char MARKER_LINE_CODE = '\x02';

/// What the scan measures; the run loop sizes the store and the reader's
/// caches from it.
struct InstructionCounts {
  int line_advance_count = 0;        // lines whose first non-blank is l or L
  int instruction_char_count = 0;    // the length of the store's text
  int instruction_line_count = 0;    // stored lines, marker lines included
  int longest_instruction_line = 0;  // longest stored instruction line, plus 1
};

/// The items of every stored line as the output reader splits them, each
/// line with its file's marker.
struct InstructionItems {
  std::vector<uint32_t> first, last;  // columns of each item, 0-based
  std::vector<char> capital;          // per item: a capital letter stands between its ends
  std::vector<uint32_t> line_first;   // first item of each line, and one more at the end
  std::vector<char> unclosed;         // per line: a marker item without its closing marker ends it
};

/// Every instruction line of the case, back to back; stored line s
/// (0-based) runs from line_start[s] to the next start (or the end).
struct InstructionStore {
  std::vector<char> marker;     // each instruction file's marker character
  std::string text;             // all stored lines, without separators
  std::vector<int> line_start;  // 0-based offset of each stored line in text
  InstructionItems items;       // split once by the loader

  int line_count() const { return static_cast<int>(line_start.size()); }
  std::string_view line(int s) const {
    size_t start = static_cast<size_t>(line_start[s]);
    size_t end = s + 1 < line_count() ? static_cast<size_t>(line_start[s + 1]) : text.size();
    return std::string_view(text).substr(start, end - start);
  }
};

/// Checks the header of every instruction file, sets store.marker and
/// measures the lines as the loader will store them. 0 on success; 1 with
/// the message in err on the first fault.
int scan_instructions(const CaseDef& case_def, InstructionStore& store, InstructionCounts& counts,
                      ErrorBuffer& err, FileUnits& units);

/// Fills store.text and store.line_start from the instruction files, with
/// the markers of a scan made just before (counts size the store; files
/// changed since the scan are stored as they are now). 0 on success; 1
/// with the message in err when a file cannot be opened.
int load_instruction_files(const CaseDef& case_def, InstructionStore& store,
                           const InstructionCounts& counts, ErrorBuffer& err, FileUnits& units);

/// Every run of blanks becomes one blank (a leading run too), in place; a
/// run may swallow the tabs that follow it. A blank text is left as it is.
void squeeze_blanks(std::string& text);

/// Every tab among the first length characters becomes a blank.
void tabs_to_blanks(std::string& text, int length);

}  // namespace qj
