// Throughput of the edit-descriptor output and of number-field input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/bench_testing.h"
#include "common/edit_format.h"
#include "common/number_read.h"
#include "common/run_time_format.h"

namespace {

// Doubles of mixed sign across the magnitudes a model file holds.
const std::vector<double>& values() {
  // The set is built once, on the first call, from a fixed seed, so every benchmark here works on
  // the same numbers. Its size is a power of two because callers wrap their index with & 4095;
  // changing one means changing the other.
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-8, 8);
    std::vector<double> out(4096);
    for (double& x : out) x = (rng() & 1 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));
    return out;
  }();
  return v;
}

template <typename Put>
void run_output(benchmark::State& state, Put put) {
  const std::vector<double>& v = values();
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    // clear() keeps the capacity, so after the first few passes the loop times the conversion and
    // not the allocation of the string.
    out.clear();
    put(out, v[i++ & 4095]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FixedF16_6(benchmark::State& state) {
  run_output(state, [](std::string& out, double x) { edit::put_fixed(out, x, 16, 6); });
}
BENCHMARK(BM_FixedF16_6);

void BM_Exp1PE23_15E3(benchmark::State& state) {
  run_output(state, [](std::string& out, double x) { edit::put_exp(out, x, 23, 15, 3, 1); });
}
BENCHMARK(BM_Exp1PE23_15E3);

void BM_General1PG16_9(benchmark::State& state) {
  run_output(state, [](std::string& out, double x) { edit::put_general(out, x, 16, 9, 0, 1); });
}
BENCHMARK(BM_General1PG16_9);

void BM_FormatRecord5G23_16(benchmark::State& state) {
  const std::vector<double>& v = values();
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    // Each index is masked on its own because a record may run over the end of the table: from i =
    // 4094 it takes elements 4094, 4095, 0, 1 and 2.
    const edit::Item items[5] = {v[i & 4095], v[(i + 1) & 4095], v[(i + 2) & 4095], v[(i + 3) & 4095],
                                 v[(i + 4) & 4095]};
    i += 5;
    out.clear();
    edit::format(out, "(5(1X,1P,G23.16))", items);
    benchmark::DoNotOptimize(out.data());
  }
  // Counted in fields rather than records, so the rate compares directly with the single-field
  // benchmarks above.
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_FormatRecord5G23_16);

void BM_ReadRealFieldF0(benchmark::State& state) {
  // Fields as a model writes them: fixed and exponent forms, blank-padded.
  std::vector<std::string> fields;
  for (double x : values()) {
    std::string f;
    // Even positions hold F16.6 and odd ones 1PE23.15E3, so the timed loop alternates between the
    // two forms.
    if (fields.size() & 1) {
      edit::put_exp(f, x, 23, 15, 3, 1);
    } else {
      edit::put_fixed(f, x, 16, 6);
    }
    fields.push_back(f);
  }
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    double value = 0;
    edit::read_real_field(fields[i++ & 4095], value);
    // Summing keeps each parsed value in use, so the reads cannot be dropped as dead code.
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRealFieldF0);

}  // namespace

QJ_BENCHMARK_MAIN();
