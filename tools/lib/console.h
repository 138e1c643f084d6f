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
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "common/edit_format.h"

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

/// Writes the records of an edit-descriptor format, as put_line does.
void put_format(Console& con, std::string_view fmt, std::span<const edit::Item> items = {});

/// Writes the single record of a format as a prompt, without its line end.
void prompt_format(Console& con, std::string_view fmt, std::span<const edit::Item> items = {});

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

/// Prints defn.message_text as a fatal message (an empty line before, and one
/// after when endspace) and stops with status 1.
[[noreturn]] void fatal_stop(Console& con, bool endspace = true);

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

// ---- The frame of a tool -------------------------------------------------------

/// Runs a tool's dialogue and returns its exit status: 0 normal end, else
/// the status of the Stop that ended it. Every unit is closed at the end.
template <class Dialogue>
int run_tool(Console& con, Dialogue&& dialogue) {
  int status = EXIT_NORMAL;
  try {
    dialogue(con);
  } catch (const Stop& stop) {
    status = stop.status;
  }
  close_files(con);
  std::fflush(con.out);
  return status;
}

}  // namespace tools
