// Stream sockets.

#include "common/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "common/platform_posix.h"

namespace platform {

namespace {

using detail::retry_on_eintr;
using Clock = std::chrono::steady_clock;

/// Waits for input on socket until deadline, again after a signal with the
/// time then left: above 0 when input is there, 0 at the deadline, below 0
/// on an error.
int poll_input_until(int socket, Clock::time_point deadline) {
  pollfd pfd{socket, POLLIN, 0};
  return retry_on_eintr([&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is cut to whole milliseconds, so with 0.9 ms to go this already gives 0
    // without a poll. The test above 0 also keeps a passed deadline from reaching poll as a
    // negative timeout, which would wait without end.
    return left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
  });
}

}  // namespace

// Takes only the first address found and copies it into address, since the resolver's list is
// freed before returning. On failure address is left as it was.
bool resolve_stream_address(const std::string& host, const std::string& port, bool ipv6,
                            SocketAddress& address) {
  addrinfo hints{};
  hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // With no host the lookup gets a null name, and this flag makes that mean the wildcard address,
  // fit for binding, instead of loopback.
  if (host.empty()) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0)
    return false;
  bool ok = found != nullptr && found->ai_addrlen <= address.storage.size();
  if (ok) {
    address.family = found->ai_family;
    address.socktype = found->ai_socktype;
    address.protocol = found->ai_protocol;
    address.length = static_cast<unsigned>(found->ai_addrlen);
    std::memcpy(address.storage.data(), found->ai_addr, found->ai_addrlen);
  }
  freeaddrinfo(found);
  return ok;
}

// The caller owns the descriptor. It is closed on exec, so a program started from this process
// does not inherit it.
int open_stream_socket(const SocketAddress& address) {
  int s = socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  return s < 0 ? -1 : s;
}

// Lets the kernel probe an idle connection, so that a receive blocked on a vanished peer ends in
// an error at some point.
int set_keepalive(int socket) {
  int on = 1;
  return setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 ? 0 : -1;
}

bool connect_socket(int socket, const SocketAddress& address) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  // An interrupted connect goes on in the background; the attempt counts as
  // failed and the caller retries on a fresh socket.
  return connect(socket, sa, static_cast<socklen_t>(address.length)) == 0;
}

int send_all(int socket, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
    // default ends the process; here it is an ordinary -1.
    const ssize_t n = retry_on_eintr([&] { return send(socket, p, bytes, MSG_NOSIGNAL); });
    if (n <= 0) return -1;
    // A send may take only part: of 10 bytes it takes 6, say, and the next round offers the other
    // 4.
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

int recv_all(int socket, void* data, std::size_t bytes) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = retry_on_eintr([&] { return recv(socket, p, bytes, 0); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero means that the peer closed before all bytes came; what did arrive stays in data.
    if (n <= 0) return -1;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The deadline covers the whole block, not each piece: with 5000 ms, if 3 of 4 bytes take 4900,
// the last has about 100. Returns -2 when time runs out, -1 on an error or a closed connection.
int recv_all_within(int socket, void* data, std::size_t bytes, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const int r = poll_input_until(socket, deadline);
    if (r < 0) return -1;
    if (r == 0) return -2;
    // Nothing to read after all: back to the poll, which keeps to the deadline.
    ssize_t n = recv(socket, p, bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return -1;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

void close_socket(int socket) {
  // A negative descriptor is ignored, so the result of a failed open or accept can be passed on
  // unchecked.
  if (socket >= 0) close(socket);
}

int bind_loopback(bool ipv6, bool listen_now, int& port) {
  int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Zeroed, so the port stays 0 and bind lets the system choose a free one.
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  // The order matters: only after bind can getsockname tell the chosen port. Any failure closes
  // the socket and leaves port unset.
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
      (listen_now && listen(s, 16) != 0)) {
    close(s);
    return -1;
  }
  // The port is held in network byte order: 8080 read unconverted on a little-endian machine would
  // be 36895.
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return s;
}

int listen_socket(int socket) { return listen(socket, 16) == 0 ? 0 : -1; }

// Gives -1 for a timeout and for an error alike; an accepted socket belongs to the caller.
int accept_within(int socket, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (poll_input_until(socket, deadline) <= 0) return -1;
    // No connection after all: back to the poll, which keeps to the deadline.
    int c = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    // ECONNABORTED concerns one client that left before it was accepted; the listener still works,
    // so the wait goes on.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return -1;
  }
}

// Small sends go out at once instead of waiting for earlier data to be acknowledged. A failure is
// not reported.
void set_no_delay(int socket) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace platform
