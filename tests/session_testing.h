// Helpers for the end-to-end sessions: a control file built from its
// sections, an agent started in a fresh folder under the fake manager, and
// its console output with the machine-dependent speed figure masked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/address_sanitizer_testing.h"
#include "common/process_testing.h"
#include "common/temp_folder_testing.h"
#include "tests/support/fake_manager.h"

namespace test_support {

inline constexpr double FAIL_MODEL_INPUT = -1.01e296;
inline constexpr double FAIL_INSTRUCTION_ERROR = -1.01e297;
inline constexpr double FAIL_REREF_OFF = -1.1e298;
inline constexpr double FAIL_COMMAND_RANGE = -1.01e299;
inline constexpr double FAIL_OUTPUT_UNREADABLE = -1.01e300;

using Files = std::vector<std::pair<std::string, std::string>>;

/// The sections of a small control file.
struct CaseFile {
  std::vector<std::string> parameters;    // parameter data lines (group g1)
  std::vector<std::string> observations;  // names, each in group obsgp
  std::vector<std::string> commands{"model.sh"};
  std::vector<std::string> templates{"model.tpl model.in"};
  std::vector<std::string> instructions{"model.ins model.out"};
  std::vector<std::string> equations;  // secondary parameters, after the data
  std::string line4_extra;             // keywords such as nparsec=1
  std::string line5_extra;             // keywords such as obsreref
  std::string svd_assist;              // the lines after "* svd assist"
};

inline std::string control_file(const CaseFile& c) {
  std::ostringstream s;
  s << "vcf\n* control data\nrestart estimation\n"
    << c.parameters.size() << ' ' << c.observations.size() << " 1 0 1 " << c.line4_extra << "\n"
    << c.templates.size() << ' ' << c.instructions.size() << " single point " << c.commands.size()
    << " 0 0 " << c.line5_extra << "\n"
    << "10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n30 0.005 4 4 0.005 4\n1 1 1\n";
  if (!c.svd_assist.empty()) s << "* svd assist\n" << c.svd_assist;
  s << "* parameter groups\ng1 relative 0.01 0.0 switch 2.0 parabolic\n* parameter data\n";
  for (const std::string& p : c.parameters) s << p << "\n";
  for (const std::string& e : c.equations) s << e << "\n";
  s << "* observation groups\nobsgp\n* observation data\n";
  for (const std::string& o : c.observations) s << o << " 1.0 1.0 obsgp\n";
  s << "* model command line\n";
  for (const std::string& m : c.commands) s << m << "\n";
  s << "* model input/output\n";
  for (const std::string& t : c.templates) s << t << "\n";
  for (const std::string& i : c.instructions) s << i << "\n";
  return s.str();
}

/// What every session prints before it talks to the manager.
inline const std::string START =
    "\n AGENT_QJ Version 17.6. Quillon.\n"
    "\n Performing numerical speed test...\n"
    " Speed index for this machine = #\n";
inline const std::string STOPPED = "\n Execution of agent terminated by QJ manager.\n\n";
inline const std::string RUNNING = "\n Running model ....\n";
inline const std::string COMPLETE = " Model run complete.\n";
inline const std::string DASHES = " " + std::string(78, '-') + "\n";
inline const std::string STARS = " " + std::string(78, '*') + "\n";

/// The notice of a run whose outputs could not be read, for a message of
/// one line and an optional context.
inline std::string problem(const std::string& message, const std::string& context = "") {
  return "\n Problem encountered:-\n" + DASHES + " " + message + "\n" +
         (context.empty() ? "" : " " + context + "\n") + DASHES;
}

/// A one-line message that stops the agent, in its frame.
inline std::string stop_frame(const std::string& message) {
  return "\n" + STARS + " Error condition prevents continued VORN_QJ execution:-\n\n " + message +
         "\n" + STARS;
}

/// The fatal frame of a protocol error on standard error, around a
/// message that ends its own line.
inline std::string fatal_frame(const std::string& message) {
  return "\n ****************************** VORN_QJ Error *********************************\n\n " +
         message + "\n " + std::string(78, '*') + "\n";
}

/// The output with the message lines that the printer wrapped joined again.
inline std::string unwrapped(const std::string& out) {
  static const std::regex wrap(" \n (?=[^ *-])");
  return std::regex_replace(out, wrap, " ");
}

/// The output with the speed figure replaced by "#".
inline std::string masked(const std::string& out) {
  static const std::regex speed(" Speed index for this machine = [^\n]*");
  return std::regex_replace(out, speed, " Speed index for this machine = #");
}

/// program started with arguments on files, the ".sh" files executable.
inline qj::fake::AgentCase agent_case(const std::string& program, const Files& files,
                                      std::vector<std::string> arguments) {
  qj::fake::AgentCase c{program, files, std::move(arguments), {}};
  for (const auto& [name, contents] : files) {
    if (name.ends_with(".sh")) c.executables.push_back(name);
  }
  return c;
}

/// agent_qj on files (control file "case.vrn") started by the shell after
/// the shell commands limits, the ".sh" files executable.
inline qj::fake::AgentCase agent_under(const Files& files, const std::string& limits) {
  return agent_case("/bin/sh", files,
                    {"-c", limits + "; exec \"$0\" \"$@\"",
                     std::filesystem::absolute(QJ_AGENT_QJ_PATH).string(), "case"});
}

/// agent_qj on files with writes beyond 8 KiB failing as on a full disk:
/// under a file-size limit, its signal ignored so that a write past it
/// fails with EFBIG (unless the agent is left to ignore it itself). The
/// console and the case files stay well below it.
inline qj::fake::AgentCase agent_with_small_disk(const Files& files, bool started_ignoring = true) {
  return agent_under(files, started_ignoring ? "trap '' XFSZ; ulimit -f 16" : "ulimit -f 16");
}

/// A manager with an agent started on files (control file "case.vrn"),
/// the ".sh" files executable.
class Session {
 public:
  explicit Session(bool other_byte_order = false) : m(other_byte_order) {}

  /// Starts the agent and exchanges hello and greeting; how it is started
  /// (folder, process group, output pipe) is taken from how.
  ::testing::AssertionResult open(const Files& files, const qj::fake::Greeting& g,
                                  const qj::fake::AgentStart& how = {}) {
    greeting = g;
    if (!m.start_agent(agent_case(QJ_AGENT_QJ_PATH, files, {"case"}), how) ||
        !m.open_session(g, hello)) {
      return ::testing::AssertionFailure() << m.error;
    }
    return ::testing::AssertionSuccess();
  }

  /// Sends the request and receives the answer.
  ::testing::AssertionResult run(const qj::fake::RunRequest& request,
                                 qj::fake::ResultBlock& block) {
    if (!m.send_run(request) || !m.receive_results(greeting.npar, greeting.nobs, block)) {
      return ::testing::AssertionFailure() << m.error;
    }
    return ::testing::AssertionSuccess();
  }

  /// Stops the agent and waits for its end.
  ::testing::AssertionResult stop(int& exit_code, std::string& out, std::string& err) {
    if (!m.stop()) return ::testing::AssertionFailure() << m.error;
    return finish(exit_code, out, err);
  }

  /// Waits for the agent's end; its output masked.
  ::testing::AssertionResult finish(int& exit_code, std::string& out, std::string& err) {
    qj::fake::AgentEnd end;
    if (!m.wait_agent(end, 60000)) return ::testing::AssertionFailure() << m.error;
    exit_code = end.exit_code;
    out = masked(end.out);
    err = end.err;
    return ::testing::AssertionSuccess();
  }

  std::string path(const std::string& name) const { return m.folder() + "/" + name; }

  qj::fake::FakeManager m;
  qj::fake::Greeting greeting;
  qj::fake::Hello hello;
};

/// Waits until process pid has sat waiting for a while, so that what it
/// does with the data just sent is done; false when it has gone.
inline bool waiting(int pid) {
  int idle = 0;
  for (int i = 0; i < 400 && idle < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char state = process_stat(pid).state;
    if (state == 0) return false;
    idle = state == 'S' ? idle + 1 : 0;
  }
  return true;
}

/// The peak resident memory (VmHWM) of process pid in kB, read once the
/// process has sat waiting for a while; -1 when it cannot be read.
inline long peak_memory_kb_when_waiting(int pid) {
  if (!waiting(pid)) return -1;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream status(read_file(proc + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

/// The same value in every element.
inline std::vector<double> all(double value, int n) {
  return std::vector<double>(static_cast<size_t>(n), value);
}

}  // namespace test_support

// The end-to-end tests use the helpers unqualified.
namespace qj::e2e {
using namespace ::test_support;
}  // namespace qj::e2e
