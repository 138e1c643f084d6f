// sorvik as a user meets it: the built program in a temporary folder, its
// answers on standard input, its transcript and files compared whole.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/platform.h"
#include "tools/lib/tool_fixture_testing.h"

namespace {

using test_support::binary_iid;
using test_support::doubles_of;
using test_support::TempDir;
using test_support::ToolRun;

const std::string BANNER =
    "\n Program SORVIK writes a CSV and/or binary file populated with (optionally \n"
    "   accumulated) independent normal variates.\n\n";
const std::string P = " Enter number of source points: ";
const std::string R = " Enter number of realizations: ";
const std::string C = " Combine realizations using factors? [y/n]: ";
const std::string F = " Enter name of realization factor file: ";
const std::string V = " Enter name for csv output file (<Enter> if none): ";
const std::string I = " Enter name for noncsv output file (\".bin\" if binary, <Enter> if none): ";
const std::string S = " Enter integer seed for random number generator [324853]: ";
const std::string END = "\n *** Input ended while an answer was awaited ***\n";

// The deviates of seed 324853, 3 points by 2 realizations, as a separate
// Fortran computation printed them.
const std::string CSV_3x2 =
    "node,sim1,sim2\n"
    "1,-0.363233877, 4.754001290E-02\n"
    "2,  1.15668765, 0.956176935\n"
    "3, -1.01752273,-0.129430581\n";
const std::vector<std::string> VALUES_3x2 = {
    " -3.6323387699042137E-001", "  1.1566876452145378E+000", " -1.0175227283979396E+000",
    "  4.7540012904403982E-002", "  9.5617693460483388E-001", " -1.2943058076100297E-001"};

std::string text_iid(int ncol, int npoints, const std::vector<std::string>& values) {
  auto i12 = [](int v) {
    std::string s = std::to_string(v);
    return std::string(12 - s.size(), ' ') + s;
  };
  std::string out = i12(ncol) + i12(npoints) + "\n";
  for (const std::string& v : values) out += v + "\n";
  return out;
}

std::vector<double> parsed(const std::vector<std::string>& texts) {
  std::vector<double> out;
  for (const std::string& t : texts) out.push_back(std::strtod(t.c_str(), nullptr));
  return out;
}

class Sorvik : public test_support::ToolTest {
 protected:
  Sorvik() : ToolTest(QJ_SORVIK_PATH) {}
};

TEST_F(Sorvik, WritesCsvAndBinaryFiles) {
  const ToolRun r = run("3\n2\nn\nout.csv\nout.bin\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S +
                              " - file out.csv written ok.\n - file out.bin written ok.\n");
  EXPECT_EQ(dir.read("out.csv"), CSV_3x2);
  EXPECT_EQ(dir.read("out.bin"), binary_iid(2, 3, parsed(VALUES_3x2)));
}

TEST_F(Sorvik, TextIidHoldsSeventeenDigitsOnePerLine) {
  const ToolRun r = run("3\n2\nn\n\niid.txt\n324853\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S +
                              " - file iid.txt written ok.\n");
  EXPECT_EQ(dir.read("iid.txt"), text_iid(2, 3, VALUES_3x2));
  EXPECT_FALSE(dir.exists("out.csv"));
}

// Started with standard output closed, no file takes its place.
TEST_F(Sorvik, StandardOutputClosedLeavesTheFilesAsWithItOpen) {
  expect_same_files_with_output_closed("3\n2\nn\nout.csv\nout.txt\n\n", {"out.csv", "out.txt"});
  expect_same_files_with_output_closed("3\n2\nn\n\nout.bin\n\n", {"out.bin"});
}

TEST_F(Sorvik, StepsBackThroughEveryQuestion) {
  const ToolRun r = run(
      "\nx\n0\n3\n"          // points: blank and unreadable silently, 0 refused
      "e\n3\n2\n"            // back from realizations to points
      "\nq\ne\n2\n"          // combine: blank and q asked again, back to realizations
      "y\ne\nn\n"            // back from the factor file to combine
      "first.csv\ne\n"       // back from the IID question deletes the CSV file
      "\n\n"                 // no output at all
      "out.csv\nout.txt\ne\n"  // back from the seed deletes the IID file
      "out.bin\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript,
            BANNER + P + P + P + " *** Must be positive. Try again ***\n" + P +  //
                R + "\n" + P + R + "\n" +                                      //
                C + C + C + "\n" + R + "\n" +                                  //
                C + F + "\n" + C + "\n" +                                      //
                V + I + "\n" +                                                 //
                V + I + "\n This program requires an output file. Try again.\n\n" +
                V + I + "\n" + S + "\n" +  //
                I + "\n" + S + " - file out.csv written ok.\n - file out.bin written ok.\n");
  EXPECT_FALSE(dir.exists("first.csv"));
  EXPECT_FALSE(dir.exists("out.txt"));
  EXPECT_EQ(dir.read("out.csv"), CSV_3x2);
  EXPECT_EQ(dir.read("out.bin"), binary_iid(2, 3, parsed(VALUES_3x2)));
}

TEST_F(Sorvik, StepBackFromFirstQuestionEnds) {
  for (const char* answer : {"e\n", "  E  \n"}) {
    const ToolRun r = run(answer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.transcript, BANNER + P);
  }
}

TEST_F(Sorvik, EndOfInputLeavesFilesAsTheyAre) {
  struct Case {
    std::string answers;
    std::string transcript;
    std::string csv;  // the CSV file afterwards, "-" when absent
  };
  const Case cases[] = {
      {"", BANNER + P + END, "-"},
      {"3\n2\n", BANNER + P + R + "\n" + C + END, "-"},
      {"3\n2\nn\nfirst.csv\n", BANNER + P + R + "\n" + C + "\n" + V + I + END, "node,sim1,sim2\n"},
      {"3\n2\nn\nfirst.csv\nx.bin\n", BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S + END,
       "node,sim1,sim2\n"},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    const ToolRun r = test_support::run_tool_program(QJ_SORVIK_PATH, fresh, c.answers);
    EXPECT_EQ(r.status, 2) << c.answers;
    EXPECT_EQ(r.transcript, c.transcript) << c.answers;
    EXPECT_EQ(fresh.exists("first.csv") ? fresh.read("first.csv") : "-", c.csv) << c.answers;
  }
}

TEST_F(Sorvik, IidFormFollowsTheNameEnding) {
  const std::string one_binary = binary_iid(1, 1, parsed({VALUES_3x2[0]}));
  const std::string one_text = text_iid(1, 1, {VALUES_3x2[0]});
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"A.BIN", one_binary}, {"b.Bin", one_binary}, {"x.bin.txt", one_text}, {"ab", one_text},
      {"'my file.bin'", one_binary},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    const ToolRun r = test_support::run_tool_program(QJ_SORVIK_PATH, fresh, "1\n1\nn\n\n" + c.name + "\n\n");
    EXPECT_EQ(r.status, 0) << c.name;
    std::string name = c.name[0] == '\'' ? c.name.substr(1, c.name.size() - 2) : c.name;
    EXPECT_EQ(fresh.read(name), c.content) << c.name;
    EXPECT_EQ(r.transcript, BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S + " - file " + name +
                                " written ok.\n")
        << c.name;
  }
}

TEST_F(Sorvik, FilesThatCannotBeOpenedAreAskedAgain) {
  const ToolRun r = run("1\n1\ny\nnone.txt\ne\nn\nno/such.csv\nout.csv\nno/such.bin\n./out.csv\ne\n\n\n\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.transcript, BANNER + P + R + "\n" + C + F + " Cannot open file none.txt. Try again.\n" + F +
                              "\n" + C + "\n" + V + " Cannot write to file no/such.csv. Try again.\n" + V +
                              I + " Cannot write to file no/such.bin. Try again.\n" + I +
                              " Cannot write to file ./out.csv. Try again.\n" + I + "\n" + V + I +
                              "\n This program requires an output file. Try again.\n\n" + V + I + END);
  EXPECT_FALSE(dir.exists("out.csv"));
}

TEST_F(Sorvik, CombinedColumnIsTheFactorWeightedSum) {
  // Uncombined reference: 3 points, 3 realizations.
  ASSERT_EQ(run("3\n3\nn\n\nall.bin\n\n").status, 0);
  const std::vector<double> all = doubles_of(dir.read("all.bin"));
  ASSERT_EQ(all.size(), 9u);

  dir.write("first.txt", "Realization,Factor\n1 1.0\n2 0\n\n3 0\n");
  ToolRun r = run("3\n3\ny\nfirst.txt\ncomb.csv\ncomb.bin\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, BANNER + P + R + "\n" + C + F + " - 3 factors read from file first.txt.\n\n" + V +
                              I + "\n" + S + " - file comb.csv written ok.\n - file comb.bin written ok.\n");
  EXPECT_EQ(dir.read("comb.csv"),
            "node,combined_sim\n1,-0.363233877\n2,  1.15668765\n3, -1.01752273\n");
  EXPECT_EQ(dir.read("comb.bin"), binary_iid(1, 3, {all[0], all[1], all[2]}));

  // More factors than realizations are fine; only the first ones are read.
  dir.write("ones.txt", "real\tfac\n1 1\n2 1\n3 1\n4 1\nnot read\n");
  r = run("3\n3\ny\nones.txt\n\nsum.bin\n\n");
  EXPECT_EQ(r.status, 0);
  std::vector<double> sum(3, 0.0);
  for (int k = 0; k < 3; ++k) {
    for (int p = 0; p < 3; ++p) sum[p] += 1.0 * all[3 * k + p];
  }
  EXPECT_EQ(dir.read("sum.bin"), binary_iid(1, 3, sum));
}

TEST_F(Sorvik, FactorFileFaultsAreFatal) {
  const std::string head = BANNER + P + R + "\n" + C + F + "\n";
  const std::string header_msg =
      " Header on first line of file fac.txt expected to be \"realization, factor\".\n\n";
  struct Case {
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"", header_msg},
      {"\n1 1\n", header_msg},
      {"realization\n1 1\n", header_msg},
      {"factor realization\n1 1\n", header_msg},
      {"realization factor\n1 1\n2\n", " Insufficient items on line 3 of file fac.txt.\n\n"},
      {"realization factor\n1 1\n2 x\n", " Error encountered in reading line 3 of file fac.txt.\n\n"},
      {"realization factor\n1.5 1\n", " Error encountered in reading line 2 of file fac.txt.\n\n"},
      {"realization factor\n\n1 1\n2 1\n", " Error encountered in reading line 5 of file fac.txt.\n\n"},
      {"realization factor\n1 1\n2 2\n4 1\n",
       " Numbers in first column of file fac.txt should be sequential, starting at 1. \n"
       "   This is violated at line 4.\n\n"},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    fresh.write("fac.txt", c.content);
    const ToolRun r = test_support::run_tool_program(QJ_SORVIK_PATH, fresh, "2\n3\ny\nfac.txt\n");
    EXPECT_EQ(r.status, 1) << c.content;
    EXPECT_EQ(r.transcript, head + c.message) << c.content;
  }
}

TEST_F(Sorvik, FailedWritesAreFatal) {
  struct Case {
    std::string answers;
    std::string transcript;
  };
  const Case cases[] = {
      {"200\n20\nn\n/dev/full\n\n\n",
       BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S + "\n Cannot write to file /dev/full.\n\n"},
      {"2\n2\nn\nok.csv\n/dev/full\n\n",
       BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S +
           " - file ok.csv written ok.\n\n Cannot write to file /dev/full.\n\n"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.answers);
    EXPECT_EQ(r.status, 1) << c.answers;
    EXPECT_EQ(r.transcript, c.transcript) << c.answers;
  }
}

// A CSV that outgrows a file-size limit (common on batch nodes) ends the
// tool with the write message and status 1, as a full disk does, instead
// of a death by the limit's signal.
TEST_F(Sorvik, FileSizeLimitGivesTheWriteMessage) {
  const ToolRun r =
      test_support::run_tool_program(QJ_SORVIK_PATH, dir, "2000\n20\nn\nbig.csv\n\n\n",
                                     {.file_size_blocks = 16});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.transcript, BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S +
                              "\n Cannot write to file big.csv.\n\n");
  EXPECT_EQ(r.errors, "");
}

// Under an address-space limit huge counts end with the allocation message
// and status 1; a CSV header far larger than the memory left is written in
// pieces on the way.
TEST_F(Sorvik, HugeCountsUnderAMemoryLimitGiveTheAllocationMessage) {
  if (test_support::ADDRESS_SANITIZER) {
    GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit; "
                    "RunTool.MemoryThatRunsOutGivesTheAllocationMessage covers the frame here";
  }
  const std::string no_memory = "\n Cannot allocate sufficient memory to continue execution.\n\n";
  dir.write("fac.txt", "realization factor\n1 1\n");
  struct Case {
    std::string answers;
    std::string transcript;
  };
  const Case cases[] = {
      // A header of 230 MB, then 160 GB of deviates.
      {"1000\n20000000\nn\n/dev/null\n\n\n", BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S + no_memory},
      {"2000000000\n2000000000\nn\n\nout.bin\n\n", BANNER + P + R + "\n" + C + "\n" + V + I + "\n" + S + no_memory},
      {"3\n2000000000\ny\nfac.txt\n", BANNER + P + R + "\n" + C + F + no_memory},
  };
  for (const Case& c : cases) {
    const ToolRun r = test_support::run_tool_program(QJ_SORVIK_PATH, dir, c.answers, 150000);
    EXPECT_EQ(r.status, 1) << c.answers;
    EXPECT_EQ(r.transcript, c.transcript) << c.answers;
    EXPECT_EQ(r.errors, "") << c.answers;
  }
}

// The writing threads take no memory that one thread would have had: from
// the smallest address-space limit under which sorvik held to one processor
// writes its files (found to 1 MB, as the C library, the loader and the
// kernel set it) to 25 MB above it, sorvik on all the processors it may use
// writes the same files.
TEST_F(Sorvik, AllProcessorsWriteWhereverOneProcessorWrites) {
  if (test_support::ADDRESS_SANITIZER) {
    GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
  }
  if (platform::usable_processor_count() < 2) GTEST_SKIP() << "only one processor is usable here";
  if (std::system("command -v taskset > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "taskset (util-linux) is needed to hold a run to one processor";
  }
  // A million points by 3 realizations: 24 MB of deviates, then a CSV and a
  // text file of 47 and 78 MB.
  const std::string answers = "1000000\n3\nn\nout.csv\nout.txt\n\n";
  constexpr long MB = 1000;       // in KiB, as ulimit -v counts
  std::unique_ptr<TempDir> held;  // where the held run under the limit `writing` wrote
  ToolRun held_run;
  const auto held_writes = [&](long kb) {
    auto dir = std::make_unique<TempDir>();
    ToolRun r = test_support::run_tool_program(QJ_SORVIK_PATH, *dir, answers,
                                               {.address_space_kb = kb, .one_processor = true});
    if (r.status != 0) return false;
    held = std::move(dir);
    held_run = std::move(r);
    return true;
  };
  long failing = 0, writing = 128 * MB;  // 0 stands for a limit too small to run under
  ASSERT_TRUE(held_writes(writing))
      << "held to one processor, sorvik did not write its files under " << writing << " KiB";
  while (writing - failing > MB) {
    const long kb = (failing + writing) / 2;
    (held_writes(kb) ? writing : failing) = kb;
  }
  EXPECT_EQ(held_run.errors, "");
  const std::string csv = held->read("out.csv"), txt = held->read("out.txt");
  for (long kb = writing; kb <= writing + 25 * MB; kb += MB) {
    TempDir all;
    const ToolRun r = test_support::run_tool_program(QJ_SORVIK_PATH, all, answers, {.address_space_kb = kb});
    EXPECT_EQ(r.status, 0) << kb << " KiB";
    EXPECT_EQ(r.transcript, held_run.transcript) << kb << " KiB";
    EXPECT_EQ(r.errors, "") << kb << " KiB";
    // Tens of megabytes: compared without printing them.
    EXPECT_TRUE(all.read("out.csv") == csv) << kb << " KiB";
    EXPECT_TRUE(all.read("out.txt") == txt) << kb << " KiB";
  }
}

}  // namespace
