// The numerical speed test the agent runs before it connects: a fixed amount
// of logarithms and exponentials, timed with the process's CPU clock.
#pragma once

#include <string>

namespace qj {

/// The process's CPU time, seconds.
float cpu_seconds();

/// Runs the test from x and y (both 1.0 from the link) and stores the final
/// values back; t0 gets the CPU time at the start and speed_seconds the CPU
/// seconds taken, measured with clock. Prints the speed index line on
/// standard output. Returns 0.
int speed_test(double& x, double& y, float& t0, float& speed_seconds,
               float (*clock)() = cpu_seconds);

/// The printed line for a test that took speed_seconds, with its line end.
std::string speed_index_line(float speed_seconds);

/// The speed test as the link runs it; CPU seconds.
float run_speed_test();

}  // namespace qj
