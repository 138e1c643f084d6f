// agent_qj served by the fake manager from start to stop: one session per
// scenario, the whole console output, the result blocks and the files the
// agent writes compared as a user meets them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/edit_format.h"
#include "common/platform.h"
#include "tests/session_support.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;
using fake::RunRequest;
using fake::UploadedFile;

// Text of n bytes that shows where every byte went.
std::string pattern(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// ---- Values as written ------------------------------------------------------

// A model that copies its input, so that the instructions read back what
// the agent wrote.
const std::string COPY_MODEL = "#!/bin/sh\ncp model.in model.out\n";

CaseFile four_parameter_case() {
  CaseFile c;
  c.parameters = {
      "a none relative 1.0 -10.0 10.0 g1 1.0 0.0", "b log factor 2.0 0.01 100.0 g1 1.0 0.0",
      "s none relative 3.0 -10.0 10.0 g1 2.0 1.0", "f fixed relative 4.0 -10.0 10.0 none 1.0 0.0"};
  c.observations = {"oa", "ob", "os", "of"};
  c.templates = {"model.tpl model.in", "par###.tpl matrix.dat"};
  return c;
}

class ValuesAsWritten : public ::testing::TestWithParam<bool> {};

// A narrow space, a scaled parameter and the matrix file: the manager gets
// back exactly the values the model read, in its own terms, in either byte
// order; the pfl file with and without blanks.
TEST_P(ValuesAsWritten, ManagerIsToldWhatTheModelRead) {
  const Files files = {
      {"case.vrn", control_file(four_parameter_case())},
      {"model.tpl", "vtf $\na=$a   $ b=$b            $\ns=$s       $\n\nf=$ F $\n"},
      {"par###.tpl", "vtf $\n"},
      {"model.ins", "vif @\nl1 @a=@ !oa! @b=@ !ob!\nl1 @s=@ !os!\nl2 @f=@ !of!\n"},
      {"model.sh", COPY_MODEL}};
  Session s(GetParam());
  ASSERT_TRUE(s.open(files, {"17.6", 4, 4, 0, 0, 0}));

  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.23456789, 0.0123456789, 0.123456789, 4.0}, 1, 0, 0, 1, "two words"}, r));
  EXPECT_EQ(read_file(s.path("model.in")),
            "a=1.2346 b=  1.2345679E-02\ns=1.24691358\n \nf=4.000\n");
  EXPECT_EQ(read_file(s.path("matrix.dat")),
            "         3         1         2\n"
            "   1.234600    \n"
            "  1.2345679E-02\n"
            "  0.1234568    \n"
            "* row names\na\nb\ns\n* column names\ncol1\n");
  EXPECT_EQ(read_file(s.path("vorn####.pfl")), " \"two words\"\n");
  const double s_back = (1.24691358 - 1.0) / 2.0;
  EXPECT_EQ(r.parameters, (std::vector<double>{1.2346, 1.2345679e-2, s_back, 4.0}));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.2346, 1.2345679e-2, 1.24691358, 4.0}));

  // A value that fits whole comes back unchanged; the scaled one too.
  ASSERT_TRUE(s.run({7, {-0.5, 50.0, 3.0, 4.0}, 1, 0, 0, 1, "oneword"}, r));
  EXPECT_EQ(read_file(s.path("model.in")),
            "a=-.5000 b=  5.0000000E+01\ns=7.00000000\n \nf=4.000\n");
  EXPECT_EQ(read_file(s.path("vorn####.pfl")), " oneword\n");
  EXPECT_EQ(r.parameters, (std::vector<double>{-0.5, 50.0, 3.0, 4.0}));
  EXPECT_EQ(r.outputs, (std::vector<double>{-0.5, 50.0, 7.0, 4.0}));

  ASSERT_TRUE(s.run({3, {1.0, 1.0, 1.0, 4.0}, 1, 0, 0, 1, ""}, r));
  EXPECT_EQ(read_file(s.path("vorn####.pfl")), " \n");
  // Without a pfl text the file is left alone.
  ASSERT_TRUE(s.run({1, {1.0, 1.0, 1.0, 4.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(read_file(s.path("vorn####.pfl")), " \n");

  // Block counts are numbers and travel in the manager's order.
  std::vector<UploadedFile> up;
  ASSERT_TRUE(s.m.download({{"note.txt", pattern(2500)}})) << s.m.error;
  ASSERT_TRUE(s.m.upload({"matrix.dat", "note.txt"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].blocks, 1);
  EXPECT_EQ(up[0].data.substr(0, 30), "         3         1         2");
  EXPECT_EQ(up[1].blocks, 2);
  EXPECT_EQ(up[1].data, pattern(2500) + std::string(1500, ' '));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  const std::string run = RUNNING + COMPLETE;
  EXPECT_EQ(out, START + run + run + run + run + STOPPED);
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, ValuesAsWritten, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Swapped" : "Same"; });

// ---- Failure codes ---------------------------------------------------------

// What the model does is chosen by the file "mode", which the manager
// downloads between runs; "ran" shows that it was started.
const std::string MODE_MODEL =
    "#!/bin/sh\n"
    "touch ran\n"
    "v=$(sed 's/^p= *//' model.in)\n"
    "case \"$(cat mode 2>/dev/null)\" in\n"
    "  missing) ;;\n"
    "  garbage) printf 'y1 abc\\ny2 %s\\n' \"$v\" > model.out ;;\n"
    "  *) printf 'y1 %s\\ny2 %s\\n' \"$v\" \"$v\" > model.out ;;\n"
    "esac\n";

Files mode_case_files(const std::string& instructions) {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"y1", "y2"};
  c.commands = {"sh model.sh"};
  return {{"case.vrn", control_file(c)},
          {"model.tpl", "vtf $\np=$p        $\n"},
          {"model.ins", instructions},
          {"model.sh", MODE_MODEL}};
}

const std::string BOTH_READ = "vif @\nl1 @y1@ !y1!\nl1 @y2@ !y2!\n";

// Every failure code that lets the agent go on, each followed by a run that
// succeeds: the notice on the console, the code in every output, the
// parameters as written.
TEST(FailureCodes, EachIsSentAndTheNextRunRecovers) {
  Session s;
  ASSERT_TRUE(s.open(mode_case_files("vif @\nl1 @y1@ !y1!\n"), {"17.6", 1, 2, 0, 0, 0}));
  std::string expected = START;
  ResultBlock r;
  auto run_ok = [&](double p) {
    ASSERT_TRUE(s.run({1, {p}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.parameters, std::vector<double>{p});
    EXPECT_EQ(r.outputs, (std::vector<double>{p, p}));
    expected += RUNNING + COMPLETE;
  };

  // y2 is read by no instruction: the instructions are reloaded twice from
  // disk and still miss it.
  ASSERT_TRUE(s.run({1, {1.5}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.parameters, std::vector<double>{1.5});
  EXPECT_EQ(r.outputs, all(FAIL_INSTRUCTION_ERROR, 2));
  expected += RUNNING + problem("Observation `y2` not referenced in any instruction file.");

  // The corrected file is found by the reload of the next run, whose first
  // pass fills the caches again.
  ASSERT_TRUE(s.m.download({{"model.ins", BOTH_READ}})) << s.m.error;
  run_ok(2.5);

  // Command number out of range: inputs written, old outputs deleted, the
  // pfl file written, the model not run.
  write_file(s.path("model.out"), "stale\n");
  std::remove(s.path("ran").c_str());
  ASSERT_TRUE(s.run({1, {3.25}, 2, 0, 0, 1, "pfl"}, r));
  EXPECT_EQ(r.parameters, std::vector<double>{3.25});
  EXPECT_EQ(r.outputs, all(FAIL_COMMAND_RANGE, 2));
  EXPECT_EQ(read_file(s.path("model.in")), "p=3.250000000\n");
  EXPECT_EQ(read_file(s.path("vorn####.pfl")), " pfl\n");
  EXPECT_FALSE(std::filesystem::exists(s.path("model.out")));
  EXPECT_FALSE(std::filesystem::exists(s.path("ran")));
  expected += "\n" + DASHES +
              " The VORN_QJ manager has asked this agent to use model command number 2.\n"
              " This command is out of range in current VORN control file.\n" +
              DASHES;
  ASSERT_TRUE(s.run({1, {-7.0}, 0, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_COMMAND_RANGE, 2));
  expected += "\n" + DASHES +
              " The VORN_QJ manager has asked this agent to use model command number 0.\n"
              " This command is out of range in current VORN control file.\n" +
              DASHES;
  run_ok(4.0);

  // Re-referencing asked for but not on in this case.
  std::remove(s.path("ran").c_str());
  for (int mode : {-1, 1}) {
    ASSERT_TRUE(s.run({1, {5.0}, 1, mode, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, all(FAIL_REREF_OFF, 2));
    expected += "\n" + DASHES +
                " The VORN_QJ manager has activated observation re-referencing.\n"
                " However it is not activated for this agent.\n" +
                DASHES;
  }
  EXPECT_FALSE(std::filesystem::exists(s.path("ran")));
  run_ok(6.0);

  // Output that the instructions cannot read, then no output at all.
  ASSERT_TRUE(s.m.download({{"mode", "garbage"}})) << s.m.error;
  ASSERT_TRUE(s.run({1, {7.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_OUTPUT_UNREADABLE, 2));
  expected +=
      RUNNING + problem("Error reading observation `y1`: line 1 of model output file model.out.");
  ASSERT_TRUE(s.m.download({{"mode", "missing"}})) << s.m.error;
  ASSERT_TRUE(s.run({1, {8.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_OUTPUT_UNREADABLE, 2));
  expected += RUNNING + problem("Cannot open model output file model.out.");
  ASSERT_TRUE(s.run({1, {8.5}, 1, 0, 1, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_OUTPUT_UNREADABLE, 2));
  expected += RUNNING + " *** File model.out not written by model ***\n" +
              problem("Cannot open model output file model.out.");
  ASSERT_TRUE(s.m.download({{"mode", "good"}})) << s.m.error;
  run_ok(9.0);

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, expected + STOPPED);
  EXPECT_EQ(err, "");
}

// Instructions that still miss an observation and can no longer be read
// from disk: the reload fails and the agent ends without an answer.
TEST(FailureCodes, FailedReloadEndsTheAgent) {
  Session s;
  ASSERT_TRUE(s.open(mode_case_files("vif @\nl1 @y1@ !y1!\n"), {"17.6", 1, 2, 0, 0, 0}));
  std::filesystem::remove(s.path("model.ins"));
  ASSERT_TRUE(s.m.send_run({1, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
  EXPECT_TRUE(s.m.agent_closed(30000)) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, START + RUNNING + stop_frame("Cannot open instruction file model.ins."));
}

// A stop as the first command: no model run, status 0.
TEST(FailureCodes, StopBeforeAnyRun) {
  Session s;
  ASSERT_TRUE(s.open(mode_case_files(BOTH_READ), {"17.6", 1, 2, 0, 0, 0}));
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + STOPPED);
  EXPECT_FALSE(std::filesystem::exists(s.path("model.in")));
  EXPECT_FALSE(std::filesystem::exists(s.path("ran")));
}

// ---- Transfers -------------------------------------------------------------

std::string blanks(size_t n) { return std::string(n, ' '); }

// Uploads and downloads in 2000-byte blocks: sizes 0, 2000 and 4500, blanks
// at the end, a name that cannot be opened ending the list, names outside
// the working folder and a folder refused; the agent stays in step and
// still runs the model afterwards.
TEST(Transfers, BlocksAndRefusedNames) {
  Files files = mode_case_files(BOTH_READ);
  files.insert(files.end(), {{"empty.dat", ""},
                             {"b2000.dat", pattern(2000)},
                             {"b4500.dat", pattern(4500)},
                             {"blanks.dat", "text   "},
                             {"old.dat", pattern(3000)},
                             {"vorn.stp", "stale"}});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(s.path("vorn.stp")));
  std::filesystem::create_directory(s.path("folder"));
  write_file(s.path("../outside.dat"), "outside");

  std::vector<UploadedFile> up;
  ASSERT_TRUE(s.m.upload({"empty.dat", "b2000.dat", "b4500.dat", "blanks.dat"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 4u);
  EXPECT_EQ(up[0].blocks, 1);
  EXPECT_EQ(up[0].data, blanks(2000));
  EXPECT_EQ(up[1].blocks, 2);
  EXPECT_EQ(up[1].data, pattern(2000) + blanks(2000));
  EXPECT_EQ(up[2].blocks, 3);
  EXPECT_EQ(up[2].data, pattern(4500) + blanks(1500));
  EXPECT_EQ(up[3].blocks, 1);
  EXPECT_EQ(up[3].data, "text" + blanks(1996));

  // The list ends at the first name that cannot be served.
  for (const std::string& refused :
       {std::string("nosuch.dat"), std::string("../outside.dat"), std::string("folder"),
        std::string("folder/../../outside.dat"), s.path("../outside.dat")}) {
    ASSERT_TRUE(s.m.upload({"empty.dat", refused, "b2000.dat"}, up)) << s.m.error;
    ASSERT_EQ(up.size(), 2u) << refused;
    EXPECT_EQ(up[0].blocks, 1);
    EXPECT_EQ(up[1].blocks, -1) << refused;
  }
  // Names that stay inside the folder after a detour are served.
  ASSERT_TRUE(s.m.upload({"folder/../blanks.dat", "./empty.dat"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].blocks, 1);
  EXPECT_EQ(up[1].blocks, 1);

  ASSERT_TRUE(s.m.download({{"d0.dat", ""},
                            {"d2000.dat", pattern(2000)},
                            {"d4500.dat", pattern(4500)},
                            {"old.dat", "short  "},
                            {"folder/in.dat", "in a folder"},
                            {"a name.dat", "blank in the name"}}))
      << s.m.error;
  // No names at all: nothing follows the word.
  ASSERT_TRUE(s.m.send_ints(std::vector<int32_t>{-99999998})) << s.m.error;

  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(read_file(s.path("d0.dat")), "");
  EXPECT_EQ(read_file(s.path("d2000.dat")), pattern(2000));
  EXPECT_EQ(read_file(s.path("d4500.dat")), pattern(4500));
  EXPECT_EQ(read_file(s.path("old.dat")), "short");
  EXPECT_EQ(read_file(s.path("folder/in.dat")), "in a folder");
  EXPECT_EQ(read_file(s.path("a name.dat")), "blank in the name");

  // What was downloaded goes back up as it was written.
  ASSERT_TRUE(s.m.upload({"d4500.dat", "old.dat", "a name.dat"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[0].data, pattern(4500) + blanks(1500));
  EXPECT_EQ(up[1].data, "short" + blanks(1995));
  EXPECT_EQ(up[2].data, "blank in the name" + blanks(1983));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.m.stop(-99999980)) << s.m.error;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + RUNNING + COMPLETE + STOPPED);
  EXPECT_EQ(read_file(s.path("../outside.dat")), "outside");
}

struct DownloadFault {
  std::string test_name;
  std::string name;
  std::string message;
  bool good_count = true;
};

class DownloadFails : public ::testing::TestWithParam<DownloadFault> {};

// A download that cannot be recorded ends the agent with the message and
// status 1, after the files before it were written.
TEST_P(DownloadFails, AgentEndsWithTheMessage) {
  const DownloadFault& f = GetParam();
  Session s;
  ASSERT_TRUE(s.open(mode_case_files(BOTH_READ), {"17.6", 1, 2, 0, 0, 0}));
  write_file(s.path("../up.dat"), "kept");
  std::string name = f.name;
  if (name.rfind("ABS/", 0) == 0) name = s.path(name.substr(4));
  std::string fields = "first.dat" + blanks(256 - 9) + name + blanks(256 - name.size());
  std::vector<int32_t> word{-99999998 + 2};
  ASSERT_TRUE(s.m.send_ints(word) && s.m.send_raw(fields)) << s.m.error;
  std::vector<int32_t> count{1};
  ASSERT_TRUE(s.m.send_ints(count) && s.m.send_raw("first" + blanks(1995))) << s.m.error;
  count[0] = f.good_count ? 1 : 0;
  // An agent that refuses the name ends without reading these, and may be
  // gone before they are sent: their sends may fail.
  if (s.m.send_ints(count)) s.m.send_raw(f.good_count ? "x" + blanks(1999) : "");

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  std::string message = f.message;
  if (const size_t at = message.find("ABS/"); at != std::string::npos)
    message.replace(at, 4, s.path(""));
  EXPECT_EQ(unwrapped(out), START + stop_frame(message));
  EXPECT_EQ(read_file(s.path("first.dat")), "first");
  EXPECT_EQ(read_file(s.path("../up.dat")), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFails,
    ::testing::Values(
        DownloadFault{"MissingFolder", "nofolder/x.dat",
                      "Error recording distributed file nofolder/x.dat on local disk."},
        DownloadFault{"DotDotPath", "../up.dat",
                      "Error recording distributed file ../up.dat on local disk."},
        DownloadFault{"AbsolutePathOut", "ABS/../up.dat",
                      "Error recording distributed file ABS/../up.dat on local disk."},
        DownloadFault{"ZeroBlockCount", "ok.dat", "Error receiving file size from master.", false}),
    [](const auto& info) { return info.param.test_name; });

// ---- Handshake -------------------------------------------------------------

struct Mismatch {
  fake::Greeting greeting;
  std::string notice;
  std::string message;
};

TEST(Handshake, MismatchEndsTheAgentBeforeAnyCommand) {
  const Mismatch cases[] = {
      {{"17.6", 2, 2, 0, 0, 0},
       "\n NPAR: Agent=           1  VORN_QJ manager=           2\n"
       " NOBS: Agent=           2  VORN_QJ manager=           2\n",
       "Parameter/observation count mismatch between manager and agent."},
      {{"17.6", 1, 3, 0, 0, 0},
       "\n NPAR: Agent=           1  VORN_QJ manager=           1\n"
       " NOBS: Agent=           2  VORN_QJ manager=           3\n",
       "Parameter/observation count mismatch between manager and agent."},
      {{"17.6", 1, 2, 0, 1, 0},
       "\n SVDA: Agent=           0  VORN_QJ manager=           1\n",
       "SVD-Assist mismatch between manager and agent."},
  };
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(c.message);
    Session s;
    ASSERT_TRUE(s.open(mode_case_files(BOTH_READ), c.greeting));
    int code = -1;
    std::string out, err;
    ASSERT_TRUE(s.finish(code, out, err));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, START + c.notice + stop_frame(c.message));
    EXPECT_EQ(err, "");
  }
}

// A super-parameter update for a case without SVD assist ends the process
// through the fatal frame.
TEST(Handshake, UpdateWithoutSvdAssistIsFatal) {
  Session s;
  ASSERT_TRUE(s.open(mode_case_files(BOTH_READ), {"17.6", 1, 2, 0, 0, 0}));
  ASSERT_TRUE(s.m.send_run({2, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, START);
  EXPECT_EQ(err, fatal_frame(s.hello.identity + ": Agent not started with SVDA\n"));
}

// ---- Model command lines ---------------------------------------------------

class CommandLines : public ::testing::TestWithParam<int> {};

// With re-referencing on, "r_" and "d_" go in front of the line and the
// prefixed program is found in the working folder; a mode the manager
// never sends runs the plain line, not the previous one. The same with and
// without a time limit.
TEST_P(CommandLines, PrefixesPickTheProgram) {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"y1", "y2"};
  c.commands = {"model.sh 1", "model.sh 2"};
  c.line5_extra = "obsreref";
  auto model = [](const std::string& base) {
    return "#!/bin/sh\necho model " + base + "\nprintf 'y1 %s\\ny2 %s\\n' " + base +
           " \"$1\" > model.out\n";
  };
  const Files files = {{"case.vrn", control_file(c)}, {"model.tpl", "vtf $\np=$p        $\n"},
                       {"model.ins", BOTH_READ},      {"model.sh", model("0")},
                       {"r_model.sh", model("-1")},   {"d_model.sh", model("1")}};
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, GetParam(), 0, 0}));
  ResultBlock r;
  for (auto [command, mode, y1] :
       {std::tuple{1, 0, 0.0}, {2, -1, -1.0}, {2, 1, 1.0}, {1, -1, -1.0}, {2, 5, 0.0}}) {
    ASSERT_TRUE(s.run({1, {1.0}, command, mode, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{y1, static_cast<double>(command)}))
        << command << " " << mode;
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  // What the model prints comes between the agent's lines.
  std::string runs;
  for (const char* model : {"0", "-1", "1", "-1", "0"}) {
    runs += RUNNING + "model " + model + "\n" + COMPLETE;
  }
  EXPECT_EQ(out, START + runs + STOPPED);
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(TimeLimit, CommandLines, ::testing::Values(0, 30),
                         [](const auto& info) { return info.param ? "Limited" : "Unlimited"; });

// An old model output file that cannot be deleted ends the agent without
// an answer to the request.
TEST(OutputDeletion, FailureEndsTheAgentWithoutAnAnswer) {
  Session s;
  ASSERT_TRUE(s.open(mode_case_files(BOTH_READ), {"17.6", 1, 2, 0, 0, 0}));
  std::filesystem::create_directories(s.path("model.out/inside"));
  ASSERT_TRUE(s.m.send_run({1, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
  EXPECT_TRUE(s.m.agent_closed(30000)) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, START + stop_frame("Cannot delete file model.out."));
  EXPECT_FALSE(std::filesystem::exists(s.path("ran")));
}

// ---- Starter file ----------------------------------------------------------

// Two observations at fixed columns: a first pass reads o1 from columns 1-10
// and o2 from 11-20.
Files fixed_column_files(const std::string& tpl = "vtf $\np=$p        $\n") {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  return {{"case.vrn", control_file(c)},
          {"model.tpl", tpl},
          {"model.ins", "vif @\nl1 [o1]1:10 [o2]11:20\n"},
          {"model.sh", "#!/bin/sh\nprintf '%10s%10s\\n' 1.5 2.5 > model.out\n"}};
}

struct Starter {
  std::string name;  // of the case, in a test name
  std::vector<int32_t> counts{1, 2, 1};
  std::vector<double> values{0.0, 0.0, 0.0};            // parameters and observations, unused
  std::vector<int32_t> caches{1, 11, 10, 20, 2, 1, 1};  // first, last, references, advances
  size_t cut = std::string::npos;                       // bytes kept
};

std::string starter_bytes(const Starter& st) {
  std::string bytes;
  auto put = [&](const void* data, size_t n) { bytes.append(static_cast<const char*>(data), n); };
  put(st.counts.data(), st.counts.size() * 4);
  put(st.values.data(), st.values.size() * 8);
  put(st.caches.data(), st.caches.size() * 4);
  return bytes.substr(0, st.cut);
}

const std::string READING_STARTER = "\n Reading QJ starter file case.qj ...\n";
const std::string STARTER_OK = " Starter file read ok.\n";
const std::string STARTER_UNREADABLE =
    " Unable to read QJ starter file. Error recovery may lengthen first model run \n"
    " on this agent if observation numbers are large.\n\n";

// The good file's caches swap the references of the two observations,
// which only they can do: the runs show that they were used, and that no
// first pass replaced them.
TEST(StarterFile, GoodFileCachesAreUsed) {
  Files files = fixed_column_files();
  files.push_back({"case.qj", starter_bytes({}) + "bytes after the caches"});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 1}));
  ResultBlock r;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{2.5, 1.5}));
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + READING_STARTER + STARTER_OK + RUNNING + COMPLETE + RUNNING + COMPLETE +
                     STOPPED);
}

class BadStarterFile : public ::testing::TestWithParam<Starter> {};

// A file that is missing, short, or whose counts, references or columns do
// not fit is passed over with the notice, and the first run fills the
// caches itself.
TEST_P(BadStarterFile, FirstRunFillsTheCaches) {
  Files files = fixed_column_files();
  if (GetParam().cut != 0) files.push_back({"case.qj", starter_bytes(GetParam())});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 1}));
  ResultBlock r;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + READING_STARTER + STARTER_UNREADABLE + RUNNING + COMPLETE + RUNNING +
                     COMPLETE + STOPPED);
}

Starter with_counts(std::string name, std::vector<int32_t> counts) {
  Starter st;
  st.name = std::move(name);
  st.counts = std::move(counts);
  return st;
}
Starter with_caches(std::string name, std::vector<int32_t> caches) {
  Starter st;
  st.name = std::move(name);
  st.caches = std::move(caches);
  return st;
}
Starter cut_at(std::string name, size_t bytes) {
  Starter st;
  st.name = std::move(name);
  st.cut = bytes;
  return st;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadStarterFile,
    ::testing::Values(cut_at("NoFile", 0), with_counts("OtherParameterCount", {2, 2, 1}),
                      with_counts("OtherObservationCount", {1, 3, 1}),
                      with_counts("OtherLineAdvanceCount", {1, 2, 2}),
                      cut_at("EndsInTheReferences", 12 + 24 + 20),
                      with_caches("ReferenceBeyondTheObservations", {1, 11, 10, 20, 2, 3, 1}),
                      with_caches("FirstColumnZero", {1, 0, 10, 20, 2, 1, 1})),
    [](const auto& info) { return info.param.name; });

// With a secondary parameter the manager sends two values, but the starter
// file counts the ordinary parameters only.
TEST(StarterFile, CountsOrdinaryParametersOnly) {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.equations = {"q = p * 2"};
  c.line4_extra = "nparsec=1 nequation=1";
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  Files files = fixed_column_files("vtf $\np=$p        $ q=$q        $\n");
  files[0].second = control_file(c);
  for (const int32_t counted : {2, 1}) {
    Starter st;
    st.counts = {counted, 2, 1};
    st.values.assign(static_cast<size_t>(counted) + 2, 0.0);
    files.push_back({"case.qj", starter_bytes(st)});
    Session s;
    ASSERT_TRUE(s.open(files, {"17.6", 2, 2, 0, 0, 1}));
    files.pop_back();
    ResultBlock r;
    ASSERT_TRUE(s.run({1, {1.0, 2.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.parameters, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(read_file(s.path("model.in")), "p=1.000000000 q=2.000000000\n");
    const bool used = counted == 1;
    EXPECT_EQ(r.outputs, used ? (std::vector<double>{2.5, 1.5}) : (std::vector<double>{1.5, 2.5}));
    int code = -1;
    std::string out, err;
    ASSERT_TRUE(s.stop(code, out, err));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, START + READING_STARTER + (used ? STARTER_OK : STARTER_UNREADABLE) + RUNNING +
                       COMPLETE + STOPPED);
  }
}

// Free, fixed and semi-fixed items and a backward line advance, over a
// model output whose first pass gives 1.5, 2.5 and 3.5.
struct MixedStarter {
  std::string name;
  std::string instructions;
  std::vector<int32_t> counts;
  std::vector<int32_t> caches;  // first, last, references, advances
  bool used;
};

class StarterFileFit : public ::testing::TestWithParam<MixedStarter> {};

// A starter file is used when its caches fit the instructions: the slots of
// free items may hold anything and a line advance may be negative; a file
// that would make every run fail (a column range a fixed or semi-fixed item
// cannot read, an observation named twice, more slots than it holds) gets
// the notice and the first run fills the caches. Used caches swap o1 and
// o3, which only they can do.
TEST_P(StarterFileFit, UsedOnlyWhenEveryRunCanFollowIt) {
  const MixedStarter& f = GetParam();
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2", "o3"};
  c.commands = {"sh model.sh"};
  Starter st;
  st.counts = f.counts;
  st.values.assign(4, 0.0);
  st.caches = f.caches;
  const Files files = {
      {"case.vrn", control_file(c)},
      {"model.tpl", "vtf $\np=$p        $\n"},
      {"model.ins", f.instructions},
      {"model.sh", "#!/bin/sh\nprintf '%10s%10s\\n%10s\\n' 1.5 2.5 3.5 > model.out\n"},
      {"case.qj", starter_bytes(st)}};
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 3, 0, 0, 1}));
  ResultBlock r;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs,
              f.used ? (std::vector<double>{3.5, 2.5, 1.5}) : (std::vector<double>{1.5, 2.5, 3.5}));
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + READING_STARTER + (f.used ? STARTER_OK : STARTER_UNREADABLE) + RUNNING +
                     COMPLETE + RUNNING + COMPLETE + STOPPED);
}

const std::string FIXED_MIDDLE = "vif @\nl1 !o1! [o2]11:20\nl-1 !o3!\n";
const std::string SEMI_FIXED_MIDDLE = "vif @\nl1 !o1! (o2)19:19\nl-1 !o3!\n";
// Two line advances on one line, for a count of one line.
const std::string ADVANCE_WITHIN_LINE = "vif @\nl1 !o1! [o2]11:20 l-1 !o3!\n";

// Rows: name, instructions, counts, then first columns, last columns,
// references and line advances. A refused row's other slots hold what
// would pass, so that it is refused for its own fault.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Caches, StarterFileFit,
    ::testing::Values(
        MixedStarter{"FreeSlotsHoldAnything", FIXED_MIDDLE, {1, 3, 2},
                     {0, 11, -7, /**/ -7, 20, 0, /**/ 3, 2, 1, /**/ 1, -1}, true},
        MixedStarter{"SemiFixedSlotUsed", SEMI_FIXED_MIDDLE, {1, 3, 2},
                     {0, 19, 0, /**/ 0, 19, 0, /**/ 3, 2, 1, /**/ 1, -1}, true},
        MixedStarter{"FixedColumnZero", FIXED_MIDDLE, {1, 3, 2},
                     {1, 0, 1, /**/ 1, 20, 1, /**/ 3, 2, 1, /**/ 1, 1}, false},
        MixedStarter{"SemiFixedColumnZero", SEMI_FIXED_MIDDLE, {1, 3, 2},
                     {1, 0, 1, /**/ 1, 19, 1, /**/ 3, 2, 1, /**/ 1, 1}, false},
        MixedStarter{"LastColumnBeforeFirst", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 10, 1, /**/ 3, 2, 1, /**/ 1, 1}, false},
        MixedStarter{"ObservationNamedTwice", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 3, 2, 3, /**/ 1, 1}, false},
        MixedStarter{"ReferenceZero", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 3, 0, 1, /**/ 1, 1}, false},
        MixedStarter{"MoreAdvancesThanSlots", ADVANCE_WITHIN_LINE, {1, 3, 1},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 3, 2, 1, /**/ 1}, false}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// ---- Model input that cannot be prepared -----------------------------------

struct InputFault {
  std::string name;
  std::string tpl;
  bool starter;
  double value;
  std::string message;
};

class ModelInputFails : public ::testing::TestWithParam<InputFault> {};

// A failed template scan or input writing answers with FAIL_MODEL_INPUT and
// ends the agent with status 1; after a starter file the scan comes at
// once, and its block carries zeros for the parameters.
TEST_P(ModelInputFails, AgentAnswersAndEnds) {
  const InputFault& f = GetParam();
  Files files = fixed_column_files(f.tpl);
  if (f.starter) files.push_back({"case.qj", starter_bytes({})});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, f.starter ? 1 : 0}));
  ResultBlock r;
  if (f.starter) {
    ASSERT_TRUE(s.m.receive_results(1, 2, r)) << s.m.error;
    EXPECT_EQ(r.parameters, std::vector<double>{0.0});
  } else {
    ASSERT_TRUE(s.run({1, {f.value}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.parameters, std::vector<double>{f.value});
  }
  EXPECT_EQ(r.outputs, all(FAIL_MODEL_INPUT, 2));
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(unwrapped(out),
            START + (f.starter ? READING_STARTER + STARTER_OK : "") + stop_frame(f.message));
  EXPECT_FALSE(std::filesystem::exists(s.path("model.in")));
}

const std::string UNBALANCED =
    "Unbalanced parameter delimiter at line 2 of template file model.tpl.";

INSTANTIATE_TEST_SUITE_P(
    Faults, ModelInputFails,
    ::testing::Values(
        InputFault{"FirstRunScan", "vtf $\np=$p\n", false, 1.0, UNBALANCED},
        InputFault{"ScanAfterStarter", "vtf $\np=$p\n", true, 0.0, UNBALANCED},
        InputFault{"ValueTooWide", "vtf $\np=$p $\n", false, 1.0e30,
                   "Error writing parameter `p` to model input file(s). Template field width too "
                   "small to represent current value; Number too large to fit, or too small to be "
                   "represented with any precision."}),
    [](const auto& info) { return info.param.name; });

struct OwnTemplate {
  std::string name;
  std::string pair;  // the model input/output line of the template
  std::string link;  // "hard" or "symbolic": m.in made a link to m.tpl
};

class TemplateAsModelInput : public ::testing::TestWithParam<OwnTemplate> {};

// A model input file that is its template, by another spelling or a link,
// is refused with FAIL_MODEL_INPUT before it is written: the template
// stays as it was.
TEST_P(TemplateAsModelInput, IsRefusedAndKept) {
  const OwnTemplate& f = GetParam();
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  c.templates = {f.pair};
  const std::string tpl = "vtf $\np=$p        $\n";
  Files files = fixed_column_files();
  files[0].second = control_file(c);
  files[1] = {f.pair.substr(0, f.pair.find(' ')), tpl};
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 0}));
  if (f.link == "hard") std::filesystem::create_hard_link(s.path("m.tpl"), s.path("m.in"));
  if (f.link == "symbolic") std::filesystem::create_symlink("m.tpl", s.path("m.in"));
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_MODEL_INPUT, 2));
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  const std::string input = f.pair.substr(f.pair.find(' ') + 1);
  EXPECT_EQ(unwrapped(out), START + stop_frame("Cannot open model input file " + input +
                                               " to update parameter values."));
  EXPECT_EQ(read_file(s.path(files[1].first)), tpl);
}

INSTANTIATE_TEST_SUITE_P(Names, TemplateAsModelInput,
                         ::testing::Values(OwnTemplate{"SameName", "m.tpl m.tpl", ""},
                                           OwnTemplate{"DotSlash", "m.tpl ./m.tpl", ""},
                                           OwnTemplate{"HardLink", "m.tpl m.in", "hard"},
                                           OwnTemplate{"SymbolicLink", "m.tpl m.in", "symbolic"},
                                           OwnTemplate{"MatrixTemplate", "par###.tpl ./par###.tpl",
                                                       ""}),
                         [](const auto& info) { return info.param.name; });

// ---- Time limit ------------------------------------------------------------

// Leaves its process number and those of two background children, one of
// them in a session of its own, in files; then sleeps far past the limit.
const std::string SLOW_MODEL =
    "#!/bin/sh\n"
    "echo $$ > model.pid\n"
    "sleep 30 &\n"
    "echo $! > child.pid\n"
    "setsid sleep 30 &\n"
    "echo $! > session.pid\n"
    "if [ -f fast ]; then kill $(cat child.pid) $!; printf '%10s%10s\\n' 1.5 2.5 > model.out; exit "
    "0; fi\n"
    "sleep 30\n";

bool gone(int pid) {
  // Reaped, or left as a zombie by a parent that does not reap.
  for (int i = 0; i < 100; ++i) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z"))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A 2-second limit on a model that would run 30 seconds: the notice, the
// model and its background children killed, the output reported unreadable;
// a model within the limit is then served as usual.
TEST(TimeLimit, KillsTheModelAndItsChildren) {
  Files files = fixed_column_files();
  files[3].second = SLOW_MODEL;
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 2, 0, 0}));
  s.m.timeout_ms = 60000;

  const auto start = std::chrono::steady_clock::now();
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_GE(seconds, 2);
  EXPECT_LT(seconds, 25);
  EXPECT_EQ(r.outputs, all(FAIL_OUTPUT_UNREADABLE, 2));
  const int model = std::atoi(read_file(s.path("model.pid")).c_str());
  const int child = std::atoi(read_file(s.path("child.pid")).c_str());
  const int session = std::atoi(read_file(s.path("session.pid")).c_str());
  ASSERT_GT(model, 0);
  ASSERT_GT(child, 0);
  ASSERT_GT(session, 0);
  EXPECT_TRUE(gone(model));
  EXPECT_TRUE(gone(child));
  EXPECT_TRUE(gone(session));

  write_file(s.path("fast"), "");
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  static const std::regex pid("killing task [0-9]+ and");
  EXPECT_EQ(std::regex_replace(out, pid, "killing task # and"),
            START + RUNNING +
                "\n WIN_MRUN_HOURS timeout: killing task # and child processes....\n" +
                problem("Cannot open model output file model.out.") + RUNNING + COMPLETE + STOPPED);
  // Nothing is left behind even when the kill failed.
  for (int p : {model, child, session}) {
    if (!gone(p)) platform::send_signal(p, platform::Signal::kill);
  }
}

// ---- SVD assist ------------------------------------------------------------

const std::string BASE_CONTROL_FILE =
    "vcf\n* control data\nrestart estimation\n3 2 1 0 1\n1 1 single point\n"
    "10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n30 0.005 4 4 0.005 4\n1 1 1\n"
    "* parameter groups\ng relative 0.01 0.0 switch 2.0 parabolic\n"
    "* parameter data\n"
    "k1 log factor 1.0 0.1 10.0 g 1.0 0.0\n"
    "k2 none relative 2.0 -5.0 5.0 g 1.0 0.0\n"
    "k3 fixed relative 3.0 -5.0 5.0 g 2.0 1.0\n"
    "* observation groups\nobsgp\n* observation data\nb1 1.0 1.0 obsgp\nb2 1.0 1.0 obsgp\n"
    "* model command line\nbase.sh\n"
    "* model input/output\nbase.tpl base.in\nbase.ins base.out\n";

std::string mundlev(const std::string& counts, const std::string& super, const std::string& base,
                    const std::string& eigenvectors, const std::string& scales) {
  return "vtf $\n* control data\n" + counts + "           1\n* VORN parameter data\n" + super +
         "* base parameter data\n" + base + "* model input files\n base.tpl  base.in\n" +
         "* eigenvector matrix\n" + eigenvectors + "* scale factor matrix\n" + scales;
}

const std::string FIRST_MUNDLEV =
    mundlev("           3           2           1           1\n",
            "$                    sp1$    1.000000000000000    \n"
            "$                    sp2$   -2.000000000000000    \n",
            " k1                  1    1.500000000000000       0.1000000000000000        "
            "10.00000000000000        1.000000000000000        0.000000000000000    \n"
            " k2                  0    2.500000000000000       -5.000000000000000        "
            "5.000000000000000        1.000000000000000        0.000000000000000    \n"
            " k3           -1000000    3.500000000000000       -5.000000000000000        "
            "5.000000000000000        2.000000000000000        1.000000000000000    \n",
            // One column for two super parameters: its second row is cleared.
            "  0.6000000000000000       0.000000000000000    \n",
            "   1.000000000000000       2.000000000000000       4.000000000000000    \n");

const std::string SECOND_MUNDLEV =
    mundlev("           3           2           2           1\n",
            "$                    sp1$    12345.67800000000    \n"
            "$                    sp2$   1.0000000000000000E-03\n",
            " k1                  1   0.7500000000000000       0.1000000000000000        "
            "10.00000000000000        1.000000000000000        0.000000000000000    \n"
            " k2                 -1    2.000000000000000       -5.000000000000000        "
            "5.000000000000000        1.000000000000000        0.000000000000000    \n"
            " k3                  0    3.000000000000000       -5.000000000000000        "
            "5.000000000000000        2.000000000000000        1.000000000000000    \n",
            "  0.1000000000000000      0.2000000000000000    \n"
            "  0.3000000000000000      1.0000000000000001E-05\n",
            "  0.5000000000000000      0.2500000000000000       3.000000000000000    \n");

const std::string WRITING_MUNDLEV =
    "\n VORN_QJ agent writing new mundlev.tpl....\n - file mundlev.tpl written ok.\n\n";

// Two super-parameter updates, the second with more columns than the
// first, each rewriting "mundlev.tpl" before its run; a plain run between
// them leaves the file alone.
struct SvdCase {
  bool scaling;
  bool other_byte_order;
};

class SvdAssist : public ::testing::TestWithParam<SvdCase> {};

// Without base-parameter scaling no factors travel and the file ends with
// the eigenvectors.
TEST_P(SvdAssist, UpdatesRewriteTheMundlevTemplate) {
  const bool scaling = GetParam().scaling;
  // The switch is the last number of the counts line, above the count of
  // model input files.
  auto as_written = [&](std::string text) {
    if (scaling) return text;
    text.erase(text.find("* scale factor matrix\n"));
    text.replace(text.find("           1\n           1\n"), 12, "           0");
    return text;
  };
  CaseFile c;
  c.parameters = {"sp1 none relative 1.0 -10.0 10.0 g1 1.0 0.0",
                  "sp2 none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  c.svd_assist = scaling ? "base.vrn\nbase.jcb\n0 1\n" : "base.vrn\nbase.jcb\n";
  const Files files = {{"case.vrn", control_file(c)},
                       {"base.vrn", BASE_CONTROL_FILE},
                       {"model.tpl", "vtf $\nsp1=$sp1      $\nsp2=$sp2      $\n"},
                       {"model.ins", "vif @\nl1 @sp1=@ !o1!\nl1 @sp2=@ !o2!\n"},
                       {"model.sh", COPY_MODEL}};
  Session s(GetParam().other_byte_order);
  ASSERT_TRUE(s.open(files, {"17.6", 2, 2, 0, 1, 0}));

  ResultBlock r;
  fake::SvdaUpdate first{
      1, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {{0.6, 0.8}}, {1.0, 2.0, 4.0}};
  if (!scaling) first.scale_factors.clear();
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 1, "first update"}, first)) << s.m.error;
  ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
  EXPECT_EQ(r.outputs, (std::vector<double>{1.0, -2.0}));
  EXPECT_EQ(read_file(s.path("vorn####.pfl")), " \"first update\"\n");
  std::vector<UploadedFile> up;
  ASSERT_TRUE(s.m.upload({"mundlev.tpl"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].blocks, 1);
  const std::string first_file = as_written(FIRST_MUNDLEV);
  EXPECT_EQ(up[0].data, first_file + blanks(2000 - first_file.size()));

  ASSERT_TRUE(s.run({1, {0.5, 0.25}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(read_file(s.path("mundlev.tpl")), first_file);

  fake::SvdaUpdate second{2,          {12345.678, 1e-3},         {0.75, 2.0, 3.0},
                          {1, -1, 0}, {{0.1, 0.2}, {0.3, 1e-5}}, {0.5, 0.25, 3.0}};
  if (!scaling) second.scale_factors.clear();
  ASSERT_TRUE(s.m.send_run_svda({2, {3.0, 4.0}, 1, 0, 0, 0, ""}, second)) << s.m.error;
  ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
  EXPECT_EQ(r.outputs, (std::vector<double>{3.0, 4.0}));
  ASSERT_TRUE(s.m.upload({"mundlev.tpl"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  const std::string second_file = as_written(SECOND_MUNDLEV);
  EXPECT_EQ(up[0].data, second_file + blanks(2000 - second_file.size()));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + WRITING_MUNDLEV + RUNNING + COMPLETE + RUNNING + COMPLETE +
                     WRITING_MUNDLEV + RUNNING + COMPLETE + STOPPED);
  EXPECT_EQ(err, "");
}

Files svd_case_files() {
  CaseFile c;
  c.parameters = {"sp1 none relative 1.0 -10.0 10.0 g1 1.0 0.0",
                  "sp2 none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  c.svd_assist = "base.vrn\nbase.jcb\n";
  return {{"case.vrn", control_file(c)},
          {"base.vrn", BASE_CONTROL_FILE},
          {"model.tpl", "vtf $\nsp1=$sp1      $\nsp2=$sp2      $\n"},
          {"model.ins", "vif @\nl1 @sp1=@ !o1!\nl1 @sp2=@ !o2!\n"},
          {"model.sh", COPY_MODEL}};
}

// An update whose eigenvector matrix the machine could never hold ends the
// agent with the fatal frame instead of an out-of-memory kill.
TEST(SvdAssistUpdate, MatrixTooLargeForTheMachineIsFatal) {
  // The matrix asked for is 2 x 2147483647 doubles, 32 GiB.
  if (platform::physical_memory_bytes() >= (32ULL << 30)) GTEST_SKIP() << "machine too large";
  Session s;
  ASSERT_TRUE(s.open(svd_case_files(), {"17.6", 2, 2, 0, 1, 0}));
  fake::SvdaUpdate huge{2147483647, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, huge)) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, fatal_frame(s.hello.identity + ": Failed to allocate TBX.\n"));
}

// An update that announces 2^28 eigenvector columns (4 GiB) and sends none
// takes no memory for them: the matrix grows as its columns arrive.
TEST(SvdAssistUpdate, AnnouncedColumnsTakeNoMemoryBeforeTheyArrive) {
  Session s;
  ASSERT_TRUE(s.open(svd_case_files(), {"17.6", 2, 2, 0, 1, 0}));
  const long before = peak_memory_kb_when_waiting(s.m.agent_pid());
  ASSERT_GT(before, 0);
  fake::SvdaUpdate announced{1 << 28, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, announced)) << s.m.error;
  // A few columns arrive, the rest never do.
  for (int j = 0; j < 3; ++j) ASSERT_TRUE(s.m.send_doubles(std::vector<double>{0.5, 0.25}));
  const long after = peak_memory_kb_when_waiting(s.m.agent_pid());
  EXPECT_LT(after - before, 16 * 1024) << "kB before " << before << ", after " << after;
  s.m.drop();
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, fatal_frame("TCPRECV: error receiving data\n"));
}

// Columns that arrive while the matrix grows each land where they belong,
// within an update and across updates of fewer and of more columns.
TEST(SvdAssistUpdate, GrowingMatrixKeepsEveryColumn) {
  Session s;
  ASSERT_TRUE(s.open(svd_case_files(), {"17.6", 2, 2, 0, 1, 0}));
  for (int columns : {300, 5, 700}) {
    fake::SvdaUpdate update{columns, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
    std::string expected = "* eigenvector matrix\n";
    for (int j = 0; j < columns; ++j) {
      update.tbx_columns.push_back({j + 0.5, -j - 0.25});
      std::string line;
      edit::put_blanks(line, 1);
      edit::put_general(line, j + 0.5, 23, 16, 0, 1);
      edit::put_blanks(line, 1);
      edit::put_general(line, -j - 0.25, 23, 16, 0, 1);
      expected += line + "\n";
    }
    ResultBlock r;
    ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, update)) << s.m.error;
    ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
    const std::string text = read_file(s.path("mundlev.tpl"));
    ASSERT_NE(text.find("* eigenvector matrix\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.find("* eigenvector matrix\n")), expected) << columns;
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
}

// A "mundlev.tpl" that cannot be written whole (here a file-size limit, as
// a full disk would) ends the agent with the message and leaves the
// previous file byte for byte, with no temporary file beside it.
TEST(SvdAssistUpdate, FailedRewriteLeavesThePreviousTemplate) {
  Session s;
  ASSERT_TRUE(s.m.start_agent(agent_with_small_disk(svd_case_files()))) << s.m.error;
  ASSERT_TRUE(s.m.open_session({"17.6", 2, 2, 0, 1, 0}, s.hello)) << s.m.error;

  ResultBlock r;
  fake::SvdaUpdate first{1, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {{0.6, 0.8}}, {}};
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, first)) << s.m.error;
  ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
  const std::string first_file = read_file(s.path("mundlev.tpl"));
  ASSERT_NE(first_file.find("* eigenvector matrix\n  0.6000000000000000"), std::string::npos);

  // 400 columns: about 20 KB of template.
  fake::SvdaUpdate big{400, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
  big.tbx_columns.assign(400, {0.125, 0.5});
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, big)) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(unwrapped(out),
            START + WRITING_MUNDLEV + RUNNING + COMPLETE +
                "\n VORN_QJ agent writing new mundlev.tpl....\n" +
                stop_frame("Cannot write to MUNDLEV template file mundlev.tpl to update this "
                           "file."));
  EXPECT_EQ(read_file(s.path("mundlev.tpl")), first_file);
  for (const auto& e : std::filesystem::directory_iterator(s.m.folder())) {
    EXPECT_NE(e.path().filename().string().rfind(".qj-", 0), 0u) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Scaling, SvdAssist,
                         ::testing::Values(SvdCase{true, false}, SvdCase{false, true}),
                         [](const auto& info) {
                           return info.param.scaling ? "OnSameOrder" : "OffSwappedOrder";
                         });

}  // namespace
}  // namespace qj::e2e
