// plintar as a user meets it: the built program in a temporary folder, its
// answers on standard input, its transcript and VTK file compared whole.
#include "tools/plintar/plintar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/lib/tool_fixture_testing.h"

namespace {

using test_support::TempDir;
using test_support::ToolRun;

// The expected texts are literals of their own rather than the constants in plintar.cc, so a
// change of wording there shows up as a failure. The console wraps the banner and indents
// continuation lines by three spaces.
const std::string BANNER =
    "\n Program PLINTAR reads a columnar data file in which values for 3D anisotropy \n"
    "   hyperparameters are provided. It writes a VTK file that allows display of \n"
    "   these.\n\n";
const std::string IN = " Enter name of anisotropy specification file: ";
const std::string CO = " In what column do point coordinates begin? ";
const std::string HY = " In what column do variogram hyperparameters begin? ";
const std::string DA = " Read data from column number (<Enter> if no more): ";
const std::string LA = " Provide a label for this data: ";
const std::string SK = " Skip a line at top of file? (y/n): ";
const std::string OU = " Enter name for VTK output file: ";
const std::string FA = " Apply what factor to line lengths? (<Enter> if 1.0): ";
const std::string TOO_HIGH = "\n Column number too high. Try again.\n\n";
const std::string NO_ROOM = "\n This leaves no room for point coordinates.\n\n";
const std::string END = "\n *** Input ended while an answer was awaited ***\n";

// Its first entry is not a number, so a run with coordinates at column 1 that does not skip this
// line stops with a reading error.
const std::string HEADER = "x y z a1 a2 a3 bearing dip rake value\n";

// The transcript of a run that reads aniso.dat with columns 1 and 4, one
// data column 10 labelled "value", a header line, out.vtk and factor answers.
std::string usual_transcript(const std::string& factor_prompts) {
  // Answers are not echoed, so prompts follow one another, and each line break here is an empty
  // line the program wrote: one after the input name, one before each data question, one after the
  // list and one after the skip answer. Callers repeat the factor prompt when a factor is refused.
  return BANNER + IN + "\n" + CO + HY + "\n" + DA + LA + "\n" + DA + "\n" + SK + "\n" + OU + factor_prompts;
}
// The empty answer after value ends the data list. The factor answer is left out, so each test
// adds its own, an empty line meaning 1.0.
const std::string USUAL_ANSWERS = "aniso.dat\n1\n4\n10\nvalue\n\ny\nout.vtk\n";

// Kept apart from vtk_file because a run stopped by faulty data leaves just this head and the
// points written before the fault.
std::string vtk_head(int n) {
  return "# vtk DataFile Version 1.0\n File written by PLINTAR\nASCII\n\nDATASET POLYDATA\nPOINTS " +
         std::to_string(6 * n) + " DOUBLE\n";
}

// Right-justifies in ten characters. The subtraction is unsigned, so v must not need more than
// ten.
std::string i10(long v) {
  std::string s = std::to_string(v);
  return std::string(10 - s.size(), ' ') + s;
}

struct Column {
  std::string label;
  std::vector<std::string> values;  // one "(1P,G14.7)" text per point
};

std::string vtk_file(int n, const std::string& points, const std::vector<Column>& columns) {
  std::string out = vtk_head(n) + points + "\nLINES " + std::to_string(3 * n) + " " + std::to_string(9 * n) + "\n";
  for (int m = 0; m < 3 * n; ++m) out += "2   " + i10(2 * m) + "  " + i10(2 * m + 1) + "\n";
  out += "CELL_DATA " + std::to_string(3 * n) + "\nSCALARS atype int  1\nLOOKUP_TABLE default\n";
  for (int p = 0; p < n; ++p) out += i10(1) + "\n" + i10(2) + "\n" + i10(3) + "\n";
  for (const Column& c : columns) {
    out += "SCALARS " + c.label + " float 1\nLOOKUP_TABLE default\n";
    for (const std::string& v : c.values) out += v + "\n" + v + "\n" + v + "\n";
  }
  return out;
}

// Segment ends of the point (10, 20, 30) with axes 2, 1, 0.5 and no rotation.
const std::string UNROTATED =
    "       8.0000         20.0000         30.0000\n"
    "      12.0000         20.0000         30.0000\n"
    "      10.0000         19.0000         30.0000\n"
    "      10.0000         21.0000         30.0000\n"
    "      10.0000         20.0000         29.5000\n"
    "      10.0000         20.0000         30.5000\n";

class Plintar : public test_support::ToolTest {
 protected:
  Plintar() : ToolTest(QJ_PLINTAR_PATH) {}
};

// Bearing 90 makes the angle in the x-y plane 90 - 90 = 0, so the axes stay on x, y and z. The
// first has length 2, which puts its ends at 10 - 2 = 8 and 10 + 2 = 12.
TEST_F(Plintar, OnePointWithoutRotation) {
  dir.write("aniso.dat", HEADER + "10 20 30 2 1 0.5 90 0 0 7.5\n");
  const ToolRun r = run(USUAL_ANSWERS + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, usual_transcript(FA) + " - file aniso.dat read ok.\n - file out.vtk written ok.\n");
  EXPECT_EQ(dir.read("out.vtk"), vtk_file(1, UNROTATED, {{"value", {"  7.500000    "}}}));
}

// Started with standard output closed, no file takes its place.
TEST_F(Plintar, StandardOutputClosedLeavesTheFilesAsWithItOpen) {
  dir.write("aniso.dat", HEADER + "10 20 30 2 1 0.5 90 0 0 7.5\n");
  expect_same_files_with_output_closed(USUAL_ANSWERS + "\n", {"out.vtk"});
}

// plintar, unlike the other tools, keeps denormal values as they are.
TEST_F(Plintar, KeepsDenormalData) {
  // 1e-310 lies below the smallest normal double, about 2.2e-308, so flushing denormals would
  // print zero. An exponent of three digits takes the place of the E in the expected text.
  dir.write("aniso.dat", HEADER + "10 20 30 2 1 0.5 90 0 0 1e-310\n");
  ASSERT_EQ(run(USUAL_ANSWERS + "\n").status, 0);
  EXPECT_EQ(dir.read("out.vtk"), vtk_file(1, UNROTATED, {{"value", {" 1.0000000-310"}}}));
}

TEST_F(Plintar, RotatesAxesByRakeDipAndBearing) {
  // Expected ends computed separately in Fortran from the same formulas.
  const std::string bearing_zero_point = "0 0 0 2 1 0.5 0 0 0 -0.001234567\n";
  dir.write("aniso.dat", HEADER + bearing_zero_point);
  ToolRun r = run(USUAL_ANSWERS + "\n");
  EXPECT_EQ(r.status, 0);
  // Bearing 0 turns the first axis to y and the second to minus x.
  const std::string bearing_zero =
      "       0.0000         -2.0000          0.0000\n"
      "      -0.0000          2.0000          0.0000\n"
      "       1.0000          0.0000          0.0000\n"
      "      -1.0000         -0.0000          0.0000\n"
      "       0.0000          0.0000         -0.5000\n"
      "       0.0000          0.0000          0.5000\n";
  // The -0.0000 entries come from the single-precision pi: the cosine of 90 degrees is about
  // -4.4e-8, so the first axis has an x of about -8.7e-8 and its plus end rounds to a negative
  // zero. A more exact pi would move the sign to the other end.
  EXPECT_EQ(dir.read("out.vtk"), vtk_file(1, bearing_zero, {{"value", {"-1.2345670E-03"}}}));

  // Factors of 0 and below are asked again; 0.5 halves every segment.
  dir.write("aniso.dat", HEADER + bearing_zero_point + "\n100,200,-5,30,20,4,30,20,10,12345678.9\n");
  r = run(USUAL_ANSWERS + "0\n-1\nx\n0.5\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript,
            usual_transcript(FA + FA + FA + FA) + " - file aniso.dat read ok.\n - file out.vtk written ok.\n");
  const std::string halved_bearing_zero =
      "       0.0000         -1.0000          0.0000\n"
      "      -0.0000          1.0000          0.0000\n"
      "       0.5000          0.0000          0.0000\n"
      "      -0.5000         -0.0000          0.0000\n"
      "       0.0000          0.0000         -0.2500\n"
      "       0.0000          0.0000          0.2500\n";
  // For the first axis, 30 * 0.5 = 15. Dip 20 gives 15 * cos 20 = 14.0954 across and 15 * sin 20 =
  // 5.1303 up; bearing 30 means an angle of 60, hence x = 7.0477 and y = 12.2070. The plus end is
  // therefore (107.0477, 212.2070, 0.1303).
  const std::string all_three_angles =
      "      92.9523        187.7930        -10.1303\n"
      "     107.0477        212.2070          0.1303\n"
      "     108.8256        195.5903         -6.6318\n"
      "      91.1744        204.4097         -3.3682\n"
      "     100.0361        200.7570         -6.8508\n"
      "      99.9639        199.2430         -3.1492\n";
  EXPECT_EQ(dir.read("out.vtk"), vtk_file(2, halved_bearing_zero + all_three_angles,
                                          {{"value", {"-1.2345670E-03", " 1.2345679E+07"}}}));
}

TEST_F(Plintar, ColumnQuestionsRefuseBadAnswers) {
  // The leading a shifts the numbers by one, so coordinates start at 2 and hyperparameters at 5.
  // The line has 11 entries and column 12 is asked for, which stops the run before a conversion is
  // tried.
  dir.write("aniso.dat", "a 10 20 30 2 1 0.5 90 0 0 7.5\n");
  const ToolRun r = run(
      "  aniso.dat\n"
      "0\n51\nabc\n\n2\n"  // coordinates: silent, too high, silent, silent, accepted
      "4\n51\n5\n"         // hyperparameters: no room at c + 2, too high, c + 3 accepted
      "0\n51\n12\nlab\n\n"  // data: silent, too high, column 12 (beyond the line), end of list
      "n\nout.vtk\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.transcript, BANNER + IN + "\n" + CO + CO + TOO_HIGH + CO + CO + CO + HY + NO_ROOM + HY + TOO_HIGH +
                              HY + "\n" + DA + DA + TOO_HIGH + DA + LA + "\n" + DA + "\n" + SK + "\n" + OU + FA +
                              "\n Insufficient entries on line 1 of file aniso.dat.\n");
}

// The ninth column ends the list by itself, so the answers go from its label straight to the skip
// question with no empty line between.
TEST_F(Plintar, NineDataColumnsEndTheList) {
  std::string line = "1 2 3 4 5 6 90 0 0";
  for (int c = 10; c <= 18; ++c) line += " " + std::to_string(c);
  dir.write("aniso.dat", line + "\n");
  std::string answers = "aniso.dat\n1\n4\n";
  std::string transcript = BANNER + IN + "\n" + CO + HY;
  std::vector<Column> columns;
  for (int c = 10; c <= 18; ++c) {
    // Quotes around the label are removed before it is written, so the file shows d10 without
    // them.
    answers += std::to_string(c) + "\n'd" + std::to_string(c) + "'\n";
    transcript += "\n" + DA + LA;
    std::string value = std::to_string(c) + ".00000";
    columns.push_back({"d" + std::to_string(c), {"  " + value + "    "}});
  }
  answers += "n\nout.vtk\n\n";
  transcript += "\n" + SK + "\n" + OU + FA + " - file aniso.dat read ok.\n - file out.vtk written ok.\n";
  const ToolRun r = run(answers);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, transcript);
  const std::string points =
      "      -3.0000          2.0000          3.0000\n"
      "       5.0000          2.0000          3.0000\n"
      "       1.0000         -3.0000          3.0000\n"
      "       1.0000          7.0000          3.0000\n"
      "       1.0000          2.0000         -3.0000\n"
      "       1.0000          2.0000          9.0000\n";
  EXPECT_EQ(dir.read("out.vtk"), vtk_file(1, points, columns));
}

// Walks back from each question after the first and checks that state is undone: the input is
// opened again, a withdrawn or cleared column leaves no section, and just the column labelled
// second reaches the final file.
TEST_F(Plintar, StepsBackThroughEveryQuestion) {
  dir.write("aniso.dat", HEADER + "10 20 30 2 1 0.5 90 0 0 7.5\n");
  const ToolRun r = run(
      "aniso.dat\ne\n"      // back from the coordinate column closes the input
      "aniso.dat\n1\ne\n"    // back from the hyperparameter column
      "1\n4\ne\n"            // back from the data list
      "4\n3\ne\n10\nvalue\n\n"  // a label step-back withdraws column 3
      "e\n2\nsecond\n\n"     // back from the skip question empties the list
      "y\ne\nn\nfirst.vtk\ne\n"  // back from the output and from the factor question
      "e\ny\nout.vtk\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript,
            BANNER + IN + "\n" + CO + "\n" +          //
                IN + "\n" + CO + HY + "\n" + CO + HY +  //
                "\n" + DA + "\n" + HY +                 //
                "\n" + DA + LA + "\n" + "\n" + DA + LA + "\n" + DA + "\n" + SK + "\n" +  //
                "\n" + DA + LA + "\n" + DA + "\n" + SK + "\n" + OU + "\n" + SK + "\n" + OU + FA + "\n" +  //
                OU + "\n" + SK + "\n" + OU + FA + " - file aniso.dat read ok.\n - file out.vtk written ok.\n");
  // The file opened before the step back from the factor stays, empty.
  EXPECT_EQ(dir.read("first.vtk"), "");
  // Column 2 of the data line is 20.
  EXPECT_EQ(dir.read("out.vtk"), vtk_file(1, UNROTATED, {{"second", {"  20.00000    "}}}));
}

TEST_F(Plintar, StepBackFromFirstQuestionAndEndOfInput) {
  // An empty answer repeats the question, and e with leading spaces still counts as stepping back;
  // from the first question that ends the run with status 0.
  ToolRun r = run("\n  e\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + IN + IN);
  dir.write("aniso.dat", HEADER);
  // missing.dat cannot be opened, so the name is asked again without a message. The answers then
  // run out at the hyperparameter question, which gives status 2.
  r = run("missing.dat\naniso.dat\n1\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.transcript, BANNER + IN + IN + "\n" + CO + HY + END);
}

TEST_F(Plintar, OutputCannotReplaceTheInputOrAFolder) {
  dir.write("aniso.dat", HEADER + "10 20 30 2 1 0.5 90 0 0 7.5\n");
  std::filesystem::create_directory(dir.path("folder"));
  // ./aniso.dat is another spelling of the input that is already open, so the refusal cannot rest
  // on comparing the names as typed.
  const ToolRun r = run("aniso.dat\n1\n4\n10\nvalue\n\ny\n./aniso.dat\nfolder\nout.vtk\n\n");
  EXPECT_EQ(r.status, 0);
  const std::string refused = "\n Cannot open file for output. Try again.\n\n";
  EXPECT_EQ(r.transcript, usual_transcript(refused + OU + refused + OU + FA) +
                              " - file aniso.dat read ok.\n - file out.vtk written ok.\n");
  EXPECT_EQ(dir.read("aniso.dat"), HEADER + "10 20 30 2 1 0.5 90 0 0 7.5\n");
}

// Each case ends with status 1, and the output shows how far the run came: empty if it stopped
// before any point was counted, otherwise the head followed by the points of the lines before the
// fault.
TEST_F(Plintar, DataFaultsAreFatal) {
  const std::string good = "10 20 30 2 1 0.5 90 0 0 7.5\n";
  struct Case {
    std::string content;
    std::string skip;
    std::string message;
    int n;               // the point count of the VTK file; -1: nothing written
    bool first_written;  // the first point's segments are in the file
  };
  // Points are counted without parsing, so the head can promise 12 ends for two points while the
  // file holds the first one's six. The dip and rake cases put the earlier angles at their limits,
  // 360 and -180, so their messages show that the later check was reached.
  const Case cases[] = {
      {"", "y", " Error reading first line of file aniso.dat.", -1, false},
      {HEADER, "y", " File aniso.dat does not appear to contain data.", -1, false},
      {"\n  \n", "n", " File aniso.dat does not appear to contain data.", -1, false},
      {HEADER, "n", " Error reading data from line 1 of file aniso.dat.", 1, false},
      {HEADER + good + "\n1 2 3\n", "y", " Insufficient entries on line 4 of file aniso.dat.", 2, true},
      {HEADER + good + "1 2 3 4 5 6 7 8 9 1e999\n", "y", " Error reading data from line 3 of file aniso.dat.", 2, true},
      {HEADER + "1 2 3 4 5 6 360.5 0 0 1\n", "y",
       " Bearing must not be less than -360 degrees or greater than 360 degrees at \n"
       "   line 2 of file aniso.dat.",
       1, false},
      {HEADER + "1 2 3 4 5 6 360 -180.5 0 1\n", "y",
       " Dip must not be less than -180 degrees nor greater than 180 degrees at line \n"
       "   2 of file aniso.dat.",
       1, false},
      {HEADER + "1 2 3 4 5 6 -360 -180 90.5 1\n", "y",
       " Rake must not be less than -90 degrees nor greater than 90 degrees at line 2 \n"
       "   of file aniso.dat.",
       1, false},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    fresh.write("aniso.dat", c.content);
    const ToolRun r = test_support::run_tool_program(QJ_PLINTAR_PATH, fresh,
                                                       "aniso.dat\n1\n4\n10\nvalue\n\n" + c.skip + "\nout.vtk\n\n");
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.transcript, usual_transcript(FA) + "\n" + c.message + "\n") << c.message;
    const std::string vtk = fresh.read("out.vtk");
    // The output is opened during the dialogue, before the data is looked at, so with -1 it is
    // expected to be empty.
    EXPECT_EQ(vtk, c.n < 0 ? "" : vtk_head(c.n) + (c.first_written ? UNROTATED : "")) << c.message;
  }
}

TEST_F(Plintar, AnglesAtTheirLimitsAreAccepted) {
  dir.write("aniso.dat", HEADER + "1 2 3 4 5 6 360 -180 90 1\n1 2 3 4 5 6 -360 180 -90 2\n");
  const ToolRun r = run(USUAL_ANSWERS + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, usual_transcript(FA) + " - file aniso.dat read ok.\n - file out.vtk written ok.\n");
}

// VTK's own legacy reader must take the file, with every SCALARS section.
TEST_F(Plintar, VtkReaderReadsTheFile) {
  if (std::system("/usr/bin/python3 -c 'import vtkmodules.vtkIOLegacy' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-vtk9 is not installed; VTK reader check skipped";
  }
  // Three data points with an empty line between the first two, which must not count as a point.
  std::string line = "1 2 3 4 5 6 30 20 10";
  for (int c = 10; c <= 18; ++c) line += " " + std::to_string(c) + ".5";
  dir.write("aniso.dat", HEADER + line + "\n\n" + line + "\n" + line + "\n");
  std::string answers = "aniso.dat\n1\n4\n";
  for (int c = 10; c <= 18; ++c) answers += std::to_string(c) + "\nd" + std::to_string(c) + "\n";
  ASSERT_EQ(run(answers + "y\nout.vtk\n\n").status, 0);
  // ReadAllScalarsOn makes the reader keep each SCALARS section rather than one, which the count
  // of arrays below depends on.
  dir.write("check.py",
            "import sys\n"
            "from vtkmodules.vtkIOLegacy import vtkPolyDataReader\n"
            "r = vtkPolyDataReader()\n"
            "r.SetFileName(sys.argv[1])\n"
            "r.ReadAllScalarsOn()\n"
            "r.Update()\n"
            "o = r.GetOutput()\n"
            "cd = o.GetCellData()\n"
            "names = [cd.GetArrayName(i) for i in range(cd.GetNumberOfArrays())]\n"
            "last = cd.GetArray(names[-1]).GetRange()\n"
            "print(o.GetNumberOfPoints(), o.GetNumberOfLines(), len(names), ' '.join(names), last[0], last[1])\n");
  const std::string command = "cd '" + dir.work().string() +
                              "' && /usr/bin/python3 check.py out.vtk > check.out 2> check.err";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.read("check.err"), "");
  // 3 points give 3 * 6 = 18 ends and 3 * 3 = 9 segments; atype and nine data columns make 10
  // arrays. The last, d18, holds 18.5 for each cell, so both ends of its range are equal.
  EXPECT_EQ(dir.read("check.out"), "18 9 10 atype d10 d11 d12 d13 d14 d15 d16 d17 d18 18.5 18.5\n");
}

TEST(Rotation, TurnsTheFirstTwoComponents) {
  double u, v, w;
  // Cosine 0 and sine 1 are a quarter turn: u = 0 * 1 - 1 * 2 = -2 and v = 1 * 1 + 0 * 2 = 1.
  // These are exact in double, so EXPECT_EQ fits.
  plintar::rotation(1.0, 2.0, 3.0, 0.0, 1.0, u, v, w);
  EXPECT_EQ(u, -2.0);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(w, 3.0);
}

}  // namespace
