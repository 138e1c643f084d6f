// A stand-in for the manager, for the end-to-end tests, the benchmarks and
// the example: it listens on 127.0.0.1, starts agent_qj in a temporary
// folder (or lets a test connect in-process), plays the manager's side of
// the conversation in either byte order and collects how the agent ended.
// Every receive is bounded by timeout_ms, so a broken agent fails a test
// instead of hanging it. Calls return false with the reason in error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/temp_folder_testing.h"

namespace qj::fake {

/// What start_agent runs: agent_qj (tests pass QJ_AGENT_QJ_PATH) with the
/// arguments ahead of "/h 127.0.0.1:port", in a fresh folder holding files.
struct AgentCase {
  std::string agent_path;
  std::vector<std::pair<std::string, std::string>> files;  // name, contents
  std::vector<std::string> arguments;                      // e.g. {"case"}
  std::vector<std::string> executables;                    // files to mark executable
};

/// How start_agent starts it, when not as usual.
struct AgentStart {
  std::string folder;           // when set, this folder (kept) instead of a fresh one
  bool own_group = false;       // the agent leads a process group, as a job of a shell
  bool output_to_pipe = false;  // standard output into a pipe (see close_agent_output)
  bool under_nohup = false;     // started through /usr/bin/nohup: hang-ups ignored
  int closed_descriptor = -1;   // 1 or 2: started with that one closed
};

/// How the agent ended.
struct AgentEnd {
  int exit_code = -1;  // 128 + the signal for a signal
  std::string out;     // its standard output
  std::string err;     // its standard error
};

/// The agent's hello as received.
struct Hello {
  int32_t word = -1;         // always 0
  std::string field;         // the 256 bytes of the identity field
  std::string identity;      // the field up to its first NUL
  float speed_seconds = -1;  // CPU seconds of its speed test
};

/// The greeting the manager sends after the hello.
struct Greeting {
  std::string version = "17.6";  // blank-padded or cut to 8 bytes
  int32_t npar = 0;
  int32_t nobs = 0;
  int32_t run_time_limit = 0;
  int32_t svda = 0;
  int32_t starter_flag = 0;
};

/// One run request (command word 1 or from 3 up; 2 with an update).
struct RunRequest {
  int32_t word = 1;
  std::vector<double> parameters;
  int32_t command_index = 1;
  int32_t reref_mode = 0;
  int32_t missing_output_ok = 0;
  int32_t pfl_flag = 0;
  std::string pfl_text;  // sent blank-padded to 256 when pfl_flag is set
};

/// A super-parameter definition; each part is sent only when not empty.
struct SvdaUpdate {
  int32_t nadj = 0;
  std::vector<double> super_values;
  std::vector<double> base_values;
  std::vector<int32_t> base_transforms;
  std::vector<std::vector<double>> tbx_columns;
  std::vector<double> scale_factors;
};

/// The agent's answer to a run request.
struct ResultBlock {
  std::vector<double> parameters;
  std::vector<double> outputs;
};

/// One file of an upload as received.
struct UploadedFile {
  int32_t blocks = 0;  // -1: the agent could not open it (the list ends there)
  std::string data;    // every block, blank padding included
};

inline constexpr int BLOCK = 2000;
inline constexpr int NAME = 256;

class FakeManager {
 public:
  /// Listens on a free loopback port (::1 when ipv6); numbers travel in the
  /// other byte order from this machine's when other_byte_order is set.
  explicit FakeManager(bool other_byte_order = false, bool ipv6 = false);
  ~FakeManager();
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }
  std::string address() const;                         // "127.0.0.1:port" or "[::1]:port"
  const std::string& folder() const { return work_; }  // the agent's folder once started
  int agent_pid() const { return pid_; }               // -1 before the start and after the end

  // The agent process.
  bool start_agent(const AgentCase& agent_case, const AgentStart& how = {});
  bool wait_agent(AgentEnd& end, int wait_ms = 60000);
  /// Closes the reading end of the agent's output pipe, as a reader that dies.
  void close_agent_output();

  // Connection and handshake, step by step or at once.
  bool accept_agent();  // waits accept_timeout_ms
  bool send_probe();    // the int16 1
  bool send_node_number(int32_t node);
  bool receive_hello(Hello& hello);
  bool send_greeting(const Greeting& greeting);
  bool open_session(const Greeting& greeting, Hello& hello, int32_t node = 1);

  // Commands.
  bool send_run(const RunRequest& request);
  bool send_run_svda(const RunRequest& request, const SvdaUpdate& update);
  bool receive_results(int npar, int nobs, ResultBlock& block);
  bool upload(const std::vector<std::string>& names, std::vector<UploadedFile>& files);
  bool download(const std::vector<std::pair<std::string, std::string>>& files);
  bool stop(int32_t word = 0);
  void drop();  // closes the link
  /// True when the agent closes its end within wait_ms without sending more.
  bool agent_closed(int wait_ms);

  // Items in the manager's byte order, and raw bytes.
  bool send_ints(std::span<const int32_t> values);
  bool send_doubles(std::span<const double> values);
  bool send_text(std::string_view text, std::size_t width);  // blank-padded or cut
  bool send_raw(std::string_view bytes);
  bool receive_ints(std::size_t n, std::vector<int32_t>& values);
  bool receive_doubles(std::size_t n, std::vector<double>& values);
  bool receive_raw(std::size_t n, std::string& bytes);

  std::string error;
  int timeout_ms = 20000;         // every receive
  int accept_timeout_ms = 60000;  // the agent runs its speed test first

 private:
  template <typename T>
  std::string encode(std::span<const T> values) const;
  template <typename T>
  bool receive_numbers(std::size_t n, std::vector<T>& values);
  bool fail(std::string what);

  bool other_order_;
  bool ipv6_;
  int listener_ = -1;
  int port_ = 0;
  int link_ = -1;
  int pid_ = -1;
  int output_pipe_ = -1;
  bool ended_ = false;  // the agent ended while accept_agent waited
  int exit_code_ = -1;
  std::optional<test_support::TempFolder> root_;  // work/, stdout, stderr
  std::string work_;
};

}  // namespace qj::fake
