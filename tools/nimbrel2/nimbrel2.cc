/*
 * Runs a question-and-answer dialogue as a state machine, then computes the field in one pass and
 * writes one value a line. The local ask_ functions each handle one question and return the next
 * Step; stepping back means returning an earlier Step after putting Run back to what that question
 * expects. Run carries the points, settings, open units, deviates and field between steps. The
 * deviates are read as soon as the header question is answered, which works because the source
 * points, and so their count, are known by then.
 */
#include "tools/nimbrel2/nimbrel2.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/edit_format.h"
#include "common/line_reader.h"
#include "common/number_read.h"
#include "common/words.h"
#include "tools/lib/field_generation.h"
#include "tools/lib/moving_average.h"
#include "tools/lib/point_files.h"
#include "tools/lib/text_output.h"

namespace nimbrel2 {
namespace {

using tools::Answer;
using tools::Console;
using tools::FileAnswer;

namespace msg {
// Format text with quoted pieces. The line breaks seen by the user come from put_banner, not from
// where the pieces end here.
constexpr std::string_view banner =
    "(' Program NIMBREL2 calculates a single hydraulic property field for an arbitrary ',"
    "'3D model using an averaging function whose specifications can vary throughout ',"
    "'the model domain. The user supplies a single set of iid variates at source points. ',"
    "'Source points and target points can be different.')";
constexpr std::string_view iid_prompt = " Enter name of ascii IID file: ";
constexpr std::string_view header_prompt = " Does this file have a header? [y/n]: ";
constexpr std::string_view output_prompt = " Enter name for output file: ";
constexpr std::string_view threshold_prompt =
    " Enter summation factor cutoff threshold (<Enter> if 1.0E-5): ";
constexpr std::string_view premature_end = "(' Premature end encountered to file ',A,'.')";
constexpr std::string_view entry_error = "(' Error reading entry ',A,' in file ',A,'.')";
using tools::shared_msg::no_memory;
using tools::shared_msg::read_ok;
}  // namespace msg

// State of one run, filled question by question. The iid unit goes back to 0 when it is closed,
// and field holds one value per target point in target order.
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

// An unusable name is asked for again inside ask_input_file, so any result but escape means
// iid_unit is open. Escape empties the conditioning points, because that question is about to be
// asked afresh.
Step ask_iid(Console& con, Run& run) {
  if (tools::ask_input_file(con, msg::iid_prompt, false, run.iid_name, run.iid_unit) ==
      FileAnswer::escape) {
    tools::put_empty_line(con);
    run.cond = tools::ConditioningPoints{};
    return Step::conditioning;
  }
  return Step::header;
}

// Reads the deviates: each from the first item of the next line that holds one.
void read_deviates(Console& con, Run& run) {
  std::FILE* file = tools::unit_file(con, run.iid_unit);
  // The source count decides how many lines are needed; further lines in the file are never read.
  const std::size_t ns = run.src.size();
  if (!tools::allocate(run.deviates, ns, 1, 0.0)) tools::fatal_format(con, msg::no_memory);
  std::string line;
  for (std::size_t j = 0; j < ns; ++j) {
    std::size_t pos = 0, start = 0, end = 0;
    // Skips blank lines and leaves start and end around the first word. Later items on the line
    // are ignored, so "0.5 9" yields 0.5 and the 9 is dropped.
    do {
      if (!edit::read_line(file, line)) tools::fatal_name(con, msg::premature_end, run.iid_name);
      pos = 0;
    } while (!edit::next_word(line, pos, start, end));
    if (!edit::read_list_real(std::string_view(line).substr(start, end - start), run.deviates[j])) {
      // Entries are counted from 1 and without blank or header lines: a bad third value, j = 2, is
      // reported as entry 3.
      tools::fatal_line(con, msg::entry_error, static_cast<int64_t>(j + 1), run.iid_name);
    }
  }
  tools::close_unit(con, run.iid_unit);
  run.iid_unit = 0;
  tools::put_name_format(con, msg::read_ok, run.iid_name);
  tools::put_empty_line(con);
}

Step ask_header(Console& con, Run& run) {
  const char letter = tools::ask_letter(con, msg::header_prompt, "eyn");
  if (letter == 'e') {
    // The file is still open here, unlike in later steps, so it must be closed before another name
    // is asked for.
    tools::close_unit(con, run.iid_unit);
    run.iid_unit = 0;
    return Step::iid;
  }
  // The header is exactly one line, blank or not, and is dropped before the first deviate is
  // looked for.
  if (letter == 'y') {
    std::string skipped;
    if (!edit::read_line(tools::unit_file(con, run.iid_unit), skipped))
      tools::fatal_name(con, msg::premature_end, run.iid_name);
  }
  read_deviates(con, run);
  return Step::domain;
}

Step ask_domain(Console& con, Run& run) {
  switch (tools::ask_domain(con, run.tgt, run.cond, run.avg, run.undo)) {
    case Answer::escape:
      tools::put_empty_line(con);
      run.deviates = {};
      // Goes back past the header question to the file name, since read_deviates has already
      // closed the file.
      return Step::iid;
    case Answer::fatal:
      // Relies on fatal_stop not returning; otherwise control would run on into the ok case.
      tools::fatal_stop(con);
    case Answer::ok:
      break;
  }
  return Step::function;
}

Step ask_function(Console& con, Run& run) {
  if (tools::ask_averaging_function(con, run.avg) == Answer::escape) {
    tools::put_empty_line(con);
    // Uses the record that ask_domain left in run.undo, so that the repeated domain question does
    // not act on data already changed by the first answer.
    tools::undo_domain(run.tgt, run.cond, run.avg, run.undo);
    return Step::domain;
  }
  tools::put_empty_line(con);
  return Step::output;
}

Step ask_output(Console& con, Run& run) {
  while (true) {
    switch (tools::ask_output_file(con, msg::output_prompt, tools::OpenMode::write_text,
                                   run.output_name, run.output_unit)) {
      case FileAnswer::none:
        // Continues the while loop, not the switch, and so repeats the prompt.
        continue;
      case FileAnswer::escape:
        tools::put_empty_line(con);
        return Step::function;
      case FileAnswer::opened:
        tools::put_empty_line(con);
        return Step::threshold;
    }
  }
}

Step ask_threshold(Console& con, Run& run) {
  if (tools::ask_threshold(con, msg::threshold_prompt, run.avg) == Answer::escape) {
    tools::put_empty_line(con);
    // The file was opened before this question, so stepping back has to remove it as well as close
    // it; the true argument asks for that.
    tools::close_unit(con, run.output_unit, true);
    run.output_unit = 0;
    return Step::output;
  }
  return Step::generate;
}

void generate(Console& con, Run& run, const Options& options) {
  const std::size_t nt = run.tgt.size();
  if (!tools::allocate(run.field, nt, 1, tools::FIELD_FILL))
    tools::fatal_format(con, msg::no_memory);
  // Holds pointers into run, which must therefore stay in place until the pass is done.
  const tools::FieldInputs in{&run.src, &run.tgt, &run.cond, run.avg};
  tools::FieldEngine engine;
  tools::engine_start(engine, in, options.threads, false, 0, tools::extra_memory_budget());
  tools::shown_pass(con, engine, 1, run.deviates.data(), 1, 1, 0, run.field);
  tools::put_empty_line(con);
}

void write_output(Console& con, Run& run, int threads) {
  tools::OutputText output{con, run.output_unit, run.output_name};
  // The callback formats targets first up to but not including last, and touches only its own text
  // and reads the field, so ranges do not depend on each other.
  tools::write_in_order(output, run.field.size(), threads, [&](std::size_t first, std::size_t last, std::string& text) {
    for (std::size_t t = first; t < last; ++t) {
      // Each value takes 16 characters: 1.05100048 has nine significant digits and four trailing
      // blanks, while a large one appears as 1.100000000E+31.
      edit::put_general(text, run.field[t], 16, 9, 0, 1);
      text += '\n';
    }
  });
  output.close();
}

}  // namespace

void nimbrel2(Console& con, const Options& options) {
  tools::put_banner(con, msg::banner);
  Run run;
  Step step = Step::source;
  // Leaves the loop only with all inputs read and the output file open.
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
      // Reached only from the source question, where neither the iid file nor an output file is
      // open. Nothing is computed or written.
      case Step::quit:
        return;
    }
  }
  generate(con, run, options);
  write_output(con, run, options.threads);
}

}  // namespace nimbrel2
