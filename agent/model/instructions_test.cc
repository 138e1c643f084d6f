#include "agent/model/instructions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/model/model_files_testing.h"

namespace qj {
namespace {

using test_support::write_file;

TEST(SqueezeBlanks, TableOfCases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"l1   [h1]1:10", "l1 [h1]1:10  "},
      {"  l1 [h1]1:10", " l1 [h1]1:10 "},
      {" l1", " l1"},
      {"a  \t b", "a b   "},
      {"a \t  b", "a \t b "},
      {"a b  ", "a b  "},
      {"a    b    c     ", "a b c           "},
      {"     ", "     "},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    squeeze_blanks(text);
    EXPECT_EQ(text, c.out) << '"' << c.in << '"';
  }
}

TEST(TabsToBlanks, OnlyTheFirstLengthCharacters) {
  std::string text = "\ta\tb\t";
  tabs_to_blanks(text, 3);
  EXPECT_EQ(text, " a b\t");
}

class InstructionFiles : public test_support::InTempFolder {};

CaseDef make_case(std::vector<std::string> instruction_files,
                  std::vector<std::string> output_files) {
  CaseDef c;
  c.ninstruct = static_cast<int>(instruction_files.size());
  c.instruction_file = std::move(instruction_files);
  c.model_output_file = std::move(output_files);
  return c;
}

std::vector<std::string> stored_lines(const InstructionStore& store) {
  std::vector<std::string> lines;
  for (int s = 0; s < store.line_count(); ++s) lines.emplace_back(store.line(s));
  return lines;
}

// The scan's counts always describe the store that the load gives.
void expect_counts_match(const InstructionStore& store, const InstructionCounts& counts) {
  EXPECT_EQ(counts.instruction_char_count, static_cast<int>(store.text.size()));
  EXPECT_EQ(counts.instruction_line_count, store.line_count());
  int longest = 0, advances = 0;
  for (int s = 0; s < store.line_count(); ++s) {
    std::string_view line = store.line(s);
    if (line[0] == MARKER_LINE_CODE) continue;
    longest = std::max(longest, static_cast<int>(line.size()));
    size_t first = line.find_first_not_of(' ');
    advances += line[first] == 'l' || line[first] == 'L';
  }
  EXPECT_EQ(counts.longest_instruction_line, longest + 1);
  EXPECT_EQ(counts.line_advance_count, advances);
}

TEST_F(InstructionFiles, ScanAndLoadTableOfCases) {
  struct Case {
    const char* what;
    std::string ins;
    std::vector<std::string> stored;  // after the marker line "\x02 out.txt"
    char marker;
  };
  const Case cases[] = {
      {"wrong tag refused", "pif #\nl1   [h1]1:10\n  l2 !a!\n", {}, ' '},
      {"tab before the marker",
       "vif\t#\nl1   [h1]1:10\n  L2 !a!\n",
       {"l1 [h1]1:10", " L2 !a!"},
       '#'},
      {"marker lines keep their blanks",
       "JIF $\n$two   words$  !a!\nl1\t\t[b]1:3   \n",
       {"$two   words$  !a!", "l1 [b]1:3"},
       '$'},
      {"blank lines and tab lines dropped", "vif #\n\n   \n\t \t\nl1 !x!\r\n\r\n", {"l1 !x!"}, '#'},
      {"header only", "vif #", {}, '#'},
      {"long lines whole",
       "vif #\nl1 " + std::string(3000, 'w') + " !x!\n",
       {"l1 " + std::string(3000, 'w') + " !x!"},
       '#'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("a.ins", c.ins);
    CaseDef case_def = make_case({"a.ins"}, {"out.txt"});
    InstructionStore store;
    InstructionCounts counts;
    ErrorBuffer err;
    FileUnits units;
    if (c.marker == ' ') {
      EXPECT_EQ(scan_instructions(case_def, store, counts, err, units), 1);
      EXPECT_EQ(err.text, "File a.ins does not have correct instruction file header.");
      continue;
    }
    ASSERT_EQ(scan_instructions(case_def, store, counts, err, units), 0) << err.text;
    EXPECT_EQ(store.marker, std::vector<char>{c.marker});
    ASSERT_EQ(load_instruction_files(case_def, store, counts, err, units), 0);
    std::vector<std::string> expected{"\x02 out.txt"};
    expected.insert(expected.end(), c.stored.begin(), c.stored.end());
    EXPECT_EQ(stored_lines(store), expected);
    expect_counts_match(store, counts);
  }
}

TEST_F(InstructionFiles, HeaderFaults) {
  const char* headers[] = {"", "vif#\n", "vif \n", "vix #\n", "vi #\n"};
  for (const char* header : headers) {
    write_file("a.ins", header);
    CaseDef case_def = make_case({"a.ins"}, {"out.txt"});
    InstructionStore store;
    InstructionCounts counts;
    ErrorBuffer err;
    FileUnits units;
    EXPECT_EQ(scan_instructions(case_def, store, counts, err, units), 1) << header;
    EXPECT_EQ(err.text, "File a.ins does not have correct instruction file header.") << header;
  }
}

TEST_F(InstructionFiles, TwoFilesCountsAndMissingFile) {
  write_file("a.ins", "vif #\nl1 !a!\n#x# !b!\nl3 w !c!\n");
  write_file("b.ins", "jif @\n\n");
  CaseDef case_def = make_case({"a.ins", "b.ins"}, {"out.txt", "second output.dat"});
  InstructionStore store;
  InstructionCounts counts;
  ErrorBuffer err;
  FileUnits units;
  ASSERT_EQ(scan_instructions(case_def, store, counts, err, units), 0);
  EXPECT_EQ(counts.instruction_line_count, 5);
  EXPECT_EQ(counts.line_advance_count, 2);
  EXPECT_EQ(counts.longest_instruction_line, 9);
  // 9 for "\x02 out.txt", 19 for the second marker line, 6 + 7 + 8 for the lines.
  EXPECT_EQ(counts.instruction_char_count, 9 + 19 + 6 + 7 + 8);
  EXPECT_EQ(store.marker, (std::vector<char>{'#', '@'}));
  ASSERT_EQ(load_instruction_files(case_def, store, counts, err, units), 0);
  EXPECT_EQ(stored_lines(store), (std::vector<std::string>{"\x02 out.txt", "l1 !a!", "#x# !b!",
                                                           "l3 w !c!", "\x02 second output.dat"}));
  expect_counts_match(store, counts);

  std::filesystem::remove("b.ins");
  EXPECT_EQ(load_instruction_files(case_def, store, counts, err, units), 1);
  EXPECT_EQ(err.text, "Cannot open instruction file b.ins.");
  EXPECT_EQ(scan_instructions(case_def, store, counts, err, units), 1);
  EXPECT_EQ(err.text, "Cannot open instruction file b.ins.");
}

// A file that grew between the scan and the load is stored whole.
TEST_F(InstructionFiles, FileChangedAfterTheScan) {
  write_file("a.ins", "vif #\nl1 !a!\n");
  CaseDef case_def = make_case({"a.ins"}, {"out.txt"});
  InstructionStore store;
  InstructionCounts counts;
  ErrorBuffer err;
  FileUnits units;
  ASSERT_EQ(scan_instructions(case_def, store, counts, err, units), 0);
  write_file("a.ins", "vif #\nl1 !a!\nl1 !b!\nl1 !c!\n");
  ASSERT_EQ(load_instruction_files(case_def, store, counts, err, units), 0);
  EXPECT_EQ(stored_lines(store),
            (std::vector<std::string>{"\x02 out.txt", "l1 !a!", "l1 !b!", "l1 !c!"}));
}

}  // namespace
}  // namespace qj
