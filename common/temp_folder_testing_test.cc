// The tests' file helpers on files that change under them.
#include "common/temp_folder_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "common/process_testing.h"

namespace {

// The signal tests read the /proc files of every process on the machine: a
// process reaped between the open and the read makes the read fail, which
// must give what was read (nothing), not an exception.
TEST(ReadFile, ProcFileOfAProcessReapedBetweenTheOpenAndTheRead) {
  test_support::TempFolder folder;
  const int pid = test_support::start_program({"/bin/sleep", "30"}, "", folder.path("out").string(),
                                          folder.path("err").string());
  ASSERT_GT(pid, 0);
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  EXPECT_EQ(test_support::read_file(stat).rfind(std::to_string(pid) + " (sleep) ", 0), 0u);

  const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  test_support::kill_program(pid);
  std::string text = "not read";
  EXPECT_NO_THROW(text = test_support::read_rest(fd));
  EXPECT_EQ(text, "");
  EXPECT_EQ(test_support::read_file(stat), "");
}

TEST(ReadFile, MissingFileOrFolderGivesNothing) {
  test_support::TempFolder folder;
  EXPECT_EQ(test_support::read_file(folder.path("missing")), "");
  EXPECT_EQ(test_support::read_file(folder.path()), "");
  folder.write("three", std::string("a\0b", 3));
  EXPECT_EQ(folder.read("three"), std::string("a\0b", 3));
}

}  // namespace
