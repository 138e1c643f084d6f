/*
 * Plays the manager's end of the link on loopback sockets and checks what the agent's functions
 * put on the wire, take off it and print when they fail. Where a ScriptedPeer is used, a script
 * runs on the peer's own thread against the accepted socket while the test body calls tcp_init,
 * tcp_send and tcp_recv. That thread leaves its findings in plain strings without a lock, so they
 * are read only after the join. Calls that end the process run in a child, whose whole standard
 * error is compared with the framed message.
 */
#include "agent/link/tcp_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"

namespace qj {
namespace {

using ::testing::ExitedWithCode;

// Bounds each accept and receive at the manager's end, so an agent that stays silent fails the
// test after ten seconds instead of hanging it.
constexpr int WAIT_MS = 10000;

// 2.5 has an exact binary form, so the tests can compare the float and its bytes for equality.
float fixed_speed() { return 2.5f; }

// Pauses of 0..15 ms keep even 200 failed attempts within about 3 seconds.
const LinkSettings FAST{200, 15, fixed_speed};

// Spelled out here instead of calling fatal_frame, so that a change to the frame fails the tests.
// The message brings its own line end.
std::string frame(const std::string& message) {
  return "\n ****************************** VORN_QJ Error *********************************\n\n " +
         message +
         "\n ******************************************************************************\n";
}

// Bytes of a number in the peer's byte order: reversed when the peer plays a
// manager of the other order.
template <typename T>
std::string wire(T value, bool other_order) {
  std::string b(sizeof value, '\0');
  std::memcpy(b.data(), &value, sizeof value);
  if (other_order) std::reverse(b.begin(), b.end());
  return b;
}

// The manager's end, played on a thread by a script over the accepted socket.
struct ScriptedPeer {
  using Script = std::function<void(ScriptedPeer&)>;

  explicit ScriptedPeer(Script script, bool ipv6 = false) {
    // The listener is up before the constructor returns, so the agent may connect before the
    // thread reaches its accept. When the bind fails no thread starts and listener stays negative,
    // which the tests check first.
    listener = platform::bind_loopback(ipv6, true, port);
    if (listener < 0) return;
    thread = std::thread([this, script] {
      sock = platform::accept_within(listener, WAIT_MS);
      if (sock < 0) {
        error = "no connection";
        return;
      }
      script(*this);
      // The connection closes as soon as the script returns; a short script is how a test makes
      // the manager go away.
      platform::close_socket(sock);
    });
  }
  ~ScriptedPeer() {
    // The thread uses this object and the listener, so it must end before either goes. It is not
    // joinable when the bind failed or the test has already joined it.
    if (thread.joinable()) thread.join();
    platform::close_socket(listener);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  void send(const std::string& bytes) { platform::send_all(sock, bytes.data(), bytes.size()); }
  std::string receive(std::size_t n) {
    std::string b(n, '\0');
    if (platform::recv_all_within(sock, b.data(), n, WAIT_MS) != 0) {
      error = "short receive of " + std::to_string(n) + " bytes";
      return {};
    }
    return b;
  }
  // Waits until the agent has closed its end (or a time-out).
  void wait_for_close() {
    char c;
    // The result does not matter: a close, a stray byte or the time-out all end the wait.
    platform::recv_all_within(sock, &c, 1, WAIT_MS);
  }

  int listener = -1;
  int port = 0;
  int sock = -1;
  std::thread thread;
  std::string error;
  std::string hello;
};

// Follows the order in which tcp_init works: the probe must come first because it decides how the
// node number after it is read. The hello is 4 + 256 + 4 = 264 bytes.
void greet(ScriptedPeer& p, bool other_order, int32_t node) {
  p.send(wire<int16_t>(1, other_order));
  p.send(wire<int32_t>(node, other_order));
  p.hello = p.receive(264);
}

// Empty brackets count as no host, like a bare ":port". A missing colon or port is malformed (-2),
// while a well-formed but unknown service name gets as far as the lookup (-3).
TEST(ParseHostPort, AddressForms) {
  const struct {
    const char* text;
    int result;
  } cases[] = {
      {"127.0.0.1:4004", 0}, {"localhost:4004", 0}, {"[::1]:4004", 0},
      {":4004", 1},          {"[]:4004", 1},        {"", -1},
      {"localhost", -2},     {"localhost:", -2},    {"[::1]4004", -2},
      {"[::1]:", -2},        {"[::1", -2},          {"localhost:no-such-service-here", -3},
  };
  for (const auto& c : cases) {
    platform::SocketAddress a;
    EXPECT_EQ(c.result, parse_host_port(c.text, a)) << c.text;
  }
}

TEST(ParseHostPort, FamilyFollowsTheForm) {
  platform::SocketAddress v4, v6;
  ASSERT_EQ(0, parse_host_port("127.0.0.1:4004", v4));
  ASSERT_EQ(0, parse_host_port("[::1]:4004", v6));
  EXPECT_NE(v4.family, v6.family);
  EXPECT_GT(v6.length, v4.length);
}

// Empty and malformed texts share one message; only a failed lookup has its own.
TEST(TcpInitDeathTest, AddressMessages) {
  const struct {
    const char* address;
    const char* message;
  } cases[] = {
      {"localhost", "Invalid host:port \"localhost\"\n"},
      {"", "Invalid host:port \"\"\n"},
      {"[::1]4004", "Invalid host:port \"[::1]4004\"\n"},
      {"localhost:", "Invalid host:port \"localhost:\"\n"},
      {"localhost:no-such-service-here", "Cannot resolve \"localhost:no-such-service-here\"\n"},
  };
  for (const auto& c : cases) {
    ManagerLink link;
    EXPECT_EXIT(tcp_init(link, 2, c.address, FAST), ExitedWithCode(1),
                ::testing::Eq(frame(c.message)))
        << c.address;
  }
}

// A probe of 1 in the other byte order reverses every number both ways;
// one-byte items (texts) are never touched.
class ByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ByteOrder, HelloAndItemsBothWays) {
  const bool other = GetParam();
  ScriptedPeer peer([other](ScriptedPeer& p) {
    greet(p, other, 7);
    // What the agent sends.
    std::string got = p.receive(3 * 4 + 8 + 2 + 3 + 1024);
    std::string want = wire<int32_t>(1, other) + wire<int32_t>(-2, other) +
                       wire<int32_t>(0x01020304, other) + wire<double>(-1.01e296, other) +
                       wire<int16_t>(300, other) + "abc";
    std::string item(1024, '\0');
    for (int i = 0; i < 1024; ++i) item[i] = static_cast<char>(i % 251);
    // An item is reversed as one unit whatever its size. Here the first byte on the wire becomes
    // 1023 % 251 = 19, which reversing smaller words inside the item would not give.
    if (other) std::reverse(item.begin(), item.end());
    want += item;
    if (got != want) p.error = "agent's items arrived wrong";
    // What the agent receives.
    p.send(wire<int32_t>(-99999999, other) + wire<int32_t>(42, other) + wire<double>(0.1, other) +
           wire<double>(-3.5e300, other) + "17.6    ");
    p.wait_for_close();
  });
  // Without a listener there is no port to connect to, so the test stops before tcp_init starts
  // retrying.
  ASSERT_GE(peer.listener, 0);

  ManagerLink link;
  tcp_init(link, 2, peer.address(), FAST);
  EXPECT_EQ(other, link.swap_bytes);
  EXPECT_EQ(7, link.node_number);
  EXPECT_EQ(1, link.links_in_use);
  EXPECT_EQ(2.5f, link.speed_seconds);

  // The four bytes of 0x01020304 all differ, so a partial or wrong reversal shows.
  const int32_t ints[] = {1, -2, 0x01020304};
  const double fail = -1.01e296;
  const int16_t short_value = 300;
  tcp_send(link, 0, ints, 4, 3);
  tcp_send(link, 0, &fail, 8, 1);
  tcp_send(link, 0, &short_value, 2, 1);
  tcp_send(link, 0, "abc", 1, 3);
  std::vector<unsigned char> item(1024);
  for (int i = 0; i < 1024; ++i) item[i] = static_cast<unsigned char>(i % 251);
  tcp_send(link, 0, item.data(), 1024, 1);

  int32_t words[2] = {};
  double values[2] = {};
  char text[9] = {};
  tcp_recv(link, 0, nullptr, 8, 0);  // a count of 0 takes nothing off the wire
  tcp_recv(link, 0, words, 4, 2);
  tcp_recv(link, 0, values, 8, 2);
  tcp_recv(link, 0, text, 1, 8);
  EXPECT_EQ(-99999999, words[0]);
  EXPECT_EQ(42, words[1]);
  EXPECT_EQ(0.1, values[0]);
  EXPECT_EQ(-3.5e300, values[1]);
  EXPECT_STREQ("17.6    ", text);
  // Closing comes before the join: the script sits in wait_for_close and would otherwise hold the
  // join until its time-out.
  tcp_close(link);
  EXPECT_EQ(-1, link.socket);
  EXPECT_EQ(0, link.links_in_use);
  peer.thread.join();
  EXPECT_EQ("", peer.error);

  // The hello: a zero word, the identity NUL-terminated in 256 zero-filled
  // bytes, the speed seconds, numbers in the manager's order.
  ASSERT_EQ(264u, peer.hello.size());
  EXPECT_EQ(wire<int32_t>(0, other), peer.hello.substr(0, 4));
  // substr throws when it starts past the end, hence the fatal size check before these slices.
  std::string field = peer.hello.substr(4, 256);
  // c_str() cuts the field at its first NUL; the check on the rest then proves that only zeros
  // follow the identity.
  std::string identity = field.c_str();
  EXPECT_EQ(link.identity, identity);
  EXPECT_EQ(std::string(256 - identity.size(), '\0'), field.substr(identity.size()));
  EXPECT_EQ(wire<float>(2.5f, other), peer.hello.substr(260, 4));
}

INSTANTIATE_TEST_SUITE_P(Orders, ByteOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Swapped" : "Same"; });

TEST(LinkIdentity, AddressOrNameThenFolder) {
  std::string folder;
  ASSERT_TRUE(platform::current_folder(folder));
  const std::string id = build_link_identity();
  const std::string tail = "\\\\" + folder;
  ASSERT_GE(id.size(), tail.size());
  EXPECT_EQ(tail, id.substr(id.size() - tail.size()));
  std::string name, dotted;
  ASSERT_TRUE(platform::host_name(name));
  const std::string head = platform::host_address_text(name, dotted) ? dotted : name;
  EXPECT_EQ(head + tail, id);
}

// Rows with several faults pin the order of the checks: node, socket, size, count. With socket,
// size and count all -1 the closed socket is reported; with a good socket, the size. Valid nodes
// run from 0 to links_in_use - 1, so node 0 fails when no link is in use. Socket 5 is just a
// non-negative number, since each row fails before any transfer.
TEST(TcpSendRecvDeathTest, ChecksInOrder) {
  enum Op { SEND, RECV };
  const struct {
    Op op;
    int links;
    int socket;
    int node;
    int size;
    int count;
    const char* message;
  } cases[] = {
      {SEND, 1, 5, -1, 4, 1, "TCPSEND invalid node -1\n"},
      {SEND, 1, 5, 1, 4, 1, "TCPSEND invalid node 1\n"},
      {SEND, 0, -1, 0, 4, 1, "TCPSEND invalid node 0\n"},  // after TCPCLOSE
      {SEND, 1, -1, 0, -1, -1, "TCPSEND closed socket 0\n"},
      {SEND, 1, 5, 0, -1, -1, "TCPSEND invalid size -1\n"},
      {SEND, 1, 5, 0, 1025, 1, "TCPSEND invalid size 1025\n"},
      {SEND, 1, 5, 0, 4, -3, "TCPSEND invalid count -3\n"},
      {RECV, 1, 5, -2, 4, 1, "TCPRECV invalid node -2\n"},
      {RECV, 1, 5, 1, 4, 1, "TCPRECV invalid node 1\n"},
      {RECV, 1, -1, 0, -1, -1, "TCPRECV closed socket 0\n"},
      {RECV, 1, 5, 0, -8, -1, "TCPRECV invalid size -8\n"},
      {RECV, 1, 5, 0, 1, -256, "TCPRECV invalid count -256\n"},
  };
  for (const auto& c : cases) {
    ManagerLink link;
    link.links_in_use = c.links;
    link.socket = c.socket;
    char buffer[8];
    if (c.op == SEND) {
      EXPECT_EXIT(tcp_send(link, c.node, buffer, c.size, c.count), ExitedWithCode(1),
                  ::testing::Eq(frame(c.message)));
    } else {
      EXPECT_EXIT(tcp_recv(link, c.node, buffer, c.size, c.count), ExitedWithCode(1),
                  ::testing::Eq(frame(c.message)));
    }
  }
}

// Death tests fork: the peer's thread must start inside the child, since a
// thread alive at the fork could hold the sanitizer's allocator lock.

// A manager that goes away at any step ends the agent with the frame.
TEST(PeerClosesDeathTest, AtEachStep) {
  // The strings take an explicit length because they contain NULs. The bytes are little-endian: 01
  // 00 is the probe, 03 00 00 00 is node 3. The rows stop before or inside the probe, before or
  // inside the node number, and after 0 or 4 of the 16 data bytes. "1234" is a separate literal
  // because a hex escape would swallow its digits.
  const struct {
    std::string sent;  // what the peer sends before it closes
    bool read_hello;
    const char* message;
  } cases[] = {
      {"", false, "TCPRECV error MI\n"},
      {std::string("\x01", 1), false, "TCPRECV error MI\n"},
      {std::string("\x01\x00", 2), false, "TCPRECV error NN\n"},
      {std::string("\x01\x00\x03\x00", 4), false, "TCPRECV error NN\n"},
      {std::string("\x01\x00\x03\x00\x00\x00", 6), true, "TCPRECV: error receiving data\n"},
      {std::string("\x01\x00\x03\x00\x00\x00"
                   "1234",
                   10),
       true, "TCPRECV: error receiving data\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ScriptedPeer peer([&](ScriptedPeer& p) {
            p.send(c.sent);
            // Taking the hello first lets tcp_init finish, so the failure comes from tcp_recv.
            if (c.read_hello) p.receive(264);
          });
          ManagerLink link;
          tcp_init(link, 2, peer.address(), FAST);
          double v[2];
          tcp_recv(link, 0, v, 8, 2);
        },
        ExitedWithCode(1), ::testing::Eq(frame(c.message)))
        << c.sent.size() << " bytes sent";
  }
}

// Sends to a manager that has gone stay unreported (no SIGPIPE); the next
// receive ends the agent with the frame and exit code 1.
TEST(PeerClosesDeathTest, SendsAfterCloseThenReceive) {
  EXPECT_EXIT(
      {
        ScriptedPeer peer([](ScriptedPeer& p) { greet(p, false, 1); });
        ManagerLink link;
        tcp_init(link, 2, peer.address(), FAST);
        std::vector<double> block(125, 1.0);
        for (int i = 0; i < 50; ++i) {
          // Each call sends 125 items of 8 bytes, 1000 bytes in all.
          tcp_send(link, 0, block.data(), 8, 125);
          platform::sleep_milliseconds(2);
        }
        int32_t word;
        tcp_recv(link, 0, &word, 4, 1);
      },
      ExitedWithCode(1), ::testing::Eq(frame("TCPRECV: error receiving data\n")));
}

TEST(ConnectLinkDeathTest, GivesUpAfterTheLastAttempt) {
  int port = 0;
  // Holding the port without listening makes every attempt fail and keeps other programs from
  // listening there.
  const int bound = platform::bind_loopback(false, false, port);  // never listens
  ASSERT_GE(bound, 0);
  ManagerLink link;
  const LinkSettings three{3, 15, fixed_speed};
  EXPECT_EXIT(tcp_init(link, 2, "127.0.0.1:" + std::to_string(port), three), ExitedWithCode(1),
              ::testing::Eq(frame("Cannot connect to master\n")));
  platform::close_socket(bound);
}

// An agent started before its manager listens connects once it does.
TEST(ConnectLink, RetriesUntilTheManagerListens) {
  int port = 0;
  const int listener = platform::bind_loopback(false, false, port);
  ASSERT_GE(listener, 0);
  ManagerLink link;
  // The attempts must outlast the 300 ms before the socket listens; 2000 of them with pauses of up
  // to 15 ms leave ample room.
  const LinkSettings patient{2000, 15, fixed_speed};
  std::thread agent([&] { tcp_init(link, 2, "127.0.0.1:" + std::to_string(port), patient); });
  platform::sleep_milliseconds(300);
  ASSERT_EQ(0, platform::listen_socket(listener));
  const int s = platform::accept_within(listener, WAIT_MS);
  ASSERT_GE(s, 0);
  const std::string greeting = wire<int16_t>(1, false) + wire<int32_t>(3, false);
  platform::send_all(s, greeting.data(), greeting.size());
  char hello[264];
  EXPECT_EQ(0, platform::recv_all_within(s, hello, sizeof hello, WAIT_MS));
  // The agent's thread writes link through a reference, so link is read only after this join.
  agent.join();
  EXPECT_EQ(3, link.node_number);
  tcp_close(link);
  platform::close_socket(s);
  platform::close_socket(listener);
}

TEST(ConnectLink, IPv6Loopback) {
  ScriptedPeer peer([](ScriptedPeer& p) { greet(p, false, 2); }, true);
  if (peer.listener < 0) GTEST_SKIP() << "no IPv6 loopback here";
  ManagerLink link;
  // address() gives the IPv4 form, so the bracketed one is built here.
  tcp_init(link, 2, "[::1]:" + std::to_string(peer.port), FAST);
  EXPECT_EQ(2, link.node_number);
  tcp_close(link);
}

}  // namespace
}  // namespace qj
