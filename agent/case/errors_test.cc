/*
 * Checks the printed frame and the filled buffer separately. The PrintMessage tests set up an
 * ErrorBuffer by hand and compare the output captured by printed with lines built from STARS,
 * DASHES and STOP_HEAD. The other tests call the two filling functions and look at err.text and
 * err.context without printing. Several tests use one buffer for a series of calls, so the order
 * of their steps is part of what they check.
 */
#include "agent/case/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qj {
namespace {

// One blank and 78 characters, the same width at which the text wraps. A change of LINE_WIDTH must
// be repeated here and in the wrap cases.
const std::string STARS = " " + std::string(78, '*') + "\n";
const std::string DASHES = " " + std::string(78, '-') + "\n";
// Uses STARS, so it must stay below it: constants in one source file are initialized in the order
// they are written.
const std::string STOP_HEAD =
    "\n" + STARS + " Error condition prevents continued VORN_QJ execution:-\n\n";

// What print_message writes for err in the frame.
std::string printed(ErrorBuffer& err, MessageFrame frame) {
  // Captures the output in a temporary file, since print_message writes to a FILE. The buffer is
  // passed by reference so that the caller can see its context emptied.
  std::FILE* f = std::tmpfile();
  print_message(err, frame, f);
  std::string out;
  // Needed between writing and reading the same stream; it also goes back to the start.
  std::rewind(f);
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

// Each case is printed without a context, so the output is the wrapped text between two dashed
// rules and nothing else.
TEST(PrintMessage, WrapsAtTheLastBlankWithin78Columns) {
  const std::string a78(78, 'a');
  // The first 78 characters end inside "the", so the break falls back to the blank after "beyond"
  // and the first line has 76 characters, that blank included.
  const std::string words =
      "The quick brown fox jumps over the lazy dog and keeps on running far "
      "beyond the end of a line.";
  // The expected lines include the leading blank of every line but not the rules, which the loop
  // adds.
  struct Case {
    std::string text;
    std::string lines;  // the text part of the output
  } cases[] = {
      {a78, " " + a78 + "\n"},                     // exactly 78: one line
      {a78 + "b", " " + a78 + "\n b\n"},           // 79 without a blank: 78 then 1
      {"", " \n"},                                 // blank text: one blank
      {"short message.   ", " short message.\n"},  // trailing blanks dropped
      {words,
       " The quick brown fox jumps over the lazy dog and keeps on running far beyond \n"
       " the end of a line.\n"},
      // A run of blanks at the break: the next line begins with the rest of it.
      {std::string(76, 'x') + "   yy", " " + std::string(76, 'x') + "  \n  yy\n"},
      // Long pieces without blanks are cut at 78 and carry on.
      {std::string(160, 'z'),
       " " + std::string(78, 'z') + "\n " + std::string(78, 'z') + "\n zzzz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new buffer per case, with no context and no file name.
    ErrorBuffer err{c.text, "", ""};
    EXPECT_EQ(DASHES + c.lines + DASHES, printed(err, MessageFrame::agent_goes_on));
  }
}

// The same buffer is printed three times in a row, which also shows that printing leaves the text
// in place.
TEST(PrintMessage, FlagsFrameAndContext) {
  ErrorBuffer err{"Cannot open file a.dat.", "", ""};
  EXPECT_EQ(STOP_HEAD + " Cannot open file a.dat.\n" + STARS,
            printed(err, MessageFrame::agent_stops));
  EXPECT_EQ(DASHES + " Cannot open file a.dat.\n" + DASHES,
            printed(err, MessageFrame::agent_goes_on));
  // Any frame but agent_stops is dashed.
  EXPECT_EQ(DASHES + " Cannot open file a.dat.\n" + DASHES,
            printed(err, static_cast<MessageFrame>(-3)));

  // The context follows the text whole, unwrapped, and is printed only once.
  const std::string long_context = "\"" + std::string(100, 'c') + "\"";
  err = {"Missing marker delimiter. Instruction line follows -", long_context, ""};
  EXPECT_EQ(DASHES + " Missing marker delimiter. Instruction line follows -\n " + long_context +
                "\n" + DASHES,
            printed(err, MessageFrame::agent_goes_on));
  // The second print below depends on this: with the context gone, the same buffer gives only the
  // text.
  EXPECT_EQ("", err.context);
  EXPECT_EQ(DASHES + " Missing marker delimiter. Instruction line follows -\n" + DASHES,
            printed(err, MessageFrame::agent_goes_on));
}

// 1600 characters go in and 1500 must come out: 19 full lines of 78 make 1482, and the last line
// holds 18.
TEST(PrintMessage, TextBeyondTheBufferIsCut) {
  ErrorBuffer err{std::string(1600, 'q'), "", ""};
  const std::string out = printed(err, MessageFrame::agent_goes_on);
  size_t qs = 0;
  // Counts letters instead of comparing lines, so the result does not depend on where the lines
  // break. The dashed rules contain no q.
  for (char c : out) qs += c == 'q';
  EXPECT_EQ(1500u, qs);
}

// One buffer goes through all the steps, so each call must also replace what the call before it
// left.
TEST(MessageFromTable, FillsArgumentsTrimmedAndSetsContext) {
  ErrorBuffer err;
  const std::string one[] = {"my file.out    "};
  message_from_table(err, 65, 1, one, "");
  EXPECT_EQ("Cannot open model output file my file.out.", err.text);
  EXPECT_EQ("", err.context);

  // Three arguments for the three slots of row 82. The array is used again below with nargs 1,
  // where only its first entry may be read.
  const std::string three[] = {"obs1", "12", "model.out"};
  message_from_table(err, 82, 3, three, "  [obs1]21:30  ");
  EXPECT_EQ("Error reading observation `obs1`: line 12 of model output file model.out.", err.text);
  // The two leading blanks stay inside the quotes, while the trailing ones are dropped.
  EXPECT_EQ("\"  [obs1]21:30\"", err.context);

  // Arguments running out end the text before the first unfilled slot.
  message_from_table(err, 88, 1, three, "");
  // The literal before the open slot ends in a blank, but the stored text does not.
  EXPECT_EQ("Cannot find observation `obs1`: line", err.text);

  // A blank argument gives a single blank.
  const std::string blank[] = {"   "};
  message_from_table(err, 125, 1, blank, "");
  // Two blanks before the period: one belongs to the literal, the other stands for the blank
  // argument.
  EXPECT_EQ("Cannot delete file  .", err.text);

  // A context set earlier does not outlive a message without one.
  err.context = "\"old\"";
  // A null args is allowed because nargs is 0. The blank context must count as none, or
  // err.context would become a pair of quotes.
  message_from_table(err, 68, 0, nullptr, "   ");
  EXPECT_EQ("Missing marker delimiter. Instruction line follows -", err.text);
  EXPECT_EQ("", err.context);

  // The caller's context may be the buffer's own.
  err.context = "l1 [x]";
  // The context passed in is a view of the string that the call clears. Clearing it before the
  // quoted copy is made would lose the text.
  message_from_table(err, 68, 0, nullptr, err.context);
  EXPECT_EQ("\"l1 [x]\"", err.context);
}

// Repeats the full wording of every row in MESSAGE_TABLE. A row added there is not noticed by this
// test until it is listed here as well.
TEST(MessageFromTable, EveryRowTheAgentPasses) {
  // All three are passed for every row, so rows with fewer slots also show that surplus arguments
  // are ignored.
  const std::string args[] = {"A1", "A2", "A3"};
  struct Row {
    int number;
    const char* text;
  } rows[] = {
      {25, "Cannot open file A1 to record restart data."},
      {30, "Error writing parameter `A1` to model input file(s): internal error type 1"},
      {31, "Error writing parameter `A1` to model input file(s): internal error type 2"},
      {32, "Error writing parameter `A1` to model input file(s): internal error type 3 or 4"},
      {33, "Unbalanced parameter delimiter at line A1 of template file A2."},
      {34,
       "Error writing parameter `A1` to model input file(s): exponent too large or small for "
       "single precision protocol."},
      {35,
       "Error writing parameter `A1` to model input file(s): exponent too large or small for "
       "double precision protocol or parameter value is NaN."},
      {36,
       "Error writing parameter `A1` to model input file(s). Template field width too small "
       "to represent current value; Number too large to fit, or too small to be represented "
       "with any precision."},
      {37, "Cannot open model input template file A1."},
      {38, "Cannot open model input file A1 to update parameter values."},
      {39, "Parameter space less than 3 characters wide: line A1 of template file A2."},
      {45, "Observation `A1` not referenced in any instruction file."},
      {47, "Blank parameter space: line A1 of template file A2."},
      {50, "Parameter `A1` not cited in VORN control file: line A2 of template file A3."},
      {52, "Unable to write model input file A1: disk full?"},
      {64,
       "Cannot interpret instruction for reading model output file. Instruction line "
       "follows -"},
      {65, "Cannot open model output file A1."},
      {66, "Unexpected end to model output file A1. Instruction line follows -"},
      {67,
       "Unable to find secondary marker: line A1 of model output file A2. Instruction line "
       "follows -"},
      {68, "Missing marker delimiter. Instruction line follows -"},
      {69,
       "Unable to find requested whitespace or whitespace precedes end of line: line A1 of "
       "model output file A2. Instruction line follows -"},
      {70,
       "Tab moves beyond end of line:  line A1 of model output file A2. Instruction line "
       "follows -"},
      {72,
       "Continuation character must be first instruction on line. Instruction line "
       "follows -"},
      {73,
       "First instruction line in file cannot start with continuation character. Instruction "
       "line follows -"},
      {74, "Cannot read tab position. Instruction line follows -"},
      {75, "Cannot read line advance item. Instruction line follows -"},
      {78, "Cannot open instruction file A1."},
      {81,
       "Backwards move to tab position: line A1 of model output file A2. Instruction line "
       "follows -"},
      {82, "Error reading observation `A1`: line A2 of model output file A3."},
      {84,
       "Observation name `A1` from instruction set not cited in VORN control file. "
       "Instruction line follows -"},
      {88, "Cannot find observation `A1`: line A2 of model output file A3."},
      {90, "Parameter `A1` not referenced in any template file."},
      {92, "File A1 does not have correct template file header."},
      {93, "File A1 does not have correct instruction file header."},
      {125, "Cannot delete file A1."},
  };
  for (const Row& row : rows) {
    // Starts empty for each row, so a text left by the previous row cannot make a check pass.
    ErrorBuffer err;
    message_from_table(err, row.number, 3, args, "");
    EXPECT_EQ(row.text, err.text) << "message " << row.number;
  }
}

// The buffer starts with old text and old context, so the checks show that a failed lookup
// replaces the one and clears the other.
TEST(MessageFromTable, UnknownNumber) {
  ErrorBuffer err{"old", "\"old\"", ""};
  // Number 49 has no row. The context given here is dropped and not stored.
  message_from_table(err, 49, 0, nullptr, "context");
  EXPECT_EQ(
      "Pertinent error message not in error message list; please contact programmer. Error "
      "number =  49",
      err.text);
  EXPECT_EQ("", err.context);
  // Five characters do not fit the field of four, so the number is shown as stars.
  message_from_table(err, -1234, 0, nullptr, "");
  EXPECT_EQ(
      "Pertinent error message not in error message list; please contact programmer. Error "
      "number =****",
      err.text);
}

// Each case pairs a kind with a row whose slots match it, so a wrong order of arguments shows up
// in the text. The last case passes the largest 32-bit line number to show that it is not cut.
TEST(MessageWithLocation, ArgumentsAndContextByKind) {
  struct Case {
    int number;
    LocationKind kind;
    const char* name;
    int line;
    const char* name2;
    const char* text;
    const char* context;
  } cases[] = {
      {65, LocationKind::name, "out dir/model.out", 0, "",
       "Cannot open model output file out dir/model.out.", ""},
      {65, LocationKind::name, "   ", 0, "", "Cannot open model output file current.out.", ""},
      {33, LocationKind::line_of_file, "", 7, "t.tpl",
       "Unbalanced parameter delimiter at line 7 of template file t.tpl.", ""},
      {33, LocationKind::line_of_file, "", 7, "",
       "Unbalanced parameter delimiter at line 7 of template file current.out.", ""},
      {88, LocationKind::name_at_line_of_file, "obs1", 12, "m.out",
       "Cannot find observation `obs1`: line 12 of model output file "
       "m.out.",
       ""},
      {88, LocationKind::name_at_line_of_file, "obs1", 12, " ",
       "Cannot find observation `obs1`: line 12 of model output file "
       "current.out.",
       ""},
      {67, LocationKind::instruction_at_line_of_file, "l1 [mk]", 3, "m.out",
       "Unable to find secondary marker: line 3 of model output "
       "file m.out. Instruction line follows -",
       "\"l1 [mk]\""},
      {68, LocationKind::instruction, "l1 'm", 0, "",
       "Missing marker delimiter. Instruction line follows -", "\"l1 'm\""},
      {66, LocationKind::instruction_and_name2, "l1 !x!", 0, "m.out",
       "Unexpected end to model output file m.out. Instruction line "
       "follows -",
       "\"l1 !x!\""},
      {66, LocationKind::instruction_and_name2, "l1 !x!", 0, "",
       "Unexpected end to model output file current.out. Instruction "
       "line follows -",
       "\"l1 !x!\""},
      {82, LocationKind::name_name2_current_file, "obs2", 0, "9",
       "Error reading observation `obs2`: line 9 of model output file "
       "current.out.",
       ""},
      {68, LocationKind::none, "ignored", 0, "",
       "Missing marker delimiter. Instruction line follows -", ""},
      {33, LocationKind::line_of_file, "", 2147483647, "t.tpl",
       "Unbalanced parameter delimiter at line 2147483647 of "
       "template file t.tpl.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("kind ") + std::to_string(static_cast<int>(c.kind)) + " " + c.name);
    ErrorBuffer err;
    // A name that appears in no argument, so finding it in the text proves that the fallback was
    // used.
    err.current_file_name = "current.out";
    message_with_location(err, c.number, c.kind, c.name, c.line, c.name2);
    EXPECT_EQ(c.text, err.text);
    EXPECT_EQ(c.context, err.context);
  }
}

// The limit holds for arguments only, so the same 250-character name is cut in the first call and
// kept in the second.
TEST(MessageWithLocation, NamesAreCutTo200) {
  ErrorBuffer err;
  // 50 of the 250 characters are lost, and the period of the format follows the 200th directly.
  message_with_location(err, 65, LocationKind::name, std::string(250, 'n'), 0, "");
  EXPECT_EQ("Cannot open model output file " + std::string(200, 'n') + ".", err.text);
  // The context is the name whole.
  message_with_location(err, 68, LocationKind::instruction, std::string(250, 'i'), 0, "");
  // 252 characters with the quotes, which is far below the limit of 1500 for a context.
  EXPECT_EQ("\"" + std::string(250, 'i') + "\"", err.context);
}

}  // namespace
}  // namespace qj
