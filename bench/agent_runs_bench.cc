// What the agent adds to each model run: the fake manager drives 500 run
// requests of a trivial model through agent_qj, with and without a
// run-time limit, against starting "/bin/sh -c true" alone. Each
// iteration is one request answered; "overhead_us" is the time per run
// beyond the shell's own start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/bench_testing.h"
#include "common/platform.h"
#include "tests/support/fake_manager.h"

namespace {

using qj::fake::FakeManager;

constexpr int RUNS = 500;

std::string control_file(const std::string& command) {
  return "vcf\n* control data\nrestart estimation\n1 1 1 0 1\n1 1 single point\n"
         "10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n30 0.005 4 4 0.005 4\n1 1 1\n"
         "* parameter groups\ng1 relative 0.01 0.0 switch 2.0 parabolic\n"
         "* parameter data\np none relative 1.0 -10.0 10.0 g1 1.0 0.0\n"
         "* observation groups\nobsgp\n* observation data\ny 1.0 1.0 obsgp\n"
         "* model command line\n" +
         command + "\n* model input/output\nmodel.tpl model.in\nmodel.ins model.out\n";
}

/// Seconds per start of "/bin/sh -c true", measured once.
double shell_seconds() {
  static const double seconds = [] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < RUNS; ++i) platform::run_shell_command("true");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / RUNS;
  }();
  return seconds;
}

void BM_ShellTrue(benchmark::State& state) {
  for (auto _ : state) platform::run_shell_command("true");
  state.counters["runs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// range(0): run-time limit in seconds (0: none); range(1): 1 when the
// model writes its output (a shell builtin, so still one process), 0 for
// "true", whose missing output is reported as a failed run.
void BM_AgentRuns(benchmark::State& state) {
  const int limit = static_cast<int>(state.range(0));
  const bool writes_output = state.range(1) != 0;
  const double shell = shell_seconds();
  FakeManager m;
  const std::string command = writes_output ? "echo 1.5 > model.out" : "true";
  qj::fake::AgentCase agent_case{QJ_AGENT_QJ_PATH,
                                 {{"case.vrn", control_file(command)},
                                  {"model.tpl", "vtf $\np=$p        $\n"},
                                  {"model.ins", "vif @\nl1 !y!\n"}},
                                 {"case"},
                                 {}};
  qj::fake::Hello hello;
  if (!m.start_agent(agent_case) || !m.open_session({"17.6", 1, 1, limit, 0, 0}, hello)) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  qj::fake::RunRequest request{1, {1.0}, 1, 0, 0, 0, ""};
  qj::fake::ResultBlock block;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    request.parameters[0] += 1e-3;
    if (!m.send_run(request) || !m.receive_results(1, 1, block)) {
      state.SkipWithError(m.error.c_str());
      break;
    }
  }
  const double per_run =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  m.stop();
  qj::fake::AgentEnd end;
  m.wait_agent(end);
  state.counters["runs_per_s"] = 1.0 / per_run;
  state.counters["overhead_us"] = (per_run - shell) * 1e6;
  state.counters["shell_us"] = shell * 1e6;
}

BENCHMARK(BM_ShellTrue)
    ->Apply(test_support::iterations<RUNS>)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AgentRuns)
    ->ArgNames({"limit", "output"})
    ->Args({0, 0})
    ->Args({60, 0})
    ->Args({0, 1})
    ->Args({60, 1})
    ->Apply(test_support::iterations<RUNS>)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

QJ_BENCHMARK_MAIN();
