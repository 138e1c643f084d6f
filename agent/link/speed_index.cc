#include "agent/link/speed_index.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/run_time_format.h"

namespace qj {

namespace {

constexpr int CYCLES = 20;
constexpr int STEPS = 999999;
constexpr double CAP = 10.0;
// Single-precision constants, widened: the index must match the figures
// other agents of the same manager report.
constexpr double FLOOR = static_cast<double>(1.0e-5f);
constexpr double FACTOR = static_cast<double>(1.0e-6f);
constexpr float NO_TIME_INDEX = 1.0e30f;

}  // namespace

float cpu_seconds() {
  return static_cast<float>(static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
}

std::string speed_index_line(float speed_seconds) {
  const float index = speed_seconds == 0.0f ? NO_TIME_INDEX : 10.0f / speed_seconds;
  const edit::Item items[] = {static_cast<double>(index)};
  return edit::format("(' Speed index for this machine = ',1P,G12.5)", items);
}

int speed_test(double& x, double& y, float& t0, float& speed_seconds, float (*clock)()) {
  t0 = clock();
  // Every step reads its inputs from and leaves its result in volatile
  // storage, so the optimiser can neither hoist the loop body nor drop it.
  volatile double step_e = 0.0;
  volatile double step_g = 0.0;
  volatile double step_r = 0.0;
  double r = 0.0;
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    step_e = std::log(y + x);
    step_g = std::log(step_e);
    for (int step = 0; step < STEPS; ++step) {
      const double e = step_e;
      const double g = step_g;
      double a = std::min(CAP, e < 0.0 ? FLOOR : e);
      if (g < 0.0) a = FLOOR;
      if (g > CAP) a = CAP;
      double l = g / a + a / g + a;
      if (l < 0.0) l = FLOOR;
      step_r = std::exp(std::min(CAP, l));
    }
    r = step_r;
    y = r;
    x = FACTOR * r;
  }
  const float now = clock();
  speed_seconds = now - t0;
  std::fputs(speed_index_line(speed_seconds).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

float run_speed_test() {
  double x = 1.0;
  double y = 1.0;
  float t0 = 0.0f;
  float seconds = 0.0f;
  speed_test(x, y, t0, seconds);
  return seconds;
}

}  // namespace qj
