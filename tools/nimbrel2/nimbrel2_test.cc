// nimbrel2 as a user meets it: the built program in a temporary folder, its
// answers on standard input, its transcript and output file compared whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/lib/tool_fixture_testing.h"

namespace {

using test_support::TempDir;
using test_support::ToolRun;

// The banner as wrapped on screen, with an empty line before and after it. Its line breaks differ
// from those of the format text in the program.
const std::string BANNER =
    "\n Program NIMBREL2 calculates a single hydraulic property field for an \n"
    "   arbitrary 3D model using an averaging function whose specifications can \n"
    "   vary throughout the model domain. The user supplies a single set of iid \n"
    "   variates at source points. Source points and target points can be \n"
    "   different.\n\n";
const std::string SRC = " Enter name of 3D source point file: ";
const std::string TGT = " Enter name of 3D target point file: ";
const std::string CND = " Enter name of 3D conditioning point file (<Enter> if none): ";
const std::string IID = " Enter name of ascii IID file: ";
const std::string HDR = " Does this file have a header? [y/n]: ";
const std::string DOM = " Express stochasticity in natural or log domain? [n/l]: ";
const std::string FUN = " Is moving ave spherical, exponential, gaussian or power? [s/x/g/p(..)]: ";
const std::string OUT = " Enter name for output file: ";
const std::string THR = " Enter summation factor cutoff threshold (<Enter> if 1.0E-5): ";
// The transcript from the answer to the source prompt up to the IID prompt, when no conditioning
// file is given. Typed answers are not echoed, so the final newline is the program's own. The
// counts 6 and 3 leave out the heading lines of the two point files.
const std::string POINTS = " - data for 6 points read from file src.dat.\n\n" + TGT +
                           " - data for 3 points read from file tgt.dat.\n\n" + CND + "\n";
// What follows the threshold answer in a successful run, starting with the newline that ends the
// prompt line.
const std::string GENERATED =
    "\n - undertaking spatial averaging for array block 1...\n   node :\n"
    " - file out.txt written ok.\n";

// Six points, 10 apart in x and y, to go with the six deviates below; those at x = 20 have volume
// 2.
const std::string SOURCES =
    "x y z volume\n"
    "0 0 0 1\n10 0 0 1\n20 0 0 2\n0 10 0 1\n10 10 0 1\n20 10 0 2\n";
// The third target has variance -1, and the expected field shows 1.100000000E+31 in its place. The
// bearings, dip and rake differ so that rotated axes are covered too.
const std::string TARGETS =
    "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n"
    "0 0 0 1 0.5 20 10 5 0 0 0\n"
    "10 5 0 2 1.0 20 10 5 45 0 0\n"
    "20 10 0 3 -1 20 10 5 90 10 5\n";
// The first deviates of seed 324853, as sorvik writes them.
const std::string DEVIATES =
    " -3.6323387699042137E-001\n  1.1566876452145378E+000\n -1.0175227283979396E+000\n"
    "  4.7540012904403982E-002\n  9.5617693460483388E-001\n -1.2943058076100297E-001\n";
// Realization 1 of nimbrel1 with the same points, seed and answers.
const std::string FIELD =
    "  1.05100048    \n"
    "  2.24482471    \n"
    " 1.100000000E+31\n";

// Gives each test its own copy of the three input files; a test that needs another deviate layout
// overwrites dev.txt before it runs the program.
class Nimbrel2 : public test_support::ToolTest {
 protected:
  Nimbrel2() : ToolTest(QJ_NIMBREL2_PATH) {}
  void SetUp() override {
    dir.write("src.dat", SOURCES);
    dir.write("tgt.dat", TARGETS);
    // The title line in front means that runs on this file have to answer y to the header
    // question.
    dir.write("dev.txt", "deviates of seed 324853\n" + DEVIATES);
  }
};

TEST_F(Nimbrel2, ReproducesRealizationOneOfNimbrel1) {
  // The empty third answer means no conditioning file, and the empty last one accepts the default
  // threshold of 1.0E-5.
  const ToolRun r = run("src.dat\ntgt.dat\n\ndev.txt\ny\nn\nx\nout.txt\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + SRC + POINTS + IID + HDR + " - file dev.txt read ok.\n\n" + DOM +
                              FUN + "\n" + OUT + "\n" + THR + GENERATED);
  // Compares every byte, so the blanks that pad each value to 16 characters count as well.
  EXPECT_EQ(dir.read("out.txt"), FIELD);
}

// Started with standard output closed, no file takes its place.
TEST_F(Nimbrel2, StandardOutputClosedLeavesTheFilesAsWithItOpen) {
  expect_same_files_with_output_closed("src.dat\ntgt.dat\n\ndev.txt\ny\nn\nx\nout.txt\n\n", {"out.txt"});
}

#ifdef QJ_NIMBREL1_PATH
// Covers the functions other than x, which the test above uses, and adds the log domain, a
// threshold of 0.01 and a conditioning point at the position of the second target.
TEST_F(Nimbrel2, AgreesWithNimbrel1OnEveryFunction) {
  dir.write("cond.dat", "x y z value\n10 5 0 2.5\n");
  for (const char* function : {"s", "g", "p(0.7)"}) {
    SCOPED_TRACE(function);
    const std::string setup = std::string("src.dat\ntgt.dat\ncond.dat\n");
    // nimbrel1 is not given dev.txt, so the results agree only if the deviates it draws itself
    // equal those in the file. The folder is shared by all passes of the loop; asserting both
    // statuses keeps output left by an earlier pass from being compared.
    ASSERT_EQ(
        test_support::run_tool_program(
            QJ_NIMBREL1_PATH, dir, setup + "\nl\n" + function + "\n1\nout.csv\nn\n\n0.01\n\n\n")
            .status,
        0);
    ASSERT_EQ(run(setup + "dev.txt\ny\nl\n" + function + "\nout.txt\n0.01\n").status, 0);
    // The same values, apart from the blanks of the fields.
    auto no_blanks = [](std::string text) {
      std::erase(text, ' ');
      return text;
    };
    EXPECT_EQ(no_blanks(dir.read("out.txt")), no_blanks(dir.read("out.csv")));
  }
}
#endif

TEST_F(Nimbrel2, StepBacksAndTheFilesTheyDelete) {
  // e at the target, conditioning, IID (after a blank), header, domain,
  // function, output and threshold questions.
  const std::string answers =
      "src.dat\ne\nsrc.dat\ntgt.dat\ne\ntgt.dat\n\n\ne\n\ndev.txt\ne\ndev.txt\nN\ne\n"
      "dev.txt\nn\nn\ne\nn\nx\ne\nx\ndel.txt\ne\nout.txt\n\n";
  // Replaces the file with one that has no title, because this dialogue answers N or n to the
  // header question.
  dir.write("dev.txt", DEVIATES);
  const ToolRun r = run(answers);
  EXPECT_EQ(r.status, 0);
  const std::string read_source = " - data for 6 points read from file src.dat.\n\n";
  const std::string read_target = " - data for 3 points read from file tgt.dat.\n\n";
  // Stepping back ends the prompt line with a newline, except at the header question, where the
  // next IID prompt follows directly.
  EXPECT_EQ(r.transcript,
            BANNER + SRC + read_source + TGT + "\n" + SRC + read_source + TGT + read_target + CND +
                "\n" + TGT + read_target + CND + "\n" + IID + IID + "\n" + CND + "\n" + IID + HDR +
                IID + HDR + " - file dev.txt read ok.\n\n" + DOM + "\n" + IID + HDR +
                " - file dev.txt read ok.\n\n" + DOM + FUN + "\n" + DOM + FUN + "\n" + OUT + "\n" +
                FUN + "\n" + OUT + "\n" + THR + "\n" + OUT + "\n" + THR + GENERATED);
  // del.txt was opened by the output question and then given up with e at the threshold question.
  EXPECT_FALSE(dir.exists("del.txt"));
  // The same field as in a straight run shows that the repeated questions left nothing behind that
  // changes the result.
  EXPECT_EQ(dir.read("out.txt"), FIELD);
}

// Each deviate line is 26 characters long with its newline, so substr(0, 52) keeps exactly two
// values. The file then ends before the third, or has x as entry 3. The empty file fails on the
// header line itself, and a title declared as no header fails as entry 1.
TEST_F(Nimbrel2, AsciiIidFileLayouts) {
  struct Case {
    std::string content;
    std::string header;
    int status;
    // Expected text right after the header prompt; for a failing case it is all that remains of
    // the transcript.
    std::string after_header;
  } cases[] = {
      // Two numbers a line, blank lines between and more values than needed.
      {"\n -3.6323387699042137E-001 9\n  1.1566876452145378E+000, 8\n\n"
       " -1.0175227283979396E+000\n  4.7540012904403982E-002\n\n  9.5617693460483388E-001\n"
       " -1.2943058076100297E-001 7\n5\n6\n",
       "n", 0, " - file dev.txt read ok.\n\n"},
      {"title\n" + DEVIATES.substr(0, 52), "y", 1,
       "\n Premature end encountered to file dev.txt.\n\n"},
      {"", "y", 1, "\n Premature end encountered to file dev.txt.\n\n"},
      {"title\n" + DEVIATES, "n", 1, "\n Error reading entry 1 in file dev.txt.\n\n"},
      {DEVIATES.substr(0, 52) + "x\n", "n", 1, "\n Error reading entry 3 in file dev.txt.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    dir.write("dev.txt", c.content);
    // The answers are the same for failing cases, which stop before reading those that follow the
    // header.
    const ToolRun r = run("src.dat\ntgt.dat\n\ndev.txt\n" + c.header + "\nn\nx\nout.txt\n\n");
    EXPECT_EQ(r.status, c.status);
    const std::string head = BANNER + SRC + POINTS + IID + HDR + c.after_header;
    if (c.status == 0) {
      EXPECT_EQ(r.transcript, head + DOM + FUN + "\n" + OUT + "\n" + THR + GENERATED);
      EXPECT_EQ(dir.read("out.txt"), FIELD);
    } else {
      EXPECT_EQ(r.transcript, head);
    }
  }
}

// A bad name repeats only its own question and keeps the earlier answers. The quotes around the
// output path are not part of the name shown in the message.
TEST_F(Nimbrel2, OpenFailuresAreAskedAgain) {
  const ToolRun r =
      run("src.dat\ntgt.dat\n\nnone.txt\ndev.txt\ny\nn\nx\n'no/such/dir/out.txt'\n"
          "out.txt\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + SRC + POINTS + IID + " Cannot open file none.txt. Try again.\n" +
                              IID + HDR + " - file dev.txt read ok.\n\n" + DOM + FUN + "\n" + OUT +
                              " Cannot write to file no/such/dir/out.txt. Try again.\n" + OUT +
                              "\n" + THR + GENERATED);
}

TEST_F(Nimbrel2, FailedWriteIsFatal) {
  // On Linux this device can be opened, but writes to it fail for lack of space. The output
  // question therefore succeeds, and the error appears only after the averaging, in place of the
  // "written ok" line.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  const ToolRun r = run("src.dat\ntgt.dat\n\ndev.txt\ny\nn\nx\n/dev/full\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.transcript, BANNER + SRC + POINTS + IID + HDR + " - file dev.txt read ok.\n\n" + DOM +
                              FUN + "\n" + OUT + "\n" + THR +
                              "\n - undertaking spatial averaging for array block 1...\n   node :\n"
                              "\n Cannot write to file /dev/full.\n\n");
}

}  // namespace
