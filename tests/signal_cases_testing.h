// What the end-to-end tests of signals share: the processes of a model run
// found by a mark on its command line, and a wait for a file the model
// makes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "common/process_testing.h"
#include "common/temp_folder_testing.h"

namespace test_support {

// The processes whose command line or environment holds token. Every
// process of a model run started as "token sh model.sh" holds it; a zombie
// holds neither.
inline std::vector<int> processes_marked(const std::string& token) {
  std::vector<int> found;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string proc = "/proc/" + name;
    if (read_file(proc + "/cmdline").find(token) != std::string::npos ||
        read_file(proc + "/environ").find(token) != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

// Those still there after a generous deadline, which a loaded machine may
// need to tear processes down.
inline std::vector<int> survivors(const std::string& token) {
  std::vector<int> left = processes_marked(token);
  for (int i = 0; i < 500 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = processes_marked(token);
  }
  return left;
}

// A token unique to this test process and to name, for a model's command line.
inline std::string model_mark(const std::string& name) {
  return "QJ_MODEL_MARK=" + std::to_string(getpid()) + "-" + name;
}

// Kills what is left of a model run whatever ends the test.
struct KillMarkedAtEnd {
  std::string token;
  ~KillMarkedAtEnd() {
    for (int p : processes_marked(token)) send_signal(p, Signal::kill);
  }
};

// True once file exists, within a generous deadline.
inline bool appears(const std::string& file) {
  for (int i = 0; i < 1500; ++i) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

/// A signal a test sends to the agent, and the model run's time limit.
struct SignalCase {
  const char* name;
  Signal signal;
  bool to_group;  // as Ctrl-C sends it; otherwise to the agent's pid alone
  int run_time_limit;
};
inline void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

/// A row of a table of shell cases: its name and its lines.
struct ShellCase {
  const char* name;
  const char* lines;
};
inline void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

/// The name of a test over a (ShellCase, run-time limit) pair.
inline std::string name_with_limit(
    const ::testing::TestParamInfo<std::tuple<ShellCase, int>>& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "UnderALimit" : "");
}

}  // namespace test_support
