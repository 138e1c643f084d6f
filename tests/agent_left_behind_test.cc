// What a model leaves behind when its shell ends (a background job, an
// orphan the agent adopts) may signal the agent's process group or the
// agent itself at any time after: while the agent waits for the manager,
// while a later run's model runs. Such a signal never ends the agent; one
// from outside still does, at once, wherever the agent is. A sender that
// has gone by the time the agent reads its signal is told by the witness
// in the agent's group.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/process_testing.h"
#include "tests/session_cases_testing.h"
#include "tests/signal_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;

const std::string OUTPUTS = "printf '%10s%10s\\n' 1.5 2.5 > model.out\n";

// The agent leads its own process group, as a job of a shell; its model
// finds its number in agent.pid.
::testing::AssertionResult open_as_a_job(Session& s, const Files& files, int limit) {
  fake::AgentStart as_a_job;
  as_a_job.own_group = true;
  const ::testing::AssertionResult opened = s.open(files, {"17.6", 1, 2, limit, 0, 0}, as_a_job);
  if (opened) write_file(s.path("agent.pid"), std::to_string(s.m.agent_pid()));
  return opened;
}

// True once process pid has ended (gone, or a zombie not yet reaped).
bool ended(int pid) { return ended_within(pid, 30000); }

// Each run answered with the values its model wrote, then the stop obeyed.
void expect_served_to_the_stop(Session& s, int runs) {
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  std::string expected = START;
  for (int i = 0; i < runs; ++i) expected += RUNNING + COMPLETE;
  EXPECT_EQ(out, expected + STOPPED);
  EXPECT_EQ(err, "");
}

class LeftBehind : public ::testing::TestWithParam<std::tuple<ShellCase, int>> {};

// A background job that outlives its model and then signals the agent's
// group or the agent, while the agent waits for the manager's next request:
// the next run is answered and the stop obeyed.
TEST_P(LeftBehind, JobSignallingAfterItsRunEndsNothing) {
  const auto& [c, limit] = GetParam();
  const std::string token = model_mark(std::string(c.name) + "-" + std::to_string(limit));
  const KillMarkedAtEnd cleanup{token};
  const std::string model = "#!/bin/sh\n" + OUTPUTS + c.lines + " &\necho $! > job.pid\n";
  Session s;
  ASSERT_TRUE(open_as_a_job(s, fixed_column_case(token + " sh model.sh", model), limit));
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  // Its signal has reached the agent once it has ended.
  ASSERT_TRUE(ended(std::stoi(read_file(s.path("job.pid")))));
  std::filesystem::remove(s.path("model.out"));
  ASSERT_TRUE(s.run({1, {2.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  expect_served_to_the_stop(s, 2);
}

// Each row's lines are a job started in the background as the model ends.
INSTANTIATE_TEST_SUITE_P(
    AnyLimit, LeftBehind,
    ::testing::Combine(
        ::testing::Values(ShellCase{"KillZeroWhenTheJobEnds", "( trap 'kill 0' EXIT; sleep 0.3 )"},
                          ShellCase{"KillZeroAfterAPause", "( sleep 0.3; kill 0 )"},
                          ShellCase{"KillTheAgent", "( sleep 0.3; kill $(cat agent.pid) )"},
                          ShellCase{"InterruptTheAgent",
                                    "( sleep 0.3; kill -s INT $(cat agent.pid) )"}),
        ::testing::Values(0, 30)),
    name_with_limit);

class LeftByAnEarlierRun : public ::testing::TestWithParam<int> {};

// A job that run 1's model left waits for a file that run 2's model makes
// and then signals the group, while run 2's model (deaf to it) runs: run 2
// is answered and the agent serves on.
TEST_P(LeftByAnEarlierRun, JobSignallingDuringTheNextRunEndsNothing) {
  const int limit = GetParam();
  const std::string token = model_mark("earlier-run-" + std::to_string(limit));
  const KillMarkedAtEnd cleanup{token};
  const std::string model =
      "#!/bin/sh\n"
      "if [ ! -f run1 ]; then\n"
      "  touch run1\n"
      "  ( while [ ! -f go ]; do sleep 0.02; done; kill 0; touch signalled ) &\n"
      "else\n"
      "  touch go\n"
      "  while [ ! -f signalled ]; do sleep 0.02; done\n"
      "fi\n" +
      OUTPUTS;
  Session s;
  ASSERT_TRUE(
      open_as_a_job(s, fixed_column_case("trap '' TERM; " + token + " sh model.sh", model), limit));
  for (double p : {1.0, 2.0}) {
    std::filesystem::remove(s.path("model.out"));
    ResultBlock r;
    ASSERT_TRUE(s.run({1, {p}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  }
  EXPECT_TRUE(std::filesystem::exists(s.path("signalled")));
  expect_served_to_the_stop(s, 2);
}

INSTANTIATE_TEST_SUITE_P(AnyLimit, LeftByAnEarlierRun, ::testing::Values(0, 30),
                         [](const auto& info) { return info.param ? "UnderALimit" : "NoLimit"; });

class OutsideSignalBetweenRuns : public ::testing::TestWithParam<SignalCase> {};

// A signal from outside while the agent waits for the manager, after a run,
// ends the agent by that signal at once; between runs it kills nothing, so
// a job the model left (deaf to the signal) still runs.
TEST_P(OutsideSignalBetweenRuns, EndsTheAgentAndKillsNothing) {
  const SignalCase& c = GetParam();
  const std::string token = model_mark(c.name);
  const KillMarkedAtEnd cleanup{token};
  const std::string model = "#!/bin/sh\n" + OUTPUTS +
                            "( trap '' HUP INT QUIT TERM; exec sleep 300 ) &\necho $! > job.pid\n";
  Session s;
  ASSERT_TRUE(open_as_a_job(s, fixed_column_case(token + " sh model.sh", model), c.run_time_limit));
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  // Its run done, it waits for the manager.
  ASSERT_TRUE(waiting(s.m.agent_pid()));
  ASSERT_TRUE(test_support::send_signal(s.m.agent_pid(), c.signal, c.to_group));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 128 + test_support::signal_number(c.signal));
  EXPECT_EQ(out, START + RUNNING + COMPLETE);
  EXPECT_EQ(err, "");
  const char job = process_stat(std::stoi(read_file(s.path("job.pid")))).state;
  EXPECT_TRUE(job != '\0' && job != 'Z') << job;
}

INSTANTIATE_TEST_SUITE_P(
    AfterARun, OutsideSignalBetweenRuns,
    ::testing::Values(SignalCase{"TerminateToTheAgent", Signal::terminate, false, 0},
                      SignalCase{"HangUpToTheAgentUnderALimit", Signal::hang_up, false, 30},
                      SignalCase{"InterruptToTheGroup", Signal::interrupt, true, 0},
                      SignalCase{"QuitToTheGroupUnderALimit", Signal::quit, true, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// The system call that process pid's main thread is blocked in, -1 when it
// is running or this cannot be read.
long blocked_in(int pid) {
  const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  if (call.empty() || call[0] < '0' || call[0] > '9') return -1;
  return std::stol(call);
}

// True once the main thread of pid has sat in one of calls for a while.
bool stays_blocked_in(int pid, const std::vector<long>& calls) {
  int seen = 0;
  for (int i = 0; i < 1500 && seen < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long call = blocked_in(pid);
    seen = std::find(calls.begin(), calls.end(), call) != calls.end() ? seen + 1 : 0;
  }
  return seen == 5;
}

// Where the agent is stalled after its model's run.
enum class Stall {
  console,  // the model fills a console that nobody reads
  manager,  // the manager asks for a large upload and reads none of it
  next_run  // the manager sends the next run request
};

struct StallCase {
  const char* name;
  const char* model;  // the model's lines after it has written its outputs
  Stall stall;
  std::vector<long> calls;  // where the agent's main thread then waits
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class WhereverTheAgentIs : public ::testing::TestWithParam<StallCase> {};

// A signal from outside ends the agent at once in any call it waits in,
// after a run: writing to a console that nobody reads, sending to a
// manager that has stopped reading, in the pause before it tries again to
// open a model input file.
TEST_P(WhereverTheAgentIs, OutsideSignalEndsItAtOnce) {
  const StallCase& c = GetParam();
  if (read_file("/proc/self/syscall").empty())
    GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
  const std::string token = model_mark(c.name);
  const KillMarkedAtEnd cleanup{token};
  const std::string model = "#!/bin/sh\n" + OUTPUTS + c.model;
  Files files = fixed_column_case(token + " sh model.sh", model);
  if (c.stall == Stall::manager) files.push_back({"big.dat", std::string(32 << 20, 'b')});
  fake::AgentStart how;
  how.output_to_pipe = c.stall == Stall::console;
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 0}, how));
  ResultBlock r;
  if (c.stall == Stall::console) {
    // The agent's line after the answer waits.
    ASSERT_TRUE(s.m.send_run({1, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
  } else if (c.stall == Stall::manager) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    const int32_t word = -1 - 99999999;  // an upload of one file
    ASSERT_TRUE(s.m.send_ints(std::span(&word, 1)) && s.m.send_text("big.dat", fake::NAME))
        << s.m.error;
  } else {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    ASSERT_TRUE(s.m.send_run({1, {2.0}, 1, 0, 0, 0, ""})) << s.m.error;
  }
  ASSERT_TRUE(stays_blocked_in(s.m.agent_pid(), c.calls)) << blocked_in(s.m.agent_pid());
  ASSERT_TRUE(send_signal(s.m.agent_pid(), Signal::terminate));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 128 + signal_number(Signal::terminate));
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    AfterARun, WhereverTheAgentIs,
    ::testing::Values(
        // A job of the model keeps the pipe full: it sleeps once it is.
        StallCase{"WritingToAStalledConsole",
                  "( exec cat /dev/zero ) &\n"
                  "while [ \"$(cut -d' ' -f3 /proc/$!/stat)\" != S ]; do :; done\n",
                  Stall::console,
                  {SYS_write}},
        StallCase{"SendingToAManagerThatStoppedReading", "", Stall::manager, {SYS_sendto}},
        // The model's next input file cannot be opened: tried again each second.
        StallCase{"InAPauseBeforeTryingAgain",
                  "rm model.in\nmkdir model.in\n",
                  Stall::next_run,
                  {SYS_clock_nanosleep, SYS_nanosleep}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Witness { as_it_starts, after_a_model_killed_it };

class GroupSignalOfAReapedHelper : public ::testing::TestWithParam<std::tuple<Witness, int>> {};

// While the model holds the agent stopped, a short-lived helper signals the
// whole group and is reaped by the model; continued, the agent finds no
// sender by parent links, but its witness saw the signal go to the group:
// the run is answered and the agent serves on. So too after run 1's model
// killed the witness (the member of the group whose parent is the agent
// and which is not the model): the agent has started another.
TEST_P(GroupSignalOfAReapedHelper, CountsAsTheModels) {
  const auto& [witness, limit] = GetParam();
  const std::string name =
      std::string(witness == Witness::as_it_starts ? "as-it-starts" : "killed") + "-" +
      std::to_string(limit);
  const std::string token = model_mark(name);
  const KillMarkedAtEnd cleanup{token};
  // The outputs come first: the helper's signal ends the shell the agent
  // runs the model in.
  const std::string model =
      "#!/bin/sh\n"
      "trap '' TERM\n" +
      OUTPUTS +
      "a=$(cat agent.pid)\n"
      "if [ -f kill-witness ]; then\n"
      "  rm kill-witness\n"
      "  for d in /proc/[0-9]*; do\n"
      "    stat=$(cat \"$d/stat\" 2>/dev/null) || continue\n"
      "    set -- $stat\n"
      "    if [ \"$4\" = \"$a\" ] && [ \"$2\" = '(agent_qj)' ]; then\n"
      "      kill -KILL \"$1\" && echo \"$1\" >> witnesses-killed\n"
      "    fi\n"
      "  done\n"
      "  exit 0\n"
      "fi\n"
      "kill -STOP \"$a\"\n"
      "sh -c 'kill 0'\n"
      "kill -CONT \"$a\"\n";
  Files files = fixed_column_case(token + " sh model.sh", model);
  if (witness == Witness::after_a_model_killed_it) files.push_back({"kill-witness", ""});
  Session s;
  ASSERT_TRUE(open_as_a_job(s, files, limit));
  const int runs = witness == Witness::as_it_starts ? 1 : 2;
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove(s.path("model.out"));
    ResultBlock r;
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  }
  if (witness == Witness::after_a_model_killed_it) {
    const std::string killed = read_file(s.path("witnesses-killed"));
    EXPECT_EQ(std::count(killed.begin(), killed.end(), '\n'), 1) << killed;
  }
  expect_served_to_the_stop(s, runs);
}

INSTANTIATE_TEST_SUITE_P(WhileTheAgentIsStopped, GroupSignalOfAReapedHelper,
                         ::testing::Combine(::testing::Values(Witness::as_it_starts,
                                                              Witness::after_a_model_killed_it),
                                            ::testing::Values(0, 30)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Witness::as_it_starts
                                                  ? "WitnessAsItStarts"
                                                  : "WitnessKilledByRunOne") +
                                  (std::get<1>(info.param) ? "UnderALimit" : "");
                         });

// The agent's witness: its child that is a copy of it, -1 when none is found.
int witness_of(int agent) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProcessStat stat = process_stat(std::stoi(name));
    if (stat.parent == agent && stat.name == "agent_qj") return std::stoi(name);
  }
  return -1;
}

// The witness ends with the agent, whether the agent is stopped by the
// manager or killed outright.
TEST(Witness, EndsWithTheAgent) {
  for (const bool killed : {false, true}) {
    Session s;
    ASSERT_TRUE(open_as_a_job(s, fixed_column_files(), 0));
    const int witness = witness_of(s.m.agent_pid());
    ASSERT_GT(witness, 0) << killed;
    int code = -1;
    std::string out, err;
    if (killed) {
      ASSERT_TRUE(send_signal(s.m.agent_pid(), Signal::kill));
      ASSERT_TRUE(s.finish(code, out, err));
      EXPECT_EQ(code, 128 + signal_number(Signal::kill));
    } else {
      ASSERT_TRUE(s.stop(code, out, err));
      EXPECT_EQ(code, 0);
    }
    EXPECT_TRUE(ended(witness)) << killed;
  }
}

class ReadBeforeTheSenderIsReaped : public ::testing::TestWithParam<std::tuple<ShellCase, int>> {};

// A signal to the agent alone from the model's shell, or from an orphan the
// agent adopts, whose sender ends while the agent is stopped: continued, the
// agent reads the signal before it reaps the sender, whose parent links
// then still show it as the model's. Each of several runs is answered.
TEST_P(ReadBeforeTheSenderIsReaped, EachRunIsAnswered) {
  const auto& [c, limit] = GetParam();
  const std::string token = model_mark(std::string(c.name) + "-" + std::to_string(limit));
  const KillMarkedAtEnd cleanup{token};
  Files files = fixed_column_case(token + " sh model.sh; exec sh end.sh", "#!/bin/sh\n" + OUTPUTS);
  files.push_back({"end.sh", std::string("a=$(cat agent.pid)\n") + c.lines});
  Session s;
  ASSERT_TRUE(open_as_a_job(s, files, limit));
  constexpr int RUNS = 10;
  for (int i = 0; i < RUNS; ++i) {
    std::filesystem::remove(s.path("model.out"));
    ResultBlock r;
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r)) << "run " << i + 1;
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  }
  expect_served_to_the_stop(s, RUNS);
}

// Each row's lines are what the model's shell becomes once the model has run.
INSTANTIATE_TEST_SUITE_P(
    AnyLimit, ReadBeforeTheSenderIsReaped,
    ::testing::Combine(
        ::testing::Values(
            // The shell ends with the agent stopped; a job continues it.
            ShellCase{"TheModelsShell",
                      "kill -STOP $a\nkill -TERM $a\n( sleep 0.2; kill -CONT $a ) &\n"},
            // The orphan ends a zombie of the shell, which then ends without
            // reaping it: the agent adopts it unreaped.
            ShellCase{"AnAdoptedOrphan",
                      "( sleep 0.3; kill -CONT $a ) &\n( kill -STOP $a; kill -TERM $a ) &\n"
                      "exec sleep 0.1\n"}),
        ::testing::Values(0, 30)),
    name_with_limit);

}  // namespace
}  // namespace qj::e2e
