#include "common/platform.h"

#include <gtest/gtest.h>
#include <sched.h>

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

}  // namespace
