/*
 * Turns a message number and its arguments into text in an ErrorBuffer, and prints that buffer
 * between two rules. message_with_location picks the arguments and hands them to
 * message_from_table, which finds the row, has fill_format expand it and stores text and context.
 * print_message is a separate, later step that wraps the text and empties the context but keeps
 * the text. The buffer is the only state passed between filling and printing, so a second message
 * filled before printing replaces the first.
 */
#include "agent/case/errors.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "agent/case/text.h"
#include "common/edit_format.h"

namespace qj {

namespace {

// Bounds three things: the expanded format, the quoted context and the part of err.text that is
// printed.
constexpr size_t ERROR_TEXT_LENGTH = 1500;
// Applied in message_with_location and again in fill_format, so direct callers of
// message_from_table get the same cut.
constexpr size_t MESSAGE_ARG_LENGTH = 200;
// Counts the columns after the leading blank, so a full output line has 79 characters.
constexpr int LINE_WIDTH = 78;

// The format is a view, so it must point at text that outlives the table, as string literals do.
// When adding a row, raise the array size of MESSAGE_TABLE too, or the table does not compile.
struct MessageRow {
  int number;
  std::string_view format;
};

// The rows the agent looks up. Each format is 1X followed by literal pieces
// and A slots, as a Fortran run-time format.
constexpr std::array<MessageRow, 35> MESSAGE_TABLE{{
    {25, "(1X,'Cannot open file ',A,' to record restart data.')"},
    {30, "(1X,'Error writing parameter `',A,'` to model input file(s): internal error type 1')"},
    {31, "(1X,'Error writing parameter `',A,'` to model input file(s): internal error type 2')"},
    {32,
     "(1X,'Error writing parameter `',A,'` to model input file(s): internal error type 3 or "
     "4')"},
    {33, "(1X,'Unbalanced parameter delimiter at ','line ',A,' of template file ',A,'.')"},
    {34,
     "(1X,'Error writing parameter `',A,'` to model input file(s): exponent too large or ','small "
     "for single precision protocol.')"},
    {35,
     "(1X,'Error writing parameter `',A,'` to model input file(s): exponent too large or ','small "
     "for double precision protocol or parameter ','value is NaN.')"},
    {36,
     "(1X,'Error writing parameter `',A,'` to model input file(s). Template field width too "
     "','small to represent current value; Number too large ','to fit, or too small to be "
     "represented with any precision.')"},
    {37, "(1X,'Cannot open model input template file ',A,'.')"},
    {38, "(1X,'Cannot open model input file ',A,' to update parameter values.')"},
    {39,
     "(1X,'Parameter space less than 3 characters wide:',' line ',A,' of template file ',A,'.')"},
    {45, "(1X,'Observation `',A,'` not referenced in any instruction file.')"},
    {47, "(1X,'Blank parameter space: line ',A,' of template file ',A,'.')"},
    {50,
     "(1X,'Parameter `',A,'` not cited in VORN control file: line ',A,' of template file ',A,'.')"},
    {52, "(1X,'Unable to write model input file ',A,': disk full?')"},
    {64,
     "(1X,'Cannot interpret instruction for reading model output file.',' Instruction line "
     "follows -')"},
    {65, "(1X,'Cannot open model output file ',A,'.')"},
    {66, "(1X,'Unexpected end to model output file ',A,'. Instruction line follows -')"},
    {67,
     "(1X,'Unable to find secondary marker:',' line ',A,' of model output file ',A,'.',' "
     "Instruction line follows -')"},
    {68, "(1X,'Missing marker delimiter. Instruction line follows -')"},
    {69,
     "(1X,'Unable to find requested whitespace or',' whitespace precedes end of line: line ',A,' "
     "of mod','el output file ',A,'. Instruction line follows -')"},
    {70,
     "(1X,'Tab moves beyond end of line: ',' line ',A,' of model output file ',A,'.',' "
     "Instruction line follows -')"},
    {72,
     "(1X,'Continuation character must be first instruction on line.',' Instruction line follows "
     "-')"},
    {73,
     "(1X,'First instruction line in file cannot ','start with continuation character.',' "
     "Instruction line follows -')"},
    {74, "(1X,'Cannot read tab position.',' Instruction line follows -')"},
    {75, "(1X,'Cannot read line advance item.',' Instruction line follows -')"},
    {78, "(1X,'Cannot open instruction file ',A,'.')"},
    {81,
     "(1X,'Backwards move to tab position:',' line ',A,' of model output file ',A,'.',' "
     "Instruction line follows -')"},
    {82, "(1X,'Error reading observation `',A,'`:',' line ',A,' of model output file ',A,'.')"},
    {84,
     "(1X,'Observation name `',A,'` from instruction set not cited in VORN control file.',' "
     "Instruction line follows -')"},
    {88, "(1X,'Cannot find observation `',A,'`:',' line ',A,' of model output file ',A,'.')"},
    {90, "(1X,'Parameter `',A,'` not referenced in any template file.')"},
    {92, "(1X,'File ',A,' does not have correct template file header.')"},
    {93, "(1X,'File ',A,' does not have correct instruction file header.')"},
    {125, "(1X,'Cannot delete file ',A,'.')"},
}};

// Fills a row's format with the arguments: literals in order, each A slot
// taking the next argument trimmed (a blank argument gives one blank). The
// text ends before the first slot left without an argument. Nothing for a
// malformed format or a text beyond the buffer.
std::optional<std::string> fill_format(std::string_view format, int nargs,
                                       const std::string* args) {
  // The size test comes first because front and back must not be called on an empty view.
  if (format.size() < 2 || format.front() != '(' || format.back() != ')') return std::nullopt;
  std::string_view body = format.substr(1, format.size() - 2);
  std::string text;
  // args is read only while next_arg is below nargs, which is why a null pointer is fine with
  // nargs 0.
  int next_arg = 0;
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '\'') {
      ++i;
      // Copies one literal up to its closing quote. Neighbouring literals join without a gap, so
      // 'of mod','el output file ' gives "of model output file ".
      for (;;) {
        if (i >= body.size()) return std::nullopt;  // unclosed literal
        // A doubled quote stands for one quote character inside the literal; a single one ends it.
        if (body[i] == '\'') {
          if (i + 1 < body.size() && body[i + 1] == '\'') {
            text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += body[i++];
      }
    } else if (body.substr(i, 2) == "1X") {
      text += ' ';
      i += 2;
    } else if (body[i] == 'A') {
      // Leaves the outer loop with the text so far, which counts as success. Row 88 with one
      // argument stops after "line ", at its second slot.
      if (next_arg >= nargs) break;
      std::string_view arg = args[next_arg++];
      // The cut comes before the trim, so blanks that end up last after cutting at 200 are dropped
      // as well.
      arg = trim_right(arg.substr(0, MESSAGE_ARG_LENGTH));
      if (arg.empty()) arg = " ";
      text += arg;
      ++i;
    } else {
      return std::nullopt;
    }
    // Items must be separated by a comma, and the last one needs none. Without this test, two
    // items run together would be accepted silently.
    if (i < body.size()) {
      if (body[i] != ',') return std::nullopt;
      ++i;
    }
    // Checked after each item, so the text passes the limit by at most one literal or argument
    // before it is refused. The blank from 1X counts too.
    if (text.size() > ERROR_TEXT_LENGTH) return std::nullopt;
  }
  return text;
}

// The number is written in a field of 4, so 49 becomes "  49" and -1234, which needs five
// characters, becomes "****".
std::string with_number(std::string_view before, int number, std::string_view after) {
  std::string text(before);
  edit::put_int(text, number, 4);
  text += after;
  return text;
}

// Starts with the same single blank as print_line, which keeps the rules flush with the text
// between them.
void print_rule(std::FILE* out, char c) {
  std::string rule(1, ' ');
  rule.append(LINE_WIDTH, c);
  rule += '\n';
  std::fputs(rule.c_str(), out);
}

// Written by length rather than as a C string, so a null character inside the text would not cut
// the line short.
void print_line(std::FILE* out, std::string_view text) {
  std::string line(1, ' ');
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace

// The order of output is rule, heading if the agent stops, wrapped text, context, rule. An empty
// text still gives one line.
void print_message(ErrorBuffer& err, MessageFrame frame, std::FILE* out) {
  // Any value other than agent_stops, even one outside the enum, gets the dashed frame.
  const bool stops = frame == MessageFrame::agent_stops;
  const char rule = stops ? '*' : '-';
  if (stops) std::fputs("\n", out);
  print_rule(out, rule);
  if (stops) std::fputs(" Error condition prevents continued VORN_QJ execution:-\n\n", out);

  // This is a view into err.text, so err.text must not change until the wrap loop is done.
  const std::string_view text = trim_right(std::string_view(err.text).substr(0, ERROR_TEXT_LENGTH));
  const size_t n = text.size();
  size_t i = 0;
  for (;;) {
    // The rest fits on one line, exactly 78 characters included. With 79 characters and no blank,
    // the first pass prints 78 and the second prints the last one here.
    if (i + LINE_WIDTH >= n) {
      print_line(out, text.substr(i));
      break;
    }
    // Breaks after the last blank among the next 78 characters and keeps that blank on the line.
    // The length is therefore at least 1, so the loop moves forward on every pass; a piece without
    // a blank is cut at 78.
    const size_t blank = text.substr(i, LINE_WIDTH).rfind(' ');
    const size_t length = blank == std::string_view::npos ? LINE_WIDTH : blank + 1;
    print_line(out, text.substr(i, length));
    i += length;
  }

  const std::string_view context = trim_right(err.context);
  if (!context.empty()) print_line(out, context);
  // Emptied only after printing, since context is a view into it. Without this, the next print of
  // the buffer would show the same context again.
  err.context.clear();
  print_rule(out, rule);
}

// On every path err.text is replaced and the old context is gone; only a successful fill stores
// the new one.
void message_from_table(ErrorBuffer& err, int number, int nargs, const std::string* args,
                        std::string_view context) {
  // Built first: the caller's context may be err.context itself.
  std::string new_context;
  // Only trailing blanks are removed; leading ones stay inside the quotes. An all-blank context
  // counts as none.
  const std::string_view shown = trim_right(context);
  if (!shown.empty()) {
    new_context = '"';
    new_context += shown;
    new_context += '"';
    // The two quotes count towards the limit, so up to 1498 characters of context fit whole.
    if (new_context.size() > ERROR_TEXT_LENGTH) new_context.resize(ERROR_TEXT_LENGTH);
  }
  // Cleared before the lookup, so both early returns below leave no context.
  err.context.clear();
  const auto row = std::find_if(MESSAGE_TABLE.begin(), MESSAGE_TABLE.end(),
                                [&](const MessageRow& r) { return r.number == number; });
  if (row == MESSAGE_TABLE.end()) {
    err.text = with_number(
        "Pertinent error message not in error message list; please contact programmer. Error "
        "number =",
        number, "");
    return;
  }
  // No value means a format that fill_format cannot parse or a text that is too long; the message
  // then names the number instead.
  std::optional<std::string> text = fill_format(row->format, nargs, args);
  if (!text) {
    err.text = with_number("Error writing error message", number, ": contact programmer.");
    return;
  }
  err.text = left_adjusted(std::move(*text));
  err.context = std::move(new_context);
}

// The kind must supply as many arguments as the row has slots, in the same order. Nothing here
// checks that: too few end the text early, and extra ones are ignored.
void message_with_location(ErrorBuffer& err, int number, LocationKind kind, std::string_view name,
                           int line, std::string_view name2) {
  // Ten columns are enough for the largest 32-bit value, 2147483647.
  const std::string line_text = int_to_text(line, 10);
  // Returns an owned copy, because the arguments are cut in place further down. The blank test
  // ignores trailing blanks, so "   " also selects the current file name.
  auto or_current = [&](std::string_view s) {
    return std::string(trim_right(s).empty() ? std::string_view(err.current_file_name) : s);
  };
  // Three is the most any kind passes. Unused entries stay empty and are not read, because nargs
  // limits the fill.
  std::array<std::string, 3> args;
  int nargs = 0;
  std::string_view context;
  switch (kind) {
    case LocationKind::name:
      args = {or_current(name), "", ""};
      nargs = 1;
      break;
    case LocationKind::line_of_file:
      args = {line_text, or_current(name2), ""};
      nargs = 2;
      break;
    case LocationKind::name_at_line_of_file:
      // Only the file name has a fallback here. A blank name stays blank and prints as a single
      // blank.
      args = {std::string(name), line_text, or_current(name2)};
      nargs = 3;
      break;
    case LocationKind::instruction_at_line_of_file:
      args = {line_text, or_current(name2), ""};
      nargs = 2;
      context = name;
      break;
    case LocationKind::instruction:
      context = name;
      break;
    case LocationKind::instruction_and_name2:
      args = {or_current(name2), "", ""};
      nargs = 1;
      context = name;
      break;
    case LocationKind::name_name2_current_file:
      // name2 takes the slot where the row prints the line, so the caller passes the line as text,
      // for example "9", and the line parameter is not used.
      args = {std::string(name), std::string(name2), err.current_file_name};
      nargs = 3;
      break;
    case LocationKind::none:
      break;
  }
  // The context is left out of this cut, so a long instruction is shown beyond 200 characters.
  for (std::string& a : args) {
    if (a.size() > MESSAGE_ARG_LENGTH) a.resize(MESSAGE_ARG_LENGTH);
  }
  message_from_table(err, number, nargs, args.data(), context);
}

}  // namespace qj
