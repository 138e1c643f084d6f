#include "tools/nimbrel2/nimbrel2.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/edit_format.h"
#include "common/line_reader.h"
#include "common/number_read.h"
#include "tools/lib/field_generation.h"
#include "tools/lib/moving_average.h"
#include "tools/lib/point_files.h"

namespace nimbrel2 {
namespace {

using tools::Answer;
using tools::Console;
using tools::FileAnswer;

namespace msg {
constexpr std::string_view banner =
    "(' Program NIMBREL2 calculates a single hydraulic property field for an arbitrary ',"
    "'3D model using an averaging function whose specifications can vary throughout ',"
    "'the model domain. The user supplies a single set of iid variates at source points. ',"
    "'Source points and target points can be different.')";
constexpr std::string_view source_prompt = " Enter name of 3D source point file: ";
constexpr std::string_view target_prompt = " Enter name of 3D target point file: ";
constexpr std::string_view conditioning_prompt =
    " Enter name of 3D conditioning point file (<Enter> if none): ";
constexpr std::string_view iid_prompt = " Enter name of ascii IID file: ";
constexpr std::string_view header_prompt = " Does this file have a header? [y/n]: ";
constexpr std::string_view output_prompt = " Enter name for output file: ";
constexpr std::string_view threshold_prompt =
    " Enter summation factor cutoff threshold (<Enter> if 1.0E-5): ";
constexpr std::string_view cannot_open = "(' Cannot open file ',A,'. Try again.')";
constexpr std::string_view premature_end = "(' Premature end encountered to file ',A,'.')";
constexpr std::string_view entry_error = "(' Error reading entry ',A,' in file ',A,'.')";
constexpr std::string_view read_ok = "(' - file ',A,' read ok.')";
constexpr std::string_view cannot_write_try_again = "(' Cannot write to file ',A,'. Try again.')";
constexpr std::string_view no_memory =
    "(' Cannot allocate sufficient memory to continue execution.')";
constexpr std::string_view cannot_write = "(' Cannot write to file ',A,'.')";
constexpr std::string_view written_ok = "(' - file ',A,' written ok.')";
}  // namespace msg

struct Run {
  tools::SourcePoints src;
  tools::TargetPoints tgt;
  tools::ConditioningPoints cond;
  tools::Averaging avg;
  tools::LogUndo undo;
  std::string iid_name;
  int iid_unit = 0;
  std::vector<double> deviates;  // one per source point
  std::string output_name;
  int output_unit = 0;
  std::vector<double> field;
};

enum class Step {
  source,
  target,
  conditioning,
  iid,
  header,
  domain,
  function,
  output,
  threshold,
  generate,
  quit
};

[[noreturn]] void fatal(Console& con, std::string_view fmt,
                        std::span<const edit::Item> items = {}) {
  tools::set_message(con, fmt, items);
  tools::fatal_stop(con);
}

[[noreturn]] void fatal_name(Console& con, std::string_view fmt, const std::string& name) {
  const edit::Item items[] = {tools::trimmed(name)};
  fatal(con, fmt, items);
}

template <class Points>
void release(Points& points) {
  points = Points{};
}

Step ask_source(Console& con, Run& run) {
  std::string name;
  int unit = 0;
  if (tools::ask_input_file(con, msg::source_prompt, false, name, unit) == FileAnswer::escape)
    return Step::quit;
  if (!tools::read_source_points(con, unit, name, run.src)) tools::fatal_stop(con);
  return Step::target;
}

Step ask_target(Console& con, Run& run) {
  std::string name;
  int unit = 0;
  if (tools::ask_input_file(con, msg::target_prompt, false, name, unit) == FileAnswer::escape) {
    release(run.src);
    tools::put_empty_line(con);
    return Step::source;
  }
  if (!tools::read_target_points(con, unit, name, run.tgt)) tools::fatal_stop(con);
  return Step::conditioning;
}

Step ask_conditioning(Console& con, Run& run) {
  std::string name;
  int unit = 0;
  switch (tools::ask_input_file(con, msg::conditioning_prompt, true, name, unit)) {
    case FileAnswer::none:
      release(run.cond);
      tools::put_empty_line(con);
      return Step::iid;
    case FileAnswer::escape:
      tools::put_empty_line(con);
      release(run.tgt);
      return Step::target;
    case FileAnswer::opened:
      break;
  }
  if (!tools::read_conditioning_points(con, unit, name, run.cond)) tools::fatal_stop(con);
  return Step::iid;
}

Step ask_iid(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::iid_prompt);
    std::string answer;
    tools::read_answer(con, answer, tools::FILE_ANSWER_LENGTH);
    answer = tools::left_adjusted(answer);
    const char first_two[] = {answer.size() > 0 ? answer[0] : ' ',
                              answer.size() > 1 ? answer[1] : ' ', '\0'};
    if (tools::ESCAPE_LETTERS.find(first_two) != std::string_view::npos) {
      tools::put_empty_line(con);
      release(run.cond);
      return Step::conditioning;
    }
    int last = static_cast<int>(tools::trimmed(answer).size());
    std::string name;
    if (!tools::getfile(answer, name, 1, last)) continue;
    const int unit = tools::open_unit(con, name, tools::OpenMode::read);
    if (unit == 0) {
      const edit::Item items[] = {tools::trimmed(name)};
      tools::put_format(con, msg::cannot_open, items);
      continue;
    }
    run.iid_name = name;
    run.iid_unit = unit;
    return Step::header;
  }
}

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

// Reads the deviates: each from the first item of the next line that holds one.
void read_deviates(Console& con, Run& run) {
  std::FILE* file = tools::unit_file(con, run.iid_unit);
  const std::size_t ns = run.src.size();
  try {
    run.deviates.assign(ns, 0.0);
  } catch (const std::bad_alloc&) {
    fatal(con, msg::no_memory);
  } catch (const std::length_error&) {
    fatal(con, msg::no_memory);
  }
  std::string line;
  for (std::size_t j = 0; j < ns; ++j) {
    std::size_t start = 0;
    while (true) {
      if (!edit::read_line(file, line)) fatal_name(con, msg::premature_end, run.iid_name);
      start = 0;
      while (start < line.size() && is_separator(line[start])) ++start;
      if (start < line.size()) break;
    }
    std::size_t end = start;
    while (end < line.size() && !is_separator(line[end])) ++end;
    if (!edit::read_list_real(std::string_view(line).substr(start, end - start), run.deviates[j])) {
      const std::string entry = tools::i2a(static_cast<int64_t>(j + 1));
      const edit::Item items[] = {std::string_view(entry), tools::trimmed(run.iid_name)};
      fatal(con, msg::entry_error, items);
    }
  }
  tools::close_unit(con, run.iid_unit);
  run.iid_unit = 0;
  const edit::Item items[] = {tools::trimmed(run.iid_name)};
  tools::put_format(con, msg::read_ok, items);
  tools::put_empty_line(con);
}

Step ask_header(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::header_prompt);
    std::string answer;
    tools::read_answer(con, answer, 1);
    if (tools::is_blank(answer)) continue;
    tools::casetrans(answer, tools::Case::lo);
    const char letter = answer[0];
    if (letter == 'e') {
      tools::close_unit(con, run.iid_unit);
      run.iid_unit = 0;
      return Step::iid;
    }
    if (letter == 'y') {
      std::string skipped;
      if (!edit::read_line(tools::unit_file(con, run.iid_unit), skipped))
        fatal_name(con, msg::premature_end, run.iid_name);
    }
    if (letter == 'y' || letter == 'n') {
      read_deviates(con, run);
      return Step::domain;
    }
  }
}

Step ask_domain(Console& con, Run& run) {
  switch (tools::ask_domain(con, run.tgt, run.cond, run.avg, run.undo)) {
    case Answer::escape:
      tools::put_empty_line(con);
      run.deviates = {};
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
    tools::undo_domain(run.tgt, run.cond, run.avg, run.undo);
    return Step::domain;
  }
  tools::put_empty_line(con);
  return Step::output;
}

Step ask_output(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::output_prompt);
    std::string answer;
    tools::read_answer(con, answer, tools::FILE_ANSWER_LENGTH);
    if (tools::is_step_back(answer)) {
      tools::put_empty_line(con);
      return Step::function;
    }
    int last = static_cast<int>(tools::trimmed(answer).size());
    std::string name;
    if (!tools::getfile(answer, name, 1, last)) continue;
    const int unit = tools::open_unit(con, name, tools::OpenMode::write_text);
    if (unit == 0) {
      const edit::Item items[] = {tools::trimmed(name)};
      tools::put_format(con, msg::cannot_write_try_again, items);
      continue;
    }
    run.output_name = name;
    run.output_unit = unit;
    tools::put_empty_line(con);
    return Step::threshold;
  }
}

Step ask_threshold(Console& con, Run& run) {
  if (tools::ask_threshold(con, msg::threshold_prompt, run.avg) == Answer::escape) {
    tools::put_empty_line(con);
    tools::close_unit(con, run.output_unit, true);
    run.output_unit = 0;
    return Step::output;
  }
  return Step::generate;
}

void generate(Console& con, Run& run, const Options& options) {
  const std::size_t nt = run.tgt.size();
  try {
    run.field.assign(nt, tools::FIELD_FILL);
  } catch (const std::bad_alloc&) {
    fatal(con, msg::no_memory);
  }
  tools::FieldInputs in;
  in.src = &run.src;
  in.tgt = &run.tgt;
  in.cond = &run.cond;
  in.avg = run.avg;
  tools::FieldEngine engine;
  tools::engine_start(engine, in, options.threads, false);
  tools::put_block_heading(con, 1);
  tools::Progress progress;
  tools::start_progress(con, progress);
  const tools::PassResult result =
      tools::engine_pass(engine, run.deviates.data(), 1, 1, 0, run.field,
                         [&](std::size_t t) { tools::show_progress(con, progress, t + 1, nt); });
  if (result.too_far) {
    tools::set_too_far_message(con, result.target + 1);
    tools::fatal_stop(con);
  }
  tools::put_empty_line(con);
}

void write_output(Console& con, Run& run) {
  std::FILE* file = tools::unit_file(con, run.output_unit);
  std::string text;
  for (std::size_t t = 0; t < run.field.size(); ++t) {
    edit::put_general(text, run.field[t], 16, 9, 0, 1);
    text += '\n';
    if (text.size() >= (1 << 16) || t + 1 == run.field.size()) {
      if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
        fatal_name(con, msg::cannot_write, run.output_name);
      text.clear();
    }
  }
  if (!tools::close_unit(con, run.output_unit)) fatal_name(con, msg::cannot_write, run.output_name);
  run.output_unit = 0;
  const edit::Item items[] = {tools::trimmed(run.output_name)};
  tools::put_format(con, msg::written_ok, items);
}

}  // namespace

void nimbrel2(Console& con, const Options& options) {
  tools::set_message(con, msg::banner);
  tools::write_message(con, {.leadspace = true, .endspace = true});
  Run run;
  Step step = Step::source;
  while (step != Step::generate) {
    switch (step) {
      case Step::source:
        step = ask_source(con, run);
        break;
      case Step::target:
        step = ask_target(con, run);
        break;
      case Step::conditioning:
        step = ask_conditioning(con, run);
        break;
      case Step::iid:
        step = ask_iid(con, run);
        break;
      case Step::header:
        step = ask_header(con, run);
        break;
      case Step::domain:
        step = ask_domain(con, run);
        break;
      case Step::function:
        step = ask_function(con, run);
        break;
      case Step::output:
        step = ask_output(con, run);
        break;
      case Step::threshold:
        step = ask_threshold(con, run);
        break;
      case Step::generate:
        break;
      case Step::quit:
        return;
    }
  }
  try {
    generate(con, run, options);
  } catch (const std::bad_alloc&) {
    fatal(con, msg::no_memory);
  }
  write_output(con, run);
}

}  // namespace nimbrel2
