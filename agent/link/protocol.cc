#include "agent/link/protocol.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/trim.h"

namespace qj {

namespace {

constexpr int NODE = 0;
constexpr std::string_view SHUT_DOWN_TEXT = "VORN_QJ manager appears to have shut down.";

int32_t receive_int(ManagerLink& link) {
  int32_t v = 0;
  tcp_recv(link, NODE, &v, sizeof v, 1);
  return v;
}

void send_doubles(ManagerLink& link, std::span<const double> values, int count) {
  if (count < 0 || static_cast<std::size_t>(count) <= values.size()) {
    tcp_send(link, NODE, values.data(), sizeof(double), count);
    return;
  }
  std::vector<double> padded(values.begin(), values.end());
  padded.resize(static_cast<std::size_t>(count), 0.0);
  tcp_send(link, NODE, padded.data(), sizeof(double), count);
}

}  // namespace

CommandKind command_kind(int32_t word) {
  if (word <= CMD_UPLOAD_LAST) return CommandKind::upload_files;
  if (word < CMD_STOP_FIRST) return CommandKind::download_files;
  if (word <= 0) return CommandKind::stop;
  if (word == CMD_RUN_SVDA_UPDATE) return CommandKind::run_svda_update;
  return CommandKind::run;
}

int64_t upload_file_count(int32_t word) { return -static_cast<int64_t>(word) - 99999999; }

int64_t download_file_count(int32_t word) { return static_cast<int64_t>(word) + 99999998; }

void start_comms(ManagerLink& link, std::string_view address, int node_count,
                 const LinkSettings& settings) {
  link.comms_tcp = true;
  link.node_count = node_count;
  tcp_init(link, node_count, edit::trim_right(address), settings);
  // The role comes from the command line: a node number of 0 or below is
  // kept as sent and the agent still serves as an agent.
  link.node_count = 1;
}

void agent_handshake(ManagerLink& link, GreetingBlock& greeting) {
  char version[VERSION_FIELD];
  tcp_recv(link, NODE, version, 1, VERSION_FIELD);
  greeting.version.assign(version, VERSION_FIELD);
  greeting.manager_npar = receive_int(link);
  greeting.manager_nobs = receive_int(link);
  greeting.run_time_limit = receive_int(link);
  greeting.manager_svda = receive_int(link);
  greeting.starter_flag = receive_int(link);
  link.manager_npar = greeting.manager_npar;
  link.manager_nobs = greeting.manager_nobs;

  const std::string_view got = greeting.version;
  const std::size_t first = got.find_first_not_of(' ');
  if (first == std::string_view::npos || got[first] < '0' || got[first] > '9')
    tcp_fail(link, SHUT_DOWN_TEXT);
  if (got != PROTOCOL_VERSION) {
    std::string text = "VORN_QJ versions differ.  Expected ";
    text += edit::trim_right(PROTOCOL_VERSION);
    text += " but got ";
    text += edit::trim_right(got);
    tcp_fail(link, text);
  }
}

void send_run_results(ManagerLink& link, std::span<const double> parameters,
                      std::span<const double> outputs) {
  if (!link.comms_tcp) return;
  send_doubles(link, parameters, link.manager_npar);
  send_doubles(link, outputs, link.manager_nobs);
}

void zul_get_string(ManagerLink& link, std::span<char> text, int n) {
  if (!link.comms_tcp || n < 1) return;
  if (static_cast<std::size_t>(n) > text.size()) {
    std::fputs("\n Array dimensioning error in ZULGETSTRING.\n\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  tcp_recv(link, NODE, text.data(), 1, n);
}

void end_comms(ManagerLink& link) {
  if (link.comms_tcp) tcp_close(link);
  link.comms_tcp = false;
}

int32_t receive_command_word(ManagerLink& link) { return link.comms_tcp ? receive_int(link) : 0; }

void receive_doubles(ManagerLink& link, std::span<double> values) {
  if (link.comms_tcp)
    tcp_recv(link, NODE, values.data(), sizeof(double), static_cast<int>(values.size()));
}

void receive_ints(ManagerLink& link, std::span<int32_t> values) {
  if (link.comms_tcp)
    tcp_recv(link, NODE, values.data(), sizeof(int32_t), static_cast<int>(values.size()));
}

void receive_run_info(ManagerLink& link, RunInfo& info) {
  int32_t words[4] = {};
  receive_ints(link, words);
  info = {words[0], words[1], words[2], words[3]};
}

void receive_names(ManagerLink& link, int n, std::vector<std::string>& names) {
  if (!link.comms_tcp) return;
  const int64_t count = static_cast<int64_t>(n) * NAME_FIELD;
  if (count > INT_MAX) tcp_fatal("TCPRECV invalid count %lld\n", static_cast<long long>(count));
  std::string all(count > 0 ? static_cast<std::size_t>(count) : 0, ' ');
  tcp_recv(link, NODE, all.data(), 1, static_cast<int>(count));
  names.clear();
  for (int i = 0; i < n; ++i)
    names.push_back(all.substr(static_cast<std::size_t>(i) * NAME_FIELD, NAME_FIELD));
}

void receive_bytes(ManagerLink& link, std::span<char> bytes) {
  if (link.comms_tcp) tcp_recv(link, NODE, bytes.data(), 1, static_cast<int>(bytes.size()));
}

void send_ints(ManagerLink& link, std::span<const int32_t> values) {
  if (link.comms_tcp)
    tcp_send(link, NODE, values.data(), sizeof(int32_t), static_cast<int>(values.size()));
}

void send_bytes(ManagerLink& link, std::span<const char> bytes) {
  if (link.comms_tcp) tcp_send(link, NODE, bytes.data(), 1, static_cast<int>(bytes.size()));
}

}  // namespace qj
