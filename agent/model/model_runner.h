// Runs one model command line, under the manager's time limit when it sets
// one.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "agent/case/case_def.h"
#include "common/platform.h"

namespace qj {

/// Kept from one run request to the next.
struct ModelRunState {
  std::string run_command_line;
};

/// The clock and the pauses of the watch under a time limit; a test gives
/// its own, so that the pause schedule runs without waiting.
struct RunTiming {
  /// Whole seconds of the run clock (a time of day that passes midnight
  /// will do).
  std::function<long long()> clock_seconds = platform::monotonic_seconds;
  /// The pause between polls: waits at most ms milliseconds for the model to
  /// end; true when it has ended.
  std::function<bool(platform::ModelProcess&, int ms)> wait_for_model = platform::wait_for_model;
  /// The pause after a kill (milliseconds).
  std::function<void(int ms)> pause = platform::sleep_milliseconds;
};

/// Runs model command model_command_index (1-based, already checked), with
/// the "r_" (reref_mode -1) or "d_" (1) prefix; reref_mode other than -1, 0
/// and 1 counts as 0. run_time_limit in seconds; below 1 means none. Returns
/// when the model has ended or has been killed; reports nothing. A SIGINT,
/// SIGTERM or SIGHUP meanwhile kills the model's tree and ends the agent by
/// that signal.
void run_model_command(ModelRunState& state, const CaseDef& case_def, int model_command_index,
                       int reref_mode, int run_time_limit, std::FILE* out = stdout,
                       const RunTiming& timing = {});

/// The run clock after a poll: the reading, raised by whole days until it
/// is later than the previous reading (seconds).
long long advance_run_clock(long long previous, long long reading);

/// The line started under a time limit: a closing quote blanked, and with
/// reref_mode 0 an opening quote blanked and the leading blanks removed.
std::string line_for_direct_start(std::string line, int reref_mode);

}  // namespace qj
