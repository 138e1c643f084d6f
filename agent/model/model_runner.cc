#include "agent/model/model_runner.h"

#include <algorithm>
#include <string>

#include "agent/case/text.h"
#include "common/platform.h"

namespace qj {
namespace {

constexpr int LARGEST_PAUSE_SECONDS = 60;
constexpr long long SECONDS_PER_DAY = 86400;

bool is_quote(char c) { return c == '\'' || c == '"'; }

void print_start_failure(std::FILE* out, const std::string& line) {
  const std::string rule = " " + std::string(78, '*') + "\n";
  std::fputs("\n", out);
  std::fputs(rule.c_str(), out);
  std::fputs(" Failure in attempt to run model using CreateProcess() function.\n", out);
  std::fputs(" Model was run using the following command line:-\n", out);
  std::fprintf(out, " %s\n", line.c_str());
  std::fputs(rule.c_str(), out);
  std::fputs("\n", out);
  std::fflush(out);
}

}  // namespace

long long advance_run_clock(long long previous, long long reading) {
  if (reading <= previous) reading += SECONDS_PER_DAY * ((previous - reading) / SECONDS_PER_DAY + 1);
  return reading;
}

std::string line_for_direct_start(std::string line, int reref_mode) {
  int n = trimmed_length(line);
  line.resize(n);
  if (n > 0 && is_quote(line[n - 1])) line[n - 1] = ' ';
  if (reref_mode == 0 && !line.empty() && is_quote(line[0])) {
    line[0] = ' ';
    strip_leading_blanks(line);
  }
  line.resize(trimmed_length(line));
  return line;
}

void run_model_command(ModelRunState& state, const CaseDef& case_def, int model_command_index,
                       int reref_mode, int run_time_limit, std::FILE* out,
                       const RunTiming& timing) {
  std::fputs("\n Running model ....\n", out);
  std::fflush(out);

  // A mode the manager never sends counts as 0, so that the previous
  // request's line is never run by mistake.
  if (reref_mode != -1 && reref_mode != 1) reref_mode = 0;
  std::string command = case_def.model_command[model_command_index - 1];
  strip_leading_blanks(command);
  if (reref_mode == -1) command = "r_" + command;
  if (reref_mode == 1) command = "d_" + command;
  command.resize(trimmed_length(command));
  state.run_command_line = command;

  if (run_time_limit < 1) {
    platform::run_shell_command(command);
    return;
  }

  const std::string line = line_for_direct_start(command, reref_mode);
  platform::ModelProcess model;
  if (!platform::start_model(line, model)) {
    print_start_failure(out, line);
    return;
  }

  const long long start = timing.clock_seconds();
  long long previous = start;
  int pause = 0;
  for (;;) {
    pause = std::min(pause + 1, LARGEST_PAUSE_SECONDS);
    // The wait ends as soon as the model does; the time-out is still only
    // decided at the polls.
    if (timing.wait_for_model(model, 1000 * pause)) {
      platform::end_model(model);
      return;
    }
    long long now = advance_run_clock(previous, timing.clock_seconds());
    previous = now;
    if (now - start > run_time_limit) break;
  }

  std::fprintf(out, "\n WIN_MRUN_HOURS timeout: killing task %d and child processes....\n",
               model.pid);
  std::fflush(out);
  platform::kill_model_tree(model);
  platform::end_model(model);
  timing.pause(1000);
}

}  // namespace qj
