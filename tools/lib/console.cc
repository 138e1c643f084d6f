/*
 * Carries a tool's dialogue with its user and its files: messages go out, answers and data lines
 * come in, and numbered units hold the open files. All of it works on one Console, whose defn
 * block passes state between calls: set_message stores the text that write_message prints, and
 * read_data_line stores the line that linesplit divides and char2int and char2double convert.
 * Console output passes through put_raw, which tracks whether the last line was ended. Failures
 * that end the tool are thrown as Stop, after their message is printed, and run_tool turns that
 * into the exit status.
 */
#include "tools/lib/console.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/edit_format.h"
#include "common/line_reader.h"
#include "common/number_read.h"
#include "common/platform.h"
#include "common/words.h"

namespace tools {
namespace {

constexpr int WRAP_COLUMNS = 78;

constexpr std::string_view END_OF_INPUT_MESSAGE = " *** Input ended while an answer was awaited ***";
constexpr std::string_view NO_MORE_UNITS_MESSAGE = " *** No more unit numbers to open files ***";

// Column c (from 1) of a blank-padded text.
char column(std::string_view text, int c) {
  // The range test comes first, so a column of 0 or one past the end reads as a blank and never
  // indexes the string.
  return c >= 1 && c <= static_cast<int>(text.size()) ? text[c - 1] : ' ';
}

// Columns first to last (from 1) of a blank-padded text.
std::string columns(std::string_view text, int first, int last) {
  // An empty range, such as first 1 and last 0, gives an empty string; columns past the end of
  // text are filled with blanks.
  std::string out;
  for (int c = first; c <= last; ++c) out += column(text, c);
  return out;
}

// Gives the column of the last character that is not a blank, or 0 for a blank or empty text.
int last_nonblank(std::string_view text) {
  return static_cast<int>(trimmed(text).size());
}


void put_raw(Console& con, std::string_view text) {
  // An empty text must return here, because back() needs at least one character; mid_line then
  // keeps its value.
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), con.out) != text.size()) {
    throw Stop{EXIT_CONSOLE_FAILED};
  }
  // read_answer uses this at the end of input to decide whether an unfinished prompt line must be
  // ended first.
  con.mid_line = text.back() != '\n';
}

// Only the 26 ASCII letters move, by 32; digits, signs and bytes above 127 come back unchanged,
// whatever the locale.
unsigned char ascii_shift(unsigned char c, Case option) {
  if (option == Case::lo && c >= 'A' && c <= 'Z') return c + 32;
  if (option == Case::hi && c >= 'a' && c <= 'z') return c - 32;
  return c;
}

}  // namespace

// ---- Console output ---------------------------------------------------------

void put_line(Console& con, std::string_view text) {
  put_raw(con, text);
  put_raw(con, "\n");
}

void put_empty_line(Console& con) { put_raw(con, "\n"); }

void put_prompt(Console& con, std::string_view text) { put_raw(con, text); }

// Pushes buffered text out, so a write error that fwrite did not see may first show here.
void flush_console(Console& con) {
  if (std::fflush(con.out) != 0) throw Stop{EXIT_CONSOLE_FAILED};
}

void put_format(Console& con, std::string_view fmt, std::span<const edit::Item> items) {
  std::string out;
  if (!edit::format(out, fmt, items)) sub_error(con, "FORMAT");
  put_raw(con, out);
}

void set_message(Console& con, std::string_view fmt, std::span<const edit::Item> items) {
  std::string out;
  if (!edit::format(out, fmt, items)) sub_error(con, "FORMAT");
  // The final line end is dropped because write_message ends its own lines. This comes before the
  // cut to MESSAGE_LENGTH, so the line end does not use up a column.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.size() > static_cast<size_t>(MESSAGE_LENGTH)) out.resize(MESSAGE_LENGTH);
  con.defn.message_text = out;
}

void write_message(Console& con, const MessageOptions& options) {
  Defn& defn = con.defn;
  // The count goes up by the value of increment, not by one, and stays as it is with the default
  // of 0.
  defn.message_count += options.increment;
  if (options.leadspace) put_empty_line(con);
  if (options.error) {
    std::string text = " Error: ";
    text += trimmed(defn.message_text);
    // The prefix adds 8 characters, so a message already near the limit must be cut again. The
    // prefixed text replaces message_text and stays there after printing.
    if (text.size() > static_cast<size_t>(MESSAGE_LENGTH)) text.resize(MESSAGE_LENGTH);
    defn.message_text = text;
  }
  // This view must be taken after the prefix is stored, since assigning to message_text can move
  // its characters.
  const std::string_view msg = defn.message_text;
  const int n = last_nonblank(msg);
  // The fallback when the first 20 columns are all blank; it holds the indent to at most 22, so a
  // continuation line keeps at least 56 columns for text.
  int f = 21;
  for (int c = 1; c <= 20; ++c) {
    if (column(msg, c) != ' ') {
      f = c;
      break;
    }
  }
  const int indent = f + 1;
  const std::string indentation(indent, ' ');
  // A blank message has n = 0 and prints as one empty line.
  if (n <= WRAP_COLUMNS) {
    put_line(con, columns(msg, 1, n));
  } else {
    int s = 1;
    int j = WRAP_COLUMNS;
    bool first_line = true;
    while (true) {
      // Breaks at the last blank in columns s to j. Without one, e stays at j and a long word is
      // split there, so each pass still moves forward.
      int e = j;
      for (int c = j; c >= s; --c) {
        if (column(msg, c) == ' ') {
          e = c;
          break;
        }
      }
      put_line(con, (first_line ? "" : indentation) + columns(msg, s, e));
      first_line = false;
      s = e + 1;
      // Leaves room for the indent within 78 columns. With one leading blank and n = 100, indent
      // is 3; a break at column 75 gives s = 76 and j = 75 - 3 + 78 = 150, which reaches n, so
      // columns 76 to 100 go out as the last line.
      j = e - indent + WRAP_COLUMNS;
      if (j >= n) break;
    }
    put_line(con, indentation + columns(msg, s, n));
  }
  if (options.endspace) put_empty_line(con);
}

void put_banner(Console& con, std::string_view fmt) {
  set_message(con, fmt);
  write_message(con, {.leadspace = true, .endspace = true});
}

void set_name_message(Console& con, std::string_view fmt, std::string_view name) {
  const edit::Item items[] = {trimmed(name)};
  set_message(con, fmt, items);
}

void set_line_message(Console& con, std::string_view fmt, int64_t line_no, std::string_view name) {
  // The item below only views these characters, so the string must live until set_message has
  // formatted them.
  const std::string number = i2a(line_no);
  const edit::Item items[] = {std::string_view(number), trimmed(name)};
  set_message(con, fmt, items);
}

// The message must already be in message_text. It is printed before the throw, because run_tool
// keeps only the status.
void fatal_stop(Console& con, bool endspace) {
  write_message(con, {.leadspace = true, .endspace = endspace});
  throw Stop{EXIT_FATAL};
}

void fatal_format(Console& con, std::string_view fmt, std::span<const edit::Item> items,
                  bool endspace) {
  set_message(con, fmt, items);
  fatal_stop(con, endspace);
}

void fatal_name(Console& con, std::string_view fmt, std::string_view name, bool endspace) {
  set_name_message(con, fmt, name);
  fatal_stop(con, endspace);
}

void fatal_line(Console& con, std::string_view fmt, int64_t line_no, std::string_view name,
                bool endspace) {
  set_line_message(con, fmt, line_no, name);
  fatal_stop(con, endspace);
}

void put_name_format(Console& con, std::string_view fmt, std::string_view name) {
  const edit::Item items[] = {trimmed(name)};
  put_format(con, fmt, items);
}

// Formats and writes directly instead of calling put_format, which itself calls this function when
// a format fails and could recurse.
void sub_error(Console& con, std::string_view routine) {
  std::string out;
  const edit::Item items[] = {trimmed(routine)};
  edit::format(out, "(/,' *** PROGRAMMING ERROR CALLING SUBROUTINE ',A,' ***')", items);
  put_raw(con, out);
  throw Stop{EXIT_FATAL};
}

// ---- Keyboard ---------------------------------------------------------------

void read_answer(Console& con, std::string& answer, int width) {
  // A prompt has no line end and may still sit in the buffer, so it is sent before the read waits
  // for an answer.
  flush_console(con);
  if (!edit::read_line(con.in, answer)) {
    if (con.mid_line) put_empty_line(con);
    put_line(con, END_OF_INPUT_MESSAGE);
    throw Stop{EXIT_END_OF_INPUT};
  }
  if (answer.size() > static_cast<size_t>(width)) answer.resize(width);
  // The rest of the line belongs to the answer already given.
  con.mid_line = false;
}

std::string left_adjusted(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first));
}

bool is_blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// Returns a view into the caller's text, so the result is valid only as long as that text. Only
// blanks are removed, not tabs.
std::string_view trimmed(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// A lone "e" counts because column 2 then reads as a blank; "e.txt" does not, and neither does "
// e", since the answer is not adjusted here.
bool is_step_back(std::string_view answer) {
  const char c = column(answer, 1);
  return (c == 'e' || c == 'E') && column(answer, 2) == ' ';
}

namespace {

// Reads a keyboard answer: -1 blank, 0 escape, 1 a text to convert.
int key_answer(Console& con, std::string& answer) {
  read_answer(con, answer, KEY_ANSWER_LENGTH);
  if (is_blank(answer)) return -1;
  // Adjusting comes before the escape test, so "  e" also escapes.
  answer = left_adjusted(answer);
  const std::string first_two{column(answer, 1), column(answer, 2)};
  // The pairs that can match are "E ", "e " and "~e"; a lone "e" is padded to "e ", while "e5"
  // goes on to conversion.
  if (ESCAPE_LETTERS.find(first_two) != std::string_view::npos) {
    con.defn.escape_flag = 1;
    return 0;
  }
  return 1;
}

}  // namespace

// A return of 0 covers both a value and an escape, told apart by escape_flag. The flag is set but
// not cleared here, so a caller must clear it before relying on it.
int int_key_read(Console& con, int32_t& value) {
  std::string answer;
  const int kind = key_answer(con, answer);
  if (kind != 1) return kind;
  return a2i(answer, value) ? 0 : 1;
}

int double_key_read(Console& con, double& value) {
  std::string answer;
  const int kind = key_answer(con, answer);
  if (kind != 1) return kind;
  return a2d(answer, value) ? 0 : 1;
}

char ask_letter(Console& con, std::string_view prompt, std::string_view letters) {
  while (true) {
    put_prompt(con, prompt);
    std::string answer;
    // With a width of 1 only the first column counts: "yes" answers as "y", while " y" is cut to a
    // blank and asked again.
    read_answer(con, answer, 1);
    if (is_blank(answer)) continue;
    casetrans(answer, Case::lo);
    if (letters.find(answer[0]) != std::string_view::npos) return answer[0];
  }
}

// ---- Texts and numbers --------------------------------------------------------

bool a2i(std::string_view text, int32_t& value) { return edit::read_int_field(text, value); }

bool a2d(std::string_view text, double& value) { return edit::read_real_field(text, value); }

std::string i2a(int64_t value, int length) {
  const int w = std::min(length, 30);
  if (w <= 0) return {};
  std::string field;
  edit::put_int(field, value, w);
  std::string text = left_adjusted(field);
  // A field starting with '*' marks a value too wide for it, so 12345 with length 3 gives "###".
  if (text.empty() || text[0] == '*') return std::string(w, '#');
  return std::string(trimmed(text));
}

void casetrans(std::string& text, Case option) {
  const size_t n = trimmed(text).size();
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char>(ascii_shift(static_cast<unsigned char>(text[i]), option));
  }
}

// last is both the search limit on entry and the word's end on return, so a caller can go on from
// last + 1. For the line "a b" c with its quotes, i = 1 and k = 5, giving the name a b and last =
// 5.
bool getfile(std::string_view line, std::string& name, int first, int& last, int name_length) {
  const int l = last;
  int i = 0;
  for (int c = first; c <= l; ++c) {
    if (!edit::is_word_separator(column(line, c))) {
      i = c;
      break;
    }
  }
  if (i == 0) return false;
  const char quote = column(line, i);
  std::string word;
  if (quote == '"' || quote == '\'') {
    // An opening quote in the final column has no room for a closing one.
    if (i >= l) return false;
    int k = 0;
    for (int c = i + 1; c <= l; ++c) {
      if (column(line, c) == quote) {
        k = c;
        break;
      }
    }
    if (k == 0) return false;
    last = k;
    // An empty pair of quotes fails, but last has already moved to the closing quote.
    if (k == i + 1) return false;
    word = columns(line, i + 1, k - 1);
  } else {
    int e = l;
    for (int c = i; c <= l; ++c) {
      if (edit::is_word_separator(column(line, c))) {
        e = c - 1;
        break;
      }
    }
    const char end = column(line, e);
    // An unquoted word that ends in a quote is refused as unbalanced.
    if (end == '"' || end == '\'') return false;
    last = e;
    word = columns(line, i, e);
  }
  // Quoted blanks alone end up as an empty name and still return true; open_unit turns such a name
  // down.
  word = left_adjusted(word);
  if (word.size() > static_cast<size_t>(name_length)) word.resize(name_length);
  name = std::string(trimmed(word));
  return true;
}

bool extract_name(std::string_view answer, std::string& name, int name_length) {
  int last = last_nonblank(answer);
  return getfile(answer, name, 1, last, name_length);
}

void append_csv_value(std::string& text, double value) {
  // Marks where the new value begins, so the trimming below cannot eat blanks that were in text
  // before.
  const size_t start = text.size();
  edit::put_general(text, value, 16, 9, 0, 1);
  size_t end = text.size();
  while (end > start && text[end - 1] == ' ') --end;
  text.resize(end);
}

int linesplit(Console& con, int n) {
  Defn& defn = con.defn;
  if (n > MAX_WORDS) sub_error(con, "LINESPLIT");
  const std::string_view line = defn.line_text;
  const int m = last_nonblank(line);
  if (m == 0) return -1;
  const std::string_view text = line.substr(0, static_cast<size_t>(m));
  size_t pos = 0, start = 0, end = 0;
  for (int j = 1; j <= n; ++j) {
    if (!edit::next_word(text, pos, start, end)) return 1;
    // next_word gives a start from 0 and an end one past the word; stored as columns from 1, only
    // the start needs adding to. In "12 34" word 2 has start 3 and end 5, stored as 4 and 5.
    defn.word_start[j - 1] = static_cast<int>(start) + 1;
    defn.word_end[j - 1] = static_cast<int>(end);
  }
  return 0;
}

namespace {

// The text of word n, after checking that the word has bounds.
std::string_view word_field(Console& con, int n, std::string_view routine) {
  const Defn& defn = con.defn;
  if (n < 1 || n > MAX_WORDS) sub_error(con, routine);
  const int start = defn.word_start[n - 1];
  const int end = defn.word_end[n - 1];
  // Bounds never set are both 0 and are caught by the start test. The end test catches bounds left
  // from a longer line.
  if (end < start || start <= 0 || end > static_cast<int>(defn.line_text.size())) {
    sub_error(con, routine);
  }
  return std::string_view(defn.line_text).substr(start - 1, end - start + 1);
}

}  // namespace

bool char2int(Console& con, int n, int32_t& value) {
  return edit::read_int_field(word_field(con, n, "CHAR2INT"), value);
}

bool char2double(Console& con, int n, double& value) {
  return edit::read_real_field(word_field(con, n, "CHAR2DOUBLE"), value);
}

int read_data_line(Console& con, std::FILE* file) {
  std::string& line = con.defn.line_text;
  // End of file and a read error both fail the read; ferror tells them apart.
  if (!edit::read_line(file, line)) return std::ferror(file) ? 1 : -1;
  if (line.size() > static_cast<size_t>(LINE_LENGTH)) line.resize(LINE_LENGTH);
  return 0;
}

// ---- Units --------------------------------------------------------------------

namespace {

// Unit 10 is slot 0. The number is not checked here, so callers test it with valid_unit or take it
// from a loop over the range.
Unit& unit_slot(Console& con, int unit) { return con.units[unit - FIRST_UNIT]; }

bool valid_unit(int unit) { return unit >= FIRST_UNIT && unit <= LAST_UNIT; }

// True when name is a file that some unit has open.
bool is_open_file(Console& con, const std::string& name) {
  struct stat target;
  // A name that stat cannot find matches no open file, which is the usual case for a new output
  // file.
  if (::stat(name.c_str(), &target) != 0) return false;
  for (const Unit& u : con.units) {
    if (u.file == nullptr) continue;
    struct stat open;
    if (::fstat(fileno(u.file), &open) != 0) continue;
    if (open.st_dev == target.st_dev && open.st_ino == target.st_ino) return true;
  }
  return false;
}

}  // namespace

// Finds a free unit without reserving it; it stays free until a file is stored in its slot, so two
// calls in a row give the same number.
int nextunit(Console& con) {
  for (int unit = FIRST_UNIT; unit <= LAST_UNIT; ++unit) {
    if (unit_slot(con, unit).file == nullptr) return unit;
  }
  put_line(con, NO_MORE_UNITS_MESSAGE);
  throw Stop{EXIT_FATAL};
}

int open_unit(Console& con, const std::string& name, OpenMode mode) {
  // Runs before the name is looked at, so a full table stops the tool even for an empty name.
  const int unit = nextunit(con);
  if (name.empty()) return 0;
  std::FILE* file = nullptr;
  if (mode == OpenMode::read) {
    file = std::fopen(name.c_str(), "rb");
    struct stat info;
    // On some systems fopen opens a directory for reading and only later reads fail, so
    // directories are refused here.
    if (file != nullptr && (::fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode))) {
      std::fclose(file);
      file = nullptr;
    }
  } else {
    // Must come before fopen, because mode "wb" empties an existing file at once.
    if (is_open_file(con, name)) return 0;
    file = std::fopen(name.c_str(), "wb");
  }
  if (file == nullptr) return 0;
  Unit& slot = unit_slot(con, unit);
  slot.file = file;
  slot.name = name;
  return unit;
}

std::FILE* unit_file(Console& con, int unit) {
  return valid_unit(unit) ? unit_slot(con, unit).file : nullptr;
}

bool close_unit(Console& con, int unit, bool remove) {
  if (!valid_unit(unit)) return true;
  Unit& slot = unit_slot(con, unit);
  if (slot.file == nullptr) return true;
  const bool ok = std::fclose(slot.file) == 0;
  // fclose ends the stream even when it reports an error, so the pointer is dropped either way and
  // the unit becomes free.
  slot.file = nullptr;
  // Needs the stored name, which is why the name is cleared only afterwards.
  if (remove) platform::remove_file(slot.name);
  slot.name.clear();
  return ok;
}

void close_files(Console& con) {
  for (int unit = FIRST_UNIT; unit <= LAST_UNIT; ++unit) close_unit(con, unit);
}

FileAnswer ask_output_file(Console& con, std::string_view prompt, OpenMode mode, std::string& name,
                           int& unit) {
  while (true) {
    put_prompt(con, prompt);
    std::string answer;
    read_answer(con, answer, FILE_ANSWER_LENGTH);
    if (is_blank(answer)) return FileAnswer::none;
    // Tested before the name is extracted, so a file named just e must be typed in quotes or after
    // a blank.
    if (is_step_back(answer)) return FileAnswer::escape;
    std::string extracted;
    // An answer with no usable name is asked again without a message.
    if (!extract_name(answer, extracted)) continue;
    const int opened = open_unit(con, extracted, mode);
    if (opened == 0) {
      put_name_format(con, shared_msg::cannot_write_try_again, extracted);
      continue;
    }
    // name and unit are set only on success; the other results leave the caller's values alone.
    name = extracted;
    unit = opened;
    return FileAnswer::opened;
  }
}

bool write_bytes(std::FILE* file, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

namespace {
// A threshold of 65536 bytes, not a cap: text is appended whole and written once it reaches this
// size.
constexpr std::size_t OUTPUT_PIECE = std::size_t{1} << 16;
}  // namespace

void OutputText::end_line() {
  text += '\n';
  if (text.size() >= OUTPUT_PIECE) flush();
}

void OutputText::line(std::string_view s) {
  text += s;
  end_line();
}

void OutputText::put(std::string_view s) {
  text += s;
  if (text.size() >= OUTPUT_PIECE) flush();
}

void OutputText::flush() {
  // Nothing held counts as success, so an extra flush does no harm.
  if (!write_bytes(unit_file(con, unit), text.data(), text.size())) {
    fatal_name(con, shared_msg::cannot_write, name, endspace);
  }
  text.clear();
}

void OutputText::close() {
  flush();
  // Buffered bytes may reach the file only at the close, so the ok message has to wait until this
  // succeeds.
  if (!close_unit(con, unit)) fatal_name(con, shared_msg::cannot_write, name, endspace);
  // unit refers to the caller's variable, so the caller also sees that no unit is open any more.
  unit = 0;
  put_name_format(con, shared_msg::written_ok, name);
}

void prepare_tool_process() {
  platform::open_closed_standard_descriptors();
  platform::ignore_file_size_limit();
  platform::ignore_broken_pipes();
}

}  // namespace tools
