// agent_qj served by the fake manager from start to stop: the values the
// model read as the manager is told them, the failure codes and the
// handshake, the whole console output compared as a user meets it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;
using fake::UploadedFile;

// ---- Values as written ------------------------------------------------------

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

}  // namespace
}  // namespace qj::e2e
