// Speed of the per-run model-file work on calibration-sized cases: writing
// model input files from templates with 100 000 parameter spaces (about
// 50 MB), against copying the same bytes, and reading 1 000 000
// observations out of about 100 MB of model output, first pass and later
// passes apart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "agent/model/file_text.h"
#include "agent/model/instructions.h"
#include "agent/model/output_reader.h"
#include "agent/model/templates.h"
#include "agent/model/wrtsig.h"
#include "common/bench_testing.h"
#include "common/temp_folder_testing.h"

namespace {

constexpr int PARAMETERS = 100000;
constexpr int OBSERVATIONS = 1000000;

const std::string& folder() {
  static const test_support::TempFolder temp;
  static const std::string dir = temp.path().string();
  return dir;
}

void write_file(const std::string& name, const std::string& text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

char name_buffer[32];
const char* numbered(const char* prefix, int i) {
  std::snprintf(name_buffer, sizeof name_buffer, "%s%07d", prefix, i);
  return name_buffer;
}

// ---- Templates ------------------------------------------------------------

struct TemplateCase {
  qj::CaseDef case_def;
  qj::TemplateState state;
  std::vector<double> values;
  size_t input_bytes = 0;
};

TemplateCase& template_case() {
  static TemplateCase* tc = [] {
    auto* t = new TemplateCase;
    qj::CaseDef& c = t->case_def;
    c.npar = PARAMETERS;
    c.npar_total = PARAMETERS;
    c.ntemplate = 4;
    for (int p = 0; p < PARAMETERS; ++p) {
      c.par_name.emplace_back(numbered("p", p + 1));
      c.par_transform.push_back(0);
      c.par_scale.push_back(p % 10 == 0 ? 2.0 : 1.0);
      c.par_offset.push_back(0.0);
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int p = 0; p < PARAMETERS; ++p) {
      t->values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    }
    // Each space stands on a model input line among lines of plain text,
    // about 500 bytes of model input per space.
    const std::string text_line =
        "   1.000000E+00   2.500000E+00   3.750000E+00   0   0   1   text of the model\n";
    for (int i = 0; i < c.ntemplate; ++i) {
      std::string tpl = "vtf #\n";
      for (int p = i * PARAMETERS / c.ntemplate; p < (i + 1) * PARAMETERS / c.ntemplate; ++p) {
        for (int l = 0; l < 5; ++l) tpl += text_line;
        tpl += "  zone  ";
        tpl += numbered("", p);
        tpl += "  #";
        tpl += c.par_name[p];
        tpl += "          #  1  0  0  flags\n";
      }
      c.template_file.push_back(folder() + "/model" + std::to_string(i) + ".tpl");
      c.model_input_file.push_back(folder() + "/model" + std::to_string(i) + ".in");
      write_file(c.template_file.back(), tpl);
    }
    qj::ErrorBuffer err;
    qj::FileUnits units;
    if (qj::scan_templates(c, t->state, err, units) != 0) std::abort();
    return t;
  }();
  return *tc;
}

// Every value new at every run (an upgrade run), or one value changed (a
// derivative run).
void write_input(benchmark::State& state, bool all_new) {
  TemplateCase& t = template_case();
  qj::ErrorBuffer err;
  qj::FileUnits units;
  size_t bytes = 0;
  std::vector<double> other = t.values;
  for (double& v : other) v *= 1.0625;
  int run = 0;
  for (auto _ : state) {
    ++run;
    std::vector<double> values = all_new && run % 2 ? other : t.values;
    if (!all_new) values[static_cast<size_t>(run) % PARAMETERS] *= 1.01;
    if (qj::write_model_input_files(t.case_def, t.state, values, err, units) != 0) {
      state.SkipWithError(err.text.c_str());
      break;
    }
    bytes = 0;
    for (const std::string& f : t.case_def.model_input_file) bytes += std::filesystem::file_size(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["spaces"] = PARAMETERS;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
void BM_WriteModelInputFilesAllValuesNew(benchmark::State& state) { write_input(state, true); }
BENCHMARK(BM_WriteModelInputFilesAllValuesNew)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<3>);

void BM_WriteModelInputFilesOneValueNew(benchmark::State& state) { write_input(state, false); }
BENCHMARK(BM_WriteModelInputFilesOneValueNew)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<3>);

// The fitting alone: every value of a run into its width.
void BM_FitValues(benchmark::State& state) {
  TemplateCase& t = template_case();
  std::string text;
  for (auto _ : state) {
    for (int p = 0; p < PARAMETERS; ++p) {
      double v = t.values[p], written = 0;
      benchmark::DoNotOptimize(qj::wrtsig(v, text, t.state.param_width[p], 1, written, 0));
    }
  }
  state.counters["values"] = PARAMETERS;
}
BENCHMARK(BM_FitValues)->Unit(benchmark::kMillisecond)->Apply(test_support::min_seconds<2>);

// The yardstick: reading each template whole and writing its bytes out.
void BM_CopyTemplateBytes(benchmark::State& state) {
  TemplateCase& t = template_case();
  std::string text;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int i = 0; i < t.case_def.ntemplate; ++i) {
      std::FILE* in = std::fopen(t.case_def.template_file[i].c_str(), "rb");
      qj::read_whole_file(in, text);
      std::fclose(in);
      std::FILE* out = std::fopen((t.case_def.model_input_file[i] + ".copy").c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CopyTemplateBytes)->Unit(benchmark::kMillisecond)->Apply(test_support::min_seconds<3>);

// Spaces that cite the parameters in reverse order: no search per space
// grows with the count of parameters.
void BM_ScanAndWriteReverseOrder(benchmark::State& state) {
  TemplateCase& t = template_case();
  qj::CaseDef c = t.case_def;
  c.ntemplate = 1;
  c.template_file = {folder() + "/reverse.tpl"};
  c.model_input_file = {folder() + "/reverse.in"};
  std::string tpl = "vtf #\n";
  for (int p = PARAMETERS - 1; p >= 0; --p) tpl += " #" + c.par_name[p] + "          #\n";
  write_file(c.template_file[0], tpl);
  qj::ErrorBuffer err;
  qj::FileUnits units;
  qj::TemplateState templates;
  for (auto _ : state) {
    std::vector<double> values = t.values;
    if (qj::scan_templates(c, templates, err, units) != 0 ||
        qj::write_model_input_files(c, templates, values, err, units) != 0) {
      state.SkipWithError(err.text.c_str());
      break;
    }
  }
  state.counters["spaces"] = PARAMETERS;
}
BENCHMARK(BM_ScanAndWriteReverseOrder)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<2>);

// ---- Model output -----------------------------------------------------------

struct OutputCase {
  qj::CaseDef case_def;
  qj::InstructionStore store;
  qj::InstructionCounts counts;
  qj::ReaderCaches caches;
  size_t output_bytes = 0;
};

OutputCase& output_case() {
  static OutputCase* oc = [] {
    auto* o = new OutputCase;
    qj::CaseDef& c = o->case_def;
    c.nobs = OBSERVATIONS;
    for (int i = 0; i < OBSERVATIONS; ++i) c.obs_name.emplace_back(numbered("o", i + 1));
    c.ninstruct = 2;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    char number[40];
    // Three ways of reaching a value in turn: a fixed column range after a
    // line advance, free words after whitespace moves, and a primary marker
    // with a secondary one.
    for (int f = 0; f < c.ninstruct; ++f) {
      std::string ins = "vif #\n";
      std::string out;
      for (int i = f * OBSERVATIONS / 2; i < (f + 1) * OBSERVATIONS / 2; ++i) {
        std::snprintf(number, sizeof number, "%22.14E", value(rng));
        const std::string name = c.obs_name[i];
        switch (i % 3) {
          case 0:
            ins += "l1 [" + name + "]18:39\n";
            out += "  step " + std::string(numbered("", i)) + "   " + number +
                   "   heads and flows of the model at this time step, layer 1 ..\n";
            break;
          case 1:
            ins += "l1 w w w !" + name + "!\n";
            out += "  cell " + std::string(numbered("", i)) + " " + number +
                   "   budget terms: storage, constant head, wells, recharge ..\n";
            break;
          default:
            ins += "#rec" + std::string(numbered("", i)) + "# #=# !" + name + "!\n";
            out += "  rec" + std::string(numbered("", i)) + " value = " + number +
                   "   end of record; a line of text that the model writes\n";
            break;
        }
      }
      c.instruction_file.push_back(folder() + "/out" + std::to_string(f) + ".ins");
      c.model_output_file.push_back(folder() + "/out" + std::to_string(f) + ".txt");
      write_file(c.instruction_file.back(), ins);
      write_file(c.model_output_file.back(), out);
      o->output_bytes += out.size();
    }
    qj::ErrorBuffer err;
    qj::FileUnits units;
    if (qj::scan_instructions(c, o->store, o->counts, err, units) != 0) std::abort();
    if (qj::load_instruction_files(c, o->store, o->counts, err, units) != 0) std::abort();
    qj::size_reader_caches(o->caches, c.nobs, o->counts.line_advance_count);
    return o;
  }();
  return *oc;
}

void read_outputs(benchmark::State& state, bool first_pass) {
  OutputCase& o = output_case();
  qj::ErrorBuffer err;
  qj::FileUnits units;
  std::vector<double> outputs;
  if (!first_pass && qj::read_model_output_files(o.store, o.case_def, o.caches, outputs, 0, true,
                                                 err, units) != 0) {
    state.SkipWithError(err.text.c_str());
    return;
  }
  for (auto _ : state) {
    int result = qj::read_model_output_files(o.store, o.case_def, o.caches, outputs, 0, first_pass,
                                             err, units);
    if (result != 0) {
      state.SkipWithError(err.text.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * o.output_bytes));
  state.counters["observations"] = OBSERVATIONS;
  state.counters["MB"] = static_cast<double>(o.output_bytes) / 1e6;
}

void BM_ReadOutputFirstPass(benchmark::State& state) { read_outputs(state, true); }
BENCHMARK(BM_ReadOutputFirstPass)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<3>);

void BM_ReadOutputLaterPass(benchmark::State& state) { read_outputs(state, false); }
BENCHMARK(BM_ReadOutputLaterPass)
    ->Unit(benchmark::kMillisecond)
    ->Apply(test_support::min_seconds<3>);

}  // namespace

QJ_BENCHMARK_MAIN();
