// Helpers for the tools' tests and benchmarks, free of GoogleTest: a console
// over strings, a temporary folder and a run of a built tool with its answers
// on standard input.
#pragma once

#include <sched.h>
#include <sys/wait.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/address_sanitizer_testing.h"
#include "common/temp_folder_testing.h"
#include "tools/lib/console.h"

namespace test_support {

/// A console whose keyboard is a string and whose screen is collected.
struct StringConsole {
  tools::Console con;
  std::string input;
  char* screen = nullptr;
  size_t screen_size = 0;

  explicit StringConsole(std::string answers) : input(std::move(answers)) {
    // fmemopen cannot open an empty buffer for reading on every libc.
    con.in = input.empty() ? std::fopen("/dev/null", "r") : fmemopen(input.data(), input.size(), "r");
    con.out = open_memstream(&screen, &screen_size);
  }
  ~StringConsole() {
    std::fclose(con.in);
    std::fclose(con.out);
    std::free(screen);
  }
  StringConsole(const StringConsole&) = delete;
  StringConsole& operator=(const StringConsole&) = delete;

  std::string output() {
    std::fflush(con.out);
    return std::string(screen, screen_size);
  }
};

/// A temporary folder in whose work/ a tool runs; its answers, transcript and
/// errors sit beside work/.
struct TempDir {
  TempFolder folder;
  const std::filesystem::path root = folder.path();

  TempDir() { std::filesystem::create_directory(work()); }

  std::filesystem::path work() const { return root / "work"; }
  std::filesystem::path path(std::string_view name) const { return work() / name; }
  bool exists(std::string_view name) const { return std::filesystem::exists(path(name)); }
  void write(std::string_view name, std::string_view content) const {
    write_file(path(name), content);
  }
  std::string read(std::string_view name) const { return read_file(path(name)); }
};

struct ToolRun {
  int status = -1;         ///< exit status (124 when the time limit cut it off)
  std::string transcript;  ///< everything written on standard output
  std::string errors;      ///< standard error (sanitizer reports land here)
};

/// How a tool is started, beyond its answers.
struct ToolStart {
  long address_space_kb = 0;   ///< an address-space limit when above 0
  bool one_processor = false;  ///< held to the first processor the test may use
  bool output_closed = false;  ///< standard output closed: the transcript stays empty
  long file_size_blocks = 0;   ///< a file-size limit in 512-byte blocks when above 0
};

/// The first processor this process may run on, or -1 when it cannot be told.
inline int first_usable_processor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return -1;
}

/// Runs program in dir.work() with answers on standard input, for at most a
/// minute, started as how says (one_processor needs taskset).
inline ToolRun run_tool_program(const char* program, const TempDir& dir, std::string_view answers,
                                const ToolStart& how) {
  write_file(dir.root / "answers.txt", answers);
  std::string limit =
      how.address_space_kb > 0 ? "ulimit -v " + std::to_string(how.address_space_kb) + " && " : "";
  if (how.file_size_blocks > 0)
    limit += "ulimit -f " + std::to_string(how.file_size_blocks) + " && ";
  const std::string held =
      how.one_processor ? "taskset -c " + std::to_string(first_usable_processor()) + " " : "";
  std::filesystem::remove(dir.root / "transcript.txt");  // no earlier run's, with the output closed
  const std::string output = how.output_closed ? ">&-" : "> ../transcript.txt";
  const std::string command = "cd '" + dir.work().string() + "' && " + limit + held + "timeout 60 '" +
                              program + "' < ../answers.txt " + output + " 2> ../errors.txt";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.transcript = read_file(dir.root / "transcript.txt");
  run.errors = read_file(dir.root / "errors.txt");
  return run;
}

/// As above, under an address-space limit when address_space_kb > 0.
inline ToolRun run_tool_program(const char* program, const TempDir& dir, std::string_view answers,
                                long address_space_kb = 0) {
  return run_tool_program(program, dir, answers, ToolStart{.address_space_kb = address_space_kb});
}

/// The binary form of realizations: the two counts as 32-bit little-endian
/// integers, then the values as little-endian doubles.
inline std::string binary_iid(int32_t nreal, int32_t npoints, const std::vector<double>& values) {
  std::string out;
  auto put = [&out](uint64_t u, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
  };
  put(static_cast<uint32_t>(nreal), 4);
  put(static_cast<uint32_t>(npoints), 4);
  for (double v : values) put(std::bit_cast<uint64_t>(v), 8);
  return out;
}

/// The values of a binary realization file, after its counts.
inline std::vector<double> doubles_of(const std::string& binary) {
  std::vector<double> out;
  for (size_t at = 8; at + 8 <= binary.size(); at += 8) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
      u |= static_cast<uint64_t>(static_cast<unsigned char>(binary[at + i])) << (8 * i);
    out.push_back(std::bit_cast<double>(u));
  }
  return out;
}

}  // namespace test_support
