#include "agent/svda/base_problem.h"
#include "agent/svda/mundlev_template.h"
#include "agent/svda/svda_data.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_folder_testing.h"

namespace qj {
namespace {

namespace fs = std::filesystem;

class SvdaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    case_def_.npar = 2;
    case_def_.par_name = {"p1", "kx"};
    case_def_.svda_base_control_file = "base.vrn";
  }

  static void write(const std::string& name, const std::string& text) {
    test_support::write_file(name, text);
  }
  static std::string read(const std::string& name) { return test_support::read_file(name); }

  int read_base(const std::string& text) {
    write("base.vrn", text);
    return read_base_problem(svda_, case_def_, err_, units_, 1);
  }

  CaseDef case_def_;
  SvdaData svda_;
  ErrorBuffer err_;
  FileUnits units_;
  test_support::TempFolder folder_{test_support::TempFolder::make_current};
};

// A base control file in the layout the base model's users write: comments
// are data here, so none stand among the lines that are read.
const char* const BASE_FILE =
    "vcf\n"
    "* control data  # anything at all\n"
    "restart estimation\n"
    "3 10 1 0 1\n"
    "2 1 single point\n"
    "\n"
    "5.0 2.0 0.3 0.03 10\n"
    "3.0 3.0 0.001\n"
    "0.1 noboundscale\n"
    "* parameter groups\n"
    "g relative 0.01 0.0 switch 2.0 parabolic\n"
    "* Parameter Data\n"
    "B1 LOG factor 1.0 1.0 100.0 g 1.0 0.0 1\n"
    "b2 fixed factor 0.25 0.0 1.0 g 1.0\n"
    "0.0\n"
    "b3 Tied relative 3e-7 1e-10 1e20 g -1.0 5.0\n"
    "b3 b1\n"
    "* observation groups\n"
    "* MODEL INPUT/output\n"
    "base.tpl base.in\n"
    "\"my base.tpl\" sub/base2.in extra words\n";

TEST_F(SvdaTest, BaseProblemIsRead) {
  ASSERT_EQ(0, read_base(BASE_FILE)) << err_.text;
  EXPECT_EQ(3, svda_.svda_nbase);
  EXPECT_EQ(2, svda_.svda_nmodin);
  EXPECT_EQ(1, svda_.svda_scaling);
  EXPECT_EQ((std::vector<std::string>{"b1", "b2", "b3"}), svda_.base_par_name);
  EXPECT_EQ((std::vector<int>{1, -1000000, -1}), svda_.base_par_transform);
  EXPECT_EQ((std::vector<double>{1.0, 0.0, 1e-10}), svda_.base_par_lower);
  EXPECT_EQ((std::vector<double>{100.0, 1.0, 1e20}), svda_.base_par_upper);
  EXPECT_EQ((std::vector<double>{1.0, 1.0, -1.0}), svda_.base_par_scale);
  EXPECT_EQ((std::vector<double>{0.0, 0.0, 5.0}), svda_.base_par_offset);
  EXPECT_EQ((std::vector<std::string>{"base.tpl", "my base.tpl"}), svda_.base_template_file);
  EXPECT_EQ((std::vector<std::string>{"base.in", "sub/base2.in"}), svda_.base_model_input_file);
  EXPECT_EQ((std::vector<double>{1.0, 1.0, 1.0}), svda_.svda_scale_factor);
  EXPECT_EQ(2u, svda_.super_par_value.size());
  EXPECT_EQ(nullptr, unit_file(units_, UNIT_BASE_CONTROL));
}

TEST_F(SvdaTest, BaseProblemErrors) {
  const std::string read_error =
      "Error reading base VORN control file base.vrn; check it with TALVIK.";
  const std::string memory_error = "Cannot allocate sufficient memory to hold base parameter data.";
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return text.replace(at, from.size(), to);
  };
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
  text.replace(text.find("3 10 1 0 1"), 10, "-2 10 1 0 1");
  text.replace(text.find("2 1 single"), 1, "-1");
  ASSERT_EQ(0, read_base(text)) << err_.text;
  EXPECT_TRUE(svda_.base_par_name.empty());
  EXPECT_TRUE(svda_.base_template_file.empty());
}

TEST_F(SvdaTest, MundlevTemplateIsWrittenWithItsFormats) {
  ASSERT_EQ(0, read_base(BASE_FILE)) << err_.text;
  // As an update leaves the data.
  svda_.svda_nadj = 1;
  svda_.super_par_value = {1.5, -2.0};
  svda_.base_par_value = {10.0, 0.25, 3e-7};
  svda_.tbx_rows = 2;
  svda_.tbx_cols = 1;
  svda_.tbx = {0.6, 0.8};
  svda_.svda_scale_factor = {1.0, 1.0, 2.0};
  ASSERT_EQ(0, write_mundlev_template(svda_, case_def_, err_, 1));
  EXPECT_EQ(
      "vtf $\n"
      "* control data\n"
      "           3           2           1           1\n"
      "           2\n"
      "* VORN parameter data\n"
      "$                     p1$    1.500000000000000    \n"
      "$                     kx$   -2.000000000000000    \n"
      "* base parameter data\n"
      " b1                  1    10.00000000000000        1.000000000000000        100.0000000000000        1.000000000000000        0.000000000000000    \n"
      " b2           -1000000   0.2500000000000000        0.000000000000000        1.000000000000000        1.000000000000000        0.000000000000000    \n"
      " b3                 -1   2.9999999999999999E-07   1.0000000000000000E-10   1.0000000000000000E+20   -1.000000000000000        5.000000000000000    \n"
      "* model input files\n"
      " base.tpl  base.in\n"
      " \"my base.tpl\"  sub/base2.in\n"
      "* eigenvector matrix\n"
      "  0.6000000000000000       0.000000000000000    \n"
      "* scale factor matrix\n"
      "   1.000000000000000       1.000000000000000       2.000000000000000    \n",
      read("mundlev.tpl"));
  // Rows beyond the update's columns are cleared in the matrix itself.
  EXPECT_EQ(0.0, svda_.tbx[1]);
}

TEST_F(SvdaTest, MundlevTemplateLaysOutColumnsFiveToALine) {
  case_def_.npar = 7;
  case_def_.par_name = {"a", "b", "c", "d", "e", "f", "g"};
  svda_.svda_nadj = 2;
  svda_.svda_toshem_pair = 1;
  svda_.super_par_value.assign(7, 0.0);
  svda_.tbx_rows = 7;
  svda_.tbx_cols = 2;
  svda_.tbx.assign(14, 1.0);
  ASSERT_EQ(0, write_mundlev_template(svda_, case_def_, err_, 0));
  std::string text = read("mundlev.tpl");
  const std::string one = "   1.000000000000000    ";
  EXPECT_NE(std::string::npos, text.find("           1\n* VORN"));
  EXPECT_NE(std::string::npos, text.find(" toshem.tpl  toshem.in\n* eigenvector matrix\n"));
  const std::string column = one + one + one + one + one + "\n" + one + one + "\n";
  EXPECT_EQ(text.size() - 2 * column.size(), text.rfind("* eigenvector matrix\n") + 21);
  EXPECT_EQ(std::string::npos, text.find("scale factor"));
}

TEST_F(SvdaTest, MundlevTemplateThatCannotBeWrittenIsReported) {
  fs::create_directory("mundlev.tpl");
  svda_.super_par_value.assign(2, 0.0);
  EXPECT_EQ(1, write_mundlev_template(svda_, case_def_, err_, 0));
  EXPECT_EQ("Cannot write to MUNDLEV template file mundlev.tpl to update this file.", err_.text);
}

TEST(SvdaArrays, FreeReleasesEverythingAndCanRunTwice) {
  SvdaData svda;
  svda.tbx.assign(10, 1.0);
  svda.tbx_rows = 5;
  svda.base_par_name = {"a"};
  free_svda_arrays(svda);
  free_svda_arrays(svda);
  EXPECT_TRUE(svda.tbx.empty());
  EXPECT_EQ(0, svda.tbx_rows);
  EXPECT_TRUE(svda.base_par_name.empty());
}

}  // namespace
}  // namespace qj
