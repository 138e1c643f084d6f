// The console utility library of the field tools: the shared data block,
// message printing with word wrap, file-name extraction, the unit table,
// word splitting and number conversion of data lines, and the keyboard
// readers with their escape convention.
//
// Texts that the tools treat as blank-padded fields are held here as
// std::string without their padding: a column beyond the end of a string is
// a blank, and comparisons ignore trailing blanks. Columns count from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/run_time_format.h"

namespace tools {

inline constexpr int MESSAGE_LENGTH = 500;
inline constexpr int LINE_LENGTH = 1000;
inline constexpr int MAX_WORDS = 100;
inline constexpr int KEY_ANSWER_LENGTH = 50;
inline constexpr int FIRST_UNIT = 10;
inline constexpr int LAST_UNIT = 100;

/// The block shared by the library and the tool that links it.
struct Defn {
  std::string message_text;  ///< the message that write_message prints next (at most 500)
  std::string line_text;     ///< the data line that linesplit and char2* work on (at most 1000)
  std::array<int, MAX_WORDS> word_start{};  ///< [i-1]: first column of word i
  std::array<int, MAX_WORDS> word_end{};    ///< [i-1]: last column of word i
  int escape_flag = 0;  ///< 1 after an escape answer to int_key_read / double_key_read
  int message_count = 0;
};

/// Messages that more than one tool prints.
namespace shared_msg {
inline constexpr std::string_view cannot_open = "(' Cannot open file ',A,'. Try again.')";
inline constexpr std::string_view cannot_write_try_again =
    "(' Cannot write to file ',A,'. Try again.')";
inline constexpr std::string_view cannot_write = "(' Cannot write to file ',A,'.')";
inline constexpr std::string_view read_ok = "(' - file ',A,' read ok.')";
inline constexpr std::string_view written_ok = "(' - file ',A,' written ok.')";
inline constexpr std::string_view no_memory =
    "(' Cannot allocate sufficient memory to continue execution.')";
inline constexpr std::string_view output_required =
    " This program requires an output file. Try again.";
inline constexpr std::string_view greater_than_zero = " Must be greater than zero. Try again.";
inline constexpr std::string_view reading_line =
    "(' Error encountered in reading line ',A,' of file ',A,'.')";
inline constexpr std::string_view insufficient_items =
    "(' Insufficient items on line ',A,' of file ',A,'.')";
}  // namespace shared_msg

/// Two adjacent characters of this text make an answer an escape.
inline constexpr std::string_view ESCAPE_LETTERS = "E ~e ";

/// One file unit from 10 to 100.
struct Unit {
  std::FILE* file = nullptr;  ///< null while the unit is free
  std::string name;           ///< the name it was opened under
};

/// Ends a tool from anywhere below its dialogue; run_tool turns it into the
/// exit status after any message it carries has been printed.
struct Stop {
  int status;  ///< 1 fatal stop, 2 end of input, 100 console not writable
};

inline constexpr int EXIT_NORMAL = 0;
inline constexpr int EXIT_FATAL = 1;
inline constexpr int EXIT_END_OF_INPUT = 2;
inline constexpr int EXIT_CONSOLE_FAILED = 100;

/// The keyboard, the console, the data block and the unit table of one run.
/// Answers come from `in` line by line; everything shown goes to `out`. A
/// prompt is written without a line end, so the next output continues its
/// line.
struct Console {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  Defn defn;
  std::array<Unit, LAST_UNIT - FIRST_UNIT + 1> units{};
  bool mid_line = false;  ///< the last output did not end its line
};

// ---- Console output ---------------------------------------------------------

/// Writes text and a line end (stop 100 when the console cannot be written).
void put_line(Console& con, std::string_view text);

/// Writes an empty line.
void put_empty_line(Console& con);

/// Writes text without a line end.
void put_prompt(Console& con, std::string_view text);

/// Sends what the console holds on its way (stop 100 when it cannot be written).
void flush_console(Console& con);

/// Writes the records of an edit-descriptor format, as put_line does.
void put_format(Console& con, std::string_view fmt, std::span<const edit::Item> items = {});

/// Options of write_message (the Fortran-style "yes" texts become flags).
struct MessageOptions {
  int increment = 0;
  bool error = false;      ///< prefix " Error: "
  bool leadspace = false;  ///< an empty line before
  bool endspace = false;   ///< an empty line after
};

/// Prints defn.message_text wrapped at 78 columns; continuation lines are
/// indented by the message's leading blanks plus two.
void write_message(Console& con, const MessageOptions& options = {});

/// Sets defn.message_text from a format and its items (cut at 500 characters).
void set_message(Console& con, std::string_view fmt, std::span<const edit::Item> items = {});

/// Prints a tool's banner from its format: wrapped, between empty lines.
void put_banner(Console& con, std::string_view fmt);

/// Sets defn.message_text from a format whose one item is a file name.
void set_name_message(Console& con, std::string_view fmt, std::string_view name);

/// Sets defn.message_text from a format whose items are a line number and a file name.
void set_line_message(Console& con, std::string_view fmt, int64_t line_no, std::string_view name);

/// Prints defn.message_text as a fatal message (an empty line before, and one
/// after when endspace) and stops with status 1.
[[noreturn]] void fatal_stop(Console& con, bool endspace = true);

/// set_message, then fatal_stop.
[[noreturn]] void fatal_format(Console& con, std::string_view fmt,
                               std::span<const edit::Item> items = {}, bool endspace = true);

/// set_name_message, then fatal_stop.
[[noreturn]] void fatal_name(Console& con, std::string_view fmt, std::string_view name,
                             bool endspace = true);

/// set_line_message, then fatal_stop.
[[noreturn]] void fatal_line(Console& con, std::string_view fmt, int64_t line_no,
                             std::string_view name, bool endspace = true);

/// Prints a format whose one item is a file name.
void put_name_format(Console& con, std::string_view fmt, std::string_view name);

/// Reports a wrong call of a library routine and stops with status 1.
[[noreturn]] void sub_error(Console& con, std::string_view routine);

// ---- Keyboard ---------------------------------------------------------------

/// Reads one answer line, cut to width characters. At the end of the input
/// (or when it cannot be read) it prints the end-of-input line and stops
/// with status 2, so a tool never asks again for ever.
void read_answer(Console& con, std::string& answer, int width);

/// The answer with leading blanks removed.
std::string left_adjusted(std::string_view text);

/// True when the text is blank.
bool is_blank(std::string_view text);

/// The text without trailing blanks.
std::string_view trimmed(std::string_view text);

/// True when the (left-adjusted) answer's first two columns are "e " or "E ".
bool is_step_back(std::string_view answer);

/// Reads an integer answer: -1 blank, 0 value read or escape (escape_flag
/// set to 1), 1 not a whole number. value is unchanged by blank and escape.
int int_key_read(Console& con, int32_t& value);

/// As int_key_read for a real answer.
int double_key_read(Console& con, double& value);

/// Asks a one-letter question until the answer, lower-cased, is one of
/// letters; a blank answer is asked again.
char ask_letter(Console& con, std::string_view prompt, std::string_view letters);

// ---- Texts and numbers --------------------------------------------------------

/// The whole text read as an integer field (blanks ignored).
bool a2i(std::string_view text, int32_t& value);

/// The whole text read as a real field Fw.0 (blanks ignored).
bool a2d(std::string_view text, double& value);

/// The value left-adjusted in a field of min(length, 30) columns, or a row of
/// '#' of that width when it does not fit. No trailing blanks.
std::string i2a(int64_t value, int length = 30);

enum class Case { lo, hi };

/// Lower- or upper-cases the ASCII letters of text in place.
void casetrans(std::string& text, Case option);

/// Extracts the first word, quoted or not, between columns first and last of
/// line into name (at most name_length characters). On success last becomes
/// the word's last column (the closing quote for a quoted word). False when
/// there is no usable word.
bool getfile(std::string_view line, std::string& name, int first, int& last,
             int name_length = 256);

/// The first word of an answer as a file name (getfile over the whole answer).
bool extract_name(std::string_view answer, std::string& name, int name_length = 256);

/// The G16.9 text of value without its trailing blanks, appended to text.
void append_csv_value(std::string& text, double value);

/// Splits defn.line_text into its first n words: -1 blank line, 1 fewer than
/// n words, 0 otherwise.
int linesplit(Console& con, int n);

/// Word n of defn.line_text as an integer; false when it does not convert.
bool char2int(Console& con, int n, int32_t& value);

/// Word n of defn.line_text as a double; false when it does not convert.
bool char2double(Console& con, int n, double& value);

/// Reads the next line of file into defn.line_text, cut at 1000 characters:
/// 0 read, -1 end of file, 1 read error.
int read_data_line(Console& con, std::FILE* file);

// ---- Units --------------------------------------------------------------------

enum class OpenMode { read, write_text, write_binary };

/// The first free unit from 10 to 100; when none is free it prints
/// " *** No more unit numbers to open files ***" and stops with status 1.
int nextunit(Console& con);

/// Opens the file on the first free unit: reading needs an existing file,
/// writing creates or replaces it. Writing fails without touching the file
/// when the name is a file that a unit has open (compared by device and
/// inode, whatever the spelling). Returns the unit, or 0 when the file
/// cannot be opened.
int open_unit(Console& con, const std::string& name, OpenMode mode);

/// The open file of a unit (null when the unit is free).
std::FILE* unit_file(Console& con, int unit);

/// Closes a unit; with remove the file is deleted afterwards. False when
/// the close failed (buffered output not written). A free unit is ignored.
bool close_unit(Console& con, int unit, bool remove = false);

/// Closes every unit from 10 to 100, ignoring errors.
void close_files(Console& con);

inline constexpr int FILE_ANSWER_LENGTH = 256;

enum class FileAnswer { opened, none, escape };

/// Asks for an output file until one opens: a blank answer means none, an
/// answer whose first column is an "e" or "E" alone is a step back. On
/// success name is the extracted name and unit the open unit.
FileAnswer ask_output_file(Console& con, std::string_view prompt, OpenMode mode, std::string& name,
                           int& unit);

/// Writes size bytes; false when not all of them were written.
bool write_bytes(std::FILE* file, const void* data, std::size_t size);

/// Text bound for an output unit, written in large pieces. A write or a
/// close that fails stops the tool with " Cannot write to file NAME.".
struct OutputText {
  Console& con;
  int& unit;
  std::string name;
  bool endspace;  ///< of the fatal message
  std::string text;

  OutputText(Console& console, int& output_unit, std::string file_name, bool fatal_endspace = true)
      : con(console), unit(output_unit), name(std::move(file_name)), endspace(fatal_endspace) {}

  /// Ends the line of text.
  void end_line();
  /// Appends s and ends the line.
  void line(std::string_view s);
  /// Appends s, writing what is held once it is large, so that a long line
  /// never has to be held whole.
  void put(std::string_view s);
  /// Writes what is held.
  void flush();
  /// Writes what is held, closes the unit and prints " - file NAME written ok.".
  void close();
};

// ---- Memory ---------------------------------------------------------------------

/// Sets v to rows x columns copies of fill; false when the size overflows or
/// the memory runs out.
template <class T>
bool allocate(std::vector<T>& v, std::size_t rows, std::size_t columns, const T& fill) {
  if (columns != 0 && rows > static_cast<std::size_t>(-1) / sizeof(T) / columns) return false;
  try {
    v.assign(rows * columns, fill);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// ---- The frame of a tool -------------------------------------------------------

/// What a tool's main does before anything else: a closed standard
/// descriptor gets /dev/null, so that no file the tool opens takes its
/// number, and a write past a file-size limit or into a pipe whose reader
/// has gone fails (status 100 on the console, the write message on a file)
/// instead of ending the tool by the signal.
void prepare_tool_process();

/// Runs a tool's dialogue and returns its exit status: 0 normal end, else
/// the status of the Stop that ended it. Memory that runs out anywhere ends
/// the tool with the allocation message. Every unit is closed at the end,
/// and a console that cannot take the last of its text ends it with 100.
template <class Dialogue>
int run_tool(Console& con, Dialogue&& dialogue) {
  int status = EXIT_NORMAL;
  try {
    try {
      dialogue(con);
    } catch (const std::bad_alloc&) {
      fatal_format(con, shared_msg::no_memory);
    }
  } catch (const Stop& stop) {
    status = stop.status;
  }
  close_files(con);
  if (std::fflush(con.out) != 0 || std::ferror(con.out)) status = EXIT_CONSOLE_FAILED;
  return status;
}

}  // namespace tools
