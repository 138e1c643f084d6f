#include "agent/case/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_folder_testing.h"

namespace qj {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    close_all_files(units_);
    for (auto& f : units_.unit) {
      if (f != nullptr) std::fclose(f);
    }
  }
  std::string path(const std::string& name) const { return folder_.path(name).string(); }
  void write(const std::string& name, const std::string& text) const { folder_.write(name, text); }
  static std::string read(const std::string& file) { return test_support::read_file(file); }

  test_support::TempFolder folder_;
  const fs::path dir_ = folder_.path();
  FileUnits units_;
  ErrorBuffer err_;
};

TEST_F(FilesTest, WriteModeReplacesTheOldFile) {
  write("in.dat", "old content that is longer\n");
  ASSERT_EQ(0, open_file(units_, err_, UNIT_MODEL_INPUT, 'w', path("in.dat") + "   ", 38));
  std::FILE* f = unit_file(units_, UNIT_MODEL_INPUT);
  ASSERT_NE(nullptr, f);
  std::fputs("new\n", f);
  EXPECT_TRUE(close_unit(units_, UNIT_MODEL_INPUT));
  EXPECT_EQ(nullptr, unit_file(units_, UNIT_MODEL_INPUT));
  EXPECT_EQ("new\n", read(path("in.dat")));
}

TEST_F(FilesTest, ReadModeOnAMissingFileGivesTheCallersMessage) {
  const std::string name = path("model out.dat");
  EXPECT_EQ(1, open_file(units_, err_, UNIT_MODEL_FILE, 'r', name, 65));
  EXPECT_EQ("Cannot open model output file " + name + ".", err_.text);
  EXPECT_EQ(nullptr, unit_file(units_, UNIT_MODEL_FILE));
  // Any mode letter other than 'w' needs an existing file.
  EXPECT_EQ(1, open_file(units_, err_, UNIT_MODEL_FILE, 'a', name, 78));
  EXPECT_EQ("Cannot open instruction file " + name + ".", err_.text);
  // A folder is not a file to read.
  EXPECT_EQ(1, open_file(units_, err_, UNIT_MODEL_FILE, 'r', dir_.string(), 37));
  EXPECT_EQ("Cannot open model input template file " + dir_.string() + ".", err_.text);
}

TEST_F(FilesTest, BlankNameOpensTheCurrentFile) {
  write("current.out", "line 1\n");
  err_.current_file_name = path("current.out");
  ASSERT_EQ(0, open_file(units_, err_, UNIT_MODEL_FILE, 'r', "   ", 65));
  char buffer[16] = {};
  ASSERT_NE(nullptr, std::fgets(buffer, sizeof buffer, unit_file(units_, UNIT_MODEL_FILE)));
  EXPECT_STREQ("line 1\n", buffer);
}

TEST_F(FilesTest, NegativeUnitIsAByteStreamOnItsAbsoluteValue) {
  write("case.qj", std::string("\x01\x00\r\n\xff", 5));
  ASSERT_EQ(0, open_file(units_, err_, -UNIT_STARTER, 'r', path("case.qj"), 25));
  std::FILE* f = unit_file(units_, UNIT_STARTER);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(f, unit_file(units_, -UNIT_STARTER));
  char bytes[8];
  EXPECT_EQ(5u, std::fread(bytes, 1, sizeof bytes, f));
  EXPECT_EQ(std::string("\x01\x00\r\n\xff", 5), std::string(bytes, 5));
}

TEST_F(FilesTest, ReopeningAUnitClosesItsOldFile) {
  write("a.txt", "a");
  write("b.txt", "b");
  ASSERT_EQ(0, open_file(units_, err_, UNIT_MODEL_FILE, 'r', path("a.txt"), 65));
  ASSERT_EQ(0, open_file(units_, err_, UNIT_MODEL_FILE, 'r', path("b.txt"), 65));
  EXPECT_EQ('b', std::fgetc(unit_file(units_, UNIT_MODEL_FILE)));
}

TEST_F(FilesTest, DeleteFile) {
  // A missing file is no failure.
  EXPECT_EQ(0, delete_file(err_, path("never.there")));
  EXPECT_EQ("", err_.text);
  write("old.out", "x");
  EXPECT_EQ(0, delete_file(err_, path("old.out") + "  "));
  EXPECT_FALSE(fs::exists(path("old.out")));
  // A long name is the whole name: the file named by its first 200
  // characters is another file and stays.
  const std::string prefix = dir_.string() + "/" + std::string(200 - dir_.string().size() - 1, 'p');
  std::ofstream(prefix) << "keep";
  write(fs::path(prefix).filename().string() + "_long.dat", "x");
  EXPECT_EQ(0, delete_file(err_, prefix + "_long.dat"));
  EXPECT_TRUE(fs::exists(prefix));
  EXPECT_FALSE(fs::exists(prefix + "_long.dat"));
}

TEST_F(FilesTest, DeleteFileInsistsThenReports) {
  // A folder with content cannot be removed as a file, even by root.
  fs::create_directories(path("stuck") + "/inner");
  const std::string name = path("stuck");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1, delete_file(err_, name));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
  EXPECT_EQ("Cannot delete file " + name + ".", err_.text);
  EXPECT_EQ(name, err_.current_file_name);
  EXPECT_TRUE(fs::exists(path("stuck/inner")));
}

TEST_F(FilesTest, DeleteFileRunsNoShell) {
  // Names that a command interpreter would act on are only file names here.
  const std::string names[] = {"a\"; touch pwned; \".out", "$(touch pwned).out",
                               "`touch pwned`.out", "x & touch pwned"};
  for (const std::string& n : names) {
    write(n, "x");
    EXPECT_EQ(0, delete_file(err_, path(n))) << n;
    EXPECT_FALSE(fs::exists(path(n))) << n;
  }
  EXPECT_FALSE(fs::exists(path("pwned")));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FilesTest, WriteModeWhenTheOldFileCannotBeDeleted) {
  fs::create_directories(path("busy") + "/inner");
  const std::string name = path("busy");
  // The open is still tried; here it fails too and its message wins.
  EXPECT_EQ(1, open_file(units_, err_, UNIT_MODEL_INPUT, 'w', name, 38));
  EXPECT_EQ("Cannot open model input file " + name + " to update parameter values.", err_.text);
  EXPECT_EQ(name, err_.current_file_name);
}

TEST_F(FilesTest, CloseAllFilesClosesItsListOnly) {
  for (int unit : {10, 14, 31, 35, 40, 50, 52, 91, 29, 30}) {
    write("u" + std::to_string(unit), "x");
    ASSERT_EQ(0, open_file(units_, err_, unit, 'r', path("u" + std::to_string(unit)), 65));
  }
  close_all_files(units_);
  for (int unit : {10, 14, 31, 35, 40, 50, 52, 91}) {
    EXPECT_EQ(nullptr, unit_file(units_, unit)) << unit;
  }
  // The control-file reader closes its own units.
  EXPECT_NE(nullptr, unit_file(units_, UNIT_OBS_DATA));
  EXPECT_NE(nullptr, unit_file(units_, UNIT_CONTROL));
  close_unit(units_, UNIT_OBS_DATA);
  close_unit(units_, UNIT_CONTROL);
}

TEST(PauseHundredths, SleepsTenMillisecondsPerHundredthAndAtLeastOne) {
  for (int n : {0, -5, 2}) {
    const auto start = std::chrono::steady_clock::now();
    pause_hundredths(n);
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(n > 0 ? 10 * n : 1)) << n;
  }
}

}  // namespace
}  // namespace qj
