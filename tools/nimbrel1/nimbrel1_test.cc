// nimbrel1 as a user meets it: the built program in a temporary folder, its
// answers on standard input, its transcript and files compared whole; and
// the dialogue run in-process with other thread counts and memory budgets.
#include "tools/nimbrel1/nimbrel1.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/lib/tool_fixture_testing.h"

namespace {

using test_support::binary_iid;
using test_support::doubles_of;
using test_support::StringConsole;
using test_support::TempDir;
using test_support::ToolRun;

const std::string BANNER =
    "\n Program NIMBREL1 generates stochastic fields for an arbitrary 3D model using \n"
    "   an averaging function whose specifications can vary throughout the model \n"
    "   domain. Source points and target points can be different.\n\n";
const std::string SRC = " Enter name of 3D source point file: ";
const std::string TGT = " Enter name of 3D target point file: ";
const std::string CND = " Enter name of 3D conditioning point file (<Enter> if none): ";
const std::string IID = " Enter name of IID file (\".bin\" if binary, <Enter> if none): ";
const std::string DOM = " Express stochasticity in natural or log domain? [n/l]: ";
const std::string FUN = " Is moving ave spherical, exponential, gaussian or power? [s/x/g/p(..)]: ";
const std::string REA = " How many realizations do you wish to generate? ";
const std::string CSV = " Enter name for csv output file (<Enter> if none): ";
const std::string HDR = " Include header in this file? [y/n]: ";
const std::string BIN = " Enter name for binary output file (<Enter> if none): ";
const std::string EFF = "\n Enter values for following efficiency-determining variables.\n";
const std::string THR = "    Summation factor cutoff threshold (<Enter> if 1.0E-5): ";
const std::string BLK = "    Array processing block size (<Enter> if 5): ";
const std::string SEED = " Enter integer seed for random number generator [324853]: ";
const std::string READ_SRC = " - data for 6 points read from file src.dat.\n\n";
const std::string READ_TGT = " - data for 3 points read from file tgt.dat.\n\n";
const std::string BLOCK1 = "\n - undertaking spatial averaging for array block 1...\n   node :";
const std::string WRITTEN = "\n - file out.csv written ok.\n - file out.bin written ok.\n";

const std::string SOURCES =
    "x y z volume\n"
    "0 0 0 1\n10 0 0 1\n20 0 0 2\n0 10 0 1\n10 10 0 1\n20 10 0 2\n";
// The third target point has a negative variance and is skipped.
const std::string TARGETS =
    "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n"
    "0 0 0 1 0.5 20 10 5 0 0 0\n"
    "10 5 0 2 1.0 20 10 5 45 0 0\n"
    "20 10 0 3 -1 20 10 5 90 10 5\n";

// Seed 324853, two realizations, exponential function, default threshold: the
// values of a separate straightforward computation of the same formulas.
const std::vector<double> FIELD_2x3 = {1.051000484553623,   2.244824711898153,   1.1e31,
                                       0.19586922809326412, 0.25880032230103467, 1.1e31};
const std::string CSV_2x3 =
    "  1.05100048, 0.195869228\n"
    "  2.24482471, 0.258800322\n"
    " 1.100000000E+31, 1.100000000E+31\n";

class Nimbrel1 : public test_support::ToolTest {
 protected:
  Nimbrel1() : ToolTest(QJ_NIMBREL1_PATH) {}
  void SetUp() override {
    dir.write("src.dat", SOURCES);
    dir.write("tgt.dat", TARGETS);
    dir.write("cond.dat", "x y z value\n10 5 0 2.5\n");
  }
};

TEST_F(Nimbrel1, WritesCsvAndBinaryFiles) {
  const ToolRun r = run("src.dat\ntgt.dat\n\n\nn\nx\n2\nout.csv\ny\nout.bin\n\n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + SRC + READ_SRC + TGT + READ_TGT + CND + "\n" + IID + "\n" + DOM +
                              FUN + REA + "\n" + CSV + HDR + BIN + EFF + THR + BLK + "\n" + SEED +
                              BLOCK1 + WRITTEN);
  EXPECT_EQ(dir.read("out.csv"), "sim1,sim2\n" + CSV_2x3);
  const std::string binary = dir.read("out.bin");
  ASSERT_EQ(binary.size(), 56u);
  EXPECT_EQ(binary.substr(0, 8), std::string("\2\0\0\0\3\0\0\0", 8));
  EXPECT_EQ(doubles_of(binary), FIELD_2x3);
}

// Started with standard output closed, no file takes its place.
TEST_F(Nimbrel1, StandardOutputClosedLeavesTheFilesAsWithItOpen) {
  expect_same_files_with_output_closed("src.dat\ntgt.dat\n\n\nn\nx\n2\nout.csv\ny\nout.bin\n\n\n\n",
                                       {"out.csv", "out.bin"});
}

TEST_F(Nimbrel1, EveryStepBackUndoesWhatItsQuestionDid) {
  const std::string answers =
      "src.dat\ne\nsrc.dat\ntgt.dat\ne\ntgt.dat\ncond.dat\ne\n\n\ne\n\nl\ne\nn\nx\ne\nx\n0\n2\n"
      "e\n2\nkept.csv\ne\ndel.csv\ny\ne\n\n\nout.csv\nn\ndel.bin\ne\nout.bin\n\ne\n\n0\n7\n"
      "e\n\n\n";
  const ToolRun r = run(answers);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript,
            BANNER + SRC + READ_SRC + TGT + "\n" + SRC + READ_SRC + TGT + READ_TGT + CND + "\n" +
                TGT + READ_TGT + CND + " - data for 1 points read from file cond.dat.\n\n" + IID +
                "\n" + CND + "\n" + IID + "\n" + DOM + "\n" + IID + "\n" + DOM + FUN + "\n" + DOM +
                FUN + REA + "\n" + FUN + REA + " Must be greater than zero. Try again.\n" + REA +
                "\n" + CSV + "\n" + REA + "\n" + CSV + HDR + "\n" + CSV + HDR + BIN + "\n" + CSV +
                BIN + "\n This program requires an output file. Try again.\n\n" + CSV + HDR + BIN +
                EFF + THR + "\n" + BIN + EFF + THR + BLK + "\n" + THR + BLK +
                " Must be one or greater. Try again.\n" + BLK + "\n" + SEED + "\n" + BLK + "\n" +
                SEED + BLOCK1 + WRITTEN);
  // Back from the header question the CSV file stays, empty; back from the
  // binary question it is deleted, and so is the binary file back from the
  // threshold question.
  EXPECT_TRUE(dir.exists("kept.csv"));
  EXPECT_EQ(dir.read("kept.csv"), "");
  EXPECT_FALSE(dir.exists("del.csv"));
  EXPECT_FALSE(dir.exists("del.bin"));
  // The log transform undone, the means are those read: the field of the main path.
  EXPECT_EQ(dir.read("out.csv"), CSV_2x3);
  EXPECT_EQ(doubles_of(dir.read("out.bin")), FIELD_2x3);
}

TEST_F(Nimbrel1, EscapeAtTheFirstQuestionEndsAtOnce) {
  const ToolRun r = run("E\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + SRC);
}

TEST_F(Nimbrel1, EndOfInputEndsWithStatus2) {
  const ToolRun r = run("src.dat\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.transcript,
            BANNER + SRC + READ_SRC + TGT + "\n *** Input ended while an answer was awaited ***\n");
}

TEST_F(Nimbrel1, FatalMessages) {
  dir.write("far.dat",
            "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n"
            "0 0 0 1 0.5 20 10 5 0 0 0\n500 5 0 2 1.0 20 10 5 45 0 0\n");
  dir.write("zero.dat",
            "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n0 0 0 0 1 1 1 1 0 0 0\n");
  dir.write("bad.dat",
            "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n"
            "0 0 0 1 1 1 1 1 0 0 0\n\n0 0 0 1 1 1 1 1 400 0 0\n");
  dir.write("short.bin", binary_iid(1, 6, {1, 2, 3}));
  dir.write("few.bin", binary_iid(1, 5, {1, 2, 3, 4, 5}));
  dir.write("cvalue.dat", "x y z value\n1 1 1 0\n");
  const std::string head = BANNER + SRC + READ_SRC + TGT;
  struct Case {
    std::string answers, transcript;
    const char* csv = nullptr;  // what the CSV file holds afterwards
  } cases[] = {
      {"src.dat\nfar.dat\n\n\nn\nx\n2\nout.csv\ny\n\n\n\n\n",
       head + " - data for 2 points read from file far.dat.\n\n" + CND + "\n" + IID + "\n" + DOM +
           FUN + REA + "\n" + CSV + HDR + BIN + EFF + THR + BLK + "\n" + SEED + BLOCK1 +
           "\n Target point 2 is too far from all source points for spatial integration to \n"
           "   take place. Increase source point density or range of local averaging \n"
           "   function.\n\n",
       "sim1,sim2\n"},
      {"src.dat\nzero.dat\n\n\nl\n",
       head + " - data for 1 points read from file zero.dat.\n\n" + CND + "\n" + IID + "\n" + DOM +
           "\n The mean value supplied for at least one target point is zero or negative.\n\n"},
      {"src.dat\ntgt.dat\ncvalue.dat\n\nL\n",
       head + READ_TGT + CND + " - data for 1 points read from file cvalue.dat.\n\n" + IID + "\n" +
           DOM +
           "\n The value supplied for at least one conditioning point is zero or negative.\n\n"},
      {"src.dat\nbad.dat\n",
       head + "\n Bearing must not be less than -360 degrees or greater than 360 degrees at \n"
              "   line 4 of file bad.dat.\n\n"},
      {"src.dat\ntgt.dat\n\nfew.bin\n",
       head + READ_TGT + CND + "\n" + IID +
           "\n The number of source points for which IIDs are provided in file few.bin is \n"
           "   less than the number of source points provided to this program.\n\n"},
      {"src.dat\ntgt.dat\n\nshort.bin\nn\nx\n1\nout.csv\nn\n\n\n\n",
       head + READ_TGT + CND + "\n" + IID + "\n" + DOM + FUN + REA + "\n" + CSV + HDR + BIN + EFF +
           THR + BLK +
           "\n - undertaking spatial averaging for array block 1...\n\n"
           " Error encountered in reading file short.bin.\n\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    const ToolRun r = run(c.answers);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.transcript, c.transcript);
    // A CSV file opened before the fatal stop keeps what was written to it.
    if (c.csv) {
      EXPECT_EQ(dir.read("out.csv"), c.csv);
    }
  }
}

TEST_F(Nimbrel1, EdgeCasesOfTheAveraging) {
  const std::string header = "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n";
  // Short axes: each target point sees the source and conditioning point at
  // its own position only. Variance 0, negative variance, a conditioning
  // point on the target, a mean whose logarithm passes the cap of 100.
  const std::string moments = header +
                              "0 0 0 5 0 2 1 1 0 0 0\n10 0 0 1 -1 2 1 1 0 0 0\n"
                              "20 0 0 1 1 2 1 1 0 0 0\n0 10 0 1e150 0 2 1 1 0 0 0\n";
  // One source on the target, one at the corner of its box, one at
  // normalised distance 1: the field is the first deviate alone.
  const std::string corner_sources = "x y z volume\n0 0 0 1\n10 5 2 1\n10 0 0 1\n";
  const std::string corner_target = header + "0 0 0 0 1 10 5 2 90 0 0\n";
  struct Case {
    const char* name;
    std::string sources, targets, answers, csv;
  } cases[] = {
      {"natural domain", SOURCES, moments, "c7.dat\n\nn\nx\n2\nout.csv\nn\nout.bin\n\n\n\n",
       "  5.00000000,  5.00000000\n 1.100000000E+31, 1.100000000E+31\n"
       "  7.00000000,  7.00000000\n 1.000000000+150, 1.000000000+150\n"},
      {"log domain", SOURCES, moments, "c7.dat\n\nl\nx\n2\nout.csv\nn\nout.bin\n\n\n\n",
       "  5.00000000,  5.00000000\n 1.100000000E+31, 1.100000000E+31\n"
       "  7.00000000,  7.00000000\n 1.000000000+100, 1.000000000+100\n"},
      {"threshold 1", SOURCES, corner_target, "\n\nn\nx\n1\nout.csv\nn\nout.bin\n1\n\n\n",
       "-0.363233877\n"},
      {"spherical corner", corner_sources, corner_target,
       "\n\nn\ns\n1\nout.csv\nn\nout.bin\n\n\n\n", "-0.363233877\n"},
      {"threshold 0 takes the far sources", SOURCES, header + "0 0 0 0 1 4 2 2 90 0 0\n",
       "\n\nn\ng\n1\nout.csv\nn\nout.bin\n0\n\n\n", "-0.361000272\n"},
  };
  dir.write("c7.dat", "x y z value\n20 0 0 7\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("s.dat", c.sources);
    dir.write("t.dat", c.targets);
    const ToolRun r = run("s.dat\nt.dat\n" + c.answers);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("out.csv"), c.csv);
    if (std::string(c.name) == "log domain") {
      EXPECT_EQ(doubles_of(dir.read("out.bin"))[3], 1.0e100);
    }
    // With the default threshold the source at 5 lengths would be left out:
    // -0.361000271880616, as a separate computation gives both.
    if (std::string(c.name) == "threshold 0 takes the far sources") {
      EXPECT_EQ(doubles_of(dir.read("out.bin")), std::vector<double>{-0.36100027190819267});
    }
  }
}

TEST_F(Nimbrel1, FailedWritesAreFatal) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  const std::string head = BANNER + SRC + READ_SRC + TGT + READ_TGT + CND + "\n" + IID + "\n" +
                           DOM + FUN + REA + "\n" + CSV;
  struct Case {
    std::string answers, transcript;
  } cases[] = {
      {"/dev/full\ny\n\n\n\n\n", head + HDR + BIN + EFF + THR + BLK + "\n" + SEED + BLOCK1 +
                                     "\n\n Cannot write to file /dev/full.\n\n"},
      {"\n/dev/full\n\n\n\n", head + BIN + EFF + THR + BLK + "\n" + SEED + BLOCK1 +
                                  "\n\n Cannot write to file /dev/full.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    const ToolRun r = run("src.dat\ntgt.dat\n\n\nn\nx\n2\n" + c.answers);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.transcript, c.transcript);
  }
}

TEST_F(Nimbrel1, IidFileRealizationCountAndNoSeed) {
  std::vector<double> values;
  for (int i = 0; i < 12; ++i) values.push_back(0.25 * i - 1.0);
  dir.write("dev.BIN", binary_iid(2, 6, values));
  // The IID file is open: no output may overwrite it.
  const ToolRun r = run("src.dat\ntgt.dat\n\ndev.BIN\nn\ns\n3\n2\n./dev.BIN\nout.csv\nn\n\n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript,
            BANNER + SRC + READ_SRC + TGT + READ_TGT + CND + "\n" + IID + "\n" + DOM + FUN + REA +
                "\n Too many realizations.\n IIDs provided for only 2 realizations in file "
                "dev.BIN.\n\n" +
                REA + "\n" + CSV + " Cannot write to file ./dev.BIN. Try again.\n" + CSV + HDR +
                BIN + EFF + THR + BLK + BLOCK1 +
                "\n - file dev.BIN read ok.\n - file out.csv written ok.\n");
  EXPECT_EQ(dir.read("dev.BIN"), binary_iid(2, 6, values));
}

#ifdef QJ_SORVIK_PATH
// sorvik's deviates for the same seed, read back from either of its IID
// forms, give nimbrel1 the field it draws itself; an IID file with more
// realizations than asked for gives the same too.
TEST_F(Nimbrel1, SorvikIidFilesGiveTheDrawnField) {
  dir.write("cond.dat", "x y z value\n10 5 0 2.5\n0 10 0 0.5\n");
  const std::string drawn =
      "src.dat\ntgt.dat\ncond.dat\n\nl\np(1.5)\n3\nout.csv\ny\nout.bin\n"
      "0.001\n2\n\n";
  ASSERT_EQ(run(drawn).status, 0);
  const std::string csv = dir.read("out.csv"), binary = dir.read("out.bin");
  for (const char* iid : {"dev.bin", "dev.txt", "four.bin"}) {
    SCOPED_TRACE(iid);
    const std::string nreal = std::string(iid) == "four.bin" ? "4" : "3";
    ASSERT_EQ(test_support::run_tool_program(QJ_SORVIK_PATH, dir,
                                               "6\n" + nreal + "\nn\n\n" + iid + "\n\n")
                  .status,
              0);
    std::remove(dir.path("out.csv").c_str());
    ASSERT_EQ(run("src.dat\ntgt.dat\ncond.dat\n" + std::string(iid) +
                  "\nl\np(1.5)\n3\nout.csv\ny\nout.bin\n0.001\n1\n")
                  .status,
              0);
    EXPECT_EQ(dir.read("out.csv"), csv);
    EXPECT_EQ(dir.read("out.bin"), binary);
  }
}
#endif

// The same run with any block size, thread count and memory budget gives the
// same files, and with the same block size the same transcript.
TEST(Nimbrel1Options, SameBytesWhateverTheBlocksThreadsAndBudgets) {
  TempDir dir;
  std::string targets = "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n";
  for (int t = 0; t < 11000; ++t) {
    targets += std::to_string(t % 30) + " " + std::to_string(t % 17) + " " + std::to_string(t % 3) +
               " 2 " + (t % 97 == 3 ? "-1" : "0.7") + " " + std::to_string(8 + t % 5) + " 6 3 " +
               std::to_string(t % 360 - 180) + " " + std::to_string(t % 40 - 20) + " " +
               std::to_string(t % 20 - 10) + "\n";
  }
  dir.write("tgt.dat", targets);
  std::string sources = "x y z volume\n";
  for (int j = 0; j < 300; ++j)
    sources += std::to_string(j % 31) + " " + std::to_string(j % 19 + 0.5) + " " +
               std::to_string(j % 4) + " 1.5\n";
  dir.write("src.dat", sources);
  dir.write("cond.dat", "x y z value\n3 4 1 2.5\n20 10 0 1.5\n");
  // 12 realizations with every 100th value of the last missing in a short IID file.
  std::vector<double> values;
  for (int i = 0; i < 12 * 300 - 1; ++i) values.push_back(((i * 7919) % 1000) / 250.0 - 2.0);
  dir.write("short.bin", binary_iid(12, 300, values));

  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.work());
  struct Scenario {
    std::string name, answers_before_block, answers_after_block;
  } scenarios[] = {
      {"drawn", "src.dat\ntgt.dat\ncond.dat\n\nl\nx\n12\nout.csv\ny\nout.bin\n\n", "\n4711\n"},
      {"iid short in its last realization",
       "src.dat\ntgt.dat\n\nshort.bin\nn\ng\n12\nout.csv\n"
       "n\n\n\n",
       "\n"},
  };
  struct Setting {
    const char* block;
    nimbrel1::Options options;
  } settings[] = {
      {"5", {1, std::size_t{1} << 30, 0}}, {"5", {4, 1, std::size_t{1} << 30}},
      {"5", {3, 2 * 300 * 5 * 8, 20000}},  {"7", {2, 1, 0}},
      {"1", {5, std::size_t{1} << 30, 0}}, {"12", {1, 1, 0}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::string first_transcript, first_csv, first_bin;
    std::string transcript_of_5;
    for (const Setting& setting : settings) {
      SCOPED_TRACE(std::string("block ") + setting.block + " threads " +
                   std::to_string(setting.options.threads));
      StringConsole sc(s.answers_before_block + setting.block + s.answers_after_block);
      const int status = tools::run_tool(
          sc.con, [&](tools::Console& con) { nimbrel1::nimbrel1(con, setting.options); });
      const std::string transcript = sc.output();
      const std::string csv = dir.read("out.csv");
      const std::string bin = dir.exists("out.bin") ? dir.read("out.bin") : "";
      if (first_transcript.empty()) {
        first_transcript = transcript;
        first_csv = csv;
        first_bin = bin;
        EXPECT_EQ(status, s.name == "drawn" ? 0 : 1);
      }
      EXPECT_EQ(csv, first_csv);
      EXPECT_EQ(bin, first_bin);
      if (std::string(setting.block) == "5") {
        EXPECT_EQ(transcript, first_transcript);
      }
    }
    if (s.name == "drawn") {
      EXPECT_NE(first_transcript.find("\n - undertaking spatial averaging for array block 3...\n"
                                      "   node :    5000   10000\n - file out.csv written ok."),
                std::string::npos);
    } else {
      EXPECT_NE(first_transcript.find("\n - undertaking spatial averaging for array block 2...\n"
                                      "   node :    5000   10000\n"
                                      " - undertaking spatial averaging for array block 3...\n\n"
                                      " Error encountered in reading file short.bin.\n\n"),
                std::string::npos);
    }
  }
  std::filesystem::current_path(previous);
}

// Under an address-space limit a count whose field cannot be held ends with
// the allocation message and status 1, and a run whose arrays fit writes the
// bytes of an unlimited run, though its CSV lines and header do not fit.
TEST_F(Nimbrel1, UnderAMemoryLimitOnlyTheArraysCanFail) {
  if (test_support::ADDRESS_SANITIZER) {
    GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit; "
                    "RunTool.MemoryThatRunsOutGivesTheAllocationMessage covers the frame here";
  }
  dir.write("one.dat", "x y z volume\n0 0 0 1\n");
  dir.write("onet.dat", "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n0 0 0 1 0.5 20 10 5 0 0 0\n");
  const std::string start = "one.dat\nonet.dat\n\n\nn\nx\n";
  ToolRun r = test_support::run_tool_program(QJ_NIMBREL1_PATH, dir, start + "2000000000\nout.csv\ny\n\n\n\n\n", 150000);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.transcript.ends_with(SEED + "\n Cannot allocate sufficient memory to continue execution.\n\n"))
      << r.transcript.substr(r.transcript.size() > 300 ? r.transcript.size() - 300 : 0);
  EXPECT_EQ(r.errors, "");

  // 3 million realizations: 48 MB of arrays, lines and header of 40 MB and 30 MB.
  const std::string answers = start + "3000000\nout.csv\ny\n\n\n\n\n";
  const ToolRun unlimited = test_support::run_tool_program(QJ_NIMBREL1_PATH, dir, answers);
  ASSERT_EQ(unlimited.status, 0);
  const std::string csv = dir.read("out.csv");
  r = test_support::run_tool_program(QJ_NIMBREL1_PATH, dir, answers, 120000);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, unlimited.transcript);
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(dir.read("out.csv") == csv) << "the CSV file differs from the unlimited run's";
}

// A run whose extra buffers would not fit under an address-space limit
// that leaves room for little more than the program's own arrays completes
// with the files of an unlimited run.
TEST(Nimbrel1Memory, UnderATightAddressSpaceLimitGivesTheBytesOfAnUnlimitedRun) {
  if (test_support::ADDRESS_SANITIZER) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
  }
  TempDir dir;
  // 400 000 sources: 12 MiB of points and 3 MiB per block of deviates, where
  // the unlimited run takes the deviates of all blocks, a grid and the
  // working arrays of many threads.
  const int ns = 400000;
  std::string sources = "x y z volume\n";
  for (int j = 0; j < ns; ++j)
    sources += std::to_string(j % 200) + " " + std::to_string(j / 200 % 200) + " " +
               std::to_string(j / 40000) + " 1\n";
  dir.write("src.dat", sources);
  std::string targets = "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n";
  for (int t = 0; t < 40; ++t)
    targets += std::to_string(5 * t) + " " + std::to_string(199 - 5 * t) + " 4 2 0.7 3 2 1.5 " +
               std::to_string(7 * t) + " 5 3\n";
  dir.write("tgt.dat", targets);
  const std::string answers = "src.dat\ntgt.dat\n\n\nn\nx\n8\n\nout.bin\n\n1\n\n";
  auto run = [&](long address_space_kb) {
    std::filesystem::remove(dir.path("out.bin"));
    const ToolRun r =
        test_support::run_tool_program(QJ_NIMBREL1_PATH, dir, answers, address_space_kb);
    EXPECT_EQ(r.status, 0) << r.transcript << r.errors;
    return dir.exists("out.bin") ? dir.read("out.bin") : std::string();
  };
  const std::string unlimited = run(0);
  ASSERT_EQ(unlimited.size(), 8 + 8 * 40 * 8u);
  EXPECT_EQ(run(45000), unlimited);
}

}  // namespace
