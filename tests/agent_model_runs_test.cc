// How the agent runs the model: the command line the manager picks, the old
// output deleted first, and the time limit with the model's children.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/process_testing.h"
#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;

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

// Reaped, or left as a zombie by a parent that does not reap.
bool gone(int pid) { return ended_within(pid, 5000); }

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
    if (!gone(p)) test_support::send_signal(p, test_support::Signal::kill);
  }
}

}  // namespace
}  // namespace qj::e2e
