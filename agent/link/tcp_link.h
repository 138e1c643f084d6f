// The socket layer under the manager protocol: address parsing, a patient
// connect, the byte-order probe and hello, and arrays of fixed-size items in
// both directions, reversed item by item when the manager's byte order
// differs. Every error ends the process with the fatal frame and exit code 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/link/manager_link.h"
#include "agent/link/speed_index.h"
#include "common/platform.h"

namespace qj {

inline constexpr int CONNECT_ATTEMPTS = 3600;
/// Pauses between connection attempts are drawn from 0..CONNECT_PAUSE_MASK ms.
inline constexpr int CONNECT_PAUSE_MASK = 2047;
inline constexpr int MAX_SEND_ITEM = 1024;
inline constexpr int MAX_SLEEP_MS = 3600000;
inline constexpr std::size_t MAX_ADDRESS_TEXT = 65535;
inline constexpr std::size_t IDENTITY_FIELD = 256;

/// What the link does before it can talk; tests shorten the schedule and
/// replace the speed test.
struct LinkSettings {
  int connect_attempts = CONNECT_ATTEMPTS;
  int pause_mask = CONNECT_PAUSE_MASK;        // one less than a power of two
  float (*measure_speed)() = run_speed_test;  // CPU seconds
};

/// Splits "host:port" or "[IPv6]:port" and resolves it: 0 host given, 1 no
/// host (the listening form), -1 empty text, -2 malformed, -3 not resolved.
int parse_host_port(std::string_view text, platform::SocketAddress& address);

/// Connects to the address, a fresh socket per attempt with random pauses
/// between them; the socket, or -1 when every attempt failed.
int connect_link(const platform::SocketAddress& address, const LinkSettings& settings);

/// Waits ms milliseconds when 0 <= ms <= MAX_SLEEP_MS; returns at once otherwise.
void sleep_ms(int ms);

/// Reverses the order of bytes bytes in place.
void reverse_bytes(void* data, std::size_t bytes);

/// The agent's identity: the dotted address of its computer (or the
/// computer's name), two backslashes and the current folder, cut to 255
/// characters; only the folder when the computer's name cannot be read.
std::string build_link_identity();

/// Resolves the address, runs the speed test, connects, reads the byte-order
/// probe and the node number and sends the hello. The node count is unused.
void tcp_init(ManagerLink& link, int node_count, std::string_view address,
              const LinkSettings& settings = {});

/// Sends count items of size bytes to node; a failed send is not reported.
void tcp_send(ManagerLink& link, int node, const void* data, int size, int count);

/// Receives exactly count items of size bytes from node into data.
void tcp_recv(ManagerLink& link, int node, void* data, int size, int count);

/// Closes every open socket of the link.
void tcp_close(ManagerLink& link);

/// Ends the process with the fatal frame around the identity, ": " and text.
[[noreturn]] void tcp_fail(const ManagerLink& link, std::string_view text);

/// Ends the process (exit code 1) with the printf-style message in the fatal
/// frame on standard error.
[[noreturn]] void tcp_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The fatal frame around an already formatted message.
std::string fatal_frame(std::string_view message);

}  // namespace qj
