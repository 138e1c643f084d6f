#include "agent/model/model_runner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_folder_testing.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

class ModelRunnerTest : public ::testing::Test {
 protected:
  // Runs command 1 of a one-command case and returns what the runner printed.
  std::string run(const std::string& command, int reref_mode, int limit) {
    CaseDef case_def;
    case_def.nmodcmd = 1;
    case_def.model_command = {command};
    std::FILE* out = std::tmpfile();
    run_model_command(state_, case_def, 1, reref_mode, limit, out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
  }

  // A zombie whose parent is gone may wait long for its reaper: it is dead.
  static bool alive(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  test_support::TempFolder folder_{test_support::TempFolder::make_current};
  ModelRunState state_;
};

TEST(RunClock, PassingMidnightKeepsTheClockRising) {
  struct Case {
    long long previous, reading, expected;
  } cases[] = {
      {100, 101, 101},
      {86399, 1, 86401},
      {86399, 86399, 172799},  // an equal reading counts as a day boundary
      {200000, 5, 259205},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, advance_run_clock(c.previous, c.reading));
}

TEST(DirectStartLine, QuotesAroundTheProgramAreBlanked) {
  struct Case {
    const char* line;
    int reref_mode;
    const char* expected;
  } cases[] = {
      {"\"model.sh\"", 0, "model.sh"},
      {"r_\"model.sh\"", -1, "r_\"model.sh"},
      {"'my model' arg", 0, "my model' arg"},
      {"model.sh 'a b'", 0, "model.sh 'a b"},
      {"model.sh", 0, "model.sh"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, line_for_direct_start(c.line, c.reref_mode));
}

TEST_F(ModelRunnerTest, WithoutLimitTheLineRunsThroughTheShellWithQuotes) {
  EXPECT_EQ("\n Running model ....\n", run("  \"echo\" 'a  b' > out.txt", 0, 0));
  EXPECT_EQ("a  b\n", read_file("out.txt"));
}

TEST_F(ModelRunnerTest, PrefixesSelectTheReReferencingModel) {
  std::ofstream("r_model.sh") << "echo r > which.txt\n";
  std::ofstream("d_model.sh") << "echo d > which.txt\n";
  std::ofstream("model.sh") << "echo plain > which.txt\n";
  for (const char* name : {"r_model.sh", "d_model.sh", "model.sh"}) fs::permissions(name, fs::perms::owner_all);

  struct Case {
    int reref_mode, limit;
    const char* expected;
  } cases[] = {{-1, 0, "r\n"}, {1, 0, "d\n"}, {0, 0, "plain\n"}, {7, 0, "plain\n"},
               {-1, 5, "r\n"}, {1, 5, "d\n"}, {0, 5, "plain\n"}};
  for (const Case& c : cases) {
    fs::remove("which.txt");
    run("model.sh", c.reref_mode, c.limit);
    EXPECT_EQ(c.expected, read_file("which.txt")) << c.reref_mode << " " << c.limit;
  }
}

// A model that starts a background child is killed with it on time-out.
TEST_F(ModelRunnerTest, TimeOutKillsTheModelAndItsChildren) {
  auto start = std::chrono::steady_clock::now();
  std::string out = run("sleep 30 & echo $! > child.pid; setsid sleep 30 & echo $! > lone.pid; sleep 30",
                        0, 1);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  ASSERT_EQ(0u, out.find("\n Running model ....\n\n WIN_MRUN_HOURS timeout: killing task "));
  EXPECT_NE(std::string::npos, out.find(" and child processes....\n"));
  for (const char* file : {"child.pid", "lone.pid"}) {
    int pid = std::stoi(read_file(file));
    // Give the kernel a moment to finish tearing the process down.
    for (int i = 0; i < 100 && alive(pid); ++i) usleep(20000);
    EXPECT_FALSE(alive(pid)) << file;
  }
}

TEST_F(ModelRunnerTest, ModelEndingBeforeTheLimitIsNotKilled) {
  std::string out = run("echo done > out.txt", 0, 3);
  EXPECT_EQ("\n Running model ....\n", out);
  EXPECT_EQ("done\n", read_file("out.txt"));
}

}  // namespace
}  // namespace qj
