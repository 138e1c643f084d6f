#include "agent/link/speed_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qj {
namespace {

// Figures from a Fortran compiler's output of the same format and values.
TEST(SpeedIndexLine, Figures) {
  const struct {
    float seconds;
    const char* line;
  } cases[] = {
      {0.0f, " Speed index for this machine =  1.00000E+30\n"},  // clock too coarse
      {2.5f, " Speed index for this machine =   4.0000    \n"},
      {0.3f, " Speed index for this machine =   33.333    \n"},
      {3.0f, " Speed index for this machine =   3.3333    \n"},
      {0.0001f, " Speed index for this machine =  1.00000E+05\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, speed_index_line(c.seconds)) << c.seconds;
}

float ticks[2];
int tick_count;
float scripted_clock() { return ticks[tick_count++ % 2]; }

// From x = y = 1 every cycle ends with exp of the widened single-precision
// floor, and x is the widened single-precision factor times that.
TEST(SpeedTest, RunsTheCyclesAndTimesThem) {
  const struct {
    float start, end, seconds;
    const char* line;
  } cases[] = {
      {1.0f, 3.5f, 2.5f, " Speed index for this machine =   4.0000    \n"},
      {7.25f, 7.25f, 0.0f, " Speed index for this machine =  1.00000E+30\n"},
  };
  for (const auto& c : cases) {
    ticks[0] = c.start;
    ticks[1] = c.end;
    tick_count = 0;
    double x = 1.0, y = 1.0;
    float t0 = -1.0f, seconds = -1.0f;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, speed_test(x, y, t0, seconds, scripted_clock));
    EXPECT_EQ(c.line, ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.start, t0);
    EXPECT_EQ(c.seconds, seconds);
    EXPECT_EQ(std::exp(9.999999747378752E-6), y);
    EXPECT_EQ(9.999999974752427E-7 * std::exp(9.999999747378752E-6), x);
  }
}

}  // namespace
}  // namespace qj
