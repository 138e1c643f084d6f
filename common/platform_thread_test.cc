#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include "common/platform.h"

namespace {

// The stack asked for is there to use, however small the request; a thread
// ends its life joined, whether by join or by its end of scope.
TEST(PlatformThread, RunsItsBodyOnTheStackAskedFor) {
  struct Case {
    std::size_t stack_bytes;
    std::size_t used_bytes;  // of a local array the body fills
  };
  const Case cases[] = {{1, 64}, {64 << 10, 32 << 10}, {1 << 20, 768 << 10}};
  for (const Case& c : cases) {
    std::atomic<int> runs{0};
    {
      platform::Thread t;
      ASSERT_TRUE(t.start(
          [&] {
            volatile char* local = static_cast<char*>(__builtin_alloca(c.used_bytes));
            for (std::size_t i = 0; i < c.used_bytes; ++i) local[i] = 1;
            if (local[0] + local[c.used_bytes - 1] == 2) ++runs;
          },
          c.stack_bytes))
          << c.stack_bytes;
    }
    EXPECT_EQ(runs, 1) << c.stack_bytes;
  }
}

TEST(PlatformThread, AStackThatCannotBeHadStartsNothing) {
  std::atomic<int> runs{0};
  platform::Thread t;
  EXPECT_FALSE(t.start([&] { ++runs; }, std::size_t{1} << 52));
  t.join();
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(t.start([&] { ++runs; }, 1 << 16));
  t.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace
