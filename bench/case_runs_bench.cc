// The agent's own work per model run on a large case, as a new user meets
// it: 20 000 parameters written through two templates (a pilot-point list
// with a 20-column space a line, an array with eight 16-column spaces a
// line), every value new at every run, and 500 000 observations read
// through one instruction file from a 10.8 MB output file (four fifths as
// free words after a dummy column, the rest as fixed columns, under two
// primary markers). The model only copies a prepared output file.
//
// BM_CaseRuns drives the built agent through the fake manager and prints,
// side by side, the agent's time per steady-state run less the model's
// own, a plain read() loop over the same files, their ratio beside its
// limit, and the first run (the caching pass) beside twice a later run;
// also `cat` of the files through the shell, process starts included.
// The in-process benchmarks split the run into its parts: the fitting
// per value, the reader per observation, the writer per run; and the
// check of a starter file's caches against the instructions, which a
// start-up with a starter file pays in place of the reader's first pass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/model/instructions.h"
#include "agent/model/output_reader.h"
#include "agent/model/templates.h"
#include "agent/model/wrtsig.h"
#include "common/bench_testing.h"
#include "common/platform.h"
#include "common/temp_folder_testing.h"
#include "tests/support/fake_manager.h"

namespace {

constexpr int PILOT_POINTS = 10000;  // one 20-column space a line
constexpr int ARRAY_CELLS = 10000;   // eight 16-column spaces a line
constexpr int PARAMETERS = PILOT_POINTS + ARRAY_CELLS;
constexpr int FREE_LINES = 100000;   // a dummy column and four free words
constexpr int FIXED_LINES = 100000;  // one value in columns 21-36
constexpr int OBSERVATIONS = 4 * FREE_LINES + FIXED_LINES;
constexpr int STEADY_RUNS = 15;
constexpr double RATIO_LIMIT = 10.0;
constexpr double FIRST_RUN_LIMIT = 2.0;  // times a later run

constexpr char MODEL_COMMAND[] = "cp prepared.out model.out";
const char* const MODEL_FILES[] = {"pilot.in", "array.in", "model.out"};

std::string numbered(const char* prefix, int i, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%0*d", prefix, digits, i);
  return buf;
}

// The case's files and its definition as the control-file reader gives it.
struct LargeCase {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<double> base_values;
  qj::CaseDef case_def;
  test_support::TempFolder temp;  // the files written here for the in-process benchmarks
  std::string folder = temp.path().string();
};

std::string control_file(const LargeCase& c) {
  std::string s = "vcf\n* control data\nrestart estimation\n" + std::to_string(PARAMETERS) + " " +
                  std::to_string(OBSERVATIONS) +
                  " 1 0 1\n2 1 double point 1 0 0\n10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n"
                  "0.1\n30 0.005 4 4 0.005 4\n1 1 1\n"
                  "* parameter groups\ng1 relative 0.01 0.0 switch 2.0 parabolic\n"
                  "* parameter data\n";
  for (const std::string& p : c.case_def.par_name) {
    s += p + " none relative 1.0 -1.0e30 1.0e30 g1 1.0 0.0\n";
  }
  s += "* observation groups\nobsgp\n* observation data\n";
  for (const std::string& o : c.case_def.obs_name) s += o + " 1.0 1.0 obsgp\n";
  s += "* model command line\n";
  s += MODEL_COMMAND;
  s += "\n* model input/output\npilot.tpl pilot.in\narray.tpl array.in\nmodel.ins model.out\n";
  return s;
}

void make_case(LargeCase& c) {
  qj::CaseDef& d = c.case_def;
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string pilot = "vtf $\n", array = "vtf $\n";
  for (int i = 1; i <= PILOT_POINTS; ++i) {
    const std::string name = numbered("pp", i, 5);
    d.par_name.push_back(name);
    char line[96];
    std::snprintf(line, sizeof line, "%-8s %10.2f %10.2f  1  $%-18s$\n", name.c_str(),
                  1000.0 * unit(rng), 1000.0 * unit(rng), name.c_str());
    pilot += line;
  }
  for (int i = 1; i <= ARRAY_CELLS; ++i) {
    const std::string name = numbered("a", i, 6);
    d.par_name.push_back(name);
    array += "$" + name + std::string(14 - name.size(), ' ') + "$";
    if (i % 8 == 0 || i == ARRAY_CELLS) array += '\n';
  }
  // Values over many decades, a few negative, some on round numbers.
  for (int p = 0; p < PARAMETERS; ++p) {
    double v = std::pow(10.0, -4.0 + 8.0 * unit(rng));
    if (p % 10 == 3) v = -v;
    if (p % 50 == 7) v = std::round(v);
    c.base_values.push_back(v);
  }

  std::string ins = "vif @\n@HEADS AT END@\n", out = " MODEL OUTPUT\n HEADS AT END OF RUN\n";
  char line[128];
  int o = 0;
  for (int l = 0; l < FREE_LINES; ++l) {
    ins += "l1 !dum!";
    std::snprintf(line, sizeof line, "%8d", l + 1);
    out += line;
    for (int w = 0; w < 4; ++w) {
      const std::string name = numbered("h", ++o, 6);
      d.obs_name.push_back(name);
      ins += " !" + name + "!";
      const double value = (unit(rng) - 0.2) * std::pow(10.0, -3.0 + 6.0 * unit(rng));
      std::snprintf(line, sizeof line, " %12.5E", value);
      out += line;
    }
    ins += '\n';
    out += '\n';
  }
  ins += "@FLOWS@\n";
  out += " FLOWS\n";
  for (int l = 0; l < FIXED_LINES; ++l) {
    const std::string name = numbered("f", l + 1, 6);
    d.obs_name.push_back(name);
    ins += "l1 [" + name + "]21:36\n";
    const double value = (unit(rng) - 0.5) * std::pow(10.0, -2.0 + 8.0 * unit(rng));
    std::snprintf(line, sizeof line, "  reach %8d    %16.8E flux m3/d\n", l + 1, value);
    out += line;
  }

  d.npar = d.npar_total = PARAMETERS;
  d.par_transform.assign(PARAMETERS, qj::TRANSFORM_NONE);
  d.par_scale.assign(PARAMETERS, 1.0);
  d.par_offset.assign(PARAMETERS, 0.0);
  d.nobs = OBSERVATIONS;
  d.model_double = 1;
  d.model_nopoint = 0;
  c.files = {{"pilot.tpl", pilot}, {"array.tpl", array}, {"model.ins", ins}, {"prepared.out", out}};
  c.files.insert(c.files.begin(), {"case.vrn", control_file(c)});

  for (const auto& [name, text] : c.files) c.temp.write(name, text);
  std::filesystem::copy_file(c.folder + "/prepared.out", c.folder + "/model.out");
  const std::string f = c.folder + "/";
  d.ntemplate = 2;
  d.template_file = {f + "pilot.tpl", f + "array.tpl"};
  d.model_input_file = {f + "pilot.in", f + "array.in"};
  d.ninstruct = 1;
  d.instruction_file = {f + "model.ins"};
  d.model_output_file = {f + "model.out"};
}

LargeCase& large_case() {
  static LargeCase c;  // its folder goes at exit
  [[maybe_unused]] static const bool made = (make_case(c), true);
  return c;
}

// Run r's values: every one differs from the last run's.
std::vector<double> run_values(int r) {
  std::vector<double> values = large_case().base_values;
  for (double& v : values) v *= 1.0 + 1e-4 * r;
  return values;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

/// Seconds to read the files in folder with a plain read() loop; bytes
/// counts what was read.
double plain_read_seconds(const std::string& folder, size_t& bytes) {
  static std::vector<char> buffer(1 << 16);
  const auto start = Clock::now();
  bytes = 0;
  for (const char* name : MODEL_FILES) {
    int fd = ::open((folder + "/" + name).c_str(), O_RDONLY);
    if (fd < 0) return 0.0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      bytes += static_cast<size_t>(got);
    }
    ::close(fd);
  }
  return seconds_since(start);
}

/// Seconds of `cat` of the same files through the shell, process starts
/// included, as a user would time it.
double cat_seconds(const std::string& folder) {
  const auto start = Clock::now();
  platform::run_shell_command("cd '" + folder + "' && cat pilot.in array.in model.out > /dev/null");
  return seconds_since(start);
}

/// Seconds of the model alone: its command line through the shell in folder.
/// deleted: the seconds to delete the output of the run before, which the
/// agent does before every run.
double model_seconds(const std::string& folder, double& deleted) {
  auto start = Clock::now();
  std::filesystem::remove(folder + "/model.out");
  deleted = seconds_since(start);
  start = Clock::now();
  platform::run_shell_command("cd '" + folder + "' && " + MODEL_COMMAND);
  return seconds_since(start);
}

void BM_CaseRuns(benchmark::State& state) {
  const LargeCase& c = large_case();
  qj::fake::FakeManager m;
  m.timeout_ms = 120000;
  qj::fake::Hello hello;
  if (!m.start_agent({QJ_AGENT_QJ_PATH, c.files, {"case"}, {}}) ||
      !m.open_session({"17.6", PARAMETERS, OBSERVATIONS, 0, 0, 0}, hello)) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  qj::fake::RunRequest request{1, {}, 1, 0, 0, 0, ""};
  qj::fake::ResultBlock block;
  auto one_run = [&](int r) {
    request.parameters = run_values(r);
    const auto start = Clock::now();
    if (!m.send_run(request) || !m.receive_results(PARAMETERS, OBSERVATIONS, block)) return -1.0;
    const double seconds = seconds_since(start);
    return block.outputs[0] < -1e290 ? -1.0 : seconds;
  };
  std::vector<double> runs, models, reads, cats, deletes;
  double first = 0.0;
  size_t bytes = 0;
  int r = 0;
  const int steady_runs = test_support::bench_smoke() ? 2 : STEADY_RUNS;
  for (auto _ : state) {
    first = one_run(r++);
    for (int i = 0; i < steady_runs && first > 0; ++i) {
      const double t = one_run(r++);
      if (t < 0) first = -1.0;
      runs.push_back(t);
    }
    if (first < 0) {
      state.SkipWithError(("a run failed: " + m.error).c_str());
      break;
    }
    for (int i = 0; i < steady_runs; ++i) {
      double deleted = 0.0;
      models.push_back(model_seconds(m.folder(), deleted));
      deletes.push_back(deleted);
      reads.push_back(plain_read_seconds(m.folder(), bytes));
      cats.push_back(cat_seconds(m.folder()));
    }
  }
  m.stop();
  qj::fake::AgentEnd end;
  m.wait_agent(end);
  const double model = median(models), read = median(reads);
  const double agent = median(runs) - model;
  state.counters["agent_ms"] = agent * 1e3;
  state.counters["model_ms"] = model * 1e3;
  state.counters["read_ms"] = read * 1e3;
  state.counters["ratio"] = agent / read;
  state.counters["ratio_limit"] = RATIO_LIMIT;
  state.counters["cat_ms"] = median(cats) * 1e3;
  state.counters["delete_ms"] = median(deletes) * 1e3;
  state.counters["ratio_to_cat"] = agent / median(cats);
  state.counters["first_ms"] = (first - model) * 1e3;
  state.counters["first_per_later"] = (first - model) / agent;
  state.counters["first_limit"] = FIRST_RUN_LIMIT;
  state.counters["MB"] = static_cast<double>(bytes) * 1e-6;
}
BENCHMARK(BM_CaseRuns)
    ->Apply(test_support::iterations<1>)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The parts of a run, in process ----------------------------------------

struct Prepared {
  qj::TemplateState templates;
  qj::InstructionStore store;
  qj::InstructionCounts counts;
  qj::ReaderCaches caches;
};

Prepared& prepared() {
  static Prepared* p = [] {
    auto* p = new Prepared;
    const qj::CaseDef& d = large_case().case_def;
    qj::ErrorBuffer err;
    qj::FileUnits units;
    if (qj::scan_templates(d, p->templates, err, units) != 0 ||
        qj::scan_instructions(d, p->store, p->counts, err, units) != 0 ||
        qj::load_instruction_files(d, p->store, p->counts, err, units) != 0) {
      std::fprintf(stderr, "%s\n", err.text.c_str());
      std::abort();
    }
    qj::size_reader_caches(p->caches, d.nobs, p->counts.line_advance_count);
    return p;
  }();
  return *p;
}

using FitFunction = int (*)(double&, std::string&, int, int, double&, int);

void fit_values(benchmark::State& state, FitFunction fit) {
  const std::vector<int>& widths = prepared().templates.param_width;
  std::string text;
  int r = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> values = run_values(++r);
    state.ResumeTiming();
    for (int p = 0; p < PARAMETERS; ++p) {
      double written = 0.0;
      benchmark::DoNotOptimize(fit(values[p], text, widths[p], 1, written, 0));
    }
  }
  // Seconds per value, printed with its SI prefix (n: nanoseconds).
  state.counters["per_value"] = benchmark::Counter(
      PARAMETERS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["limit"] = 100e-9;
}
void BM_CaseFitValues(benchmark::State& state) { fit_values(state, qj::wrtsig); }
BENCHMARK(BM_CaseFitValues)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<1>)
    ->UseRealTime();
// The general steps alone, for the share of the direct layout.
void BM_CaseFitValuesGeneral(benchmark::State& state) { fit_values(state, qj::reference::wrtsig); }
BENCHMARK(BM_CaseFitValuesGeneral)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<1>)
    ->UseRealTime();

void BM_CaseWriteInputFiles(benchmark::State& state) {
  Prepared& p = prepared();
  qj::ErrorBuffer err;
  qj::FileUnits units;
  int r = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> values = run_values(++r);
    state.ResumeTiming();
    if (qj::write_model_input_files(large_case().case_def, p.templates, values, err, units) != 0) {
      state.SkipWithError(err.text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_CaseWriteInputFiles)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<1>)
    ->UseRealTime();

void read_output(benchmark::State& state, bool first_pass) {
  Prepared& p = prepared();
  const qj::CaseDef& d = large_case().case_def;
  qj::ErrorBuffer err;
  qj::FileUnits units;
  std::vector<double> outputs;
  if (!first_pass &&
      qj::read_model_output_files(p.store, d, p.caches, outputs, 0, true, err, units)) {
    state.SkipWithError(err.text.c_str());
    return;
  }
  for (auto _ : state) {
    if (qj::read_model_output_files(p.store, d, p.caches, outputs, 0, first_pass, err, units) !=
        0) {
      state.SkipWithError(err.text.c_str());
      break;
    }
  }
  state.counters["per_observation"] = benchmark::Counter(
      OBSERVATIONS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_CaseReadOutputLaterPass(benchmark::State& state) { read_output(state, false); }
BENCHMARK(BM_CaseReadOutputLaterPass)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<1>)
    ->UseRealTime();
void BM_CaseReadOutputFirstPass(benchmark::State& state) { read_output(state, true); }
BENCHMARK(BM_CaseReadOutputFirstPass)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<1>)
    ->UseRealTime();

// Over the caches a first pass leaves, as a manager writes them into the
// starter file.
void BM_CaseStarterCheck(benchmark::State& state) {
  Prepared& p = prepared();
  const qj::CaseDef& d = large_case().case_def;
  qj::ErrorBuffer err;
  qj::FileUnits units;
  std::vector<double> outputs;
  if (qj::read_model_output_files(p.store, d, p.caches, outputs, 0, true, err, units) != 0) {
    state.SkipWithError(err.text.c_str());
    return;
  }
  for (auto _ : state) {
    if (!qj::caches_fit_instructions(p.store, p.caches, d)) {
      state.SkipWithError("the first pass's caches do not fit its instructions");
      break;
    }
  }
  state.counters["per_observation"] = benchmark::Counter(
      OBSERVATIONS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CaseStarterCheck)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<1>)
    ->UseRealTime();

void BM_CasePlainRead(benchmark::State& state) {
  const std::string& folder = large_case().folder;
  qj::ErrorBuffer err;
  qj::FileUnits units;
  std::vector<double> values = run_values(0);
  // The model input files as the agent writes them, beside the output.
  qj::write_model_input_files(large_case().case_def, prepared().templates, values, err, units);
  size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(plain_read_seconds(folder, bytes));
  state.counters["MB"] = static_cast<double>(bytes) * 1e-6;
}
BENCHMARK(BM_CasePlainRead)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<1>)
    ->UseRealTime();

}  // namespace

QJ_BENCHMARK_MAIN();
