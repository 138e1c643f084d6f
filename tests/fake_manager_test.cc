// The agent's protocol code against the fake manager: the agent side runs
// in-process (in a forked child where it must die), the manager on a thread.
#include "tests/support/fake_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/link/protocol.h"
#include "agent/link/tcp_link.h"

namespace qj {
namespace {

using fake::FakeManager;
using ::testing::ExitedWithCode;

float fixed_speed() { return 0.75f; }
const LinkSettings FAST{200, 15, fixed_speed};

std::string frame(const std::string& message) {
  return "\n ****************************** VORN_QJ Error *********************************\n\n " +
         message +
         "\n ******************************************************************************\n";
}

struct SessionCase {
  bool other_order;
  int32_t node;
};

class Session : public ::testing::TestWithParam<SessionCase> {};

// One whole conversation: hello, greeting, a run request with its pfl text
// and result block, a super-parameter update, an upload, a download and the
// stop; numbers in the
// manager's order both ways, texts untouched.
TEST_P(Session, EveryItemArrivesAsSent) {
  const SessionCase c = GetParam();
  FakeManager m(c.other_order);
  ASSERT_TRUE(m.listening()) << m.error;

  fake::Hello hello;
  fake::ResultBlock results;
  std::vector<fake::UploadedFile> uploaded;
  bool closed = false;
  std::thread manager([&] {
    fake::Greeting g{"17.6", 3, 2, 60, 1, 1};
    fake::RunRequest r{7, {1.5, -2.25, 1e-300}, 2, -1, 1, 1, "pfl text"};
    fake::RunRequest u{2, {0.5, 0.25, 0.125}, 1, 0, 0, 1, "after update"};
    fake::SvdaUpdate svda{2, {1, 2, 3}, {4, 5}, {0, -1000000}, {{6, 7, 8}, {9, 10, 11}}, {12, 13}};
    const std::vector<std::pair<std::string, std::string>> files{{"in.dat", "abc  "}};
    if (m.open_session(g, hello, c.node) && m.send_run(r) && m.receive_results(3, 2, results) &&
        m.send_run_svda(u, svda) && m.upload({"out.dat", "gone.dat", "never.dat"}, uploaded) &&
        m.download(files) && m.stop(-99999980))
      closed = m.agent_closed(m.timeout_ms);
  });

  ManagerLink link;
  start_comms(link, m.address() + "   ", 2, FAST);
  GreetingBlock g;
  agent_handshake(link, g);
  EXPECT_EQ(c.other_order, link.swap_bytes);
  EXPECT_EQ(c.node, link.node_number);
  EXPECT_EQ("17.6    ", g.version);
  EXPECT_EQ(3, g.manager_npar);
  EXPECT_EQ(2, g.manager_nobs);
  EXPECT_EQ(60, g.run_time_limit);
  EXPECT_EQ(1, g.manager_svda);
  EXPECT_EQ(1, g.starter_flag);
  EXPECT_EQ(3, link.manager_npar);
  EXPECT_EQ(2, link.manager_nobs);

  int32_t word = receive_command_word(link);
  EXPECT_EQ(CommandKind::run, command_kind(word));
  std::vector<double> parameters(3);
  receive_doubles(link, parameters);
  RunInfo info;
  receive_run_info(link, info);
  EXPECT_EQ((std::vector<double>{1.5, -2.25, 1e-300}), parameters);
  EXPECT_EQ(2, info.model_command_index);
  EXPECT_EQ(-1, info.reref_mode);
  EXPECT_EQ(1, info.missing_output_ok);
  EXPECT_EQ(1, info.pfl_flag);
  std::vector<char> pfl(PFL_TEXT_LENGTH, '#');
  zul_get_string(link, pfl, PFL_TEXT_LENGTH);
  EXPECT_EQ("pfl text" + std::string(248, ' '), std::string(pfl.begin(), pfl.end()));
  const double written[] = {1.5, -2.25, 1e-300};
  const double outputs[] = {-1.01e296, 42.0};
  send_run_results(link, written, outputs);

  // A super-parameter update: the request, then the definition part by part.
  word = receive_command_word(link);
  ASSERT_EQ(CommandKind::run_svda_update, command_kind(word));
  receive_doubles(link, parameters);
  receive_run_info(link, info);
  EXPECT_EQ((std::vector<double>{0.5, 0.25, 0.125}), parameters);
  EXPECT_EQ(1, info.pfl_flag);
  int32_t nadj = 0;
  receive_ints(link, {&nadj, 1});
  ASSERT_EQ(2, nadj);
  std::vector<double> super(3), base(2), tbx(6), scale(2);
  std::vector<int32_t> transforms(2);
  receive_doubles(link, super);
  receive_doubles(link, base);
  receive_ints(link, transforms);
  receive_doubles(link, tbx);
  receive_doubles(link, scale);
  EXPECT_EQ((std::vector<double>{1, 2, 3}), super);
  EXPECT_EQ((std::vector<double>{4, 5}), base);
  EXPECT_EQ((std::vector<int32_t>{0, -1000000}), transforms);
  EXPECT_EQ((std::vector<double>{6, 7, 8, 9, 10, 11}), tbx);
  EXPECT_EQ((std::vector<double>{12, 13}), scale);
  zul_get_string(link, pfl, PFL_TEXT_LENGTH);
  EXPECT_EQ("after update" + std::string(244, ' '), std::string(pfl.begin(), pfl.end()));

  word = receive_command_word(link);
  ASSERT_EQ(CommandKind::upload_files, command_kind(word));
  ASSERT_EQ(3, upload_file_count(word));
  std::vector<std::string> names;
  receive_names(link, 3, names);
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ("gone.dat" + std::string(248, ' '), names[1]);
  const int32_t one = 1, refused = -1;
  std::vector<char> block(TRANSFER_BLOCK, ' ');
  block[0] = 'x';
  send_ints(link, {&one, 1});
  send_bytes(link, block);
  send_ints(link, {&refused, 1});

  word = receive_command_word(link);
  ASSERT_EQ(CommandKind::download_files, command_kind(word));
  ASSERT_EQ(1, download_file_count(word));
  receive_names(link, 1, names);
  EXPECT_EQ("in.dat" + std::string(250, ' '), names[0]);
  int32_t blocks = 0;
  receive_ints(link, {&blocks, 1});
  EXPECT_EQ(1, blocks);
  receive_bytes(link, block);
  EXPECT_EQ("abc" + std::string(1997, ' '), std::string(block.begin(), block.end()));

  EXPECT_EQ(CommandKind::stop, command_kind(receive_command_word(link)));
  end_comms(link);
  EXPECT_EQ(-1, link.socket);
  manager.join();
  EXPECT_TRUE(closed) << m.error;

  EXPECT_EQ(0, hello.word);
  EXPECT_EQ(build_link_identity(), hello.identity);
  EXPECT_EQ(std::string(256 - hello.identity.size(), '\0'),
            hello.field.substr(hello.identity.size()));
  EXPECT_EQ(0.75f, hello.speed_seconds);
  EXPECT_EQ((std::vector<double>{1.5, -2.25, 1e-300}), results.parameters);
  EXPECT_EQ((std::vector<double>{-1.01e296, 42.0}), results.outputs);
  ASSERT_EQ(2u, uploaded.size());
  EXPECT_EQ(1, uploaded[0].blocks);
  EXPECT_EQ(std::string(block.begin(), block.end()).replace(0, 4, "x   "), uploaded[0].data);
  EXPECT_EQ(-1, uploaded[1].blocks);
}

// A node number of 0 or below is kept and the agent carries on.
INSTANTIATE_TEST_SUITE_P(OrdersAndNodes, Session,
                         ::testing::Values(SessionCase{false, 5}, SessionCase{true, 5},
                                           SessionCase{false, 0}, SessionCase{true, -3}),
                         [](const auto& info) {
                           const int32_t node = info.param.node;
                           return std::string(info.param.other_order ? "Swapped" : "Same") +
                                  "Node" + (node < 0 ? "Minus" : "") +
                                  std::to_string(std::abs(node));
                         });

// Death tests fork: the manager's thread must start inside the child.
TEST(HandshakeDeathTest, VersionChecks) {
  const std::string id = build_link_identity();
  const struct {
    const char* version;
    std::string message;
  } cases[] = {
      {"17.6x", "VORN_QJ versions differ.  Expected 17.6 but got 17.6x"},
      {" 17.6", "VORN_QJ versions differ.  Expected 17.6 but got  17.6"},
      {"17.60000", "VORN_QJ versions differ.  Expected 17.6 but got 17.60000"},
      {"16.2", "VORN_QJ versions differ.  Expected 17.6 but got 16.2"},
      {"", "VORN_QJ manager appears to have shut down."},
      {"  x17.6", "VORN_QJ manager appears to have shut down."},
  };
  for (const auto& c : cases) {
    for (bool other : {false, true}) {
      EXPECT_EXIT(
          {
            FakeManager m(other);
            std::thread manager([&] {
              fake::Hello h;
              if (m.open_session({c.version, 1, 1, 0, 0, 0}, h)) m.agent_closed(m.timeout_ms);
            });
            ManagerLink link;
            start_comms(link, m.address(), 2, FAST);
            GreetingBlock g;
            agent_handshake(link, g);
          },
          ExitedWithCode(1), ::testing::Eq(frame(id + ": " + c.message + "\n")))
          << "version \"" << c.version << "\"";
    }
  }
}

// A manager that goes away, or asks for a download of -1 files, ends the agent.
TEST(ManagerGoesDeathTest, FrameAndExitCode) {
  enum Stage { AFTER_HELLO, MID_GREETING, DOWNLOAD_MINUS_ONE };
  const struct {
    Stage stage;
    const char* message;
  } cases[] = {
      {AFTER_HELLO, "TCPRECV: error receiving data\n"},
      {MID_GREETING, "TCPRECV: error receiving data\n"},
      {DOWNLOAD_MINUS_ONE, "TCPRECV invalid count -256\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          FakeManager m;
          std::thread manager([&] {
            fake::Hello h;
            const int32_t npar = 1;
            const int32_t download_minus_one = -99999999;
            if (!m.accept_agent() || !m.send_probe() || !m.send_node_number(1) ||
                !m.receive_hello(h))
              return;
            if (c.stage == MID_GREETING) m.send_text("17.6", 8) && m.send_ints({&npar, 1});
            if (c.stage == DOWNLOAD_MINUS_ONE && m.send_greeting({"17.6", 1, 1, 0, 0, 0}) &&
                m.send_ints({&download_minus_one, 1}))
              m.agent_closed(m.timeout_ms);
            m.drop();
          });
          ManagerLink link;
          start_comms(link, m.address(), 2, FAST);
          GreetingBlock g;
          agent_handshake(link, g);
          const int32_t word = receive_command_word(link);
          std::vector<std::string> names;
          receive_names(link, static_cast<int>(download_file_count(word)), names);
        },
        ExitedWithCode(1), ::testing::Eq(frame(c.message)))
        << "stage " << c.stage;
  }
}

// An agent whose control file cannot be read fails (status 1) and never
// connects.
TEST(AgentProcess, UnreadableCaseNeverConnects) {
  FakeManager m;
  ASSERT_TRUE(m.start_agent({QJ_AGENT_QJ_PATH, {}, {"nosuchcase"}, {}})) << m.error;
  EXPECT_FALSE(m.accept_agent());
  EXPECT_EQ("the agent ended without connecting", m.error);
  fake::AgentEnd end;
  ASSERT_TRUE(m.wait_agent(end)) << m.error;
  EXPECT_EQ(1, end.exit_code) << end.out << end.err;
}

}  // namespace
}  // namespace qj
