// Helpers for the tools' tests: those of tool_testing.h, and a test in whose
// temporary folder a built tool runs.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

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

  TempDir dir;
  const char* program;
};

}  // namespace test_support
