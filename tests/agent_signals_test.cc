// agent_qj ended by a signal while its model runs, agent_qj whose model
// signals its own process group, and agent_qj whose console loses its
// reader: the model never outlives the agent, and neither the model's own
// signals nor the console going away end anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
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

// Deaf to the ending signals, as is everything it starts, so that only the
// agent's kill ends them: a background child, a child in a session of its
// own, and a double-forked grandchild that keeps writing a valid model
// output file.
const std::string STUBBORN_MODEL =
    "#!/bin/sh\n"
    "trap '' HUP INT TERM\n"
    "sleep 300 &\n"
    "setsid sleep 300 &\n"
    "( while :; do printf '%10s%10s\\n' 1.5 2.5 > model.out; sleep 0.05; done & )\n"
    "touch ready\n"
    "sleep 300\n";

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

// The agent ends by the signal only after it has killed the model's whole
// tree; so an agent restarted in the folder whose model writes nothing is
// told so, and never reads a late output of the old model as its own.
TEST_P(EndingSignal, NoProcessOfTheModelOutlivesTheAgent) {
  const SignalCase& c = GetParam();
  const std::string token = model_mark(c.name);
  const KillMarkedAtEnd cleanup{token};
  const fake::Greeting greeting{"17.6", 1, 2, c.run_time_limit, 0, 0};
  fake::AgentStart as_a_job;
  as_a_job.own_group = true;
  Session s;
  ASSERT_TRUE(
      s.open(fixed_column_case(token + " sh model.sh", STUBBORN_MODEL), greeting, as_a_job));
  ASSERT_TRUE(s.m.send_run({1, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
  ASSERT_TRUE(appears(s.path("ready")));
  ASSERT_TRUE(test_support::send_signal(s.m.agent_pid(), c.signal, c.to_group));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 128 + test_support::signal_number(c.signal));
  EXPECT_EQ(out, START + RUNNING);
  EXPECT_EQ(err, "");
  EXPECT_EQ(survivors(token), std::vector<int>{});

  fake::AgentStart in_the_same_folder;
  in_the_same_folder.folder = s.m.folder();
  Session again;
  ASSERT_TRUE(again.open({{"model.sh", "#!/bin/sh\nsleep 0.2\n"}}, greeting, in_the_same_folder));
  ResultBlock r;
  ASSERT_TRUE(again.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_OUTPUT_UNREADABLE, 2));
  ASSERT_TRUE(again.stop(code, out, err));
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheModelRuns, EndingSignal,
    ::testing::Values(
        SignalCase{"InterruptToTheGroup", test_support::Signal::interrupt, true, 0},
        SignalCase{"InterruptToTheGroupUnderALimit", test_support::Signal::interrupt, true, 30},
        SignalCase{"TerminateToTheAgent", test_support::Signal::terminate, false, 0},
        SignalCase{"TerminateToTheAgentUnderALimit", test_support::Signal::terminate, false, 30},
        SignalCase{"HangUpToTheAgent", test_support::Signal::hang_up, false, 0},
        SignalCase{"HangUpToTheAgentUnderALimit", test_support::Signal::hang_up, false, 30},
        SignalCase{"QuitToTheGroup", test_support::Signal::quit, true, 0},
        SignalCase{"QuitToTheGroupUnderALimit", test_support::Signal::quit, true, 30},
        SignalCase{"QuitToTheAgent", test_support::Signal::quit, false, 0},
        SignalCase{"QuitToTheAgentUnderALimit", test_support::Signal::quit, false, 30},
        SignalCase{"UserSignalToTheAgent", test_support::Signal::user1, false, 0},
        SignalCase{"UserSignalToTheAgentUnderALimit", test_support::Signal::user1, false, 30},
        SignalCase{"AlarmToTheAgent", test_support::Signal::alarm, false, 0},
        SignalCase{"AlarmToTheAgentUnderALimit", test_support::Signal::alarm, false, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C typed at the terminal whose session the agent leads comes from
// the kernel, not from the model: the agent kills the model's tree and
// ends by SIGINT.
TEST(InterruptAtATerminal, KillsTheTreeAndEndsTheAgent) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
      ptsname(terminal) == nullptr) {
    if (terminal >= 0) close(terminal);
    GTEST_SKIP() << "no pseudo-terminal can be had here";
  }
  const std::string device = ptsname(terminal);
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { close(fd); }
  } const close_terminal{terminal};
  if (!std::filesystem::exists("/usr/bin/setsid"))
    GTEST_SKIP() << "no /usr/bin/setsid to give the agent the terminal";
  for (int limit : {0, 30}) {
    const std::string token = model_mark("terminal-" + std::to_string(limit));
    const KillMarkedAtEnd cleanup{token};
    // The agent leads a session with the terminal as its console, as in a
    // login; its group is the terminal's foreground.
    const Files files = fixed_column_case(token + " sh model.sh", STUBBORN_MODEL);
    fake::AgentCase on_the_terminal{
        "/bin/sh",
        files,
        {"-c", "exec /usr/bin/setsid -c \"$0\" \"$@\" < '" + device + "'",
         std::filesystem::absolute(QJ_AGENT_QJ_PATH).string(), "case"},
        {"model.sh"}};
    Session s;
    ASSERT_TRUE(s.m.start_agent(on_the_terminal)) << s.m.error;
    ASSERT_TRUE(s.m.open_session({"17.6", 1, 2, limit, 0, 0}, s.hello)) << s.m.error;
    ASSERT_TRUE(s.m.send_run({1, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
    ASSERT_TRUE(appears(s.path("ready")));
    ASSERT_EQ(write(terminal, "\x03", 1), 1);

    int code = -1;
    std::string out, err;
    ASSERT_TRUE(s.finish(code, out, err));
    EXPECT_EQ(code, 128 + test_support::signal_number(test_support::Signal::interrupt)) << limit;
    EXPECT_EQ(out, START + RUNNING) << limit;
    EXPECT_EQ(err, "") << limit;
    EXPECT_EQ(survivors(token), std::vector<int>{}) << limit;
  }
}

class ModelSignalsItsGroup : public ::testing::TestWithParam<std::tuple<ShellCase, int>> {};

// A model that signals its own process group, which it shares with the
// agent, reaches its own processes as it meant, but never ends the agent:
// each run is answered with the values it wrote, and the agent serves the
// next run and the stop.
TEST_P(ModelSignalsItsGroup, TheAgentGoesOnServing) {
  const auto& [c, limit] = GetParam();
  const std::string token = model_mark(std::string(c.name) + "-" + std::to_string(limit));
  const KillMarkedAtEnd cleanup{token};
  const std::string model =
      std::string("#!/bin/sh\nprintf '%10s%10s\\n' 1.5 2.5 > model.out\n") + c.lines + "\n";
  fake::AgentStart as_a_job;
  as_a_job.own_group = true;
  Session s;
  ASSERT_TRUE(s.open(fixed_column_case(token + " sh model.sh", model), {"17.6", 1, 2, limit, 0, 0},
                     as_a_job));
  for (double p : {1.0, 2.0}) {
    std::filesystem::remove(s.path("model.out"));
    ResultBlock r;
    ASSERT_TRUE(s.run({1, {p}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(survivors(token), std::vector<int>{});
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + RUNNING + COMPLETE + RUNNING + COMPLETE + STOPPED);
  EXPECT_EQ(err, "");
}

// Each row's lines end the model, after it has written its outputs.
INSTANTIATE_TEST_SUITE_P(
    AnyLimit, ModelSignalsItsGroup,
    ::testing::Combine(
        ::testing::Values(ShellCase{"KillZero", "kill 0"},
                          // The clean-up idiom: the background job ends with the model.
                          ShellCase{"KillZeroOnExit", "trap 'kill 0' EXIT\nsleep 300 &\nexit 0"},
                          ShellCase{"Interrupt", "kill -s INT 0"},
                          ShellCase{"HangUp", "kill -s HUP 0"}, ShellCase{"Quit", "kill -s QUIT 0"},
                          ShellCase{"UserSignal", "kill -s USR1 0"},
                          ShellCase{"Alarm", "kill -s ALRM 0"},
                          // A child that outlives the model's shell, which the signal ends.
                          ShellCase{"FromADescendant", "sh -c \"trap '' TERM; kill 0; sleep 1\""}),
        ::testing::Values(0, 30)),
    name_with_limit);

// An agent started under nohup is not ended by a hang-up, and its model
// ignores hang-ups too, as it would run from a shell.
TEST(HangUpUnderNohup, EndsNeitherTheAgentNorItsModel) {
  if (!std::filesystem::exists("/usr/bin/nohup")) GTEST_SKIP() << "no /usr/bin/nohup";
  const std::string model =
      "#!/bin/sh\n"
      "touch ready\n"
      "while [ ! -f go ]; do sleep 0.02; done\n"
      "printf '%10s%10s\\n' 1.5 2.5 > model.out\n"
      "exec grep '^SigIgn' /proc/self/status > signals.txt\n";
  fake::AgentStart under_nohup;
  under_nohup.own_group = true;
  under_nohup.under_nohup = true;
  for (int limit : {0, 30}) {
    Session s;
    ASSERT_TRUE(
        s.open(fixed_column_case("sh model.sh", model), {"17.6", 1, 2, limit, 0, 0}, under_nohup));
    ASSERT_TRUE(s.m.send_run({1, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
    ASSERT_TRUE(appears(s.path("ready")));
    ASSERT_TRUE(test_support::send_signal(s.m.agent_pid(), test_support::Signal::hang_up, true));
    // Time for a wrong ending to happen before the model may finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    write_file(s.path("go"), "");
    ResultBlock r;
    ASSERT_TRUE(s.m.receive_results(1, 2, r)) << s.m.error;
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5})) << limit;
    const std::string ignored = read_file(s.path("signals.txt"));
    ASSERT_EQ(ignored.substr(0, 8), "SigIgn:\t") << limit;
    EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 1u, 1u) << ignored;  // SIGHUP
    int code = -1;
    std::string out, err;
    ASSERT_TRUE(s.stop(code, out, err));
    EXPECT_EQ(code, 0) << limit;
  }
}

class ConsoleGone : public ::testing::TestWithParam<int> {};

// A console whose reader has gone (a pipe into tee that died) ends nothing:
// the next run is answered and the stop obeyed. The model still starts with
// no signal ignored or blocked, though the agent ignores SIGPIPE and holds
// the ending signals while it runs.
TEST_P(ConsoleGone, TheAgentGoesOnServing) {
  const std::string model =
      "#!/bin/sh\n"
      "printf '%10s%10s\\n' 1.5 2.5 > model.out\n"
      "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > signals.txt\n";
  fake::AgentStart into_a_pipe;
  into_a_pipe.output_to_pipe = true;
  Session s;
  ASSERT_TRUE(s.open(fixed_column_case("sh model.sh", model), {"17.6", 1, 2, GetParam(), 0, 0},
                     into_a_pipe));
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));

  s.m.close_agent_output();
  std::filesystem::remove(s.path("model.out"));
  ASSERT_TRUE(s.run({1, {2.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  // Signals 32 and up belong to the C library, whose process start may
  // leave them ignored.
  const std::string signals = read_file(s.path("signals.txt"));
  static const std::regex masks("SigBlk:\t([0-9a-f]{16})\nSigIgn:\t([0-9a-f]{16})\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(signals, m, masks)) << signals;
  EXPECT_EQ(std::stoull(m[1], nullptr, 16), 0u);
  EXPECT_EQ(std::stoull(m[2], nullptr, 16) & 0x7fffffffu, 0u) << signals;

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(AnyLimit, ConsoleGone, ::testing::Values(0, 30),
                         [](const auto& info) { return info.param ? "Limit" : "NoLimit"; });

}  // namespace
}  // namespace qj::e2e
