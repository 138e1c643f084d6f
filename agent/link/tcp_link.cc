#include "agent/link/tcp_link.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qj {

std::string fatal_frame(std::string_view message) {
  std::string out = "\n ";
  out.append(30, '*');
  out += " VORN_QJ Error ";
  out.append(33, '*');
  out += "\n\n ";
  out += message;
  out += "\n ";
  out.append(78, '*');
  out += '\n';
  return out;
}

void tcp_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  std::fflush(stdout);
  std::fputs(fatal_frame(message).c_str(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

void tcp_fail(const ManagerLink& link, std::string_view text) {
  const std::string t(text);
  tcp_fatal("%s: %s\n", link.identity.c_str(), t.c_str());
}

int parse_host_port(std::string_view text, platform::SocketAddress& address) {
  if (text.empty()) return -1;
  const std::string_view s = text.substr(0, MAX_ADDRESS_TEXT);
  std::string_view host;
  std::string_view port;
  bool ipv6 = false;
  if (s.front() == '[') {
    const std::size_t close = s.find("]:");
    if (close == std::string_view::npos) return -2;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    ipv6 = true;
  } else {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return -2;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  if (port.empty()) return -2;
  if (!platform::resolve_stream_address(std::string(host), std::string(port), ipv6, address))
    return -3;
  return host.empty() ? 1 : 0;
}

void sleep_ms(int ms) {
  if (ms < 0 || ms > MAX_SLEEP_MS) return;
  if (ms > 0) platform::sleep_milliseconds(ms);
}

int connect_link(const platform::SocketAddress& address, const LinkSettings& settings) {
  platform::seed_random_pause();
  for (int attempt = 0; attempt < settings.connect_attempts; ++attempt) {
    const int pause = platform::random_pause_milliseconds(settings.pause_mask);
    // A socket whose connect failed cannot be reused reliably: a fresh one each time.
    const int s = platform::open_stream_socket(address);
    if (s < 0) tcp_fatal("Cannot open socket for connect\n");
    if (platform::set_keepalive(s) < 0) tcp_fatal("Cannot make socket TCP keepalive\n");
    if (platform::connect_socket(s, address)) {
      // Items go out one send at a time; waiting to merge them with the next
      // would stall every reply for a delayed acknowledgement.
      platform::set_no_delay(s);
      return s;
    }
    platform::close_socket(s);
    sleep_ms(pause);
  }
  return -1;
}

void reverse_bytes(void* data, std::size_t bytes) {
  auto* p = static_cast<unsigned char*>(data);
  std::reverse(p, p + bytes);
}

std::string build_link_identity() {
  std::string folder;
  if (!platform::current_folder(folder)) folder.clear();
  std::string name;
  if (!platform::host_name(name)) return folder.substr(0, IDENTITY_FIELD - 1);
  std::string dotted;
  if (platform::host_address_text(name, dotted)) name = dotted;
  return (name + "\\\\" + folder).substr(0, IDENTITY_FIELD - 1);
}

void tcp_init(ManagerLink& link, int, std::string_view address, const LinkSettings& settings) {
  const std::string text(address.substr(0, MAX_ADDRESS_TEXT));
  platform::SocketAddress resolved;
  const int parsed = parse_host_port(text, resolved);
  if (parsed == -3) tcp_fatal("Cannot resolve \"%s\"\n", text.c_str());
  if (parsed < 0) tcp_fatal("Invalid host:port \"%s\"\n", text.c_str());

  link.speed_seconds = settings.measure_speed();

  const int s = connect_link(resolved, settings);
  if (s < 0) tcp_fatal("Cannot connect to master\n");
  link.socket = s;
  link.links_in_use = 1;

  int16_t probe = 0;
  if (platform::recv_all(s, &probe, sizeof probe) != 0) tcp_fatal("TCPRECV error MI\n");
  link.swap_bytes = probe != 1;

  int32_t node = 0;
  if (platform::recv_all(s, &node, sizeof node) != 0) tcp_fatal("TCPRECV error NN\n");
  if (link.swap_bytes) reverse_bytes(&node, sizeof node);
  link.node_number = node;

  link.identity = build_link_identity();

  int32_t word = 0;
  float speed = link.speed_seconds;
  if (link.swap_bytes) reverse_bytes(&speed, sizeof speed);
  char field[IDENTITY_FIELD] = {};
  std::memcpy(field, link.identity.data(), link.identity.size());
  if (platform::send_all(s, &word, sizeof word) != 0 ||
      platform::send_all(s, field, sizeof field) != 0 ||
      platform::send_all(s, &speed, sizeof speed) != 0)
    tcp_fatal("TCPSEND error\n");
}

void tcp_send(ManagerLink& link, int node, const void* data, int size, int count) {
  if (node < 0 || node >= link.links_in_use) tcp_fatal("TCPSEND invalid node %d\n", node);
  if (link.socket < 0) tcp_fatal("TCPSEND closed socket %d\n", node);
  if (size < 0 || size > MAX_SEND_ITEM) tcp_fatal("TCPSEND invalid size %d\n", size);
  if (count < 0) tcp_fatal("TCPSEND invalid count %d\n", count);
  const auto* p = static_cast<const unsigned char*>(data);
  if (link.swap_bytes && size > 1) {
    unsigned char item[MAX_SEND_ITEM];
    for (int i = 0; i < count; ++i) {
      std::reverse_copy(p, p + size, item);
      platform::send_all(link.socket, item, static_cast<std::size_t>(size));
      p += size;
    }
    return;
  }
  platform::send_all(link.socket, p,
                     static_cast<std::size_t>(size) * static_cast<std::size_t>(count));
}

void tcp_recv(ManagerLink& link, int node, void* data, int size, int count) {
  if (node < 0 || node >= link.links_in_use) tcp_fatal("TCPRECV invalid node %d\n", node);
  if (link.socket < 0) tcp_fatal("TCPRECV closed socket %d\n", node);
  if (size < 0) tcp_fatal("TCPRECV invalid size %d\n", size);
  if (count < 0) tcp_fatal("TCPRECV invalid count %d\n", count);
  const std::size_t bytes = static_cast<std::size_t>(size) * static_cast<std::size_t>(count);
  if (platform::recv_all(link.socket, data, bytes) != 0)
    tcp_fatal("TCPRECV: error receiving data\n");
  if (link.swap_bytes && size > 1) {
    auto* p = static_cast<unsigned char*>(data);
    for (int i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
  }
}

void tcp_close(ManagerLink& link) {
  if (link.links_in_use > 0) platform::close_socket(link.socket);
  link.socket = -1;
  link.links_in_use = 0;
}

}  // namespace qj
