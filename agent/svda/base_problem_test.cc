/*
 * Runs read_base_problem on BASE_FILE and on altered copies of it, through a fixture that writes
 * the text into a temporary folder and reads it back with scaling set to 1. One test pins down
 * every table read from the good file; the others alter the text, the file name or the case's file
 * lists and check the message, flag or tables that result.
 */
#include "agent/svda/base_problem.h"

#include <string>

#include <gtest/gtest.h>

#include "agent/svda/svda_testing.h"

namespace qj {
namespace {

using test_support::BASE_FILE;
using test_support::SvdaTest;

TEST_F(SvdaTest, BaseProblemIsRead) {
  ASSERT_EQ(0, read_base(BASE_FILE)) << err_.text;
  EXPECT_EQ(3, svda_.svda_nbase);
  EXPECT_EQ(2, svda_.svda_nmodin);
  EXPECT_EQ(1, svda_.svda_scaling);
  // The file spells the first name "B1", so this also checks the change to lower case.
  EXPECT_EQ((std::vector<std::string>{"b1", "b2", "b3"}), svda_.base_par_name);
  // From "LOG", "fixed" and "Tied" in file order; -1000000 is the value of TRANSFORM_FIXED.
  EXPECT_EQ((std::vector<int>{1, -1000000, -1}), svda_.base_par_transform);
  EXPECT_EQ((std::vector<double>{1.0, 0.0, 1e-10}), svda_.base_par_lower);
  EXPECT_EQ((std::vector<double>{100.0, 1.0, 1e20}), svda_.base_par_upper);
  EXPECT_EQ((std::vector<double>{1.0, 1.0, -1.0}), svda_.base_par_scale);
  // The second offset stands on a line of its own, because b2's record is split after eight
  // values.
  EXPECT_EQ((std::vector<double>{0.0, 0.0, 5.0}), svda_.base_par_offset);
  EXPECT_EQ((std::vector<std::string>{"base.tpl", "my base.tpl"}), svda_.base_template_file);
  EXPECT_EQ((std::vector<std::string>{"base.in", "sub/base2.in"}), svda_.base_model_input_file);
  EXPECT_EQ((std::vector<double>{1.0, 1.0, 1.0}), svda_.svda_scale_factor);
  // One entry for each of the fixture's two parameters, not for the three base parameters.
  EXPECT_EQ(2u, svda_.super_par_value.size());
  EXPECT_EQ(nullptr, unit_file(units_, UNIT_BASE_CONTROL));
}

TEST_F(SvdaTest, BaseProblemErrors) {
  const std::string read_error =
      "Error reading base VORN control file base.vrn; check it with TALVIK.";
  const std::string memory_error = "Cannot allocate sufficient memory to hold base parameter data.";
  // A fragment that is not in the text fails the test, so a row cannot pass by running on an
  // unchanged file.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return text.replace(at, from.size(), to);
  };
  // An empty message marks a row that must succeed. Some rows fail further on than the edit
  // suggests: without b2's "0.0" line, "b3" from the next record becomes the ninth value and is
  // not a number. The "# counts" line is read as data, so "#" stands where the first count
  // belongs.
  struct Case {
    std::string from, to, message;
  } cases[] = {
      {"3 10 1 0 1\n", "# counts\n3 10 1 0 1\n", read_error},
      {"3 10 1 0 1\n", "0 10 1 0 1\n", read_error},
      {"3 10 1 0 1\n", "3 10 0 0 1\n", read_error},
      {"0.1 noboundscale\n", "0.1 noboundscale boundscale\n", read_error},
      {"0.1 noboundscale\n", "0.1 boundscale boundscale\n", read_error},
      {"0.1 noboundscale\n", "boundscale 0.1\n", ""},
      {"B1 LOG", "B1 relative", read_error},
      {"b2 fixed factor 0.25 0.0 1.0 g 1.0\n0.0\n", "b2 fixed factor 0.25 0.0 1.0 g 1.0\n",
       read_error},
      {"\"my base.tpl\" sub/base2.in extra words\n", "lonely.tpl\n", read_error},
      {"* Parameter Data\n", "* parameter dat\n",
       "Cannot find \"parameter data\" section of file base.vrn."},
      {"* MODEL INPUT/output\n", "* model outpu\n",
       "Cannot find \"model input/output\" section of base VORN control file base.vrn"},
      // Counts that no machine can hold are refused before anything is allocated.
      {"3 10 1 0 1\n", "2147483647 10 1 0 1\n", memory_error},
      {"2 1 single point\n", "2147483647 1 single point\n", memory_error},
  };
  for (const Case& c : cases) {
    // Fresh data, an empty message and closed files keep one row's outcome from reaching the next.
    svda_ = SvdaData();
    err_ = ErrorBuffer();
    close_all_files(units_);
    int status = read_base(replace(BASE_FILE, c.from, c.to));
    EXPECT_EQ(c.message.empty() ? 0 : 1, status) << c.to;
    EXPECT_EQ(c.message, status ? err_.text : "") << c.to;
  }
}

TEST_F(SvdaTest, MissingBaseFileIsNamedInQuotesWhenItHoldsABlank) {
  case_def_.svda_base_control_file = "my base.vrn";
  // No file is written in this test, so the open fails; the quotes come from quote_if_blanks.
  EXPECT_EQ(1, read_base_problem(svda_, case_def_, err_, units_, 0));
  EXPECT_EQ("Cannot open base VORN control file \"my base.vrn\".", err_.text);
}

TEST_F(SvdaTest, ToshemPairNeedsBothNamesInExactCase) {
  struct Case {
    const char *ins, *out;
    int expected;
  } cases[] = {{"sub/toshem.ins", "sub/toshem.out", 1},
               {"TOSHEM.INS", "TOSHEM.OUT", 0},
               {"toshem.ins", "model.out", 0}};
  for (const Case& c : cases) {
    // The pair under test is second in both lists, so the search has to go past the first entry.
    // The last row has only the instruction file's name and must give 0.
    case_def_.ninstruct = 2;
    case_def_.instruction_file = {"model.ins", c.ins};
    case_def_.model_output_file = {"model.out", c.out};
    svda_ = SvdaData();
    ASSERT_EQ(0, read_base(BASE_FILE)) << err_.text;
    EXPECT_EQ(c.expected, svda_.svda_toshem_pair) << c.ins;
  }
}

TEST_F(SvdaTest, NegativeCountsGiveEmptyTables) {
  std::string text = BASE_FILE;
  // Only a zero count is refused, so -2 and -1 get through. No parameter record is then read as
  // such, and the search for the model input heading runs over those lines.
  text.replace(text.find("3 10 1 0 1"), 10, "-2 10 1 0 1");
  text.replace(text.find("2 1 single"), 1, "-1");
  ASSERT_EQ(0, read_base(text)) << err_.text;
  EXPECT_TRUE(svda_.base_par_name.empty());
  EXPECT_TRUE(svda_.base_template_file.empty());
}

}  // namespace
}  // namespace qj
