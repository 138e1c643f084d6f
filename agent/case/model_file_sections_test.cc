#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/case/section_testing.h"

namespace qj {
namespace {

using test_support::expect_messages;
using test_support::MINIMAL_FILE;
using test_support::read_text;
using test_support::replaced;
using test_support::RICH_FILE;
using test_support::TempFolder;

const std::string FILES = "* model input/output\nmodel.tpl model.in\nmodel.ins model.out\n";

TEST(ModelFileSectionsTest, ReadsCommandsAndFilePairs) {
  TempFolder folder(TempFolder::make_current);
  const std::string long_command = "run.sh " + std::string(300, 'x');
  const std::string long_name = std::string(250, 'o') + ".out";
  const auto result = read_text(
      replaced(replaced(RICH_FILE, "model1.sh\nmodel2.sh\n",
                        "  Model1.sh -a 'x # y' # remark\n# comment\n" + long_command + "\n"),
               FILES,
               "* model input\n'My Model.tpl'  \"my model.in\",extra\n"
               "  * MODEL OUTPUT  # the outputs\nmodel.ins," +
                   long_name + "\n"));
  ASSERT_EQ(result.message, "");
  ASSERT_TRUE(result.units_closed);
  const CaseDef& c = result.case_def;
  // Commands and names are kept whole, past 200 characters too.
  EXPECT_EQ(c.model_command, (std::vector<std::string>{"Model1.sh -a 'x # y'", long_command}));
  EXPECT_EQ(c.template_file, (std::vector<std::string>{"My Model.tpl"}));
  EXPECT_EQ(c.model_input_file, (std::vector<std::string>{"my model.in"}));
  EXPECT_EQ(c.instruction_file, (std::vector<std::string>{"model.ins"}));
  EXPECT_EQ(c.model_output_file, (std::vector<std::string>{long_name}));
}

TEST(ModelFileSectionsTest, CommandAndFileMessages) {
  TempFolder folder(TempFolder::make_current);
  const std::string illegal_33 = "Illegal entry on line 33 of file case.vrn. Check with TALVIK.";
  expect_messages(
      RICH_FILE,
      {
          {"model1.sh", "model1.sh '* model'", illegal_33},
          // Too few command lines: the section header is taken for the next one.
          {"model2.sh\n", "", "Illegal entry on line 34 of file case.vrn. Check with TALVIK."},
          {"* model command line\n", "",
           "Cannot find \"model command line\" section header in VORN control file case.vrn."},
          {FILES, "* model in\nmodel.tpl model.in\n",
           "Cannot find \"* model input(/output)\" section in file case.vrn."},
          {"model.tpl model.in", "model.tpl", "Insufficient entries on line 36 of file case.vrn."},
          {"model.ins model.out", "'model.ins model.out'",
           "Insufficient entries on line 37 of file case.vrn."},
          {"model.ins model.out\n", "", "Unexpected end encountered to file case.vrn."},
          {FILES, "* model input\nmodel.tpl model.in\n* model outputs\nmodel.ins model.out\n",
           "\"* model output\" section header expected at line 37 of file case.vrn."},
          {FILES, "* model input\nmodel.tpl model.in\nmodel.ins model.out\n",
           "\"* model output\" section header expected at line 37 of file case.vrn."},
      });
}

TEST(ModelFileSectionsTest, HeadersTakenAsEntries) {
  TempFolder folder(TempFolder::make_current);
  // A header in capitals is no "* mod" to the command test.
  auto result = read_text(replaced(RICH_FILE, "model2.sh\n* model input/output\n",
                                   "* MODEL INPUT/OUTPUT\n* model input/output\n"));
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(result.case_def.model_command[1], "* MODEL INPUT/OUTPUT");

  // The combined layout reads a "* model output" line as an instruction line.
  result = read_text(replaced(RICH_FILE, "model.ins model.out\n", "* model output\n"));
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(result.case_def.instruction_file, (std::vector<std::string>{"*"}));
  EXPECT_EQ(result.case_def.model_output_file, (std::vector<std::string>{"model"}));

  // Lines after the model files are never read.
  result = read_text(MINIMAL_FILE + "* prior information\nanything at all\n");
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(result.case_def.obs_weight, (std::vector<double>{1.0, 1.0}));
}

}  // namespace
}  // namespace qj
