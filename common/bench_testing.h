// The benchmarks' main and their timing. A benchmark registers its timing
// through Apply(test_support::min_seconds<S>) or Apply(test_support::
// iterations<N>) instead of MinTime or Iterations, so that main can choose:
// as registered, or with --smoke every benchmark body run once (those with
// no timing of their own for a few milliseconds), for CI to see in seconds
// that each still runs. A smoke run fails (status 1) when a benchmark
// reports an error, a figure it prints is not a finite number, or nothing
// ran.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct BenchTiming {
  benchmark::internal::Benchmark* bench;
  double min_seconds;  // 0: a fixed count of iterations
  int64_t iterations;
};

inline std::vector<BenchTiming>& bench_timings() {
  static std::vector<BenchTiming> timings;
  return timings;
}

inline bool& bench_smoke_flag() {
  static bool smoke = false;
  return smoke;
}

/// True in a smoke run: a body may shorten its own inner loops.
inline bool bench_smoke() { return bench_smoke_flag(); }

/// Runs of at least Seconds each.
template <int Seconds>
void min_seconds(benchmark::internal::Benchmark* b) {
  bench_timings().push_back({b, Seconds, 0});
}

/// N iterations exactly.
template <int64_t N>
void iterations(benchmark::internal::Benchmark* b) {
  bench_timings().push_back({b, 0.0, N});
}

/// The console output, with what a smoke run checks in it noted.
class SmokeReporter : public benchmark::ConsoleReporter {
 public:
  SmokeReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      ++ran;
      if (run.error_occurred) {
        faults.push_back(run.benchmark_name() + ": " + run.error_message);
      }
      for (const auto& [name, counter] : run.counters) {
        if (!std::isfinite(counter.value)) {
          faults.push_back(run.benchmark_name() + ": " + name + " is not a number");
        }
      }
    }
  }

  int ran = 0;
  std::vector<std::string> faults;
};

/// The main of a benchmark: Google Benchmark's flags, and --smoke.
inline int bench_main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--smoke") {
      bench_smoke_flag() = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  std::string short_time = "--benchmark_min_time=0.005";
  if (bench_smoke()) args.insert(args.begin() + 1, short_time.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  for (const BenchTiming& t : bench_timings()) {
    if (bench_smoke()) {
      t.bench->Iterations(1);
    } else if (t.iterations > 0) {
      t.bench->Iterations(t.iterations);
    } else {
      t.bench->MinTime(t.min_seconds);
    }
  }
  if (!bench_smoke()) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  SmokeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const std::string& fault : reporter.faults) std::fprintf(stderr, "%s\n", fault.c_str());
  if (reporter.ran == 0) std::fprintf(stderr, "no benchmark ran\n");
  return reporter.faults.empty() && reporter.ran > 0 ? 0 : 1;
}

}  // namespace test_support

#define QJ_BENCHMARK_MAIN()                                                        \
  int main(int argc, char** argv) { return test_support::bench_main(argc, argv); } \
  int main(int, char**)
