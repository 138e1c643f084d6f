// Helpers for the tools' tests: those of tool_testing.h, and a test in whose
// temporary folder a built tool runs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/tool_testing.h"

namespace test_support {

/// A test in whose temporary folder one built tool runs; a run must write
/// nothing on standard error (sanitizer reports land there).
class ToolTest : public ::testing::Test {
 protected:
  explicit ToolTest(const char* tool_program) : program(tool_program) {}

  ToolRun run(std::string_view answers) {
    ToolRun r = run_tool_program(program, dir, answers);
    EXPECT_EQ(r.errors, "");
    return r;
  }

  /// Runs answers with standard output open, then with it closed (the
  /// files removed in between): the same status, and the same files.
  void expect_same_files_with_output_closed(std::string_view answers,
                                            const std::vector<std::string>& files) {
    const ToolRun open = run(answers);
    std::vector<std::string> written;
    for (const std::string& f : files) {
      written.push_back(dir.read(f));
      EXPECT_NE(written.back(), "") << f;
      std::filesystem::remove(dir.path(f));
    }
    const ToolRun closed = run_tool_program(program, dir, answers, ToolStart{.output_closed = true});
    EXPECT_EQ(closed.status, open.status);
    EXPECT_EQ(closed.errors, "");
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(dir.read(files[i]), written[i]) << files[i];
  }

  TempDir dir;
  const char* program;
};

}  // namespace test_support
