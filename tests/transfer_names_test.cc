// Transfer names as the agent resolves them: long names whole, every name
// beneath the working folder, and downloads that replace a file only when
// it has arrived whole, whatever cuts them off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/folder_tree_testing.h"
#include "common/process_testing.h"
#include "tests/session_testing.h"

namespace qj::e2e {
namespace {

Files small_case_files() {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"y1"};
  c.commands = {"true"};
  return {{"case.vrn", control_file(c)},
          {"model.tpl", "vtf $\np=$p        $\n"},
          {"model.ins", "vif @\nl1 @y1@ !y1!\n"}};
}

// A transfer name of more than 200 characters names its own file: the file
// that its first 200 characters name is neither sent nor overwritten.
TEST(Transfers, LongNamesAreWholeNames) {
  const std::string long_name = std::string(220, 'n') + ".dat";
  const std::string prefix = long_name.substr(0, 200);
  Files files = small_case_files();
  files.insert(files.end(), {{long_name, "up"}, {prefix, "other"}});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 1, 0, 0, 0}));

  std::vector<fake::UploadedFile> up;
  ASSERT_TRUE(s.m.upload({long_name}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].blocks, 1);
  EXPECT_EQ(up[0].data, "up" + std::string(1998, ' '));

  ASSERT_TRUE(s.m.download({{long_name, "down"}})) << s.m.error;
  ASSERT_TRUE(s.m.upload({long_name}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].data, "down" + std::string(1996, ' '));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(s.path(prefix)), "other");
  EXPECT_EQ(read_file(s.path(long_name)), "down");
}

namespace fs = std::filesystem;

std::string blanks(size_t n) { return std::string(n, ' '); }

/// Names in the agent's folder that are none of the files the test made.
std::vector<std::string> temporary_files(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".qj-", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

/// Sends a download of one file to an agent that may end before its
/// blocks, refusing the name or failing to record it: their sends may fail.
bool send_download_to_ending_agent(fake::FakeManager& m, const std::string& name,
                                   const std::string& contents) {
  const int32_t word = -99999998 + 1;
  if (!m.send_ints(std::span(&word, 1)) || !m.send_text(name, fake::NAME)) return false;
  const int32_t blocks = static_cast<int32_t>(contents.size() / fake::BLOCK + 1);
  if (m.send_ints(std::span(&blocks, 1))) {
    m.send_raw(contents + blanks(static_cast<size_t>(blocks) * fake::BLOCK - contents.size()));
  }
  return true;
}

struct NameCase {
  std::string label;
  std::string upload;         // name uploaded ("WORK"/"ROOT": the folders' absolute paths)
  std::string uploaded;       // what arrives; "" refused (-1)
  std::string download;       // name downloaded
  std::string downloaded_to;  // where the file lands in the working folder; "" refused
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class TransferNames : public ::testing::TestWithParam<NameCase> {};

// Beside the working folder lies "outside", with a secret. Every name is
// resolved beneath the working folder: a link that stays inside is
// followed, an absolute name inside is served, and a name that leads out
// is refused as ever (-1 for an upload; for a download, the recording
// message and the end of the agent); nothing outside is read or changed,
// and a download's last part replaces whatever had that name, a link too.
TEST_P(TransferNames, NothingOutsideTheFolderIsReadOrChanged) {
  const NameCase& c = GetParam();
  Files files = small_case_files();
  files.insert(files.end(), {{"top.txt", "top"}});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 1, 0, 0, 0}));
  const std::string work = fs::canonical(s.m.folder()).string();
  const std::string root = fs::path(work).parent_path().string();
  fs::create_directories(root + "/outside");
  fs::create_directories(work + "/sub");
  write_file(root + "/outside/secret.txt", "secret");
  write_file(work + "/sub/inside.txt", "inside");
  const std::pair<const char*, std::string> links[] = {
      {"file_out", "../outside/secret.txt"},
      {"abs_file_out", root + "/outside/secret.txt"},
      {"dir_out", "../outside"},
      {"abs_dir_out", root + "/outside"},
      {"file_in", "sub/inside.txt"},
      {"abs_file_in", work + "/sub/inside.txt"},
      {"dir_in", "sub"},
      {"abs_dir_in", work + "/sub"},
      {"sub/climb", "../../outside"},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, work + "/" + name);
  auto expand = [&](std::string name) {
    for (const auto& [word, path] : {std::pair{"WORK", work}, std::pair{"ROOT", root}}) {
      if (name.rfind(word, 0) == 0) name.replace(0, 4, path);
    }
    return name;
  };
  const std::vector<std::string> outside = test_support::folder_tree(root + "/outside");
  std::vector<std::string> around;
  for (const auto& e : fs::directory_iterator(root)) around.push_back(e.path().string());
  std::sort(around.begin(), around.end());

  std::vector<fake::UploadedFile> up;
  ASSERT_TRUE(s.m.upload({expand(c.upload), "top.txt"}, up)) << s.m.error;
  if (c.uploaded.empty()) {
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].blocks, -1);
  } else {
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].data, c.uploaded + blanks(2000 - c.uploaded.size()));
    EXPECT_EQ(up[1].data, "top" + blanks(1997));
  }

  const std::string name = expand(c.download);
  if (c.downloaded_to.empty()) {
    ASSERT_TRUE(send_download_to_ending_agent(s.m, name, "new")) << s.m.error;
  } else {
    ASSERT_TRUE(s.m.download({{name, "new"}})) << s.m.error;
  }
  int code = -1;
  std::string out, err;
  if (c.downloaded_to.empty()) {
    ASSERT_TRUE(s.finish(code, out, err));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(unwrapped(out),
              START + stop_frame("Error recording distributed file " + name + " on local disk."));
  } else {
    ASSERT_TRUE(s.stop(code, out, err));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, START + STOPPED);
    EXPECT_FALSE(fs::is_symlink(work + "/" + c.downloaded_to));
    EXPECT_EQ(read_file(work + "/" + c.downloaded_to), "new");
  }
  EXPECT_EQ(test_support::folder_tree(root + "/outside"), outside);
  std::vector<std::string> around_after;
  for (const auto& e : fs::directory_iterator(root)) around_after.push_back(e.path().string());
  std::sort(around_after.begin(), around_after.end());
  EXPECT_EQ(around_after, around);
  EXPECT_EQ(read_file(work + "/sub/inside.txt"), "inside");
  EXPECT_EQ(temporary_files(work), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Names, TransferNames,
    ::testing::Values(
        NameCase{"FileLinkOut", "file_out", "", "file_out", "file_out"},
        NameCase{"AbsoluteFileLinkOut", "abs_file_out", "", "abs_file_out", "abs_file_out"},
        NameCase{"FolderLinkOut", "dir_out/secret.txt", "", "dir_out/new.txt", ""},
        NameCase{"AbsoluteFolderLinkOut", "abs_dir_out/secret.txt", "", "abs_dir_out/new.txt", ""},
        NameCase{"InnerLinkClimbsOut", "sub/climb/secret.txt", "", "sub/climb/new.txt", ""},
        NameCase{"FileLinkIn", "file_in", "inside", "file_in", "file_in"},
        NameCase{"AbsoluteFileLinkIn", "abs_file_in", "inside", "abs_file_in", "abs_file_in"},
        NameCase{"FolderLinkIn", "dir_in/inside.txt", "inside", "dir_in/new.txt", "sub/new.txt"},
        NameCase{"AbsoluteFolderLinkIn", "abs_dir_in/inside.txt", "inside", "abs_dir_in/new.txt",
                 "sub/new.txt"},
        NameCase{"DotDotOut", "../outside/secret.txt", "", "../outside/new.txt", ""},
        NameCase{"DotDotInside", "sub/../top.txt", "top", "sub/../new.txt", "new.txt"},
        NameCase{"AbsoluteInside", "WORK/sub/inside.txt", "inside", "WORK/sub/new.txt",
                 "sub/new.txt"},
        NameCase{"AbsoluteOutside", "ROOT/outside/secret.txt", "", "ROOT/outside/new.txt", ""}),
    [](const auto& info) { return info.param.label; });

// ---- Cut downloads -----------------------------------------------------------

struct CutCase {
  std::string label;
  size_t bytes;  // of the download's items that arrive before the link drops
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class CutDownload : public ::testing::TestWithParam<CutCase> {};

// A download cut off anywhere after its names leaves the old files byte for
// byte (the one being received and those after it) and no temporary file;
// the agent ends with the lost-link frame, as before.
TEST_P(CutDownload, OldFilesStayWhole) {
  std::string old_file;
  for (int i = 0; i < 3000; ++i) old_file += static_cast<char>('a' + i % 26);
  Files files = small_case_files();
  files.insert(files.end(), {{"old.dat", old_file}, {"later.dat", "later"}});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 1, 0, 0, 0}));

  // Block count 3, then 6000 bytes of new content.
  const int32_t word = -99999998 + 2;
  const int32_t blocks = 3;
  std::string items(reinterpret_cast<const char*>(&blocks), 4);
  items += std::string(6000, 'N');
  ASSERT_TRUE(s.m.send_ints(std::span(&word, 1)) &&
              s.m.send_raw("old.dat" + blanks(249) + "later.dat" + blanks(247)) &&
              s.m.send_raw(items.substr(0, GetParam().bytes)))
      << s.m.error;
  s.m.drop();

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, START);
  EXPECT_EQ(err, fatal_frame("TCPRECV: error receiving data\n"));
  EXPECT_EQ(read_file(s.path("old.dat")), old_file);
  EXPECT_EQ(read_file(s.path("later.dat")), "later");
  EXPECT_EQ(temporary_files(s.m.folder()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, CutDownload,
                         ::testing::Values(CutCase{"BeforeTheCount", 0}, CutCase{"InTheCount", 2},
                                           CutCase{"AfterTheCount", 4},
                                           CutCase{"AfterOneBlock", 2004},
                                           CutCase{"InTheLastBlock", 5004}),
                         [](const auto& info) { return info.param.label; });

// A download that the disk cannot take (here a file-size limit, as a full
// disk would) ends the agent with the recording message; the old file
// stays whole and no temporary file is left. The limit's signal ends
// nothing, whether the agent was started ignoring it or not.
TEST(CutDownload, FullDiskLeavesTheOldFile) {
  for (const bool started_ignoring : {true, false}) {
    Files files = small_case_files();
    files.insert(files.end(), {{"old.dat", "old contents"}});
    Session s;
    ASSERT_TRUE(s.m.start_agent(agent_with_small_disk(files, started_ignoring))) << s.m.error;
    ASSERT_TRUE(s.m.open_session({"17.6", 1, 1, 0, 0, 0}, s.hello)) << s.m.error;
    ASSERT_TRUE(send_download_to_ending_agent(s.m, "old.dat", std::string(20000, 'N')))
        << s.m.error;

    int code = -1;
    std::string out, err;
    ASSERT_TRUE(s.finish(code, out, err));
    EXPECT_EQ(code, 1) << started_ignoring;
    EXPECT_EQ(unwrapped(out),
              START + stop_frame("Error recording distributed file old.dat on local disk."))
        << started_ignoring;
    EXPECT_EQ(read_file(s.path("old.dat")), "old contents") << started_ignoring;
    EXPECT_EQ(temporary_files(s.m.folder()), std::vector<std::string>{}) << started_ignoring;
  }
}

struct HeldSignalCase {
  const char* label;
  test_support::Signal signal;
};

void PrintTo(const HeldSignalCase& c, std::ostream* os) { *os << c.label; }

class InterruptedDownload : public ::testing::TestWithParam<HeldSignalCase> {};

/// Starts a download of name in three blocks, sends one and stalls: true
/// once the agent has made its temporary file.
::testing::AssertionResult stall_download_of(Session& s, const std::string& name) {
  const int32_t word = -99999998 + 1;
  const int32_t blocks = 3;
  if (!s.m.send_ints(std::span(&word, 1)) || !s.m.send_text(name, fake::NAME) ||
      !s.m.send_ints(std::span(&blocks, 1)) || !s.m.send_raw(std::string(2000, 'N')))
    return ::testing::AssertionFailure() << s.m.error;
  for (int i = 0; i < 1500 && temporary_files(s.m.folder()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (temporary_files(s.m.folder()).empty())
    return ::testing::AssertionFailure() << "no temporary file for " << name;
  return ::testing::AssertionSuccess();
}

// An ending signal while a download waits for its blocks (the manager
// stalls in the middle) ends the agent by that signal at once, with the
// temporary file removed and the old file whole.
TEST_P(InterruptedDownload, LeavesNoTemporaryFile) {
  const int number = test_support::signal_number(GetParam().signal);
  if (number == 0) GTEST_SKIP() << "this machine has no such signal";
  std::string old_file(3000, 'o');
  Files files = small_case_files();
  files.insert(files.end(), {{"old.dat", old_file}});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 1, 0, 0, 0}));
  ASSERT_TRUE(stall_download_of(s, "old.dat"));
  ASSERT_TRUE(test_support::send_signal(s.m.agent_pid(), GetParam().signal));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 128 + number);
  EXPECT_EQ(out, START);
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file(s.path("old.dat")), old_file);
  EXPECT_EQ(temporary_files(s.m.folder()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryHeldSignal, InterruptedDownload,
    ::testing::Values(HeldSignalCase{"HangUp", test_support::Signal::hang_up},
                      HeldSignalCase{"Interrupt", test_support::Signal::interrupt},
                      HeldSignalCase{"Quit", test_support::Signal::quit},
                      HeldSignalCase{"Terminate", test_support::Signal::terminate},
                      HeldSignalCase{"User1", test_support::Signal::user1},
                      HeldSignalCase{"User2", test_support::Signal::user2},
                      HeldSignalCase{"Alarm", test_support::Signal::alarm},
                      HeldSignalCase{"VirtualAlarm", test_support::Signal::virtual_alarm},
                      HeldSignalCase{"Profiling", test_support::Signal::profiling},
                      HeldSignalCase{"CpuLimit", test_support::Signal::cpu_limit},
                      HeldSignalCase{"Poll", test_support::Signal::poll},
                      HeldSignalCase{"Power", test_support::Signal::power},
                      HeldSignalCase{"StackFault", test_support::Signal::stack_fault}),
    [](const auto& info) { return std::string(info.param.label); });

// After a model run as before any, an ending signal from outside in a
// stalled download ends the agent by that signal at once, with the
// temporary file removed and the old file whole.
TEST(InterruptedDownload, AfterARunLeavesNoTemporaryFile) {
  for (const test_support::Signal signal :
       {test_support::Signal::terminate, test_support::Signal::hang_up}) {
    const int number = test_support::signal_number(signal);
    std::string old_file(3000, 'o');
    Files files = small_case_files();
    files.insert(files.end(), {{"old.dat", old_file}});
    Session s;
    ASSERT_TRUE(s.open(files, {"17.6", 1, 1, 0, 0, 0}));
    fake::ResultBlock r;
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    ASSERT_TRUE(stall_download_of(s, "old.dat"));
    ASSERT_TRUE(test_support::send_signal(s.m.agent_pid(), signal));

    int code = -1;
    std::string out, err;
    ASSERT_TRUE(s.finish(code, out, err));
    EXPECT_EQ(code, 128 + number);
    EXPECT_EQ(out.substr(0, START.size() + RUNNING.size()), START + RUNNING) << number;
    EXPECT_EQ(err, "") << number;
    EXPECT_EQ(read_file(s.path("old.dat")), old_file) << number;
    EXPECT_EQ(temporary_files(s.m.folder()), std::vector<std::string>{}) << number;
  }
}

// ---- Upload lists ------------------------------------------------------------

// An upload list of 77 MB of names, all but the first unservable, is not
// held: the agent's memory stays small, and the list ends at the first
// name that cannot be opened.
TEST(UploadList, HugeListIsNotHeld) {
  Session s;
  ASSERT_TRUE(s.open(small_case_files(), {"17.6", 1, 1, 0, 0, 0}));
  write_file(s.path("top.txt"), "top");
  const long before = peak_memory_kb_when_waiting(s.m.agent_pid());
  ASSERT_GT(before, 0);

  std::vector<std::string> names{"top.txt"};
  for (int i = 0; i < 300000; ++i) names.push_back(std::to_string(i) + std::string(240, 'x'));
  std::vector<fake::UploadedFile> up;
  ASSERT_TRUE(s.m.upload(names, up)) << s.m.error;
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].data, "top" + blanks(1997));
  EXPECT_EQ(up[1].blocks, -1);
  const long after = peak_memory_kb_when_waiting(s.m.agent_pid());
  EXPECT_LT(after - before, 16 * 1024) << "kB before " << before << ", after " << after;

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qj::e2e
