// The permissions of a file that a download replaces: an executable model
// stays executable, a private file private.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;
namespace fs = std::filesystem;

// The model run by its name, as a command line "model.sh" runs it.
Files executable_model_files(const std::string& model) {
  return fixed_column_case("model.sh", model);
}

std::string model_printing(const std::string& a, const std::string& b) {
  return "#!/bin/sh\nprintf '%10s%10s\\n' " + a + " " + b + " > model.out\n";
}

fs::perms mode_of(const std::string& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// A new model downloaded over the executable one is run by the next
// request.
TEST(DownloadOverAModel, KeepsItExecutable) {
  Session s;
  ASSERT_TRUE(
      s.open(executable_model_files(model_printing("1.5", "2.5")), {"17.6", 1, 2, 0, 0, 0}));
  fs::permissions(s.path("model.sh"), fs::perms(0755));
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  ASSERT_TRUE(s.m.download({{"model.sh", model_printing("3.5", "4.5")}})) << s.m.error;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{3.5, 4.5}));
  EXPECT_EQ(mode_of(s.path("model.sh")), fs::perms(0755));
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + RUNNING + COMPLETE + RUNNING + COMPLETE + STOPPED);
  EXPECT_EQ(err, "");
}

enum class Before { regular_file, none, link_to_a_file };

struct ModeCase {
  std::string name;
  Before before;
  unsigned mode;      // of the file there, or of the file a link points to
  int expected_mode;  // -1: a new file's default
};

class DownloadModes : public ::testing::TestWithParam<ModeCase> {};

// A regular file replaced hands on its permission bits (setuid and setgid
// excepted); a new name, or a link that is replaced, gets the default mode
// of a file created there, and what the link pointed to is left alone.
TEST_P(DownloadModes, FollowTheFileReplaced) {
  const ModeCase& f = GetParam();
  Session s;
  ASSERT_TRUE(
      s.open(executable_model_files(model_printing("1.5", "2.5")), {"17.6", 1, 2, 0, 0, 0}));
  if (f.before == Before::regular_file) {
    write_file(s.path("data.txt"), "old");
    fs::permissions(s.path("data.txt"), fs::perms(f.mode));
  }
  if (f.before == Before::link_to_a_file) {
    write_file(s.path("real.txt"), "old");
    fs::permissions(s.path("real.txt"), fs::perms(f.mode));
    fs::create_symlink("real.txt", s.path("data.txt"));
  }
  write_file(s.path("default.txt"), "");  // created with the agent's file mode creation mask
  ASSERT_TRUE(s.m.download({{"data.txt", "new"}})) << s.m.error;
  // Nothing answers a download: the upload after it shows it done.
  std::vector<fake::UploadedFile> up;
  ASSERT_TRUE(s.m.upload({"data.txt"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].data, "new" + blanks(1997));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.path("data.txt"))));
  EXPECT_EQ(read_file(s.path("data.txt")), "new");
  EXPECT_EQ(mode_of(s.path("data.txt")), f.expected_mode < 0
                                             ? mode_of(s.path("default.txt"))
                                             : fs::perms(static_cast<unsigned>(f.expected_mode)));
  if (f.before == Before::link_to_a_file) {
    EXPECT_EQ(read_file(s.path("real.txt")), "old");
    EXPECT_EQ(mode_of(s.path("real.txt")), fs::perms(f.mode));
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + STOPPED);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DownloadModes,
    ::testing::Values(ModeCase{"Private", Before::regular_file, 0600, 0600},
                      ModeCase{"ReadOnly", Before::regular_file, 0444, 0444},
                      ModeCase{"GroupExecutable", Before::regular_file, 0750, 0750},
                      ModeCase{"Sticky", Before::regular_file, 01644, 01644},
                      ModeCase{"SetuidAndSetgidDropped", Before::regular_file, 06755, 0755},
                      ModeCase{"NewName", Before::none, 0, -1},
                      ModeCase{"LinkReplaced", Before::link_to_a_file, 0755, -1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qj::e2e
