// The mode a replacement's temporary file is created with. Between its
// creation and the change to the replaced file's mode another user could
// open it, so where a mode is kept it is created readable by the owner
// alone. This test binary records the mode of every openat(2) that creates
// a temporary file of a replacement: it defines openat itself, which every
// call in the binary reaches first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/temp_folder_testing.h"

namespace {

std::vector<mode_t>& creation_modes() {
  static std::vector<mode_t> modes;
  return modes;
}

}  // namespace

extern "C" int openat(int folder, const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if ((flags & O_CREAT) && std::strncmp(name, ".qj-", 4) == 0) creation_modes().push_back(mode);
  return static_cast<int>(syscall(SYS_openat, folder, name, flags, mode));
}

namespace {

namespace fs = std::filesystem;

struct ModeCase {
  const char* name;
  const char* replaced;  // what the name is before: "" none, "->" a link, else an octal mode
  mode_t created;        // the temporary file's mode at its creation
  mode_t kept;           // the new file's permission bits, umask 022 (0: the default)
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ReplacementMode : public ::testing::TestWithParam<ModeCase> {};

// A regular file's mode is kept, and the temporary file that takes it is
// created with 0600; a new name and a replaced link get the default mode
// of a new file, created so.
TEST_P(ReplacementMode, CreatedPrivateWhereAModeIsKept) {
  const ModeCase& c = GetParam();
  test_support::TempFolder folder;
  const fs::path file = folder.path("f.dat");
  const std::string replaced = c.replaced;
  if (replaced == "->") {
    test_support::write_file(folder.path("target"), "target");
    fs::create_symlink("target", file);
  } else if (!replaced.empty()) {
    test_support::write_file(file, "old");
    ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(std::stoul(replaced, nullptr, 8))), 0);
  }
  const mode_t saved_umask = umask(022);
  creation_modes().clear();
  platform::Replacement r;
  const bool begun = platform::begin_replacement(folder.path().string(), "f.dat", r);
  const std::vector<mode_t> modes = creation_modes();
  const bool committed = begun && std::fputs("new", r.file) >= 0 && platform::commit_replacement(r);
  umask(saved_umask);
  ASSERT_TRUE(committed);
  EXPECT_EQ(modes, std::vector<mode_t>{c.created});
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, c.kept ? c.kept : 0644);
}

INSTANTIATE_TEST_SUITE_P(Files, ReplacementMode,
                         ::testing::Values(ModeCase{"Private", "600", 0600, 0600},
                                           ModeCase{"Executable", "755", 0600, 0755},
                                           ModeCase{"ReadableByAll", "644", 0600, 0644},
                                           ModeCase{"NewName", "", 0666, 0},
                                           ModeCase{"LinkReplaced", "->", 0666, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
