/*
 * Fills SvdaData by hand, as an update would, calls write_mundlev_template in the fixture's
 * temporary folder and examines the resulting file. The tests cover the exact text, the line
 * breaks of longer columns, what happens to an existing file or link of the same name, and the
 * failure message.
 */
#include "agent/svda/mundlev_template.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agent/svda/svda_testing.h"

namespace qj {
namespace {

using test_support::BASE_FILE;
using test_support::SvdaTest;
namespace fs = std::filesystem;

TEST_F(SvdaTest, MundlevTemplateIsWrittenWithItsFormats) {
  ASSERT_EQ(0, read_base(BASE_FILE)) << err_.text;
  // As an update leaves the data.
  svda_.svda_nadj = 1;
  svda_.super_par_value = {1.5, -2.0};
  // 3e-7 makes the output show the exponent form and the digits a double really holds,
  // 2.9999999999999999E-07.
  svda_.base_par_value = {10.0, 0.25, 3e-7};
  svda_.tbx_rows = 2;
  svda_.tbx_cols = 1;
  // One column of two rows; the second value lies below the first nadj rows and is printed as
  // zero.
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

// No base file is read, so there are no base parameters or base file pairs, and the toshem line is
// the only model input entry.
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
  // Zero base pairs plus the toshem pair give a count of 1.
  EXPECT_NE(std::string::npos, text.find("           1\n* VORN"));
  EXPECT_NE(std::string::npos, text.find(" toshem.tpl  toshem.in\n* eigenvector matrix\n"));
  // Only the length of this text is used. The writer turns rows 2 to 6 of each column into zeros,
  // which take as many characters as the ones here.
  const std::string column = one + one + one + one + one + "\n" + one + one + "\n";
  // The heading is 21 characters long with its line end, so exactly two columns must follow it and
  // nothing else.
  EXPECT_EQ(text.size() - 2 * column.size(), text.rfind("* eigenvector matrix\n") + 21);
  EXPECT_EQ(std::string::npos, text.find("scale factor"));
}

// The rewrite keeps the permissions of the template it replaces; a link of
// that name is replaced by a file of the default mode and what it pointed
// to is left alone.
TEST_F(SvdaTest, MundlevTemplateKeepsThePermissionsOfTheOneItReplaces) {
  // The writer reads npar values from this list, and the fixture's case has two.
  svda_.super_par_value.assign(2, 0.0);
  write("mundlev.tpl", "old");
  fs::permissions("mundlev.tpl", fs::perms(0640));
  ASSERT_EQ(0, write_mundlev_template(svda_, case_def_, err_, 0)) << err_.text;
  EXPECT_EQ(fs::perms(0640), fs::status("mundlev.tpl").permissions());
  // Searching backwards from position 0 can match only at the start, so this checks that the old
  // text is gone from there.
  EXPECT_EQ(0u, read("mundlev.tpl").rfind("vtf $\n", 0));

  // Created only to learn which permissions a new file gets in this environment.
  write("default.tpl", "");
  // The renamed file keeps mode 0640, which lets the last check tell whether writing went through
  // the link.
  fs::rename("mundlev.tpl", "kept.tpl");
  fs::create_symlink("kept.tpl", "mundlev.tpl");
  ASSERT_EQ(0, write_mundlev_template(svda_, case_def_, err_, 0)) << err_.text;
  // symlink_status does not follow links, so a link left in place would fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("mundlev.tpl")));
  EXPECT_EQ(fs::status("default.tpl").permissions(), fs::status("mundlev.tpl").permissions());
  EXPECT_EQ(fs::perms(0640), fs::status("kept.tpl").permissions());
}

TEST_F(SvdaTest, MundlevTemplateThatCannotBeWrittenIsReported) {
  // A folder of that name cannot be replaced by a regular file, which makes the rewrite fail.
  fs::create_directory("mundlev.tpl");
  svda_.super_par_value.assign(2, 0.0);
  EXPECT_EQ(1, write_mundlev_template(svda_, case_def_, err_, 0));
  EXPECT_EQ("Cannot write to MUNDLEV template file mundlev.tpl to update this file.", err_.text);
}

}  // namespace
}  // namespace qj
