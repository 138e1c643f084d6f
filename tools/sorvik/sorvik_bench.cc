// sorvik's drawing and writing of 10 000 points x 1 000 realizations, with
// the formatting alone and the drawing alone for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "common/edit_format.h"
#include "tools/lib/random_normal.h"
#include "tools/lib/tool_testing.h"
#include "tools/sorvik/sorvik.h"

namespace {

constexpr int POINTS = 10000;
constexpr int REALIZATIONS = 1000;

void run_sorvik(benchmark::State& state, const std::string& outputs) {
  tools::testing::TempDir dir;
  const std::string answers =
      std::to_string(POINTS) + "\n" + std::to_string(REALIZATIONS) + "\nn\n" + outputs + "\n";
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.work());
  for (auto _ : state) {
    tools::testing::StringConsole sc(answers);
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

// The formatting alone: the 1P,G16.9 text of 10 million deviates.
void BM_FormatG16_9Only(benchmark::State& state) {
  tools::GeneratorState gen;
  tools::seed_generator(gen, tools::DEFAULT_SEED);
  std::vector<double> values(POINTS);
  for (double& v : values) v = tools::random_normal(gen);
  std::string row;
  for (auto _ : state) {
    for (int k = 0; k < REALIZATIONS; ++k) {
      row.clear();
      for (double v : values) edit::put_general(row, v, 16, 9, 0, 1);
      benchmark::DoNotOptimize(row.data());
    }
  }
}

BENCHMARK(BM_SorvikCsvAndBinary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SorvikCsv)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SorvikBinary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SorvikTextIid)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DrawOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FormatG16_9Only)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
