#include "common/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <cfenv>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
  char pattern[] = "/tmp/qj_platform_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const fs::path dir = pattern;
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
  fs::remove_all(dir);
}

TEST(PlatformMemory, TellsThePhysicalMemory) {
  EXPECT_GT(platform::physical_memory_bytes(), 64ull << 20);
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

// While it lives, SIGALRM comes every millisecond without SA_RESTART, so a
// blocking call of this thread returns EINTR unless the platform retries it.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction on {};
    on.sa_handler = [](int) {};
    sigemptyset(&on.sa_mask);
    sigaction(SIGALRM, &on, &saved_);
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
  }
  ~SignalStorm() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
  }

 private:
  struct sigaction saved_ {};
};

// Signals during an accept, a timed and a plain receive, a send and a
// process wait are retried: each call still does its whole job.
TEST(PlatformSignals, InterruptedCallsAreRetried) {
  int port = 0;
  const int listener = platform::bind_loopback(false, true, port);
  ASSERT_GE(listener, 0);
  // The manager's thread is born with SIGALRM blocked: the storm is for this one.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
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
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  SignalStorm storm;
  const int c = platform::accept_within(listener, 5000);
  char got[9] = {};
  const int within = c >= 0 ? platform::recv_all_within(c, got, 4, 5000) : -9;
  const int plain = c >= 0 ? platform::recv_all(c, got + 4, 4) : -9;
  const int sent = c >= 0 ? platform::send_all(c, "done", 4) : -9;
  const int pid = platform::start_process_group("sleep 0.1");
  const bool ended = pid > 0 && platform::wait_for_process(pid, 5000);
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
