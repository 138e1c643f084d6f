/*
 * Drives the model output reader end to end: instruction and output texts are written as files,
 * loaded through the scan and load steps, read in a first or later pass, and the result code,
 * values and messages are compared. The fixture keeps the store and the caches between calls, so a
 * later pass follows what the last first pass left, or what a test has written over it. Table rows
 * pin single rules with exact messages. Generated number words are held to the general number
 * reader bit for bit, and generated instruction texts to the reference reader. The last groups
 * check which caches fit a set of instructions, and tab expansion on its own.
 */
#include "agent/model/output_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "agent/model/instructions.h"
#include "agent/model/model_files_testing.h"
#include "common/number_read.h"

namespace qj {
namespace {

using test_support::write_file;

// Names for the bool argument of read, so that a call shows which pass it makes.
constexpr bool FIRST_PASS = true;
constexpr bool LATER_PASS = false;

// Holds one case together with its store and caches for the length of a test. load must come
// before read, because read takes the instruction store and the cache sizes that load prepared. A
// test may load again with other files; it then starts from a new case and cleared reference
// indices.
class OutputReader : public test_support::InTempFolder {
 protected:
  // Loads the instruction files named in case_def_ and sizes the caches.
  void load(std::vector<std::string> obs, std::vector<std::string> instruction_files,
            std::vector<std::string> output_files) {
    // Starting from an empty case keeps settings of an earlier load in the same test out of this
    // one. Each count is taken before its vector is moved away, since the size of the vector after
    // the move can't be relied on.
    case_def_ = CaseDef{};
    case_def_.nobs = static_cast<int>(obs.size());
    case_def_.obs_name = std::move(obs);
    case_def_.ninstruct = static_cast<int>(instruction_files.size());
    case_def_.instruction_file = std::move(instruction_files);
    case_def_.model_output_file = std::move(output_files);
    InstructionCounts counts;
    // The scan comes first because its counts are passed to the load and to the cache sizing.
    // ASSERT_EQ needs a function that returns void; when it fails it leaves load only, and the
    // test body that called load runs on.
    ASSERT_EQ(scan_instructions(case_def_, store_, counts, err_, units_), 0) << err_.text;
    ASSERT_EQ(load_instruction_files(case_def_, store_, counts, err_, units_), 0) << err_.text;
    // This clears the reference indices, so a LATER_PASS straight after load has no lookups to
    // follow unless the test fills them in by hand.
    size_reader_caches(caches_, case_def_.nobs, counts.line_advance_count);
  }
  int read(bool first_pass, int missing_output_ok = 0) {
    // A new error buffer for each call means that a text checked afterwards comes from this read
    // and not from the one before. The caches are deliberately kept.
    err_ = ErrorBuffer{};
    return read_model_output_files(store_, case_def_, caches_, outputs_, missing_output_ok,
                                   first_pass, err_, units_, console_);
  }
  // Notices go to a temporary stream in place of stdout so that tests can compare them. The system
  // removes the file when TearDown closes it.
  void SetUp() override { console_ = std::tmpfile(); }
  void TearDown() override { std::fclose(console_); }
  // Gives everything written since SetUp, not just the notices of the last read: it flushes, goes
  // back to the start and reads to the end. The character is held in an int because EOF has to
  // stay distinct from all byte values.
  std::string console_text() {
    std::fflush(console_);
    std::rewind(console_);
    std::string text;
    for (int c; (c = std::fgetc(console_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  CaseDef case_def_;
  InstructionStore store_;
  ReaderCaches caches_;
  // Indexed by observation number less one, in the order of obs_name, and not by the order in
  // which the instructions mention the observations.
  std::vector<double> outputs_;
  ErrorBuffer err_;
  FileUnits units_;
  std::FILE* console_ = nullptr;
};

// One row of the table. A result of 0 has its values compared and its message ignored; with
// another result the message and context are compared and the values ignored, which is why failing
// rows leave values empty.
struct ReadCase {
  const char* what;
  std::string instructions;  // the lines after the header "vif #"
  std::string output;        // the model output file "out.txt"
  std::vector<std::string> obs;
  int result;
  std::vector<double> values;  // on result 0
  const char* message;         // otherwise
  const char* context;
};

// By column, counted from 1: 12.5 stands in 4 to 7, 7.25e2 in 11 to 16 and x in 19. So (b)12:13
// touches the second word and is widened to 11:16, giving 725, while (b)9:10 meets only blanks and
// finds nothing.
const std::string kSpaced = "   12.5   7.25e2  x\n";

// Result 1 stands for output that does not match and 2 for a bad instruction, so a tab past the
// end of the line gives 1 and a tab backwards gives 2. Messages that end in "Instruction line
// follows -" carry the quoted line as context; those about finding, reading or never referencing
// an observation leave the context empty.
TEST_F(OutputReader, TableOfCases) {
  const ReadCase cases[] = {
      {"free observations", "l1 !a! !b!\n", kSpaced, {"a", "b"}, 0, {12.5, 725.0}, "", ""},
      {"fixed, and semi-fixed widened to the word",
       "l1 [a]4:7 (b)12:13\n",
       kSpaced,
       {"a", "b"},
       0,
       {12.5, 725.0},
       "",
       ""},
      {"semi-fixed on blanks only",
       "l1 [a]4:7 (b)9:10\n",
       kSpaced,
       {"a", "b"},
       1,
       {},
       "Cannot find observation `b`: line 1 of model output file out.txt.",
       ""},
      {"semi-fixed widened left",
       "l1 (a)2:3 (b)12:20\n",
       "x 123456 7.5e1\n",
       {"a", "b"},
       0,
       {123456.0, 75.0},
       "",
       ""},
      {"l0 and l1 both read the next line; l2 skips one",
       "l0 !a!\nl1 !b!\nl2 !c!\n",
       "1\n2\n3\n4\n",
       {"a", "b", "c"},
       0,
       {1.0, 2.0, 4.0},
       "",
       ""},
      {"1.5nan is not a number",
       "l1 !a!\n",
       "1.5nan\n",
       {"a"},
       1,
       {},
       "Error reading observation `a`: line 1 of model output file out.txt.",
       ""},
      {"NaN is not a number",
       "l1 [a]1:3\n",
       "NaN\n",
       {"a"},
       1,
       {},
       "Error reading observation `a`: line 1 of model output file out.txt.",
       ""},
      {"inf is not a number",
       "l1 !a!\n",
       "inf\n",
       {"a"},
       1,
       {},
       "Error reading observation `a`: line 1 of model output file out.txt.",
       ""},
      {"a marker text ends a word",
       "l1 !a! #kg# w !b!\n",
       "12.5kg 3\n",
       {"a", "b"},
       0,
       {12.5, 3.0},
       "",
       ""},
      {"a word that is no number and no marker follows",
       "l1 !a! !b!\n",
       "12.5kg 3\n",
       {"a", "b"},
       1,
       {},
       "Error reading observation `a`: line 1 of model output file out.txt.",
       ""},
      {"tab to the current column",
       "l1 [a]1:3 t3 !b!\n",
       "1.5 2.5\n",
       {"a", "b"},
       0,
       {1.5, 2.5},
       "",
       ""},
      {"tab backwards",
       "l1 [a]1:3 t2 !b!\n",
       "1.5 2.5\n",
       {"a", "b"},
       2,
       {},
       "Backwards move to tab position: line 1 of model output file out.txt. Instruction line "
       "follows -",
       "\"l1 [a]1:3 t2 !b!\""},
      {"tab beyond the end",
       "l1 t10\n",
       "abc\n",
       {},
       1,
       {},
       "Tab moves beyond end of line:  line 1 of model output file out.txt. Instruction line "
       "follows -",
       "\"l1 t10\""},
      {"only o2 and o3 referenced",
       "l1 !o2! !o3!\n",
       "1 2\n",
       {"o1", "o2", "o3"},
       3,
       {},
       "Observation `o1` not referenced in any instruction file.",
       ""},
      {"one observation read twice, another never",
       "l1 !o1! !o1!\n",
       "1 2\n",
       {"o1", "o2"},
       3,
       {},
       "Observation `o2` not referenced in any instruction file.",
       ""},
      {"more references than observations",
       "l1 !o1! !o1!\nl1 [o1]1:1\n",
       "1 2\n3\n",
       {"o1"},
       0,
       {3.0},
       "",
       ""},
      {"the dummy reads a number and counts nothing",
       "l1 !DUM! !a!\n",
       "1 5\n",
       {"a"},
       0,
       {5.0},
       "",
       ""},
      {"the dummy needs a number",
       "l1 !dum! !a!\n",
       "x 5\n",
       {"a"},
       1,
       {},
       "Error reading observation `dum`: line 1 of model output file out.txt.",
       ""},
      {"tabs expand to stops of 8",
       "l1 [a]9:9 (b)17:17\n",
       "x\t7\t\t8\n",
       {"a", "b"},
       1,
       {},
       "Cannot find observation `b`: line 1 of model output file out.txt.",
       ""},
      {"tab stop columns", "l1 [a]9:9 [b]17:17\n", "x\t7\t8\n", {"a", "b"}, 0, {7.0, 8.0}, "", ""},
      {"missing secondary marker retries the primary",
       "#head# #value# !a!\n",
       "head 1\nhead value 3.5\n",
       {"a"},
       0,
       {3.5},
       "",
       ""},
      {"retry through a continuation line",
       "#head#\n& #value# !a!\n",
       "head 1\nhead value 3.5\n",
       {"a"},
       0,
       {3.5},
       "",
       ""},
      {"no retry after a value item",
       "#head# !x! #value#\n",
       "head 1\nhead value 3.5\n",
       {"x"},
       1,
       {},
       "Unable to find secondary marker: line 1 of model output file out.txt. Instruction line "
       "follows -",
       "\"#head# !x! #value#\""},
      {"markers keep their blanks",
       "#two   words# !a!\n",
       "two words 1\ntwo   words 2\n",
       {"a"},
       0,
       {2.0},
       "",
       ""},
      {"a marker text may end in the blanks after a line",
       "#abc # !a!\n",
       "xabc\n 4\n",
       {"a"},
       1,
       {},
       "Cannot find observation `a`: line 1 of model output file out.txt.",
       ""},
      {"primary marker not found",
       "#zzz# !a!\n",
       "abc\n",
       {"a"},
       1,
       {},
       "Unexpected end to model output file out.txt. Instruction line follows -",
       "\"#zzz# !a!\""},
      {"line advance past the end",
       "l5 !a!\n",
       "1\n2\n",
       {"a"},
       1,
       {},
       "Unexpected end to model output file out.txt. Instruction line follows -",
       "\"l5 !a!\""},
      {"continuation first",
       "& l1\n",
       "1\n",
       {},
       2,
       {},
       "First instruction line in file cannot start with continuation character. Instruction "
       "line follows -",
       "\"& l1\""},
      {"continuation later",
       "l1 & !a!\n",
       "1\n",
       {"a"},
       2,
       {},
       "Continuation character must be first instruction on line. Instruction line follows -",
       "\"l1 & !a!\""},
      {"unknown item",
       "l1 x\n",
       "1\n",
       {},
       2,
       {},
       "Cannot interpret instruction for reading model output file. Instruction line follows -",
       "\"l1 x\""},
      {"no column range",
       "l1 [a]\n",
       "1\n",
       {"a"},
       2,
       {},
       "Cannot interpret instruction for reading model output file. Instruction line follows -",
       "\"l1 [a]\""},
      {"first column 0",
       "l1 [a]0:3\n",
       "1\n",
       {"a"},
       2,
       {},
       "Cannot interpret instruction for reading model output file. Instruction line follows -",
       "\"l1 [a]0:3\""},
      {"nothing after the colon",
       "l1 (a)1:\n",
       "1\n",
       {"a"},
       2,
       {},
       "Cannot interpret instruction for reading model output file. Instruction line follows -",
       "\"l1 (a)1:\""},
      {"backward column range",
       "l1 [a]3:2\n",
       "123\n",
       {"a"},
       1,
       {},
       "Cannot find observation `a`: line 1 of model output file out.txt.",
       ""},
      {"fixed field all blank",
       "l1 [a]2:3\n",
       "1   2\n",
       {"a"},
       1,
       {},
       "Cannot find observation `a`: line 1 of model output file out.txt.",
       ""},
      {"missing closing marker",
       "l1 #abc\n",
       "1\n",
       {},
       2,
       {},
       "Missing marker delimiter. Instruction line follows -",
       "\"l1 #abc\""},
      {"tab position unreadable",
       "l1 tx\n",
       "1\n",
       {},
       2,
       {},
       "Cannot read tab position. Instruction line follows -",
       "\"l1 tx\""},
      {"line advance unreadable",
       "l\n",
       "1\n",
       {},
       2,
       {},
       "Cannot read line advance item. Instruction line follows -",
       "\"l\""},
      {"unknown observation, lower-cased in the line",
       "l1 !ZZ!\n",
       "1\n",
       {"a"},
       2,
       {},
       "Observation name `zz` from instruction set not cited in VORN control file. Instruction "
       "line follows -",
       "\"l1 !zz!\""},
      {"unknown fixed observation, quoted in lower case",
       "l1 [ZZ]1:3\n",
       "1\n",
       {"a"},
       2,
       {},
       "Observation name `zz` from instruction set not cited in VORN control file. Instruction "
       "line follows -",
       "\"l1 [ZZ]1:3\""},
      {"no whitespace after the cursor",
       "l1 w\n",
       "abc\n",
       {},
       1,
       {},
       "Unable to find requested whitespace or whitespace precedes end of line: line 1 of model "
       "output file out.txt. Instruction line follows -",
       "\"l1 w\""},
      {"items before the first line of a file work on an empty line",
       "!a!\n",
       "1\n",
       {"a"},
       1,
       {},
       "Cannot find observation `a`: line 0 of model output file out.txt.",
       ""},
      {"CRLF output and long lines",
       "l1 [a]2999:3001\n",
       std::string(2998, 'x') + "1.5\r\n",
       {"a"},
       0,
       {1.5},
       "",
       ""},
  };
  // Each row loads its own files and case, so the order of the rows does not matter. SCOPED_TRACE
  // adds the name of the row to a failure, and the EXPECT checks let the remaining rows run.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("a.ins", "vif #\n" + c.instructions);
    write_file("out.txt", c.output);
    load(c.obs, {"a.ins"}, {"out.txt"});
    EXPECT_EQ(read(FIRST_PASS), c.result);
    if (c.result == 0) {
      EXPECT_EQ(outputs_, c.values);
    } else {
      EXPECT_EQ(err_.text, c.message);
      EXPECT_EQ(err_.context, c.context);
    }
  }
}

// Without leave to pass over missing files, a file that cannot be opened ends the read with result
// 1, and no notice is written.
TEST_F(OutputReader, MissingOutputFile) {
  write_file("a.ins", "vif #\nl1 !a!\n");
  load({"a"}, {"a.ins"}, {"out.txt"});
  EXPECT_EQ(read(FIRST_PASS), 1);
  EXPECT_EQ(err_.text, "Cannot open model output file out.txt.");
  EXPECT_EQ(console_text(), "");
}

// Skip mode: a notice per missing file, later files opened but not read,
// the last open message kept.
TEST_F(OutputReader, MissingOutputFilesPassedOver) {
  write_file("a.ins", "vif #\nl1 !a!\n");
  write_file("b.ins", "vif $\nl1 !b! $unclosed\n");
  write_file("c.ins", "vif #\n#x# !c!\n");
  write_file("second.txt", "not a number\n");
  load({"a", "b", "c"}, {"a.ins", "b.ins", "c.ins"}, {"first.txt", "second.txt", "third out.txt"});
  // The missing first.txt is passed over, yet the marker left open in b.ins still gives result 2,
  // and its message replaces the one about the file. Instructions are therefore still interpreted
  // when the output is not being read.
  EXPECT_EQ(read(FIRST_PASS, 1), 2);
  EXPECT_EQ(err_.text, "Missing marker delimiter. Instruction line follows -");

  write_file("b.ins", "vif $\nl1 !b! $x$\n");
  load({"a", "b", "c"}, {"a.ins", "b.ins", "c.ins"}, {"first.txt", "second.txt", "third out.txt"});
  // With the marker closed, the run reaches third out.txt. second.txt exists but holds no number;
  // were it read, `b` would fail with its own message, so the result and text here also show that
  // it was not.
  EXPECT_EQ(read(FIRST_PASS, 1), 1);
  EXPECT_EQ(err_.text, "Cannot open model output file third out.txt.");
  // Both reads wrote to the same stream. first.txt appears twice, once from each read, and third
  // out.txt once, because the first read stopped at b.ins.
  EXPECT_EQ(console_text(),
            " *** File first.txt not written by model ***\n"
            " *** File first.txt not written by model ***\n"
            " *** File third out.txt not written by model ***\n");
  EXPECT_EQ(outputs_, (std::vector<double>{OBS_NOT_READ, OBS_NOT_READ, OBS_NOT_READ}));
}

// A random number word in the forms a model writes and some it rarely
// does: signs, long digit strings, exponent letters of either case or a
// bare signed exponent, exponent edges, signed zeros.
std::string number_word(std::mt19937_64& rng) {
  // Gives 0 to n - 1, so n must be above zero. The sequence of mt19937_64 is fixed by the C++
  // standard, so a fixed seed brings the same draws on each run and a failing word can be met
  // again.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(10));
    return d;
  };
  std::string w;
  if (pick(3) == 0) w += "+-"[pick(2)];
  // One word in four may have up to 23 digits before the point, more than the 17 or so that a
  // double can tell apart; the others have at most 5. None at all is possible, giving words such
  // as ".5".
  const int whole = pick(4) == 0 ? pick(24) : pick(6);
  w += digits(whole);
  const int fraction = pick(3) == 0 ? pick(24) : pick(9);
  // A word with no whole digits is given a point and at least one digit after it, so that it is
  // always a number. With whole digits present the fraction may be empty, as in "12.".
  if (whole == 0 || pick(3) != 0) w += "." + digits(whole == 0 ? std::max(fraction, 1) : fraction);
  if (pick(4) != 0) {
    const int form = pick(5);
    // Form 4 writes no exponent letter, so the sign alone has to mark where the exponent begins:
    // 1.5 with exponent 5 becomes "1.5+5", as "1.55" would be a different number. With a letter
    // the plus sign is left to chance, and to_string supplies the minus sign of a negative
    // exponent.
    if (form < 4) w += "eEdD"[form];
    const int exponent = pick(61) - 30;
    if (exponent >= 0 && (form == 4 || pick(2))) w += '+';
    w += std::to_string(exponent);
  }
  return w;
}

// Words read as free observations and as fixed columns give the value of
// the general reader, bit for bit, whichever path reads them.
TEST_F(OutputReader, NumberWordsReadAsTheGeneralReaderReadsThem) {
  std::mt19937_64 rng(14);
  std::vector<std::string> names, words;
  std::string free_ins = "vif #\n", fixed_ins = "vif #\n", out;
  constexpr int WORDS = 20000;
  for (int i = 0; i < WORDS; ++i) {
    names.push_back("o" + std::to_string(i));
    words.push_back(number_word(rng));
    const std::string& w = words.back();
    free_ins += "l1 !" + names.back() + "!\n";
    // Two blanks come before the word, so it begins in column 3 and ends in column 2 plus its
    // length: "-7.5" is read as 3:6. The range must match the word exactly, or the fixed read
    // would take in what follows.
    fixed_ins += "l1 [" + names.back() + "]3:" + std::to_string(2 + w.size()) + "\n";
    // Odd lines put a comma straight after the word, so a free read has to end the word there and
    // leave out the 7. Even lines end it with blanks.
    out += "  " + w + (i % 2 ? ",7 end\n" : "   end\n");
  }
  write_file("free.ins", free_ins);
  write_file("fixed.ins", fixed_ins);
  write_file("out.txt", out);
  for (const char* ins : {"free.ins", "fixed.ins"}) {
    load(names, {ins}, {"out.txt"});
    ASSERT_EQ(read(FIRST_PASS), 0) << err_.text;
    // The later pass fills outputs_ again, so the values of the first pass are copied to be
    // compared as well.
    const std::vector<double> first = outputs_;
    ASSERT_EQ(read(LATER_PASS), 0) << err_.text;
    for (int i = 0; i < WORDS; ++i) {
      // A blank inside the field sends it down the general reader.
      const std::string& w = words[i];
      double general = 0.0;
      ASSERT_TRUE(edit::read_real_field(w.substr(0, 1) + " " + w.substr(1), general)) << w;
      // Comparing bytes tells 0.0 from -0.0, which == would take as equal; words such as "-0" can
      // be drawn.
      ASSERT_EQ(std::memcmp(&outputs_[i], &general, sizeof general), 0)
          << ins << ": " << w << " gave " << outputs_[i] << ", not " << general;
      ASSERT_EQ(std::memcmp(&first[i], &general, sizeof general), 0) << ins << ": " << w;
    }
  }
}

// A word is lowered in place before it is read: a marker that ends the
// number is then searched for in the lowered word.
TEST_F(OutputReader, WordIsLoweredBeforeItsEndingMarkerIsSought) {
  write_file("a.ins", "vif #\nl1 !a! #E+2KG#\nl1 !b! #e+2kg#\n");
  write_file("out.txt", "1.5E+2KG\n1.5E+2KG\n");
  load({"a", "b"}, {"a.ins"}, {"out.txt"});
  // The word has become "1.5e+2kg" by the time the marker is sought, so "E+2KG" is not found in
  // it, the whole word is tried as a number and fails. Written in lower case, the marker ends the
  // word after "1.5", and the value is 1.5 rather than 150.
  EXPECT_EQ(read(FIRST_PASS), 1);
  EXPECT_EQ(err_.text, "Error reading observation `a`: line 1 of model output file out.txt.");
  write_file("a.ins", "vif #\nl1 !b! #e+2kg#\n");
  load({"b"}, {"a.ins"}, {"out.txt"});
  ASSERT_EQ(read(FIRST_PASS), 0) << err_.text;
  EXPECT_EQ(outputs_, (std::vector<double>{1.5}));
}

// A line is lowered where the file was read, and the next file (here the
// same one) is read afresh: its primary marker still finds the capitals.
TEST_F(OutputReader, EachFileIsReadAfreshAfterItsWordsWereLowered) {
  write_file("a.ins", "vif #\nl1 !a! #e+2kg#\n");
  write_file("b.ins", "vif #\n#1.5E+2KG# !b!\n");
  write_file("out.txt", "1.5E+2KG 7\n");
  // Both instruction files name the same output file. Reading `a` lowers the line, so if b.ins
  // worked on that buffer its marker "1.5E+2KG" would no longer match and `b` could not give 7.
  // The repeated later passes check the same with a buffer reused between calls.
  load({"a", "b"}, {"a.ins", "b.ins"}, {"out.txt", "out.txt"});
  for (bool pass : {FIRST_PASS, LATER_PASS, LATER_PASS}) {
    ASSERT_EQ(read(pass), 0) << err_.text;
    EXPECT_EQ(outputs_, (std::vector<double>{1.5, 7.0}));
  }
}

// The instruction line a message shows has the free names lowered up to
// the failing item, on a later pass too, and the next line is shown as stored.
TEST_F(OutputReader, MessageShowsTheNamesLoweredSoFar) {
  write_file("out.txt", "1 2 3\n4 5 6\n");
  write_file("a.ins", "vif #\nl1 !A! !B! [C]1:1\nl1 !D! (E)1:1 !G! !F!\n");
  load({"a", "b", "c", "d", "e", "f"}, {"a.ins"}, {"out.txt"});
  EXPECT_EQ(read(FIRST_PASS), 2);
  // The failing name !G! is itself shown lowered, while !F! after it was not reached and keeps its
  // capital. (E) also keeps its capital, since only free names are lowered.
  EXPECT_EQ(err_.context, "\"l1 !d! (E)1:1 !g! !F!\"");

  write_file("a.ins", "vif #\nl1 !A! !B! [C]1:1\nl1 !D! (E)1:1 !F!\n");
  load({"a", "b", "c", "d", "e", "f"}, {"a.ins"}, {"out.txt"});
  ASSERT_EQ(read(FIRST_PASS), 0) << err_.text;
  write_file("out.txt", "1 2 3\n");
  EXPECT_EQ(read(LATER_PASS), 1);
  EXPECT_EQ(err_.text, "Unexpected end to model output file out.txt. Instruction line follows -");
  // With one output line left, the read fails on the line advance, before any name of the second
  // line is met. The line is quoted with its capitals, so the lowering done by the earlier first
  // pass did not change the store.
  EXPECT_EQ(err_.context, "\"l1 !D! (E)1:1 !F!\"");
  // Slot 4 belongs to (E), the fifth reference, and 0 means unset. The later pass refuses it
  // there, with !D! already lowered and !F! not yet met.
  caches_.obsref_index[4] = 0;
  write_file("out.txt", "1 2 3\n4 5 6\n");
  EXPECT_EQ(read(LATER_PASS), 2);
  EXPECT_EQ(err_.context, "\"l1 !d! (E)1:1 !F!\"");
}

// Instruction lines of every item kind, capitals, markers with blanks or
// without their closing marker, continuations, over output lines of
// numbers, words and tabs.
std::string generated_instructions(std::mt19937_64& rng, char marker, bool plain,
                                   std::vector<std::string>& names) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const std::string m(1, marker);
  const std::string texts[] = {"kg", "KG", "x y", "E+2", "7", "end"};
  std::string ins = "vif " + m + "\n";
  const int lines = 1 + pick(6);
  for (int l = 0; l < lines; ++l) {
    // Of eight draws, 0 begins the line with a continuation, 1 with a marker search and the other
    // six with a line advance. Plain texts always advance by one line, so they use no more output
    // lines than they have instruction lines.
    const int start = plain ? 2 : pick(8);
    ins += start == 0   ? "&"
           : start == 1 ? m + texts[pick(6)] + m
                        : "l" + std::to_string(plain ? 1 : 1 + pick(2));
    const int items = pick(6);
    for (int i = 0; i < items; ++i) {
      // Plain texts hold only free observations and dummies, which generated_output can satisfy
      // with numbers alone. Otherwise kinds 8 to 10 all fall to the default case, making free
      // observations the most frequent item.
      const int kind = plain ? (pick(2) ? 8 : 0) : pick(11);
      const int number = 1 + pick(7);
      const std::string name = std::string(pick(3) ? "o" : "O") + std::to_string(number);
      const std::string lowered = "o" + std::to_string(number);
      const bool named = kind == 2 || kind == 3 || kind >= 7;
      if (named && pick(20) && std::find(names.begin(), names.end(), lowered) == names.end()) {
        names.push_back(lowered);  // now and then one the case does not know
      }
      // The two ends are drawn separately, so a range may run backwards, such as 12:3, or reach
      // past the end of the line.
      const std::string columns = std::to_string(1 + pick(12)) + ":" + std::to_string(1 + pick(14));
      switch (kind) {
        case 0:
          ins += " !dum!";
          break;
        case 1:
          ins += " !DuM!";
          break;
        case 2:
          ins += " [" + name + "]" + columns;
          break;
        case 3:
          ins += " (" + name + ")" + columns;
          break;
        case 4:
          ins += " w";
          break;
        case 5:
          ins += " t" + std::to_string(1 + pick(14));
          break;
        case 6:
          ins += " " + m + texts[pick(6)] + m;
          break;
        case 7:
          // Three times in four a closed marker is followed by a name with no blank between, as in
          // "#kg#!o3!"; otherwise the marker is left unclosed. This covers splitting where no
          // blank separates two items.
          ins += pick(4) ? " " + m + texts[pick(6)] + m + "!" + name + "!" : " " + m + "ab";
          break;
        default:
          ins += " !" + name + "!";
          break;
      }
    }
    ins += "\n";
  }
  return ins;
}

std::string generated_output(std::mt19937_64& rng, bool plain) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const std::string words[] = {"1.5E+2KG", "2.5e-3", "-7",  "x y",    "kg",  "KG",       "12.25D1",
                               "3,4",      "end",    "\t8", "0.5E+2", "abc", "1.0e+2kg", "+.5"};
  std::string out;
  // A plain output has 8 lines of 6 numbers. Plain instructions have at most 6 lines of 5 items,
  // so they run out of neither lines nor words, and such pairs mostly read well.
  for (int l = 0, lines = plain ? 8 : 3 + pick(8); l < lines; ++l) {
    for (int w = 0, n = plain ? 6 : pick(6); w < n; ++w) {
      out += std::string(1 + pick(2), ' ') + words[plain ? 1 + pick(2) : pick(14)];
    }
    out += "\n";
  }
  return out;
}

// Instruction lines split ahead, once for every pass, give the results,
// values and messages of lines split as their items are met.
TEST_F(OutputReader, ItemsSplitAheadAgreeWithItemsSplitWhenMet) {
  struct Outcome {
    int result;
    std::vector<double> values;
    std::string text, context;
  };
  // Runs one pass with either reader and collects all that a caller can see of it. Each reader is
  // given its own caches, because a first pass writes to them and would otherwise hand its work to
  // the other.
  auto pass = [&](bool ahead, ReaderCaches& caches, bool first_pass) {
    Outcome o;
    ErrorBuffer err;
    o.result = ahead ? read_model_output_files(store_, case_def_, caches, o.values, 0, first_pass,
                                               err, units_, console_)
                     : reference::read_model_output_files(store_, case_def_, caches, o.values, 0,
                                                          first_pass, err, units_, console_);
    o.text = err.text;
    o.context = err.context;
    return o;
  };
  auto expect_same = [](const Outcome& a, const Outcome& b, const std::string& what) {
    ASSERT_EQ(a.result, b.result) << what;
    ASSERT_EQ(a.text, b.text) << what;
    ASSERT_EQ(a.context, b.context) << what;
    ASSERT_EQ(a.values.size(), b.values.size()) << what;
    for (size_t i = 0; i < a.values.size(); ++i) {
      ASSERT_EQ(std::memcmp(&a.values[i], &b.values[i], sizeof(double)), 0) << what;
    }
  };
  std::mt19937_64 rng(99);
  int loaded = 0, read_well = 0;
  for (int i = 0; i < 3000; ++i) {
    // Two files, each with its own marker.
    std::vector<std::string> names;
    const bool plain = i % 4 == 0;  // texts that mostly read well
    // The second file takes the next of the three marker characters, so the two files of a round
    // never share one. A reader that kept the first file's marker would split the second file
    // wrongly.
    const std::string ins = generated_instructions(rng, "#@X"[i % 3], plain, names);
    const std::string ins2 = generated_instructions(rng, "#@X"[(i + 1) % 3], plain, names);
    const std::string out = generated_output(rng, plain), out2 = generated_output(rng, plain);
    write_file("a.ins", ins);
    write_file("b.ins", ins2);
    write_file("out.txt", out);
    write_file("out2.txt", out2);
    const std::string what = ins + ins2 + "--- over ---\n" + out + "--- and ---\n" + out2;
    case_def_ = CaseDef{};
    case_def_.nobs = static_cast<int>(names.size());
    case_def_.obs_name = names;
    case_def_.ninstruct = 2;
    case_def_.instruction_file = {"a.ins", "b.ins"};
    case_def_.model_output_file = {"out.txt", "out2.txt"};
    InstructionCounts counts;
    // Texts that the scan or the load refuses never reach the readers and are skipped. The counts
    // checked after the loop make sure that enough rounds were compared and that enough of them
    // read with result 0.
    if (scan_instructions(case_def_, store_, counts, err_, units_) != 0) continue;
    if (load_instruction_files(case_def_, store_, counts, err_, units_) != 0) continue;
    size_reader_caches(caches_, case_def_.nobs, counts.line_advance_count);
    ++loaded;
    // Copied after sizing and before any pass, so both readers begin with equal caches.
    ReaderCaches reference_caches = caches_;
    const Outcome first = pass(true, caches_, FIRST_PASS);
    expect_same(first, pass(false, reference_caches, FIRST_PASS), what);
    // Later passes over the first pass's caches, and over caches that do
    // not fit these instructions.
    for (int later = 0; later < 2; ++later) {
      if (later == 1) {
        for (size_t j = 0; j < caches_.obsref_index.size(); ++j) {
          // Gives indices from -1 to 7: negative, unset, repeated and, with fewer than 7
          // observations, too high. Both caches get the same value in a slot, and both readers
          // must answer it alike. Columns and line counts stay as the earlier passes left them.
          caches_.obsref_index[j] = reference_caches.obsref_index[j] =
              static_cast<int>((i + j) % 9) - 1;
        }
      }
      expect_same(pass(true, caches_, LATER_PASS), pass(false, reference_caches, LATER_PASS), what);
    }
    read_well += first.result == 0;
  }
  EXPECT_GT(loaded, 1000);
  EXPECT_GT(read_well, 30);
}

// Later passes follow the caches: they look no name up and read no column
// range or line count from the instructions.
TEST_F(OutputReader, LaterPassesUseTheCaches) {
  write_file("a.ins", "vif #\nl1 !o1! [o2]3:4\nl2 (o3)1:2\n");
  write_file("out.txt", "1 22 x\nskipped\n33 5\n44\n");
  load({"o1", "o2", "o3"}, {"a.ins"}, {"out.txt"});
  ASSERT_EQ(read(FIRST_PASS), 0) << err_.text;
  EXPECT_EQ(outputs_, (std::vector<double>{1.0, 22.0, 33.0}));
  EXPECT_EQ(caches_.obsref_index, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(caches_.obsref_first_col[1], 3);
  EXPECT_EQ(caches_.obsref_last_col[1], 4);
  EXPECT_EQ(caches_.line_advance, (std::vector<int>{1, 2}));

  // Renamed observations are not looked up again.
  case_def_.obs_name = {"renamed1", "renamed2", "renamed3"};
  ASSERT_EQ(read(LATER_PASS), 0) << err_.text;
  EXPECT_EQ(outputs_, (std::vector<double>{1.0, 22.0, 33.0}));

  // What the caches say is what is read.
  caches_.obsref_index = {3, 1, 2};
  caches_.obsref_first_col[1] = 1;
  caches_.obsref_last_col[1] = 1;
  caches_.line_advance = {1, 3};
  ASSERT_EQ(read(LATER_PASS), 0) << err_.text;
  EXPECT_EQ(outputs_, (std::vector<double>{1.0, 44.0, 1.0}));

  // A first pass looks everything up again.
  case_def_.obs_name = {"o1", "o2", "o3"};
  ASSERT_EQ(read(FIRST_PASS), 0);
  EXPECT_EQ(caches_.obsref_index, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(caches_.line_advance, (std::vector<int>{1, 2}));

  // Caches that name an observation twice and another never.
  caches_.obsref_index = {1, 1, 2};
  EXPECT_EQ(read(LATER_PASS), 2);
  EXPECT_EQ(err_.text, "Observation `o3` not referenced in any instruction file.");
  EXPECT_EQ(err_.context, "");
  caches_.obsref_index = {1, 2, 3};

  // Caches that do not fit the instructions are refused, not followed.
  caches_.obsref_index[2] = 99;
  EXPECT_EQ(read(LATER_PASS), 2);
  EXPECT_EQ(
      err_.text,
      "Cannot interpret instruction for reading model output file. Instruction line follows -");
  EXPECT_EQ(err_.context, "\"l2 (o3)1:2\"");
}

// The run loop repeats first passes until one reads with result 0; a failed
// first pass leaves nothing a later pass relies on.
TEST_F(OutputReader, FirstPassRepeatsUntilARunReads) {
  write_file("a.ins", "vif #\nl1 !o1!\nl1 !o2!\n");
  load({"o1", "o2"}, {"a.ins"}, {"out.txt"});
  write_file("out.txt", "1\n");
  EXPECT_EQ(read(FIRST_PASS), 1);
  EXPECT_EQ(err_.text, "Unexpected end to model output file out.txt. Instruction line follows -");
  // The first reference was looked up before the output ran out; the second slot still holds the 0
  // that load set.
  EXPECT_EQ(caches_.obsref_index, (std::vector<int>{1, 0}));

  write_file("out.txt", "1\n2\n");
  ASSERT_EQ(read(FIRST_PASS), 0);
  EXPECT_EQ(caches_.obsref_index, (std::vector<int>{1, 2}));
  write_file("out.txt", "3\n4\n");
  ASSERT_EQ(read(LATER_PASS), 0);
  EXPECT_EQ(outputs_, (std::vector<double>{3.0, 4.0}));
}

// A first pass's caches are what a manager writes into a starter file: they
// fit their instructions whatever the free items' column slots hold, counted
// with each file's own marker ("!y!" is a marker in b.ins) and without "dum";
// a line advance or a fixed or semi-fixed item's columns other than the
// text states do not fit.
TEST_F(OutputReader, FirstPassCachesFitTheirInstructions) {
  write_file("a.ins", "vif #\nl1 #x# !o1! [o2]5:6\n& (o3)8:9\nl1 !dum! w !o4!\n");
  write_file("a.txt", "x 1 22 33\n9 44\n");
  write_file("b.ins", "vif !\nl1 [o5]1:2 !y!\n");
  write_file("b.txt", "55 y\n");
  load({"o1", "o2", "o3", "o4", "o5"}, {"a.ins", "b.ins"}, {"a.txt", "b.txt"});
  ASSERT_EQ(read(FIRST_PASS), 0) << err_.text;
  EXPECT_EQ(outputs_, (std::vector<double>{1.0, 22.0, 33.0, 44.0, 55.0}));
  EXPECT_TRUE(caches_fit_instructions(store_, caches_, case_def_));

  // Slots 0 and 3 are the free items !o1! and !o4!. The !dum! before !o4! takes no slot, or the
  // numbers would be one higher from there on.
  for (size_t free_slot : {0, 3}) {
    caches_.obsref_first_col[free_slot] = -7;
    caches_.obsref_last_col[free_slot] = 0;
  }
  EXPECT_TRUE(caches_fit_instructions(store_, caches_, case_def_));
  // Slots 1, 2 and 4 hold the ranges 5:6, 8:9 and 1:2. Neither 0 nor 7 occurs in them, so each
  // replacement is a real change and must be refused.
  for (size_t fixed_slot : {1, 2, 4}) {
    for (int column : {0, 7}) {
      ReaderCaches bad = caches_;
      bad.obsref_first_col[fixed_slot] = column;
      EXPECT_FALSE(caches_fit_instructions(store_, bad, case_def_)) << fixed_slot << " " << column;
      bad = caches_;
      bad.obsref_last_col[fixed_slot] = column;
      EXPECT_FALSE(caches_fit_instructions(store_, bad, case_def_)) << fixed_slot << " " << column;
    }
  }
  // There are three advances over the two files, as the line that starts with "&" has none, and
  // each one is "l1". The last check drops a slot, since too few slots must be refused as well.
  for (size_t advance_slot : {0, 1, 2}) {
    ReaderCaches bad = caches_;
    bad.line_advance[advance_slot] = -1;
    EXPECT_FALSE(caches_fit_instructions(store_, bad, case_def_)) << advance_slot;
  }
  ReaderCaches short_advances = caches_;
  short_advances.line_advance.pop_back();
  EXPECT_FALSE(caches_fit_instructions(store_, short_advances, case_def_));
}

// Starter references fit only as a first pass looks them up: with the hint
// carried from name to name (a fresh search for the second "a" of a case
// that repeats it finds the first), each name cut to 20 characters and
// lowered. No two of them exchanged fit, nor text whose first pass fails
// on an unknown or a repeated name.
TEST_F(OutputReader, StarterReferencesAreThoseOfAFirstPass) {
  struct Case {
    const char* what;
    std::string instructions;  // after the header "vif #"
    std::string output;
    std::vector<std::string> obs;
  };
  const Case cases[] = {
      {"case order", "l1 !o1! [o2]3:4 (o3)6:6\n", "1 22 33\n", {"o1", "o2", "o3"}},
      {"other order", "l1 (o3)1:1 !o1!\nl1 [o2]1:2\n", "1 22\n33\n", {"o1", "o2", "o3"}},
      {"repeated case name", "l1 !a! [b]3:4 !a!\n", "1 22 33\n", {"a", "b", "a"}},
      {"long names",
       "l1 !ABCDEFGHIJKLMNOPQRSTUVWXYZ! [Long_Fixed_Name_Of_Its_Own]3:4\n",
       "1 22\n",
       {"abcdefghijklmnopqrst", "long_fixed_name_of_i"}},
  };
  for (const Case& c : cases) {
    write_file("a.ins", "vif #\n" + c.instructions);
    write_file("out.txt", c.output);
    load(c.obs, {"a.ins"}, {"out.txt"});
    ASSERT_EQ(read(FIRST_PASS), 0) << c.what << ": " << err_.text;
    EXPECT_TRUE(caches_fit_instructions(store_, caches_, case_def_)) << c.what;
    for (size_t i = 0; i < c.obs.size(); ++i) {
      for (size_t j = i + 1; j < c.obs.size(); ++j) {
        ReaderCaches exchanged = caches_;
        // In the row that repeats `a`, exchanging slots 0 and 2 leaves both pointing at an
        // observation of the right name. It must still be refused, because the first pass gives 1
        // to the first mention and 3 to the second.
        std::swap(exchanged.obsref_index[i], exchanged.obsref_index[j]);
        EXPECT_FALSE(caches_fit_instructions(store_, exchanged, case_def_))
            << c.what << " " << i << " " << j;
      }
    }
  }
  // The indices 1, 2 name both observations once but are not what the lookup gives: `o9` is
  // unknown, and the second `o1` gives 1 again. The indices 1, 1 agree with the lookup of the
  // repeated name but leave `o2` unread. Neither may pass.
  for (const char* unread : {"l1 !o1! !o9!\n", "l1 !o1! !o1!\n"}) {
    write_file("a.ins", std::string("vif #\n") + unread);
    load({"o1", "o2"}, {"a.ins"}, {"out.txt"});
    caches_.obsref_index = {1, 2};
    EXPECT_FALSE(caches_fit_instructions(store_, caches_, case_def_)) << unread;
    caches_.obsref_index = {1, 1};
    EXPECT_FALSE(caches_fit_instructions(store_, caches_, case_def_)) << unread;
  }
}

// A tab always moves at least one column: after 7 characters it adds one blank, and after 8,
// already at a stop, it adds eight. Blanks at the end of a line are cut, as "a  " shows, but the
// blanks that a final tab expands to are kept.
TEST(ExpandTabs, StopsEveryEightColumns) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\tb", "a       b"},       {"\tb", "        b"},
      {"1234567\tb", "1234567 b"}, {"12345678\tb", "12345678        b"},
      {"a\t", "a       "},         {"a  ", "a"},
  };
  for (const Case& c : cases) {
    // expand_tabs changes its argument in place, so it works on a copy and the input stays
    // available for the failure message.
    std::string line = c.in;
    expand_tabs(line);
    EXPECT_EQ(line, c.out) << c.in;
  }
}

}  // namespace
}  // namespace qj
