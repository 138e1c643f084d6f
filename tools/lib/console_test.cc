/*
 * Checks the console routines by running them on a StringConsole, which supplies the typed answers
 * from a string and captures the printed text for exact comparison. The word routines share state
 * in con.defn: a test sets line_text, linesplit() records where the words lie, and char2double()
 * and char2int() then read a word by its number. Failures that end a tool arrive as a thrown Stop,
 * which run_tool() turns into an exit status. The later tests also start the real tool programs on
 * consoles that cannot be written, and cover the numbered file units and the reading of data
 * lines.
 */
#include "tools/lib/console.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/process_testing.h"
#include "tools/lib/tool_fixture_testing.h"

namespace tools {
namespace {

using test_support::StringConsole;
using test_support::TempDir;

// Each call gets a fresh console, so no count or unfinished line carries over from one message to
// the next.
std::string printed(std::string message, const MessageOptions& options = {}) {
  StringConsole sc("");
  sc.con.defn.message_text = message;
  write_message(sc.con, options);
  return sc.output();
}

TEST(WriteMessage, ShortMessagesAreOneLine) {
  // One blank and 77 letters fill exactly 78 columns, the longest message that still stays on one
  // line.
  const std::string m78 = " " + std::string(77, 'x');
  EXPECT_EQ(printed(m78), m78 + "\n");
  EXPECT_EQ(printed(""), "\n");
  // Trailing blanks are dropped, while the leading blank belongs to the text and stays.
  EXPECT_EQ(printed(" Hello   "), " Hello\n");
}

TEST(WriteMessage, WordLongerThanLineIsCut) {
  // The only blank is in column 1: a line of that blank, then the word cut.
  const std::string word(78, 'w');
  // A continuation line is 3 blanks and 75 letters, again 78 columns, so 78 letters leave 3 for
  // the last line.
  EXPECT_EQ(printed(" " + word),
            " \n   " + std::string(75, 'w') + "\n   " + std::string(3, 'w') + "\n");
}

TEST(WriteMessage, WrapsAtBlanksWithIndentation) {
  std::string message;
  while (message.size() < 195) message += " word" + std::to_string(message.size() % 10);
  const std::string out = printed(message);
  std::vector<std::string> lines;
  std::string rebuilt;
  size_t start = 0;
  // Only text closed by a newline is collected; an unfinished last line would be missing from
  // rebuilt and fail the comparison with message.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  // An assertion that ends the test, because lines[0] is read below.
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 78u) << i;
    if (i > 0) {
      EXPECT_EQ(lines[i].substr(0, 3), "   ") << i;
      rebuilt += lines[i].substr(3);
    } else {
      rebuilt += lines[i];
    }
    // The blank at a break stays at the end of its line. That is why joining the lines without
    // their 3-blank indentation gives back the message exactly.
    if (i + 1 < lines.size()) {
      EXPECT_EQ(lines[i].back(), ' ') << i;
    }
  }
  EXPECT_EQ(rebuilt, message);
  // The first break is at the last blank within 78 columns.
  EXPECT_EQ(lines[0], message.substr(0, message.rfind(' ', 77) + 1));
}

TEST(WriteMessage, ErrorPrefixAndSpacing) {
  // The message keeps its own leading blank after the prefix, hence two blanks after the colon.
  EXPECT_EQ(printed(" Bad thing.", {.error = true}), " Error:  Bad thing.\n");
  EXPECT_EQ(printed(" Text.", {.leadspace = true, .endspace = true}), "\n Text.\n\n");
  EXPECT_EQ(printed(" Text.", {.leadspace = true}), "\n Text.\n");
  StringConsole sc("");
  sc.con.defn.message_text = "x";
  write_message(sc.con, {.increment = 3});
  EXPECT_EQ(sc.con.defn.message_count, 3);
}

TEST(WriteMessage, LongLeadingBlanksIndentAtMostTwentyTwo) {
  // The first line takes 25 + 30 + 1 = 56 columns, and 40 more letters would reach 96, so the
  // second word moves down. Its line is indented by 22 blanks, not by the 25 of the first.
  const std::string message = std::string(25, ' ') + std::string(30, 'a') + " " + std::string(40, 'b');
  EXPECT_EQ(printed(message), std::string(25, ' ') + std::string(30, 'a') + " \n" +
                                  std::string(22, ' ') + std::string(40, 'b') + "\n");
}

TEST(Getfile, ExtractsTheFirstWord) {
  struct Case {
    std::string line;
    bool ok;
    std::string name;
    // Columns count from 1. The value goes in as the line length and comes back as the last column
    // used, closing quote included: in "  'my file.dat'" the quotes are in columns 3 and 15,
    // giving 15. The failing cases all come back with the length of the line.
    int last;  // after the call
  };
  // Blanks, tabs and commas before a word are skipped, and either kind of quote lets a name
  // contain blanks. Empty quotes, a quote without its partner and a line of separators alone give
  // no name.
  const Case cases[] = {
      {"  'my file.dat'", true, "my file.dat", 15},
      {"\"a b\" rest", true, "a b", 5},
      {",,  data.txt more", true, "data.txt", 12},
      {"\tname", true, "name", 5},
      {"''", false, "", 2},
      {"'abc", false, "", 4},
      {"abc'", false, "", 4},
      {" ,\t, ", false, "", 5},
      {"'", false, "", 1},
      {"' lead'", true, "lead", 7},
  };
  for (const Case& c : cases) {
    std::string name;
    int last = static_cast<int>(c.line.size());
    EXPECT_EQ(getfile(c.line, name, 1, last), c.ok) << c.line;
    // The name is compared only after success; its content after a failure is left open.
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.line;
    }
    EXPECT_EQ(last, c.last) << c.line;
  }
  std::string name;
  int last = 10;
  // The last argument caps the length of the name: ten letters are cut to four, and the call still
  // succeeds.
  EXPECT_TRUE(getfile("abcdefghij", name, 1, last, 4));
  EXPECT_EQ(name, "abcd");
}

TEST(Linesplit, FindsWords) {
  struct Case {
    std::string line;
    int n;
    // 0 when all n words are there, 1 when there are some but too few, -1 when there are none.
    int fail;
    // First and last column of each word, both inclusive and counted from 1. In "  a,, ,b  c d"
    // the run of separators in columns 4 to 7 counts as one gap, so b is the second word at column
    // 8, and the words after it are ignored.
    std::vector<std::pair<int, int>> words;
  };
  const Case cases[] = {
      {"1.0,2.0 3.0\t4.0", 4, 0, {{1, 3}, {5, 7}, {9, 11}, {13, 15}}},
      {"1 2 3", 4, 1, {{1, 1}, {3, 3}, {5, 5}}},
      {"   ", 4, -1, {}},
      {"", 1, -1, {}},
      {"  a,, ,b  c d", 2, 0, {{3, 3}, {8, 8}}},
      {"a b ,\t", 3, 1, {{1, 1}, {3, 3}}},
  };
  for (const Case& c : cases) {
    StringConsole sc("");
    sc.con.defn.line_text = c.line;
    EXPECT_EQ(linesplit(sc.con, c.n), c.fail) << c.line;
    for (size_t i = 0; i < c.words.size(); ++i) {
      // The arrays are indexed from 0 although the columns stored in them start at 1.
      EXPECT_EQ(sc.con.defn.word_start[i], c.words[i].first) << c.line << " word " << i + 1;
      EXPECT_EQ(sc.con.defn.word_end[i], c.words[i].second) << c.line << " word " << i + 1;
    }
  }
}

TEST(Char2Number, ConvertsWords) {
  StringConsole sc("");
  sc.con.defn.line_text = "2 1.5d-2 1.5 -7 15 1.5e2 x nan 1e999";
  // The conversions below look words up by the columns stored here, so they mean nothing if the
  // split fails.
  ASSERT_EQ(linesplit(sc.con, 9), 0);
  struct Case {
    int word;
    bool double_ok;
    double d;
    bool int_ok;
    int32_t i;
  };
  // A d exponent is accepted like an e: 1.5d-2 is 0.015. Word 6, 1.5e2, equals 150 but is refused
  // as an integer because of the way it is written. nan and the overflowing 1e999 are refused as
  // numbers altogether.
  const Case cases[] = {
      {1, true, 2.0, true, 2},    {2, true, 0.015, false, 0}, {3, true, 1.5, false, 0},
      {4, true, -7.0, true, -7},  {5, true, 15.0, true, 15},  {6, true, 150.0, false, 0},
      {7, false, 0, false, 0},    {8, false, 0, false, 0},    {9, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    double d = 0;
    int32_t i = 0;
    EXPECT_EQ(char2double(sc.con, c.word, d), c.double_ok) << c.word;
    if (c.double_ok) {
      EXPECT_DOUBLE_EQ(d, c.d) << c.word;
    }
    EXPECT_EQ(char2int(sc.con, c.word, i), c.int_ok) << c.word;
    if (c.int_ok) {
      EXPECT_EQ(i, c.i) << c.word;
    }
  }
}

TEST(SubError, WrongCallsStopWithTheMessage) {
  const std::string expected_tail = " ***\n";
  {
    StringConsole sc("");
    // Caught by hand rather than with EXPECT_THROW, so that the status inside the Stop can be
    // checked too.
    try {
      linesplit(sc.con, 101);
      FAIL();
    } catch (const Stop& stop) {
      EXPECT_EQ(stop.status, EXIT_FATAL);
    }
    EXPECT_EQ(sc.output(), "\n *** PROGRAMMING ERROR CALLING SUBROUTINE LINESPLIT ***\n");
  }
  {
    StringConsole sc("");
    sc.con.defn.line_text = "a";
    // Column 0 cannot belong to a word, since columns start at 1. Asking for such a word is a
    // mistake in the calling code, so it stops the tool instead of returning false like unreadable
    // text.
    sc.con.defn.word_start[0] = 0;
    sc.con.defn.word_end[0] = 0;
    int32_t v;
    EXPECT_THROW(char2int(sc.con, 1, v), Stop);
    EXPECT_EQ(sc.output(), "\n *** PROGRAMMING ERROR CALLING SUBROUTINE CHAR2INT ***\n");
  }
}

TEST(I2a, LeftAdjustsOrFillsWithHashes) {
  // Six digits do not fit in a width of 4, so the field is filled with hashes instead of showing a
  // wrong, shortened number. A number that does fit gets no padding.
  EXPECT_EQ(i2a(123456, 4), "####");
  EXPECT_EQ(i2a(-5, 15), "-5");
  EXPECT_EQ(i2a(1234, 4), "1234");
  EXPECT_EQ(i2a(0), "0");
  EXPECT_EQ(i2a(-2147483648LL), "-2147483648");
}

TEST(Casetrans, ChangesOnlyAsciiLetters) {
  // The accented letter lies outside ASCII and must come through both conversions unchanged, as
  // must the digit, comma and underscore.
  std::string text = "Real, FAC_9 é";
  casetrans(text, Case::lo);
  EXPECT_EQ(text, "real, fac_9 é");
  casetrans(text, Case::hi);
  EXPECT_EQ(text, "REAL, FAC_9 é");
}

TEST(A2Number, WholeTextConverts) {
  int32_t i = 0;
  // Blanks are ignored even between digits, so " 1 2 " reads as 12. Any other leftover character,
  // or a value outside the range of the type, makes the conversion fail.
  EXPECT_TRUE(a2i(" 1 2 ", i));
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(a2i("12a", i));
  EXPECT_FALSE(a2i("99999999999", i));
  double d = 0;
  EXPECT_TRUE(a2d(" 15 ", d));
  EXPECT_EQ(d, 15.0);
  EXPECT_FALSE(a2d("inf", d));
  EXPECT_FALSE(a2d("1e400", d));
}

TEST(KeyRead, ResultsAndEscapes) {
  struct Case {
    std::string answer;
    // 0 for a number or an escape, -1 for a blank answer, 1 for one that cannot be read. As an
    // escape also gives 0, a caller has to look at escape_flag before it uses the value.
    int result;
    int escape;
    int32_t value;  // 7 means unchanged
  };
  // A lone e in either case escapes, also with blanks before it or with a blank and more text
  // after it, and so does ~e followed by anything as in "~e12". "ex" is merely unreadable.
  const Case cases[] = {
      {"  42", 0, 0, 42}, {"", -1, 0, 7},   {"   ", -1, 0, 7},  {"e", 0, 1, 7},
      {"E", 0, 1, 7},     {"e 3", 0, 1, 7}, {"  e", 0, 1, 7},   {"~e12", 0, 1, 7},
      {"ex", 1, 0, 7},    {"12a", 1, 0, 7}, {"-3", 0, 0, -3},
  };
  for (const Case& c : cases) {
    StringConsole sc(c.answer + "\n");
    int32_t value = 7;
    EXPECT_EQ(int_key_read(sc.con, value), c.result) << c.answer;
    EXPECT_EQ(sc.con.defn.escape_flag, c.escape) << c.answer;
    // After an unreadable answer the value is not compared, so the 7 in those rows is not checked.
    if (c.result != 1) {
      EXPECT_EQ(value, c.value) << c.answer;
    }
  }
  // In the second answer the 9 stands in column 50 and is still read; in the third it stands in
  // column 51, so what remains is blank and counts as an empty answer.
  StringConsole sc("2.5e1\n" + std::string(49, ' ') + "9\n" + std::string(50, ' ') + "9\n");
  double d = 0;
  EXPECT_EQ(double_key_read(sc.con, d), 0);
  EXPECT_EQ(d, 25.0);
  EXPECT_EQ(double_key_read(sc.con, d), 0);
  EXPECT_EQ(d, 9.0);
  // Only the first 50 characters of an answer are read.
  EXPECT_EQ(double_key_read(sc.con, d), -1);
}

TEST(ReadAnswer, EndOfInputStopsOnItsOwnLine) {
  // The carriage return of a line ending in CR LF must not become part of the answer.
  StringConsole sc("first\r\n");
  std::string answer;
  put_prompt(sc.con, " Q: ");
  read_answer(sc.con, answer, 30);
  EXPECT_EQ(answer, "first");
  put_prompt(sc.con, " Q: ");
  try {
    read_answer(sc.con, answer, 30);
    FAIL();
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.status, EXIT_END_OF_INPUT);
  }
  // The typed answer is not echoed into the captured output, so the two prompts stand side by
  // side. The message first ends the open prompt line.
  EXPECT_EQ(sc.output(), " Q:  Q: \n *** Input ended while an answer was awaited ***\n");
}

// Memory that runs out anywhere in a tool ends it with the allocation message.
TEST(RunTool, MemoryThatRunsOutGivesTheAllocationMessage) {
  StringConsole sc("");
  // The exception is thrown while a prompt is still open, so the expected output has a line end
  // before the message.
  const int status = run_tool(sc.con, [](Console& con) {
    put_prompt(con, " Q: ");
    throw std::bad_alloc();
  });
  EXPECT_EQ(status, EXIT_FATAL);
  EXPECT_EQ(sc.output(), " Q: \n Cannot allocate sufficient memory to continue execution.\n\n");
}

// A console whose text cannot be delivered ends the tool with 100, whether
// the flush before an answer or the last one at the end finds it.
TEST(RunTool, ConsoleThatCannotBeWrittenEndsWith100) {
  const std::pair<std::string, void (*)(Console&)> cases[] = {
      {"flush before an answer",
       [](Console& con) {
         put_prompt(con, " Q: ");
         std::string answer;
         read_answer(con, answer, 30);
       }},
      {"flush at the end", [](Console& con) { put_line(con, " done"); }},
  };
  for (const auto& [name, dialogue] : cases) {
    Console con;
    // An endless supply of zero bytes: the input never ends, so a failure can only come from the
    // output side.
    con.in = std::fopen("/dev/zero", "r");
    // Opening this device succeeds and writes to it fail for lack of space. Because the stream is
    // buffered, the failure shows only when the text is flushed.
    con.out = std::fopen("/dev/full", "w");
    ASSERT_NE(con.out, nullptr);
    EXPECT_EQ(run_tool(con, dialogue), EXIT_CONSOLE_FAILED) << name;
    // run_tool() leaves both streams open, so the test closes them.
    std::fclose(con.in);
    std::fclose(con.out);
  }
}

// Each tool with answers that take it through its dialogue to the end.
const std::pair<const char*, const char*> EACH_TOOL[] = {
    {QJ_SORVIK_PATH, "3\n2\nn\nout.csv\n\n\n"},
    {QJ_NIMBREL1_PATH, "e\n"},
    {QJ_NIMBREL2_PATH, "e\n"},
    {QJ_PLINTAR_PATH, "e\n"},
};

// Each tool with its console on /dev/full ends with status 100.
TEST(RunTool, EachToolWithItsConsoleOnAFullDeviceEndsWith100) {
  for (const auto& [program, answers] : EACH_TOOL) {
    TempDir dir;
    dir.write("answers.txt", answers);
    // A tool that hangs is ended by timeout, whose own status of 124 then fails the check instead
    // of blocking the test run.
    const std::string command = "cd '" + dir.work().string() + "' && timeout 60 '" + program +
                                "' < answers.txt > /dev/full 2> errors.txt";
    const int raw = std::system(command.c_str());
    // system() returns a wait status, not an exit code, so it must be taken apart before the
    // comparison.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == EXIT_CONSOLE_FAILED) << program << ": " << raw;
    EXPECT_EQ(dir.read("errors.txt"), "") << program;
  }
}

// Each tool whose console is a pipe without a reader ends with status 100,
// not by SIGPIPE. The reader is gone before the tool starts, and the tool
// starts with SIGPIPE's default action whatever the test runner ignores.
TEST(RunTool, EachToolWithItsConsoleAPipeWithoutReaderEndsWith100) {
  for (const auto& [program, answers] : EACH_TOOL) {
    TempDir dir;
    dir.write("answers.txt", answers);
    // Opened for reading and writing, a FIFO gives its write end at once;
    // closing that reader leaves none.
    const std::string line = "mkfifo ../console && exec 3<>../console 4>../console 3<&- && exec '" +
                             std::string(program) + "' < answers.txt >&4 4>&-";
    const int pid = test_support::start_program({"/bin/sh", "-c", line}, dir.work().string(),
                                            (dir.root / "out.txt").string(),
                                            (dir.root / "errors.txt").string());
    ASSERT_GT(pid, 0) << program;
    int status = -1;
    // The limit is in milliseconds. On a timeout the program is killed and the loop goes on, so
    // the remaining tools are still tested.
    if (!test_support::wait_program(pid, 60000, status)) {
      test_support::kill_program(pid);
      ADD_FAILURE() << program << " did not end within a minute";
      continue;
    }
    EXPECT_EQ(status, EXIT_CONSOLE_FAILED) << program;
    EXPECT_EQ(test_support::read_file(dir.root / "errors.txt"), "") << program;
  }
}

TEST(Units, NextUnitAndOpening) {
  TempDir dir;
  dir.write("in.txt", "data\n");
  StringConsole sc("");
  Console& con = sc.con;
  // nextunit() only names the lowest free number without reserving it, which is why the open that
  // follows gets 10 as well.
  EXPECT_EQ(nextunit(con), 10);
  const std::string in = dir.path("in.txt").string();
  EXPECT_EQ(open_unit(con, in, OpenMode::read), 10);
  EXPECT_EQ(open_unit(con, dir.path("out.txt").string(), OpenMode::write_text), 11);
  EXPECT_EQ(nextunit(con), 12);
  // Missing files, folders and the open input under another spelling are refused.
  EXPECT_EQ(open_unit(con, dir.path("missing").string(), OpenMode::read), 0);
  EXPECT_EQ(open_unit(con, dir.work().string(), OpenMode::read), 0);
  EXPECT_EQ(open_unit(con, (dir.work() / "." / "in.txt").string(), OpenMode::write_text), 0);
  // The refused attempt to write must be turned down before the file is opened, or its content
  // would already be gone.
  EXPECT_EQ(dir.read("in.txt"), "data\n");
  // Nor may two outputs share one file.
  EXPECT_EQ(open_unit(con, (dir.work() / "." / "out.txt").string(), OpenMode::write_binary), 0);
  EXPECT_TRUE(close_unit(con, 10));
  // A closed number is handed out again at once, even though the higher unit 11 is still open.
  EXPECT_EQ(nextunit(con), 10);
  EXPECT_EQ(open_unit(con, dir.path("gone.txt").string(), OpenMode::write_binary), 10);
  // The third argument deletes the file as the unit is closed.
  EXPECT_TRUE(close_unit(con, 10, true));
  EXPECT_FALSE(dir.exists("gone.txt"));
  close_files(con);
  EXPECT_EQ(unit_file(con, 11), nullptr);
}

TEST(Units, AllInUseStops) {
  TempDir dir;
  dir.write("f", "");
  StringConsole sc("");
  // One file may be open for reading on many units at the same time, so a single file is enough to
  // use up every number.
  for (int u = FIRST_UNIT; u <= LAST_UNIT; ++u) {
    ASSERT_EQ(open_unit(sc.con, dir.path("f").string(), OpenMode::read), u);
  }
  // With no number left the call does not return a special value; it prints the message and
  // throws.
  EXPECT_THROW(nextunit(sc.con), Stop);
  EXPECT_EQ(sc.output(), " *** No more unit numbers to open files ***\n");
  close_files(sc.con);
}

TEST(ReadDataLine, CutsAtLineLengthAndReportsEnd) {
  TempDir dir;
  // The 5 characters beyond 1000 are discarded, not returned as a line of their own, so the second
  // read gives "last". That line counts although no newline follows it; the end is reported by the
  // read after it.
  dir.write("f", std::string(1005, 'x') + "\nlast");
  StringConsole sc("");
  std::FILE* f = std::fopen(dir.path("f").c_str(), "rb");
  EXPECT_EQ(read_data_line(sc.con, f), 0);
  EXPECT_EQ(sc.con.defn.line_text, std::string(1000, 'x'));
  EXPECT_EQ(read_data_line(sc.con, f), 0);
  EXPECT_EQ(sc.con.defn.line_text, "last");
  EXPECT_EQ(read_data_line(sc.con, f), -1);
  std::fclose(f);
}

}  // namespace
}  // namespace tools
