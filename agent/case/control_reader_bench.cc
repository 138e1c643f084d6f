// Reads generated control files of up to 100 000 parameters and 1 000 000
// observations. The time per line should stay the same as the file grows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/case/case_def.h"
#include "agent/case/control_reader.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"
#include "common/bench_testing.h"
#include "common/temp_folder_testing.h"

namespace {

// Serves as the parameter-group and the observation-group count, and as the modulus that spreads
// the entries over them.
constexpr int GROUPS = 20;

// Created on the first call and shared by all sizes until the process ends. It is not made the
// current folder, so names are built as full paths.
const std::filesystem::path& work_folder() {
  static const test_support::TempFolder folder;
  return folder.path();
}

// Every tenth parameter is tied to the one before it, the tie lines in
// reverse order; the observations go round the groups, so that neither list
// is met in order.
std::string write_control_file(int npar, int nobs) {
  const std::string name = (work_folder() / ("case_" + std::to_string(npar) + ".vrn")).string();
  std::ofstream out(name);
  out << "vcf\n* control data\nnorestart estimation\n"
      << npar << ' ' << nobs << ' ' << GROUPS << " 0 " << GROUPS << "\n"
      << "1 1 double point\n5.0 2.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n"
      << "30 0.005 4 4 0.005 4\n1 1 1\n* parameter groups\n";
  for (int g = 1; g <= GROUPS; ++g) {
    out << "pgroup" << g << " relative 0.01 0.0 switch 2.0 parabolic\n";
  }
  out << "* parameter data\n";
  for (int i = 1; i <= npar; ++i) {
    const bool tied = i % 10 == 0;
    // Group numbers run from 1 to GROUPS: par19 falls in pgroup20, par20 in pgroup1.
    out << "par" << i << (tied ? " tied" : " log") << " factor 1.5 1.0e-5 1.0e5 pgroup"
        << (i % GROUPS) + 1 << " 1.0 0.0\n";
  }
  // Starts at the largest multiple of ten within npar: 25 would give the ties of par20, then
  // par10, matching the tied lines above.
  for (int i = npar - npar % 10; i >= 10; i -= 10) out << "par" << i << " par" << i - 1 << "\n";
  out << "* observation groups\n";
  for (int g = 1; g <= GROUPS; ++g) out << "ogroup" << g << "\n";
  out << "* observation data\n";
  for (int i = 1; i <= nobs; ++i) {
    out << "observation_" << i << ' ' << i * 0.5 << " 1.0 ogroup" << (i % GROUPS) + 1 << "\n";
  }
  out << "* model command line\nmodel.sh\n* model input/output\nmodel.tpl model.in\n"
      << "model.ins model.out\n";
  // The stream's destructor flushes and closes the file on return, so the caller sees its full
  // size.
  return name;
}

// This is the process's high-water mark and never falls: a small size run after a larger one
// reports the larger one's peak.
double peak_memory_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kilobytes
}

void BM_ReadControlFile(benchmark::State& state) {
  const int npar = static_cast<int>(state.range(0));
  const int nobs = npar * 10;
  const std::string name = write_control_file(npar, nobs);
  const auto bytes = static_cast<double>(std::filesystem::file_size(name));
  for (auto _ : state) {
    // New objects for each pass, so no read starts from filled lists; creating and destroying them
    // is timed as well.
    qj::CaseDef case_def;
    qj::ErrorBuffer err;
    qj::FileUnits units;
    if (qj::read_control_file(case_def, err, units, name) != 0) {
      state.SkipWithError(err.text.c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(case_def.obs_name.data());
  }
  std::filesystem::remove(name);
  // An item is one parameter or observation; tie, group and header lines are not counted.
  state.SetItemsProcessed(state.iterations() * (npar + nobs));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["peak_rss_MB"] = peak_memory_mb();
}
BENCHMARK(BM_ReadControlFile)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

QJ_BENCHMARK_MAIN();
