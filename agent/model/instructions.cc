/*
 * Reads the instruction files twice: a scan checks the headers and measures the lines, then a
 * loader stores them. Both passes put lines through normalise, so the measured sizes match the
 * stored text while the files stay the same. The scan must come first, because it sets the markers
 * that the loader normalises with.
 */
#include "agent/model/instructions.h"

#include <algorithm>

#include "agent/case/text.h"
#include "agent/model/file_text.h"
#include "agent/model/output_reader.h"

namespace qj {

namespace {

constexpr int MSG_INSTRUCTION_OPEN = 78;
constexpr int MSG_BAD_HEADER = 93;

// The unit is closed again before a successful return, so one unit serves all files in turn.
int read_instruction_file(const std::string& file, std::string& text, ErrorBuffer& err,
                          FileUnits& units) {
  if (open_file(units, err, UNIT_MODEL_FILE, 'r', file, MSG_INSTRUCTION_OPEN) != 0) return 1;
  read_whole_file(unit_file(units, UNIT_MODEL_FILE), text);
  close_unit(units, UNIT_MODEL_FILE);
  return 0;
}

// The line as it is stored: tabs to blanks, blank runs squeezed unless the
// line holds the marker (a marker text keeps its blanks), trailing blanks
// dropped. Empty for a line that is not stored.
void normalise(std::string_view raw, char marker, std::string& line) {
  line.assign(raw);
  tabs_to_blanks(line, static_cast<int>(line.size()));
  line.resize(static_cast<size_t>(trimmed_length(line)));
  if (!line.empty() && line.find(marker) == std::string::npos) {
    squeeze_blanks(line);
    // squeeze_blanks keeps the length and pads with blanks, so the line is trimmed again.
    line.resize(static_cast<size_t>(trimmed_length(line)));
  }
}

bool first_is_line_advance(std::string_view line) {
  size_t first = line.find_first_not_of(' ');
  return first != std::string_view::npos && (line[first] == 'l' || line[first] == 'L');
}

}  // namespace

void squeeze_blanks(std::string& text) {
  const size_t length = static_cast<size_t>(trimmed_length(text));
  if (length == 0) return;
  // One pass does what repeated "first pair of blanks, strip what follows"
  // does: after each strip the text before the pair has no pair left.
  size_t out = 0;
  // For "a  \tb" the first blank is kept and the blank and tab after it are skipped, giving "a b"
  // and two blanks of padding. In "a \tb" no two blanks meet, so the tab stays.
  for (size_t i = 0; i < length;) {
    char c = text[i];
    text[out++] = c;
    ++i;
    if (c == ' ' && i < length && text[i] == ' ') {
      while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    }
  }
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(out),
            text.begin() + static_cast<std::ptrdiff_t>(length), ' ');
}

void tabs_to_blanks(std::string& text, int length) {
  const size_t n = std::min(text.size(), static_cast<size_t>(std::max(length, 0)));
  std::replace(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), '\t', ' ');
}

int scan_instructions(const CaseDef& case_def, InstructionStore& store, InstructionCounts& counts,
                      ErrorBuffer& err, FileUnits& units) {
  counts = InstructionCounts{};
  // Files not reached because of an earlier fault keep a blank marker.
  store.marker.assign(static_cast<size_t>(case_def.ninstruct), ' ');
  std::string text, line;
  for (int i = 0; i < case_def.ninstruct; ++i) {
    const std::string& file = case_def.instruction_file[i];
    if (read_instruction_file(file, text, err, units) != 0) return 1;
    size_t pos = 0;
    std::string_view raw;
    bool has_header = next_line(text, pos, raw);
    std::string header(raw);
    tabs_to_blanks(header, static_cast<int>(header.size()));
    std::string tag = header.substr(0, 3);
    lower_case(tag);
    // The marker is the fifth character: "vif $" gives '$'. A shorter header gives a blank and is
    // refused, as is a tab there, which has already become a blank.
    char marker = header.size() >= 5 ? header[4] : ' ';
    if (!has_header || (tag != "vif" && tag != "jif") || marker == ' ') {
      message_with_location(err, MSG_BAD_HEADER, LocationKind::name, file, 0, "");
      return 1;
    }
    store.marker[i] = marker;
    while (next_line(text, pos, raw)) {
      normalise(raw, marker, line);
      const int n = static_cast<int>(line.size());
      if (n == 0) continue;
      counts.longest_instruction_line = std::max(counts.longest_instruction_line, n);
      counts.instruction_line_count += 1;
      if (first_is_line_advance(line)) counts.line_advance_count += 1;
      counts.instruction_char_count += n;
    }
  }
  counts.longest_instruction_line += 1;
  for (int i = 0; i < case_def.ninstruct; ++i) {
    // Counts the marker line the loader adds: code, blank and name, so "out.txt" takes 7 + 2 = 9
    // characters.
    counts.instruction_char_count += trimmed_length(case_def.model_output_file[i]) + 2;
  }
  counts.instruction_line_count += case_def.ninstruct;
  return 0;
}

int load_instruction_files(const CaseDef& case_def, InstructionStore& store,
                           const InstructionCounts& counts, ErrorBuffer& err, FileUnits& units) {
  store.text.clear();
  store.line_start.clear();
  store.items = {};
  if (case_def.ninstruct == 0) return 0;
  store.text.reserve(static_cast<size_t>(std::max(counts.instruction_char_count, 0)));
  store.line_start.reserve(static_cast<size_t>(std::max(counts.instruction_line_count, 0)));
  std::string text, line;
  for (int i = 0; i < case_def.ninstruct; ++i) {
    if (read_instruction_file(case_def.instruction_file[i], text, err, units) != 0) return 1;
    size_t pos = 0;
    std::string_view raw;
    next_line(text, pos, raw);  // the header
    // The offset is taken before the text is appended. After a first marker line of 9 characters,
    // the next line starts at 9.
    store.line_start.push_back(static_cast<int>(store.text.size()));
    store.text += MARKER_LINE_CODE;
    store.text += ' ';
    store.text += trim_right(case_def.model_output_file[i]);
    // With the fallback blank as marker, normalise leaves blank runs unsqueezed, because any blank
    // then counts as the marker.
    const char marker = static_cast<size_t>(i) < store.marker.size() ? store.marker[i] : ' ';
    while (next_line(text, pos, raw)) {
      normalise(raw, marker, line);
      if (line.empty()) continue;
      store.line_start.push_back(static_cast<int>(store.text.size()));
      store.text += line;
    }
  }
  // Splitting waits until all lines are stored, since a line's end is the next line's start.
  split_instruction_items(store);
  return 0;
}

}  // namespace qj
