#include "common/platform.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/folder_tree_testing.h"
#include "common/temp_folder_testing.h"

namespace {

namespace fs = std::filesystem;

TEST(PlatformFloatingPoint, DenormalsFlushToZero) {
  std::fenv_t saved;
  ASSERT_EQ(0, std::fegetenv(&saved));
  volatile double denormal = 1e-310;
  volatile double smallest_normal = DBL_MIN;
  volatile double one = 1.0;
  ASSERT_NE(0.0, denormal * one);  // the default mode keeps denormals
  platform::set_flush_denormals_to_zero();
  const double operand_read = denormal * one;         // denormal operand read as zero
  const double result = smallest_normal * 0.5 * one;  // denormal result flushed
  const double normal = smallest_normal * 2.0 * one;
  std::fesetenv(&saved);  // other tests of this process format denormals
  EXPECT_EQ(0.0, operand_read);
  EXPECT_EQ(0.0, result);
  EXPECT_EQ(2.0 * DBL_MIN, normal);
}

TEST(PlatformTime, SleepsAtLeastTheTimeAsked) {
  for (int ms : {0, -3, 20}) {
    const auto start = std::chrono::steady_clock::now();
    platform::sleep_milliseconds(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms > 1 ? ms : 1))
        << ms;
  }
}

TEST(PlatformFiles, ExistenceKindsAndRemoval) {
  const test_support::TempFolder temp;
  const fs::path& dir = temp.path();
  const std::string file = (dir / "a file.txt").string();
  const std::string folder = (dir / "sub").string();
  std::ofstream(file) << "x";
  fs::create_directories(fs::path(folder) / "inner");

  EXPECT_TRUE(platform::file_exists(file));
  EXPECT_TRUE(platform::is_regular_file(file));
  EXPECT_FALSE(platform::is_directory(file));
  EXPECT_TRUE(platform::file_exists(folder));
  EXPECT_FALSE(platform::is_regular_file(folder));
  EXPECT_TRUE(platform::is_directory(folder));
  const std::string missing = (dir / "missing").string();
  EXPECT_FALSE(platform::file_exists(missing));
  EXPECT_FALSE(platform::is_directory(missing));

  EXPECT_TRUE(platform::remove_file(file));
  EXPECT_FALSE(platform::file_exists(file));
  EXPECT_TRUE(platform::remove_file(missing));  // gone already counts as removed
  EXPECT_FALSE(platform::remove_file(folder));  // a folder is not removed as a file
  EXPECT_TRUE(platform::is_directory(folder));
}

// ---- Names beneath a folder -------------------------------------------------

// A folder "work" with files and links, beside a folder "outside" that no
// name resolved beneath "work" may read or change. In names, "WORK" and
// "ROOT" stand for the absolute paths of "work" and of the folder above it.
class Beneath {
 public:
  Beneath() {
    work_ = root_ + "/work";
    fs::create_directories(work_ + "/sub");
    fs::create_directories(root_ + "/outside");
    write(root_ + "/outside/secret.txt", "secret");
    write(work_ + "/top.txt", "top");
    write(work_ + "/sub/inside.txt", "inside");
    const std::pair<const char*, std::string> links[] = {
        {"file_out", "../outside/secret.txt"},
        {"abs_file_out", root_ + "/outside/secret.txt"},
        {"dir_out", "../outside"},
        {"proc_out", "/proc/self/root" + root_ + "/outside"},
        {"file_in", "sub/inside.txt"},
        {"dir_in", "sub"},
        {"abs_file_in", work_ + "/sub/inside.txt"},
        {"abs_dir_in", work_ + "//sub/."},
        {"sub/climb", "../../outside"},
        {"sub/back", "../top.txt"},
        {"loop", "loop"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, work_ + "/" + name);
    mkfifo((work_ + "/fifo").c_str(), 0644);
  }

  const std::string& work() const { return work_; }

  std::string expand(std::string name) const {
    for (const auto& [word, path] : {std::pair{"WORK", work_}, std::pair{"ROOT", root_}}) {
      if (name.rfind(word, 0) == 0) name.replace(0, 4, path);
    }
    return name;
  }

  static void write(const std::string& name, const std::string& text) {
    test_support::write_file(name, text);
  }

  static std::vector<std::string> tree(const std::string& folder) {
    return test_support::folder_tree(folder);
  }

  std::vector<std::string> outside() const { return tree(root_ + "/outside"); }

 private:
  test_support::TempFolder folder_;
  // Resolved, so that names compared with what the platform layer resolves match.
  std::string root_ = fs::canonical(folder_.path()).string();
  std::string work_;
};

struct BeneathCase {
  std::string label;
  std::string name;
  std::string expected;  // what is read, or the file written (from "work"); "" refused
};

void PrintTo(const BeneathCase& c, std::ostream* os) { *os << c.label; }

std::string beneath_name(const std::tuple<BeneathCase, bool>& p) {
  return std::get<0>(p).label + (std::get<1>(p) ? "" : "_Walk");
}

class OpenBeneath : public ::testing::TestWithParam<std::tuple<BeneathCase, bool>> {
 protected:
  void SetUp() override { platform::set_openat2_enabled(std::get<1>(GetParam())); }
  void TearDown() override { platform::set_openat2_enabled(true); }
};

// A name is read only where it stays inside the folder, by openat2 and by
// the walk alike; nothing outside is read, and a FIFO does not hold the open.
TEST_P(OpenBeneath, ReadsOnlyInsideTheFolder) {
  const BeneathCase& c = std::get<0>(GetParam());
  Beneath b;
  std::FILE* file = platform::open_beneath_for_reading(b.work(), b.expand(c.name));
  std::string text;
  if (file != nullptr) {
    char buf[64];
    text.assign(buf, std::fread(buf, 1, sizeof buf, file));
    std::fclose(file);
  }
  EXPECT_EQ(c.expected, text);
  EXPECT_EQ(c.expected.empty(), file == nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenBeneath,
    ::testing::Combine(
        ::testing::Values(BeneathCase{"Plain", "top.txt", "top"},
                          BeneathCase{"InFolder", "sub/inside.txt", "inside"},
                          BeneathCase{"FileLinkOut", "file_out", ""},
                          BeneathCase{"AbsoluteFileLinkOut", "abs_file_out", ""},
                          BeneathCase{"FolderLinkOut", "dir_out/secret.txt", ""},
                          BeneathCase{"ProcLinkOut", "proc_out/secret.txt", ""},
                          BeneathCase{"FileLinkIn", "file_in", "inside"},
                          BeneathCase{"FolderLinkIn", "dir_in/inside.txt", "inside"},
                          BeneathCase{"AbsoluteFileLinkIn", "abs_file_in", "inside"},
                          BeneathCase{"AbsoluteFolderLinkIn", "abs_dir_in/inside.txt", "inside"},
                          BeneathCase{"InnerLinkClimbsOut", "sub/climb/secret.txt", ""},
                          BeneathCase{"InnerLinkClimbsToTop", "sub/back", "top"},
                          BeneathCase{"DotDotInside", "sub/../top.txt", "top"},
                          BeneathCase{"DotDotOut", "../outside/secret.txt", ""},
                          BeneathCase{"DotDotDeepOut", "sub/../../outside/secret.txt", ""},
                          BeneathCase{"LinkThenDotDotOut", "dir_in/../../outside/secret.txt", ""},
                          BeneathCase{"AbsoluteInside", "WORK/sub/inside.txt", "inside"},
                          BeneathCase{"AbsoluteInsideOddSlashes", "WORK//sub/./inside.txt",
                                      "inside"},
                          BeneathCase{"AbsoluteOutside", "ROOT/outside/secret.txt", ""},
                          BeneathCase{"AbsoluteThroughDotDot", "WORK/../outside/secret.txt", ""},
                          BeneathCase{"AbsoluteSiblingPrefix", "WORKx/secret.txt", ""},
                          BeneathCase{"LinkLoop", "loop", ""}, BeneathCase{"Fifo", "fifo", ""},
                          BeneathCase{"Folder", "sub", ""}, BeneathCase{"Missing", "nosuch", ""},
                          BeneathCase{"TrailingSlashOnFile", "top.txt/", ""},
                          BeneathCase{"Nul", std::string("top.txt\0x", 9), ""}),
        ::testing::Bool()),
    [](const auto& info) { return beneath_name(info.param); });

class ReplaceBeneath : public OpenBeneath {};

// A replacement lands only inside the folder, under the name's last part
// (a link there is replaced, not followed); a refused one or a failed
// rename leaves no temporary file and every old file as it was.
TEST_P(ReplaceBeneath, WritesOnlyInsideTheFolder) {
  const BeneathCase& c = std::get<0>(GetParam());
  Beneath b;
  const std::vector<std::string> outside = b.outside();
  std::vector<std::string> expected = Beneath::tree(b.work());
  if (!c.expected.empty()) {
    const std::string target = b.work() + "/" + c.expected;
    std::erase_if(expected, [&](const std::string& e) {
      return e.rfind(target + " ", 0) == 0 || e.rfind(target + ":", 0) == 0;
    });
    expected.push_back(target + ": new");
    std::sort(expected.begin(), expected.end());
  }

  platform::Replacement r;
  bool written = platform::begin_replacement(b.work(), b.expand(c.name), r);
  if (written) {
    ASSERT_NE(nullptr, r.file);
    std::fputs("new", r.file);
    written = platform::commit_replacement(r);
  }
  EXPECT_EQ(!c.expected.empty(), written);
  EXPECT_EQ(nullptr, r.file);
  EXPECT_EQ(expected, Beneath::tree(b.work()));
  EXPECT_EQ(outside, b.outside());
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReplaceBeneath,
    ::testing::Combine(
        ::testing::Values(BeneathCase{"New", "new.txt", "new.txt"},
                          BeneathCase{"Old", "top.txt", "top.txt"},
                          BeneathCase{"InFolder", "sub/new.txt", "sub/new.txt"},
                          BeneathCase{"FolderLinkIn", "dir_in/new.txt", "sub/new.txt"},
                          BeneathCase{"AbsoluteFolderLinkIn", "abs_dir_in/new.txt", "sub/new.txt"},
                          BeneathCase{"FolderLinkOut", "dir_out/new.txt", ""},
                          BeneathCase{"ProcLinkOut", "proc_out/new.txt", ""},
                          BeneathCase{"InnerLinkClimbsOut", "sub/climb/new.txt", ""},
                          BeneathCase{"DotDotOut", "../outside/new.txt", ""},
                          BeneathCase{"DotDotInside", "sub/../new.txt", "new.txt"},
                          BeneathCase{"AbsoluteInside", "WORK/sub/new.txt", "sub/new.txt"},
                          BeneathCase{"AbsoluteOutside", "ROOT/outside/new.txt", ""},
                          BeneathCase{"FileLinkOutIsReplaced", "file_out", "file_out"},
                          BeneathCase{"FileLinkInIsReplaced", "file_in", "file_in"},
                          BeneathCase{"Folder", "sub", ""}, BeneathCase{"NoFolder", "nosuch/x", ""},
                          BeneathCase{"EndsInDotDot", "sub/..", ""},
                          BeneathCase{"EndsInSlash", "sub/", ""}, BeneathCase{"Empty", "", ""}),
        ::testing::Bool()),
    [](const auto& info) { return beneath_name(info.param); });

// An abandoned replacement leaves the old file and no temporary file.
TEST(ReplaceBeneath, AbandonedLeavesTheOldFile) {
  Beneath b;
  const std::vector<std::string> before = Beneath::tree(b.work());
  platform::Replacement r;
  ASSERT_TRUE(platform::begin_replacement(b.work(), "top.txt", r));
  std::fputs("half", r.file);
  platform::abandon_replacement(r);
  platform::abandon_replacement(r);  // a second time does nothing
  EXPECT_EQ(before, Beneath::tree(b.work()));
}

TEST(PlatformMemory, TellsThePhysicalMemory) {
  EXPECT_GT(platform::physical_memory_bytes(), 64ull << 20);
}

// What a process may still allocate is some of memory, never more than the machine's.
TEST(PlatformMemory, AllowanceWithinThePhysicalMemory) {
  const unsigned long long allowance = platform::memory_allowance_bytes();
  EXPECT_GT(allowance, 0ull);
  EXPECT_LE(allowance, platform::physical_memory_bytes());
}

// Held to one processor (as taskset does), a thread counts one processor.
TEST(PlatformProcessors, CountFollowsTheAffinity) {
  EXPECT_GE(platform::usable_processor_count(), 1);
  int held = 0;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) held = platform::usable_processor_count();
  }).join();
  EXPECT_EQ(held, 1);
}

// A draw within 1024 of INT_MAX still gives a pause, without an overflow.
TEST(PlatformRandomPause, DrawNearTheTopOfTheRange) {
  if (RAND_MAX < INT_MAX - 1024) GTEST_SKIP() << "rand() never comes near INT_MAX here";
  for (unsigned seed = 1; seed < 50000000; ++seed) {
    std::srand(seed);
    const int draw = std::rand();
    if (draw <= INT_MAX - 1024) continue;
    std::srand(seed);
    EXPECT_EQ(static_cast<int>((static_cast<unsigned>(draw) + 1024u) & 2047u),
              platform::random_pause_milliseconds(2047));
    return;
  }
  GTEST_SKIP() << "no seed gives such a draw";
}

// While it lives, a real-time signal comes to this thread every millisecond
// without SA_RESTART, so a blocking call of this thread returns EINTR unless
// the platform retries it. Not an ending signal: in a test binary that has
// run a model before, those are held and read by the platform's own thread.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction on {};
    on.sa_handler = [](int) {};
    sigemptyset(&on.sa_mask);
    sigaction(SIGRTMIN, &on, &saved_);
    sigevent to_this_thread{};
    to_this_thread.sigev_notify = SIGEV_THREAD_ID;
    to_this_thread.sigev_signo = SIGRTMIN;
    to_this_thread._sigev_un._tid = gettid();
    armed_ = timer_create(CLOCK_MONOTONIC, &to_this_thread, &timer_) == 0;
    const itimerspec every_ms{{0, 1000000}, {0, 1000000}};
    if (armed_) timer_settime(timer_, 0, &every_ms, nullptr);
  }
  ~SignalStorm() {
    if (armed_) timer_delete(timer_);
    sigaction(SIGRTMIN, &saved_, nullptr);
  }

 private:
  struct sigaction saved_ {};
  timer_t timer_{};
  bool armed_ = false;
};

// Signals during an accept, a timed and a plain receive, a send and a
// process wait are retried: each call still does its whole job.
TEST(PlatformSignals, InterruptedCallsAreRetried) {
  int port = 0;
  const int listener = platform::bind_loopback(false, true, port);
  ASSERT_GE(listener, 0);
  std::thread manager([port] {
    platform::SocketAddress address;
    if (!platform::resolve_stream_address("127.0.0.1", std::to_string(port), false, address))
      return;
    const int s = platform::open_stream_socket(address);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (s < 0 || !platform::connect_socket(s, address)) return;
    for (const char* part : {"abcd", "efgh"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      platform::send_all(s, part, 4);
    }
    char echo[4];
    platform::recv_all_within(s, echo, 4, 5000);
    platform::close_socket(s);
  });
  SignalStorm storm;
  const int c = platform::accept_within(listener, 5000);
  char got[9] = {};
  const int within = c >= 0 ? platform::recv_all_within(c, got, 4, 5000) : -9;
  const int plain = c >= 0 ? platform::recv_all(c, got + 4, 4) : -9;
  const int sent = c >= 0 ? platform::send_all(c, "done", 4) : -9;
  platform::ModelProcess model;
  const bool ended =
      platform::start_model("sleep 0.1", model) && platform::wait_for_model(model, 5000);
  platform::end_model(model);
  manager.join();
  platform::close_socket(c);
  platform::close_socket(listener);
  EXPECT_GE(c, 0);
  EXPECT_EQ(0, within);
  EXPECT_EQ(0, plain);
  EXPECT_EQ(0, sent);
  EXPECT_STREQ("abcdefgh", got);
  EXPECT_TRUE(ended);
}

}  // namespace
