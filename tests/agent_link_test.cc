// The built agent_qj against the fake manager: the link's start-up, the
// handshake and its failures as a manager meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/link/speed_index.h"
#include "common/platform.h"
#include "common/process_testing.h"
#include "common/temp_folder_testing.h"
#include "tests/support/fake_manager.h"

namespace qj {
namespace {

using fake::FakeManager;

// A straight line y = a + b x at x = 1, 2, 3.
fake::AgentCase line_case() {
  return {QJ_AGENT_QJ_PATH,
          {{"case.vrn",
            "vcf\n* control data\nrestart estimation\n2 3 1 0 1\n1 1 single point\n"
            "10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n30 0.005 4 4 0.005 4\n1 1 1\n"
            "* parameter groups\nline relative 0.01 0.0 switch 2.0 parabolic\n"
            "* parameter data\na none relative 1.0 -10.0 10.0 line 1.0 0.0\n"
            "b log factor 2.0 0.01 100.0 line 1.0 0.0\n* observation groups\nheads\n"
            "* observation data\ny1 3.0 1.0 heads\ny2 5.0 1.0 heads\ny3 7.0 1.0 heads\n"
            "* model command line\nsh model.sh\n* model input/output\n"
            "model.tpl model.in\nmodel.ins model.out\n"},
           {"model.sh",
            "awk '/^a =/ {a = $3} /^b =/ {b = $3}\n"
            "     END {for (x = 1; x <= 3; x++) printf \"%14.6e\\n\", a + b * x}' model.in "
            "> model.out\n"},
           {"model.tpl", "vtf $\na = $a          $\nb = $b          $\n"},
           {"model.ins", "vif @\nl1 !y1!\nl1 !y2!\nl1 !y3!\n"}},
          {"case"},
          {}};
}

std::string frame(const std::string& message) {
  return "\n ****************************** VORN_QJ Error *********************************\n\n " +
         message +
         "\n ******************************************************************************\n";
}

// What the agent in the manager's folder should call itself.
std::string identity_in(const std::string& folder) {
  std::string name, dotted;
  if (!platform::host_name(name)) return folder;
  if (platform::host_address_text(name, dotted)) name = dotted;
  return name + "\\\\" + std::filesystem::canonical(folder).string();
}

class AgentLink : public ::testing::TestWithParam<bool> {};

// In either byte order: the hello as the manager reads it, one run request
// answered with the model's values, and a stop.
TEST_P(AgentLink, HandshakeRunAndStop) {
  FakeManager m(GetParam());
  ASSERT_TRUE(m.start_agent(line_case())) << m.error;
  fake::Hello hello;
  fake::ResultBlock results;
  ASSERT_TRUE(m.open_session({"17.6", 2, 3, 0, 0, 0}, hello, 4)) << m.error;
  ASSERT_TRUE(m.send_run({1, {1.5, 2.0}, 1, 0, 0, 0, ""})) << m.error;
  ASSERT_TRUE(m.receive_results(2, 3, results)) << m.error;
  ASSERT_TRUE(m.stop()) << m.error;
  EXPECT_TRUE(m.agent_closed(m.timeout_ms)) << m.error;
  fake::AgentEnd end;
  ASSERT_TRUE(m.wait_agent(end)) << m.error;

  EXPECT_EQ(0, end.exit_code) << end.err;
  EXPECT_EQ("", end.err);
  EXPECT_EQ(0, hello.word);
  EXPECT_EQ(identity_in(m.folder()), hello.identity);
  EXPECT_EQ(std::string(256 - hello.identity.size(), '\0'),
            hello.field.substr(hello.identity.size()));
  // The index the agent printed is the one of the seconds it sent.
  EXPECT_NE(std::string::npos, end.out.find(speed_index_line(hello.speed_seconds))) << end.out;
  EXPECT_EQ((std::vector<double>{1.5, 2.0}), results.parameters);
  EXPECT_EQ((std::vector<double>{3.5, 5.5, 7.5}), results.outputs);
}

INSTANTIATE_TEST_SUITE_P(Orders, AgentLink, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Swapped" : "Same"; });

// A greeting the agent refuses, or a manager that goes away: the frame on
// standard error and exit code 1.
TEST(AgentLinkFailure, FrameAndExitCode) {
  enum Stage { GREETING, DROP_AT_ONCE, DROP_AFTER_GREETING };
  const struct {
    Stage stage;
    const char* version;
    const char* message;  // after the identity and ": " when with_identity
    bool with_identity;
  } cases[] = {
      {GREETING, "17.5", "VORN_QJ versions differ.  Expected 17.6 but got 17.5", true},
      {GREETING, "17.6.1", "VORN_QJ versions differ.  Expected 17.6 but got 17.6.1", true},
      {GREETING, "", "VORN_QJ manager appears to have shut down.", true},
      {DROP_AT_ONCE, "", "TCPRECV error MI", false},
      {DROP_AFTER_GREETING, "17.6", "TCPRECV: error receiving data", false},
  };
  for (const auto& c : cases) {
    for (bool other : {false, true}) {
      FakeManager m(other);
      ASSERT_TRUE(m.start_agent(line_case())) << m.error;
      fake::Hello hello;
      if (c.stage == DROP_AT_ONCE) {
        ASSERT_TRUE(m.accept_agent()) << m.error;
      } else {
        ASSERT_TRUE(m.open_session({c.version, 2, 3, 0, 0, 0}, hello)) << m.error;
      }
      if (c.stage != GREETING) m.drop();
      fake::AgentEnd end;
      ASSERT_TRUE(m.wait_agent(end)) << m.error;
      const std::string message =
          (c.with_identity ? identity_in(m.folder()) + ": " : "") + c.message + "\n";
      EXPECT_EQ(1, end.exit_code) << c.message;
      EXPECT_EQ(frame(message), end.err) << c.message;
    }
  }
}

// The command-line program plays a script and prints what it received.
TEST(FakeManagerProgram, PlaysAScript) {
  const test_support::TempFolder temp;
  const std::string dir = temp.path("case").string();
  std::filesystem::create_directory(dir);
  for (const auto& [name, contents] : line_case().files) {
    test_support::write_file(dir + "/" + name, contents);
  }
  const int pid = test_support::start_program(
      {QJ_FAKE_MANAGER_PATH, "--agent", QJ_AGENT_QJ_PATH, "--other-order", dir, "case",
       "handshake 17.6 2 3 0 0 0; run 1 1 0 0 1.5 2.0; upload model.in nosuch.dat; stop"},
      "", temp.path("out").string(), temp.path("err").string());
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_TRUE(test_support::wait_program(pid, 60000, code));
  const std::string out = temp.read("out");
  EXPECT_EQ(0, code) << out;
  for (const char* part : {
           "> handshake 17.6 2 3 0 0 0\nhello: identity \"",
           "\n> run 1 1 0 0 1.5 2.0\nresults:\n  parameters 1.5 2\n  outputs 3.5 5.5 7.5\n",
           "\n> upload model.in nosuch.dat\nupload model.in: 1 block(s), up to the trailing "
           "blanks:\na = 1.5000000E+00\nb = 2.0000000E+00\n\nupload nosuch.dat: refused\n"
           "> stop\nagent exit code 0\n--- agent standard output\n",
           " Execution of agent terminated by QJ manager.\n\n--- agent standard error\n",
       })
    EXPECT_NE(std::string::npos, out.find(part)) << part << "\nin\n" << out;
}

}  // namespace
}  // namespace qj
