/*
 * Tests the template scan and the writer on real files in a temporary folder. Tables of small
 * templates pin down widths, markers, exact message texts and the exact bytes of the model input,
 * and the values handed back to the caller. The writer tests scan first, since the writer takes
 * markers and widths from the shared state, and then change values, templates or paths to see what
 * a later write does. Several of them put old contents into the input file beforehand to show that
 * a failed write leaves it alone.
 */
#include "agent/model/templates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "agent/model/model_files_testing.h"

namespace qj {
namespace {

using test_support::read_file;
using test_support::write_file;

// A case with ordinary parameters p1, p2, p3 and, when asked, a secondary
// parameter s1; one template "model.tpl" for "model.in".
CaseDef make_case(int nparsec = 0) {
  // Scale 1 and offset 0 make the writer pass values through unchanged, so a test sets just the
  // entries it is about.
  CaseDef c;
  c.npar = 3;
  c.nparsec = nparsec;
  c.npar_total = 3 + nparsec;
  c.par_name = {"p1", "p2", "p3"};
  if (nparsec > 0) c.par_name.push_back("s1");
  // Transform, scale and offset have entries for the ordinary parameters alone; the writer does
  // not look them up for s1.
  c.par_transform = {0, 0, 0};
  c.par_scale = {1.0, 1.0, 1.0};
  c.par_offset = {0.0, 0.0, 0.0};
  c.ntemplate = 1;
  c.template_file = {"model.tpl"};
  c.model_input_file = {"model.in"};
  return c;
}

// One template text with the outcome of its scan. On failure the message is compared and the
// widths and marker are ignored.
struct ScanCase {
  const char* what;
  std::string tpl;
  int nparsec;
  int status;
  const char* message;
  // One entry per parameter, the secondary one included, so a case with nparsec = 1 lists four.
  std::vector<int> widths;  // checked on success
  char marker;
};

class TemplateScan : public test_support::InTempFolder {};

TEST_F(TemplateScan, TableOfCases) {
  // Widths count both markers: "#p2  #" is 6 and "#  P1  #" is 8. In "#p1##p2##p3#" each search
  // starts after the previous closing marker, which gives three spaces of 4. With s1 present, an
  // uncited p3 gets 14 while an uncited s1 stays at 1000. The space of p1 with 997 blanks is 1001
  // columns wide and is kept as 999.
  const ScanCase cases[] = {
      {"tag in any case, blank in column 4",
       "VTF #\n#p1# #p2  #\n#p3#\n",
       0,
       0,
       "",
       {4, 6, 4},
       '#'},
      {"column 4 not examined", "vtfx$\n$p1$ $p2$ $p3$\n", 0, 0, "", {4, 4, 4}, '$'},
      {"tab in column 4", "jtf\t#\n#p1##p2##p3#\n", 0, 0, "", {4, 4, 4}, '#'},
      {"names in any case between blanks",
       "vtf #\n#  P1  # # p2# #p3 #\n",
       0,
       0,
       "",
       {8, 5, 5},
       '#'},
      {"the narrowest space wins",
       "vtf #\n#p1     # #p2# #p3#\nx #p1 # y\n",
       0,
       0,
       "",
       {5, 4, 4},
       '#'},
      {"CRLF lines and text after the last space",
       "vtf #\r\n#p1#  #p2# #p3# text  \r\n",
       0,
       0,
       "",
       {4, 4, 4},
       '#'},
      {"uncited ordinary parameter with secondary parameters",
       "vtf #\n#p1# #p2#\n",
       1,
       0,
       "",
       {4, 4, 14, 1000},
       '#'},
      {"a space of a thousand columns cites its parameter",
       "vtf #\n#p1" + std::string(997, ' ') + "# #p2# #p3#\n",
       0,
       0,
       "",
       {999, 4, 4},
       '#'},
      {"secondary parameter cited", "vtf #\n#p1# #p2# #s1   # #p3#\n", 1, 0, "", {4, 4, 4, 7}, '#'},
      {"marker in column 4",
       "vtf#\n#p1#\n",
       0,
       1,
       "File model.tpl does not have correct template file header.",
       {},
       ' '},
      {"wrong tag",
       "ptf #\n#p1#\n",
       0,
       1,
       "File model.tpl does not have correct template file header.",
       {},
       ' '},
      {"short header",
       "vtf\n",
       0,
       1,
       "File model.tpl does not have correct template file header.",
       {},
       ' '},
      {"empty file",
       "",
       0,
       1,
       "File model.tpl does not have correct template file header.",
       {},
       ' '},
      {"adjacent markers",
       "vtf #\n#p1# #p2# #p3#\nab ## cd\n",
       0,
       1,
       "Parameter space less than 3 characters wide: line 3 of template file model.tpl.",
       {},
       ' '},
      {"blank space",
       "vtf #\n#p1# #p2# #p3# # #\n",
       0,
       1,
       "Blank parameter space: line 2 of template file model.tpl.",
       {},
       ' '},
      {"unbalanced marker",
       "vtf #\n\n#p1# #p2# #p3# #\n",
       0,
       1,
       "Unbalanced parameter delimiter at line 3 of template file model.tpl.",
       {},
       ' '},
      {"embedded blank",
       "vtf #\n#p 1#\n",
       0,
       1,
       "Parameter `p 1` not cited in VORN control file: line 2 of template file model.tpl.",
       {},
       ' '},
      {"unknown name, lower-cased",
       "vtf #\n#p1# #P2# #Q7#\n",
       0,
       1,
       "Parameter `q7` not cited in VORN control file: line 2 of template file model.tpl.",
       {},
       ' '},
      {"name cut to twelve characters",
       "vtf #\n#p1# #p2# #abcdefghijklmnop#\n",
       0,
       1,
       "Parameter `abcdefghijkl` not cited in VORN control file: line 2 of template file "
       "model.tpl.",
       {},
       ' '},
      {"ordinary parameter cited nowhere",
       "vtf #\n#p1# #p2#\n",
       0,
       1,
       "Parameter `p3` not referenced in any template file.",
       {},
       ' '},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("model.tpl", c.tpl);
    CaseDef case_def = make_case(c.nparsec);
    // Made anew for each case, so that no width, marker or message carries over from the case
    // before.
    TemplateState state;
    ErrorBuffer err;
    FileUnits units;
    int status = scan_templates(case_def, state, err, units);
    EXPECT_EQ(status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(state.param_width, c.widths);
      EXPECT_EQ(state.template_marker, std::vector<char>{c.marker});
    } else {
      EXPECT_EQ(err.text, c.message);
      EXPECT_EQ(err.context, "");
    }
  }
}

TEST_F(TemplateScan, MissingTemplateAndWidthOverTemplates) {
  CaseDef case_def = make_case();
  // The first template alone cites all three parameters, so the failure below comes from the
  // missing second file and not from an uncited name.
  case_def.ntemplate = 2;
  case_def.template_file = {"a.tpl", "missing.tpl"};
  case_def.model_input_file = {"a.in", "b.in"};
  write_file("a.tpl", "vtf #\n#p1# #p2# #p3#\n");
  TemplateState state;
  ErrorBuffer err;
  FileUnits units;
  EXPECT_EQ(scan_templates(case_def, state, err, units), 1);
  EXPECT_EQ(err.text, "Cannot open model input template file missing.tpl.");

  // The second template narrows p1 and uses its own marker.
  write_file("missing.tpl", "jtf @\nx @p1 @ y @p2        @\n");
  // Scans again with the same state and error buffer: the scan sizes and resets its vectors
  // itself, so a failed scan before it does no harm.
  EXPECT_EQ(scan_templates(case_def, state, err, units), 0);
  // The space "@p1 @" has 5 columns and that of p2 is longer still, so the 4 columns of the first
  // template remain the narrowest.
  EXPECT_EQ(state.param_width, (std::vector<int>{4, 4, 4}));
  EXPECT_EQ(state.template_marker, (std::vector<char>{'#', '@'}));
}

// Keeps state and units as members, so that a test can write several times after one scan, as a
// run loop does. The pause function records its calls instead of sleeping.
class TemplateWrite : public test_support::InTempFolder {
 protected:
  // Scans and writes with values; returns the writer's status.
  int scan_and_write(CaseDef& case_def, std::vector<double>& values) {
    // Returns -1 so that a failed scan cannot pass for the writer's own failure, which is 1.
    if (scan_templates(case_def, state_, err_, units_) != 0) return -1;
    return write_model_input_files(case_def, state_, values, err_, units_, no_pause);
  }
  // Static because PauseFunction is a plain function pointer and cannot carry an object.
  static void no_pause(int hundredths) { pauses_.push_back(hundredths); }
  TemplateState state_;
  ErrorBuffer err_;
  FileUnits units_;
  // Shared by the tests of this class through the static function, so a test that checks it has to
  // clear it first.
  static inline std::vector<int> pauses_;
};

// One write: values go in as the run parameters, and written is what the same vector must hold
// afterwards.
struct WriteCase {
  const char* what;
  std::string tpl;
  std::vector<double> values;
  double scale, offset;  // of p1
  int nopoint;
  std::string model_input;
  std::vector<double> written;
};

TEST_F(TemplateWrite, TableOfCases) {
  // In 4 columns 1234.5678 becomes "1.E3" and comes back as 1000; without a point it becomes
  // "1235". With scale 2 and offset 1, 1/3 is written as 1.67 and comes back as 0.335. When p1 has
  // spaces of 8 and 12 columns, its text is fitted to 8 and gets 4 blanks in front in the wider
  // one. The line cases cover both ways through the writer: lines copied in runs and lines rebuilt
  // for a CR, trailing blanks, an empty line or a missing line end.
  const WriteCase cases[] = {
      {"values end in the column of the closing marker",
       "vtf #\nA #p1# B #p2  # C\n\n   \nend #p3#   \n",
       {1.0, 2.5, -3.0},
       1.0,
       0.0,
       0,
       "A 1.00 B 2.5000 C\n \n \nend -3.0\n",
       {1.0, 2.5, -3.0}},
      {"two spaces of one parameter get the same text",
       "vtf #\n#p1    # |#p1        #|\n#p2# #p3#\n",
       {0.125, 1.0, 2.0},
       1.0,
       0.0,
       0,
       ".1250000 |    .1250000|\n1.00 2.00\n",
       {0.125, 1.0, 2.0}},
      {"values rounded to the width are returned rounded",
       "vtf #\n#p1# #p2# #p3#\n",
       {1.0 / 3.0, 1234.5678, 2.0 / 3.0},
       1.0,
       0.0,
       0,
       ".333 1.E3 .667\n",
       {0.333, 1000.0, 0.667}},
      {"scale and offset: 3 is written as 7 and returned as 3",
       "vtf #\n#p1# #p2# #p3#\n",
       {3.0, 1.0, 1.0},
       2.0,
       1.0,
       0,
       "7.00 1.00 1.00\n",
       {3.0, 1.0, 1.0}},
      {"scale and offset of a rounded value",
       "vtf #\n#p1# #p2# #p3#\n",
       {1.0 / 3.0, 1.0, 1.0},
       2.0,
       1.0,
       0,
       "1.67 1.00 1.00\n",
       {(1.67 - 1.0) / 2.0, 1.0, 1.0}},
      {"no point",
       "vtf #\n#p1# #p2    # #p3#\n",
       {1234.5678, 1.2345678e10, 7.0},
       1.0,
       0.0,
       1,
       "1235 123457E5 7.00\n",
       {1235.0, 1.23457e10, 7.0}},
      {"tabs and text outside the spaces are copied",
       "vtf ~\n\tx ~p1~\t~p2~~p3~ y\t\n",
       {1.0, 2.0, 3.0},
       1.0,
       0.0,
       0,
       "\tx 1.00\t2.003.00 y\t\n",
       {1.0, 2.0, 3.0}},
      {"lines without spaces lose a CR and trailing blanks, and end with a line end",
       "vtf #\nplain one\nplain two  \r\nthree\r\n\nx#p1#\n#p2#  \n#p3#\nafter\nlast\r",
       {1.0, 2.0, 3.0},
       1.0,
       0.0,
       0,
       "plain one\nplain two\nthree\n \nx1.00\n2.00\n3.00\nafter\nlast\n",
       {1.0, 2.0, 3.0}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("model.tpl", c.tpl);
    CaseDef case_def = make_case();
    case_def.par_scale[0] = c.scale;
    case_def.par_offset[0] = c.offset;
    case_def.model_nopoint = c.nopoint;
    // A copy, because the writer overwrites the vector with the values as written.
    std::vector<double> values = c.values;
    // Stops the test on failure: model.in could otherwise still hold the text of the case before.
    ASSERT_EQ(scan_and_write(case_def, values), 0) << err_.text;
    EXPECT_EQ(read_file("model.in"), c.model_input);
    ASSERT_EQ(values.size(), c.written.size());
    // Compared with a small tolerance, since undoing scale and offset is floating-point
    // arithmetic.
    for (size_t p = 0; p < values.size(); ++p) EXPECT_DOUBLE_EQ(values[p], c.written[p]) << p;
  }
}

// A value fitted at an earlier run is written and returned as it was then.
TEST_F(TemplateWrite, RepeatedValuesGiveTheSameTexts) {
  write_file("model.tpl", "vtf #\n#p1# #p2# #p3#\n");
  CaseDef case_def = make_case();
  // Scale 2 makes p2 appear as .500 in the file while 0.25 is returned, so reuse is also checked
  // for a transformed value.
  case_def.par_scale[1] = 2.0;
  std::vector<double> values{1.0 / 3.0, 0.25, 3.0};
  ASSERT_EQ(scan_and_write(case_def, values), 0);
  EXPECT_EQ(read_file("model.in"), ".333 .500 3.00\n");
  for (int run = 0; run < 2; ++run) {
    // Set again on each pass, because the write before replaced 1/3 by 0.333, which would count as
    // a new value. The first pass repeats every value; the second changes p3 alone, so the texts
    // of p1 and p2 are reused beside a new one.
    values = {1.0 / 3.0, 0.25, run == 0 ? 3.0 : 4.0};
    ASSERT_EQ(write_model_input_files(case_def, state_, values, err_, units_, no_pause), 0);
    // Compared exactly: a reused text has to return the same value as the fit that made it.
    EXPECT_EQ(values, (std::vector<double>{0.333, 0.25, run == 0 ? 3.0 : 4.0}));
  }
  EXPECT_EQ(read_file("model.in"), ".333 .500 4.00\n");
}

TEST_F(TemplateWrite, LongLinesAreWrittenWhole) {
  // With this text on both sides the line is over 10,000 characters long, and the spaces lie in
  // its middle.
  std::string filler(5000, 'x');
  write_file("model.tpl", "vtf #\n" + filler + " #p1# #p2# #p3# " + filler + "\n");
  CaseDef case_def = make_case();
  std::vector<double> values{1.0, 2.0, 3.0};
  ASSERT_EQ(scan_and_write(case_def, values), 0);
  EXPECT_EQ(read_file("model.in"), filler + " 1.00 2.00 3.00 " + filler + "\n");
}

// A fitting failure for the last parameter leaves every model input file
// as it was.
TEST_F(TemplateWrite, FittingFailsBeforeAnyFileIsTouched) {
  struct FitFailure {
    double value;
    int precision;
    const char* message;
  };
  // The failures come from p3, after p1 and p2 have been fitted. The precision is the model_double
  // of the case: 2e39 is beyond the range of a single precision number, and 1e300 is refused even
  // with double precision. 1.5e100 has an allowed exponent but needs at least five characters, as
  // in "2E100", where the space has four.
  const FitFailure failures[] = {
      {std::numeric_limits<double>::quiet_NaN(), 1,
       "Error writing parameter `p3` to model input file(s): exponent too large or small for "
       "double precision protocol or parameter value is NaN."},
      {1e300, 1,
       "Error writing parameter `p3` to model input file(s): exponent too large or small for "
       "double precision protocol or parameter value is NaN."},
      {2e39, 0,
       "Error writing parameter `p3` to model input file(s): exponent too large or small for "
       "single precision protocol."},
      {1.5e100, 1,
       "Error writing parameter `p3` to model input file(s). Template field width too small to "
       "represent current value; Number too large to fit, or too small to be represented with "
       "any precision."},
      {std::numeric_limits<double>::infinity(), 1,
       "Error writing parameter `p3` to model input file(s): internal error type 1"},
  };
  for (const FitFailure& f : failures) {
    SCOPED_TRACE(f.message);
    write_file("model.tpl", "vtf #\n#p1# #p2# #p3#\n");
    // Written again for each case, so that the check at the end tells an untouched file from an
    // emptied or rewritten one.
    write_file("model.in", "old contents\n");
    CaseDef case_def = make_case();
    case_def.model_double = f.precision;
    std::vector<double> values{1.0, 2.0, f.value};
    // A status of 1 rather than -1 shows that the scan passed and the writer refused the value.
    EXPECT_EQ(scan_and_write(case_def, values), 1);
    EXPECT_EQ(err_.text, f.message);
    EXPECT_EQ(read_file("model.in"), "old contents\n");
  }
}

TEST_F(TemplateWrite, MatrixFileOfTheAdjustableParameters) {
  CaseDef case_def = make_case();
  case_def.npar = 4;
  case_def.npar_total = 4;
  case_def.par_name.push_back("p4");
  // p3 is fixed and so missing from the values and names of the matrix file, whose first number is
  // 3 and not 4. It still appears in model.in.
  case_def.par_transform = {0, 1, TRANSFORM_FIXED, 0};
  case_def.par_scale.push_back(1.0);
  case_def.par_offset.push_back(0.0);
  case_def.ntemplate = 2;
  case_def.template_file = {"par###.tpl", "model.tpl"};
  case_def.model_input_file = {"matrix.mat", "model.in"};
  // The matrix template is scanned like any other, never copied.
  write_file("par###.tpl", "vtf #\n#p1        #\n");
  // p1 is cited in the matrix template alone. If the scan passed over that file, it would report
  // p1 as not referenced.
  write_file("model.tpl", "vtf #\n#p2        # #p3# #p4        #\n");
  std::vector<double> values{1.0, 2.5, 3.0, 1e-5};
  ASSERT_EQ(scan_and_write(case_def, values), 0) << err_.text;
  // The matrix has its own number layout: 1e-5 stands here as 1.0000000E-05, but in model.in as
  // 1.0000000E-5, fitted to the 12 columns of its space.
  EXPECT_EQ(read_file("matrix.mat"),
            "         3         1         2\n"
            "   1.000000    \n"
            "   2.500000    \n"
            "  1.0000000E-05\n"
            "* row names\n"
            "p1\n"
            "p2\n"
            "p4\n"
            "* column names\n"
            "col1\n");
  EXPECT_EQ(read_file("model.in"), "2.5000000000 3.00 1.0000000E-5\n");
}

// A template changed after the scan fails with the scan's message and
// never writes out of bounds.
TEST_F(TemplateWrite, TemplateChangedAfterTheScan) {
  struct Change {
    std::string tpl;
    const char* message;
  };
  const Change changes[] = {
      {"vtf #\n#p1# #zz#\n",
       "Parameter `zz` not cited in VORN control file: line 2 of template file model.tpl."},
      {"vtf #\nok\n#p1# #p2\n",
       "Unbalanced parameter delimiter at line 3 of template file model.tpl."},
      {"vtf #\nx ## y\n",
       "Parameter space less than 3 characters wide: line 2 of template file "
       "model.tpl."},
      {"vtf #\n#   #\n", "Blank parameter space: line 2 of template file model.tpl."},
      {"vtf #\n#p2#\n",
       "Error writing parameter `p2` to model input file(s). Template field width too small to "
       "represent current value; Number too large to fit, or too small to be represented with "
       "any precision."},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.message);
    write_file("model.tpl", "vtf #\n#p1# #p2      # #p3#\n");
    CaseDef case_def = make_case();
    ASSERT_EQ(scan_templates(case_def, state_, err_, units_), 0);
    // Replaces the template while state_ keeps the marker and widths of the old one, which is what
    // the writer goes by.
    write_file("model.tpl", change.tpl);
    write_file("model.in", "old\n");
    std::vector<double> values{1.0, 2.0, 3.0};
    EXPECT_EQ(write_model_input_files(case_def, state_, values, err_, units_, no_pause), 1);
    EXPECT_EQ(err_.text, change.message);
    // The template is filled in memory before the input file is opened, so a fault in it must
    // leave the old text.
    EXPECT_EQ(read_file("model.in"), "old\n");
  }
}

TEST_F(TemplateWrite, ModelInputOpenIsTriedFourTimes) {
  write_file("model.tpl", "vtf #\n#p1# #p2# #p3#\n");
  CaseDef case_def = make_case();
  // The folder does not exist, so every attempt to open the file fails in the same way.
  case_def.model_input_file = {"no_such_folder/model.in"};
  std::vector<double> values{1.0, 2.0, 3.0};
  // The record is static and may hold pauses of earlier tests.
  pauses_.clear();
  EXPECT_EQ(scan_and_write(case_def, values), 1);
  EXPECT_EQ(err_.text,
            "Cannot open model input file no_such_folder/model.in to update parameter values.");
  // Three pauses of 100 hundredths, one between each two of the four attempts.
  EXPECT_EQ(pauses_, (std::vector<int>{100, 100, 100}));

  // The matrix file gets one attempt.
  case_def.template_file = {"par###.tpl"};
  write_file("par###.tpl", "vtf #\n#p1# #p2# #p3#\n");
  pauses_.clear();
  EXPECT_EQ(scan_and_write(case_def, values), 1);
  EXPECT_EQ(err_.text,
            "Cannot open model input file no_such_folder/model.in to update parameter values.");
  // A single attempt has no next one to wait for, so the pause function must not be called.
  EXPECT_TRUE(pauses_.empty());

  // The template itself gone after the scan.
  case_def.template_file = {"model.tpl"};
  case_def.model_input_file = {"model.in"};
  // The state still describes the matrix template, so the new one is scanned before it is removed.
  ASSERT_EQ(scan_templates(case_def, state_, err_, units_), 0);
  std::filesystem::remove("model.tpl");
  // The values are unchanged and already fitted, so this call gets as far as opening the template
  // and fails there.
  EXPECT_EQ(write_model_input_files(case_def, state_, values, err_, units_, no_pause), 1);
  EXPECT_EQ(err_.text, "Cannot open model input template file model.tpl.");
}

}  // namespace
}  // namespace qj
