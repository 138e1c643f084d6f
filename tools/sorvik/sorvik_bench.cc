// sorvik's drawing and writing of 10 000 points x 1 000 realizations, the
// CSV-to-binary time ratio beside its limit, and the formatting alone (by the
// integer shortcut and by the general path) and the drawing alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bench_testing.h"
#include "common/edit_format.h"
#include "tools/lib/field_generation.h"
#include "tools/lib/random_normal.h"
#include "tools/lib/tool_testing.h"
#include "tools/sorvik/sorvik.h"

namespace {

constexpr int POINTS = 10000;
constexpr int REALIZATIONS = 1000;

std::string answers_for(const std::string& outputs) {
  return std::to_string(POINTS) + "\n" + std::to_string(REALIZATIONS) + "\nn\n" + outputs + "\n";
}

// One run in a temporary folder, its console discarded; false when it failed.
bool run_sorvik_once(const std::string& outputs) {
  test_support::TempDir dir;
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.work());
  test_support::StringConsole sc(answers_for(outputs));
  std::fclose(sc.con.out);
  sc.con.out = std::fopen("/dev/null", "w");
  const bool ok = tools::run_tool(sc.con, sorvik::sorvik) == 0;
  std::filesystem::current_path(home);
  return ok;
}

void run_sorvik(benchmark::State& state, const std::string& outputs) {
  test_support::TempDir dir;
  const std::string answers = answers_for(outputs);
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.work());
  for (auto _ : state) {
    test_support::StringConsole sc(answers);
    std::fclose(sc.con.out);
    sc.con.out = std::fopen("/dev/null", "w");
    if (tools::run_tool(sc.con, sorvik::sorvik) != 0) state.SkipWithError("sorvik failed");
  }
  std::filesystem::current_path(home);
  state.counters["values/s"] =
      benchmark::Counter(double(POINTS) * REALIZATIONS * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SorvikCsvAndBinary(benchmark::State& state) { run_sorvik(state, "out.csv\nout.bin\n"); }
void BM_SorvikCsv(benchmark::State& state) { run_sorvik(state, "out.csv\n\n"); }
void BM_SorvikBinary(benchmark::State& state) { run_sorvik(state, "\nout.bin\n"); }
void BM_SorvikTextIid(benchmark::State& state) { run_sorvik(state, "\nout.txt\n"); }

// CSV and binary writing of the same run, timed one after the other in each
// iteration; the medians, their ratio and the ratio's limit.
void BM_CsvToBinaryRatio(benchmark::State& state) {
  std::vector<double> csv, binary;
  for (auto _ : state) {
    for (const char* outputs : {"\nout.bin\n", "out.csv\n\n"}) {
      const auto start = std::chrono::steady_clock::now();
      if (!run_sorvik_once(outputs)) state.SkipWithError("sorvik failed");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (outputs[0] == '\n' ? binary : csv).push_back(seconds);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double c = median(csv), b = median(binary);
  state.counters["csv_ms"] = 1000 * c;
  state.counters["binary_ms"] = 1000 * b;
  state.counters["csv/binary"] = b > 0 ? c / b : 0;
  state.counters["limit"] = 1.5;
  state.counters["threads"] = tools::default_thread_count();
}

// The drawing alone: 10 million deviates.
void BM_DrawOnly(benchmark::State& state) {
  tools::GeneratorState gen;
  tools::seed_generator(gen, tools::DEFAULT_SEED);
  for (auto _ : state) {
    double sum = 0;
    for (long i = 0; i < long(POINTS) * REALIZATIONS; ++i) sum += tools::random_normal(gen);
    benchmark::DoNotOptimize(sum);
  }
}

// The 1P,G16.9 text of 10 million deviates by put.
void format_deviates(benchmark::State& state, void (*put)(std::string&, double, int, int, int, int)) {
  tools::GeneratorState gen;
  tools::seed_generator(gen, tools::DEFAULT_SEED);
  std::vector<double> values(POINTS);
  for (double& v : values) v = tools::random_normal(gen);
  std::string row;
  for (auto _ : state) {
    for (int k = 0; k < REALIZATIONS; ++k) {
      row.clear();
      for (double v : values) put(row, v, 16, 9, 0, 1);
      benchmark::DoNotOptimize(row.data());
    }
  }
}

// The formatting alone, and by the general digit path alone as every value
// took it before the shortcut.
void BM_FormatG16_9Only(benchmark::State& state) { format_deviates(state, edit::put_general); }
void BM_FormatG16_9GeneralPathOnly(benchmark::State& state) {
  format_deviates(state, edit::reference::put_general);
}

BENCHMARK(BM_CsvToBinaryRatio)->Unit(benchmark::kMillisecond)->Apply(test_support::iterations<5>);
BENCHMARK(BM_SorvikCsvAndBinary)->Unit(benchmark::kMillisecond)->Apply(test_support::iterations<2>);
BENCHMARK(BM_SorvikCsv)->Unit(benchmark::kMillisecond)->Apply(test_support::iterations<2>);
BENCHMARK(BM_SorvikBinary)->Unit(benchmark::kMillisecond)->Apply(test_support::iterations<2>);
BENCHMARK(BM_SorvikTextIid)->Unit(benchmark::kMillisecond)->Apply(test_support::iterations<2>);
BENCHMARK(BM_DrawOnly)->Unit(benchmark::kMillisecond)->Apply(test_support::iterations<2>);
BENCHMARK(BM_FormatG16_9Only)->Unit(benchmark::kMillisecond)->Apply(test_support::iterations<2>);
BENCHMARK(BM_FormatG16_9GeneralPathOnly)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::iterations<2>);

}  // namespace

QJ_BENCHMARK_MAIN();
