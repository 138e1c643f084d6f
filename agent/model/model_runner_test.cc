#include "agent/model/model_runner.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_testing.h"
#include "common/temp_folder_testing.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

class ModelRunnerTest : public ::testing::Test {
 protected:
  // Runs command 1 of a one-command case and returns what the runner printed.
  std::string run(const std::string& command, int reref_mode, int limit,
                  const RunTiming& timing = {}) {
    CaseDef case_def;
    case_def.nmodcmd = 1;
    case_def.model_command = {command};
    std::FILE* out = std::tmpfile();
    run_model_command(state_, case_def, 1, reref_mode, limit, out, timing);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
  }

  // Killed and reaped: no process of that number, or one that is not ours
  // (a zombie left to another parent is dead too). Polled, so that the
  // kernel may finish tearing it down.
  static bool gone(int pid) {
    for (int i = 0; i < 200; ++i) {
      const test_support::ProcessStat stat = test_support::process_stat(pid);
      if (stat.state == 0 || (stat.state == 'Z' && stat.parent != getpid())) return true;
      usleep(10000);
    }
    return false;
  }

  test_support::TempFolder folder_{test_support::TempFolder::make_current};
  ModelRunState state_;
};

TEST(RunClock, PassingMidnightKeepsTheClockRising) {
  struct Case {
    long long previous, reading, expected;
  } cases[] = {
      {100, 101, 101},
      {86399, 1, 86401},
      {86399, 86399, 172799},  // an equal reading counts as a day boundary
      {200000, 5, 259205},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, advance_run_clock(c.previous, c.reading));
}

TEST(DirectStartLine, QuotesAroundTheProgramAreBlanked) {
  struct Case {
    const char* line;
    int reref_mode;
    const char* expected;
  } cases[] = {
      {"\"model.sh\"", 0, "model.sh"},
      {"r_\"model.sh\"", -1, "r_\"model.sh"},
      {"'my model' arg", 0, "my model' arg"},
      {"model.sh 'a b'", 0, "model.sh 'a b"},
      {"model.sh", 0, "model.sh"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, line_for_direct_start(c.line, c.reref_mode));
}

TEST_F(ModelRunnerTest, WithoutLimitTheLineRunsThroughTheShellWithQuotes) {
  EXPECT_EQ("\n Running model ....\n", run("  \"echo\" 'a  b' > out.txt", 0, 0));
  EXPECT_EQ("a  b\n", read_file("out.txt"));
}

TEST_F(ModelRunnerTest, PrefixesSelectTheReReferencingModel) {
  std::ofstream("r_model.sh") << "echo r > which.txt\n";
  std::ofstream("d_model.sh") << "echo d > which.txt\n";
  std::ofstream("model.sh") << "echo plain > which.txt\n";
  for (const char* name : {"r_model.sh", "d_model.sh", "model.sh"}) fs::permissions(name, fs::perms::owner_all);

  struct Case {
    int reref_mode, limit;
    const char* expected;
  } cases[] = {{-1, 0, "r\n"}, {1, 0, "d\n"}, {0, 0, "plain\n"}, {7, 0, "plain\n"},
               {-1, 5, "r\n"}, {1, 5, "d\n"}, {0, 5, "plain\n"}};
  for (const Case& c : cases) {
    fs::remove("which.txt");
    run("model.sh", c.reref_mode, c.limit);
    EXPECT_EQ(c.expected, read_file("which.txt")) << c.reref_mode << " " << c.limit;
  }
}

// A clock that moves only by the pauses the runner takes, read as a time of
// day from start_second on; the pauses are recorded in milliseconds.
struct FakeTiming {
  long long now;
  std::vector<int> polls, pauses;
  int model_pid = -1;

  explicit FakeTiming(long long start_second) : now(start_second) {}

  RunTiming timing() {
    RunTiming t;
    t.clock_seconds = [this] { return now % 86400; };
    t.wait_for_model = [this](platform::ModelProcess& model, int ms) {
      model_pid = model.pid;
      polls.push_back(ms);
      now += ms / 1000;
      return platform::wait_for_model(model, 0);
    };
    t.pause = [this](int ms) { pauses.push_back(ms); };
    return t;
  }
};

struct ScheduleCase {
  const char* name;
  int limit;
  long long start_second;
  std::vector<int> polls;  // seconds
};
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

std::vector<int> up_to_a_minute_then(std::vector<int> more) {
  std::vector<int> polls;
  for (int k = 1; k <= 60; ++k) polls.push_back(k);
  polls.insert(polls.end(), more.begin(), more.end());
  return polls;
}

class PauseSchedule : public ModelRunnerTest, public ::testing::WithParamInterface<ScheduleCase> {};

// The pauses grow by a second up to a minute and the model is killed at the
// first poll past the limit, with the notice and a second's pause after.
TEST_P(PauseSchedule, KillAtTheFirstPollPastTheLimit) {
  const ScheduleCase& c = GetParam();
  FakeTiming fake(c.start_second);
  const std::string out = run("sleep 30", 0, c.limit, fake.timing());
  std::vector<int> expected;
  for (int seconds : c.polls) expected.push_back(1000 * seconds);
  EXPECT_EQ(expected, fake.polls);
  EXPECT_EQ(std::vector<int>{1000}, fake.pauses);
  EXPECT_EQ("\n Running model ....\n\n WIN_MRUN_HOURS timeout: killing task " +
                std::to_string(fake.model_pid) + " and child processes....\n",
            out);
  EXPECT_TRUE(gone(fake.model_pid));
}

INSTANTIATE_TEST_SUITE_P(Limits, PauseSchedule,
                         ::testing::Values(ScheduleCase{"OneSecond", 1, 0, {1, 2}},
                                           ScheduleCase{
                                               "ReachingTheLimitIsNotPassingIt", 3, 0, {1, 2, 3}},
                                           ScheduleCase{"PausesStopGrowingAtAMinute", 2000, 0,
                                                        up_to_a_minute_then({60, 60, 60})},
                                           ScheduleCase{"PassingMidnight", 5, 86398, {1, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A model that starts a background child, a child in a session of its own and
// a double-forked grandchild in another session is killed with all of them
// on time-out, and none is left a zombie.
TEST_F(ModelRunnerTest, TimeOutKillsEveryDescendant) {
  FakeTiming fake(0);
  RunTiming timing = fake.timing();
  const auto count_polls = timing.wait_for_model;
  timing.wait_for_model = [&](platform::ModelProcess& model, int ms) {
    for (int i = 0; i < 1000 && !fs::exists("ready"); ++i) usleep(10000);
    return count_polls(model, ms);
  };
  run("sleep 30 & echo $! > child.pid; setsid sleep 30 & echo $! > lone.pid;"
      " (setsid sleep 30 & echo $! > orphan.pid); touch ready; sleep 30",
      0, 1, timing);
  ASSERT_TRUE(fs::exists("ready"));
  EXPECT_EQ((std::vector<int>{1000, 2000}), fake.polls);
  for (const char* file : {"child.pid", "lone.pid", "orphan.pid"}) {
    EXPECT_TRUE(gone(std::stoi(read_file(file)))) << file;
  }
}

// Under a time limit as without one, the model stays in the agent's process
// group (so it keeps the console: Ctrl-C and console reads reach it) and
// starts with no signal blocked, though the agent holds some while it runs.
TEST_F(ModelRunnerTest, ModelKeepsTheAgentsGroupAndNothingBlocked) {
  for (int limit : {0, 5}) {
    fs::remove("s.txt");
    // Each program reads its own state: a shell that waits may block signals
    // for a moment.
    run("awk '{print $5}' /proc/self/stat > s.txt; exec grep SigBlk /proc/self/status >> s.txt", 0,
        limit);
    EXPECT_EQ(std::to_string(getpgrp()) + "\nSigBlk:\t0000000000000000\n", read_file("s.txt"))
        << limit;
  }
}

TEST_F(ModelRunnerTest, ModelEndingBeforeTheLimitIsNotKilled) {
  std::string out = run("echo done > out.txt", 0, 3);
  EXPECT_EQ("\n Running model ....\n", out);
  EXPECT_EQ("done\n", read_file("out.txt"));
}

}  // namespace
}  // namespace qj
