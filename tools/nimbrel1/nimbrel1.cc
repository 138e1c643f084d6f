/*
 * Leads the user through a chain of questions, then turns the answers into random fields at the
 * target points, written as CSV, binary or both. Each question fills part of one Run record and
 * returns the next step, so an escape can lead back to an earlier question. After the last one,
 * generate() fills run.field pass by pass from drawn or read deviates. The writers run afterwards
 * and only read that field, so a stop during generation leaves no values in the output files.
 */
#include "tools/nimbrel1/nimbrel1.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run_time_format.h"
#include "tools/lib/moving_average.h"
#include "tools/lib/point_files.h"
#include "tools/lib/random_normal.h"
#include "tools/lib/text_output.h"

namespace nimbrel1 {
namespace {

using tools::Answer;
using tools::Console;
using tools::FileAnswer;

namespace msg {
constexpr std::string_view banner =
    "(' Program NIMBREL1 generates stochastic fields for an arbitrary ',"
    "'3D model using an averaging function whose specifications can vary throughout ',"
    "'the model domain. Source points and target points can be different.')";
constexpr std::string_view iid_prompt =
    " Enter name of IID file (\".bin\" if binary, <Enter> if none): ";
constexpr std::string_view realizations_prompt = " How many realizations do you wish to generate? ";
constexpr std::string_view csv_prompt = " Enter name for csv output file (<Enter> if none): ";
constexpr std::string_view header_prompt = " Include header in this file? [y/n]: ";
constexpr std::string_view binary_prompt = " Enter name for binary output file (<Enter> if none): ";
constexpr std::string_view efficiency_heading =
    " Enter values for following efficiency-determining variables.";
constexpr std::string_view threshold_prompt =
    "    Summation factor cutoff threshold (<Enter> if 1.0E-5): ";
constexpr std::string_view block_prompt = "    Array processing block size (<Enter> if 5): ";
using tools::shared_msg::cannot_write;
using tools::shared_msg::no_memory;
using tools::shared_msg::output_required;
constexpr std::string_view must_be_positive = tools::shared_msg::greater_than_zero;
constexpr std::string_view too_many = " Too many realizations.";
constexpr std::string_view iids_for_only =
    "(' IIDs provided for only ',A,' realizations in file ',A,'.')";
constexpr std::string_view block_too_small = " Must be one or greater. Try again.";
}  // namespace msg

constexpr int BLOCK_ANSWER_LENGTH = 30;
// Must agree with the 5 named in block_prompt.
constexpr int32_t DEFAULT_BLOCK = 5;

// What the questions have settled so far. A unit of 0 means that no such file is open; later tests
// for an output or an IID file rest on that, so a step back that closes a unit also resets it.
struct Run {
  tools::SourcePoints src;
  tools::TargetPoints tgt;
  tools::ConditioningPoints cond;
  tools::IidFile iid;
  tools::Averaging avg;
  tools::LogUndo undo;
  int32_t nreal = 0;
  int32_t nblock = DEFAULT_BLOCK;
  std::string csv_name;
  int csv_unit = 0;
  char header = 'n';
  std::string binary_name;
  int binary_unit = 0;
  tools::GeneratorState generator;
  std::vector<double> field;  // ntarget x nreal, realization after realization
};

// The states of the loop in nimbrel1(). generate and quit ask nothing: they end the loop, one to
// do the work and the other to leave without output.
enum class Step {
  source,
  target,
  conditioning,
  iid,
  domain,
  function,
  realizations,
  csv,
  header,
  binary,
  threshold,
  block,
  seed,
  generate,
  quit
};

Step ask_iid(Console& con, Run& run) {
  std::string name;
  int unit = 0;
  switch (tools::ask_input_file(con, msg::iid_prompt, true, name, unit)) {
    // run.iid.unit is still 0 here, because ask_domain() resets the record before it returns to
    // this question.
    case FileAnswer::none:
      break;
    case FileAnswer::escape:
      tools::put_empty_line(con);
      run.cond = tools::ConditioningPoints{};
      return Step::conditioning;
    case FileAnswer::opened:
      run.iid = tools::IidFile{};
      run.iid.unit = unit;
      run.iid.name = name;
      run.iid.binary = tools::names_binary_form(name);
      if (!tools::read_iid_header(con, run.iid, run.src.size())) tools::fatal_stop(con);
      break;
  }
  tools::put_empty_line(con);
  return Step::domain;
}

Step ask_domain(Console& con, Run& run) {
  switch (tools::ask_domain(con, run.tgt, run.cond, run.avg, run.undo)) {
    case Answer::escape:
      tools::put_empty_line(con);
      // Closed before the record is cleared, since the unit number is lost with it.
      if (run.iid.unit != 0) tools::close_unit(con, run.iid.unit);
      run.iid = tools::IidFile{};
      return Step::iid;
    case Answer::fatal:
      tools::fatal_stop(con);
    case Answer::ok:
      break;
  }
  return Step::function;
}

Step ask_function(Console& con, Run& run) {
  if (tools::ask_averaging_function(con, run.avg) == Answer::escape) {
    tools::put_empty_line(con);
    // Hands back the undo record that ask_domain() was given, before that question is asked a
    // second time.
    tools::undo_domain(run.tgt, run.cond, run.avg, run.undo);
    return Step::domain;
  }
  return Step::realizations;
}

Step ask_realizations(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::realizations_prompt);
    int32_t value = 0;
    const int result = tools::int_key_read(con, value);
    // The escape is looked at before the result, and its flag is cleared so that it does not stay
    // set for later questions.
    if (con.defn.escape_flag != 0) {
      con.defn.escape_flag = 0;
      tools::put_empty_line(con);
      return Step::function;
    }
    if (result != 0) continue;
    if (value < 1) {
      tools::put_line(con, msg::must_be_positive);
      continue;
    }
    // A realization needs its own set of deviates from the file: with 100 sets in it, 100 is
    // accepted and 101 is refused.
    if (run.iid.unit != 0 && value > run.iid.nreal) {
      tools::put_empty_line(con);
      tools::put_line(con, msg::too_many);
      const std::string count = tools::i2a(run.iid.nreal);
      const edit::Item items[] = {std::string_view(count), tools::trimmed(run.iid.name)};
      tools::put_format(con, msg::iids_for_only, items);
      tools::put_empty_line(con);
      continue;
    }
    run.nreal = value;
    tools::put_empty_line(con);
    return Step::csv;
  }
}

Step ask_csv(Console& con, Run& run) {
  switch (tools::ask_output_file(con, msg::csv_prompt, tools::OpenMode::write_text, run.csv_name,
                                 run.csv_unit)) {
    case FileAnswer::opened:
      return Step::header;
    case FileAnswer::escape:
      tools::put_empty_line(con);
      return Step::realizations;
    case FileAnswer::none:
      break;
  }
  run.csv_unit = 0;
  return Step::binary;
}

Step ask_header(Console& con, Run& run) {
  const char letter = tools::ask_letter(con, msg::header_prompt, "eyn");
  if (letter == 'e') {
    tools::put_empty_line(con);
    tools::close_unit(con, run.csv_unit);
    run.csv_unit = 0;
    return Step::csv;
  }
  run.header = letter;
  return Step::binary;
}

Step ask_binary(Console& con, Run& run) {
  switch (tools::ask_output_file(con, msg::binary_prompt, tools::OpenMode::write_binary,
                                 run.binary_name, run.binary_unit)) {
    case FileAnswer::escape:
      tools::put_empty_line(con);
      if (run.csv_unit != 0) tools::close_unit(con, run.csv_unit, true);
      run.csv_unit = 0;
      return Step::csv;
    case FileAnswer::none:
      run.binary_unit = 0;
      // A run without either output is refused, and the questions go back to the CSV file rather
      // than to this one, so that either can still be given.
      if (run.csv_unit == 0) {
        tools::put_empty_line(con);
        tools::put_line(con, msg::output_required);
        tools::put_empty_line(con);
        return Step::csv;
      }
      break;
    case FileAnswer::opened:
      break;
  }
  tools::put_empty_line(con);
  tools::put_line(con, msg::efficiency_heading);
  return Step::threshold;
}

Step ask_threshold(Console& con, Run& run) {
  if (tools::ask_threshold(con, msg::threshold_prompt, run.avg) == Answer::escape) {
    tools::put_empty_line(con);
    if (run.binary_unit != 0) tools::close_unit(con, run.binary_unit, true);
    run.binary_unit = 0;
    return Step::binary;
  }
  return Step::block;
}

Step ask_block(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::block_prompt);
    std::string answer;
    tools::read_answer(con, answer, BLOCK_ANSWER_LENGTH);
    int32_t value = DEFAULT_BLOCK;
    if (!tools::is_blank(answer)) {
      const std::string_view whole = tools::trimmed(answer);
      if (whole == "e" || whole == "E") {
        tools::put_empty_line(con);
        return Step::threshold;
      }
      if (!tools::a2i(answer, value)) continue;
      if (value < 1) {
        tools::put_line(con, msg::block_too_small);
        continue;
      }
    }
    // A block never holds more than the run: with 3 realizations the default 5 becomes 3. Both
    // values are at least 1, so generate() can divide by nblock. After a step back that changes
    // nreal, this question comes again and renews the cap.
    run.nblock = std::min(value, run.nreal);
    // Deviates from an IID file need no generator, hence no seed.
    if (run.iid.unit != 0) return Step::generate;
    tools::put_empty_line(con);
    return Step::seed;
  }
}

Step ask_seed(Console& con, Run& run) {
  if (tools::ask_seed(con, run.generator) == tools::SeedAnswer::seeded) return Step::generate;
  tools::put_empty_line(con);
  return Step::block;
}

// ---- Generation and output ------------------------------------------------------

template <class T>
void allocate(Console& con, std::vector<T>& v, std::size_t rows, std::size_t columns, T fill) {
  // For memory the run cannot do without: failure ends the tool with a message, while
  // tools::allocate() leaves the decision to its caller.
  if (!tools::allocate(v, rows, columns, fill)) tools::fatal_format(con, msg::no_memory);
}

void write_csv_header(Console& con, Run& run) {
  tools::OutputText csv{con, run.csv_unit, run.csv_name};
  tools::put_realization_names(csv, run.nreal);
  csv.end_line();
  // The unit stays open for write_csv(), which adds the values through an OutputText of its own,
  // so the header has to leave this one first.
  csv.flush();
}

// Runs every block; the first block of each pass shows its progress as the
// target points are done, the others once the pass is through.
void generate(Console& con, Run& run, const Options& options) {
  const std::size_t ns = run.src.size(), nt = run.tgt.size();
  const int32_t nreal = run.nreal, nblock = run.nblock;
  const std::size_t block_bytes = ns * static_cast<std::size_t>(nblock) * sizeof(double);
  // Rounds up, so 12 realizations in blocks of 5 make 3 blocks, the last one of 2.
  const std::size_t nblocks =
      (static_cast<std::size_t>(nreal) + static_cast<std::size_t>(nblock) - 1) /
      static_cast<std::size_t>(nblock);
  // The whole field stays in memory, since a CSV line takes one value from each realization.
  allocate(con, run.field, nt, static_cast<std::size_t>(nreal), tools::FIELD_FILL);
  // The deviates of a pass, one row per source point: as many blocks as the
  // budget and the memory the process may use allow, down to one block.
  const std::size_t extra = tools::extra_memory_budget();
  // With 1000 source points and blocks of 5, block_bytes is 40000. If extra is 600000 and the
  // deviate budget does not bind, the quotient is 240000 / 40000 = 6 blocks, cut to nblocks if
  // there are fewer. The divisor is at least 1 even with no source points.
  std::size_t per_pass =
      std::clamp<std::size_t>(std::min(options.deviate_budget, block_bytes + extra / 3) /
                                  std::max<std::size_t>(block_bytes, 1),
                              1, nblocks);
  std::vector<double> rows;
  // Halves the pass until its deviates fit, for example 6, 3, 1. A pass of one block is not tried
  // here but allocated below, where failure is fatal.
  while (per_pass > 1 &&
         !tools::allocate(rows, ns, std::min<std::size_t>(per_pass * nblock, nreal), 0.0))
    per_pass /= 2;
  if (per_pass == 1) allocate(con, rows, ns, static_cast<std::size_t>(nblock), 0.0);
  if (run.csv_unit != 0 && run.header == 'y') write_csv_header(con, run);

  const tools::FieldInputs in{&run.src, &run.tgt, &run.cond, run.avg};
  tools::FieldEngine engine;
  const std::size_t pass_bytes = rows.size() * sizeof(double);
  // The engine learns whether more than one pass will come and gets what the deviates leave of
  // extra; the inner minimum keeps the unsigned difference from wrapping.
  tools::engine_start(engine, in, options.threads, per_pass < nblocks, options.weight_budget,
                      extra - std::min(extra, pass_bytes));

  int block = 1;
  for (int32_t r0 = 0; r0 < nreal;) {
    // With 12 realizations, blocks of 5 and 2 blocks a pass, the first pass gets sizes 5 and 5 and
    // the second gets 2. The total n is also the row length of rows in this pass, so a short last
    // pass is packed more tightly.
    std::vector<int32_t> sizes;
    int32_t n = 0;
    while (sizes.size() < per_pass && r0 + n < nreal) {
      sizes.push_back(std::min(nblock, nreal - r0 - n));
      n += sizes.back();
    }
    // Deviates of the pass, realization after realization as they are drawn or read.
    std::size_t good_blocks = sizes.size();
    int32_t good = 0;
    if (run.iid.unit == 0) {
      tools::draw_rows(run.generator, ns, n, rows.data(), n, engine.threads);
      good = n;
    }
    // A failed read ends both loops, the outer one through good_blocks. With sizes 5 and 5 and a
    // failure at the eighth realization, good_blocks is 1 and good is 5, so the two columns
    // already read from the second block are not counted.
    for (std::size_t b = 0; b < sizes.size() && run.iid.unit != 0 && good_blocks == sizes.size();
         ++b) {
      for (int32_t k = 0; k < sizes[b]; ++k) {
        double* column = rows.data() + good + k;
        if (!tools::read_iid_realization(con, run.iid, ns, column, n)) {
          good_blocks = b;
          break;
        }
      }
      if (good_blocks == sizes.size()) good += sizes[b];
    }
    if (good_blocks > 0) {
      tools::shown_pass(con, engine, block, rows.data(), good, n, r0, run.field);
      for (std::size_t b = 1; b < good_blocks; ++b) {
        tools::put_block_heading(con, block + static_cast<int>(b));
        tools::Progress progress;
        tools::start_progress(con, progress);
        for (std::size_t t = 1; t <= nt; ++t) tools::show_progress(con, progress, t, nt);
      }
    }
    // The whole blocks before the failed one have been computed and shown by now; the failed one
    // gets only its heading before the stop.
    if (good_blocks < sizes.size()) {
      // The message of the IID reader that failed.
      tools::put_block_heading(con, block + static_cast<int>(good_blocks));
      tools::fatal_stop(con);
    }
    block += static_cast<int>(sizes.size());
    r0 += n;
  }
  rows = {};
  tools::put_empty_line(con);
  if (run.iid.unit != 0) tools::close_iid(con, run.iid);
}

void write_csv(Console& con, Run& run, int threads) {
  tools::OutputText csv{con, run.csv_unit, run.csv_name};
  const std::size_t nt = run.tgt.size();
  const std::size_t ncol = static_cast<std::size_t>(run.nreal);
  // Item i is realization i % ncol of target point i / ncol.
  tools::write_in_order(csv, nt * ncol, threads, [&](std::size_t first, std::size_t last, std::string& text) {
    // A chunk can start in the middle of a line: with 3 realizations and 4 target points, first =
    // 7 gives t = 2 and k = 1, which reads field[1 * 4 + 2]. Commas and line ends depend on k
    // alone, so the joined text is the same wherever the chunks are cut.
    std::size_t t = first / ncol, k = first % ncol;
    for (std::size_t i = first; i < last; ++i) {
      if (k > 0) text += ',';
      tools::append_csv_value(text, run.field[k * nt + t]);
      if (++k == ncol) {
        text += '\n';
        k = 0;
        ++t;
      }
    }
  });
  csv.close();
}

void write_binary(Console& con, Run& run) {
  tools::OutputText binary{con, run.binary_unit, run.binary_name};
  // The field is handed over as it is stored, realization after realization, without the
  // reordering of write_csv(); the OutputText serves only to close the unit.
  if (!tools::write_binary_realizations(tools::unit_file(con, run.binary_unit), run.nreal,
                                        static_cast<int32_t>(run.tgt.size()), run.field.data()))
    tools::fatal_name(con, msg::cannot_write, run.binary_name);
  binary.close();
}

}  // namespace

void nimbrel1(Console& con, const Options& options) {
  tools::put_banner(con, msg::banner);
  Run run;
  Step step = Step::source;
  // Each handler returns the step to take next, forward or back. quit comes only from the source
  // question and leaves before anything is generated or written.
  while (step != Step::generate) {
    switch (step) {
      case Step::source:
        step = tools::ask_source_file(con, run.src) ? Step::target : Step::quit;
        break;
      case Step::target:
        step = tools::ask_target_file(con, run.src, run.tgt) ? Step::conditioning : Step::source;
        break;
      case Step::conditioning:
        step = tools::ask_conditioning_file(con, run.tgt, run.cond) ? Step::iid : Step::target;
        break;
      case Step::iid:
        step = ask_iid(con, run);
        break;
      case Step::domain:
        step = ask_domain(con, run);
        break;
      case Step::function:
        step = ask_function(con, run);
        break;
      case Step::realizations:
        step = ask_realizations(con, run);
        break;
      case Step::csv:
        step = ask_csv(con, run);
        break;
      case Step::header:
        step = ask_header(con, run);
        break;
      case Step::binary:
        step = ask_binary(con, run);
        break;
      case Step::threshold:
        step = ask_threshold(con, run);
        break;
      case Step::block:
        step = ask_block(con, run);
        break;
      case Step::seed:
        step = ask_seed(con, run);
        break;
      case Step::generate:
        break;
      case Step::quit:
        return;
    }
  }
  generate(con, run, options);
  // At least one of the two units is open here, because ask_binary() refuses a run without an
  // output.
  if (run.csv_unit != 0) write_csv(con, run, options.threads);
  if (run.binary_unit != 0) write_binary(con, run);
}

}  // namespace nimbrel1
