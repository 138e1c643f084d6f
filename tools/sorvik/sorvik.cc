/*
 * Asks for counts, factors, output files and a seed, then draws normal deviates and writes them as
 * CSV rows, as a plain list, or both. The dialogue is a state machine: sorvik calls one function
 * per question, and its result picks the next Step, so going back means choosing an earlier one.
 * The answers gather in one Run. Drawing starts only after the seed is accepted, and draw must
 * precede the writers because it fills deviates and sets nreal to the column count they use.
 */
#include "tools/sorvik/sorvik.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/edit_format.h"
#include "common/run_time_format.h"
#include "tools/lib/field_generation.h"
#include "tools/lib/point_files.h"
#include "tools/lib/random_normal.h"
#include "tools/lib/text_output.h"

namespace sorvik {
namespace {

using tools::Console;
using tools::FileAnswer;

constexpr int COUNT_ANSWER_LENGTH = 30;

namespace msg {
constexpr std::string_view banner =
    "(' Program SORVIK writes a CSV and/or binary file populated with ',"
    "'(optionally accumulated) independent normal variates.')";
constexpr std::string_view points_prompt = " Enter number of source points: ";
constexpr std::string_view realizations_prompt = " Enter number of realizations: ";
constexpr std::string_view combine_prompt = " Combine realizations using factors? [y/n]: ";
constexpr std::string_view factor_prompt = " Enter name of realization factor file: ";
constexpr std::string_view csv_prompt = " Enter name for csv output file (<Enter> if none): ";
constexpr std::string_view iid_prompt =
    " Enter name for noncsv output file (\".bin\" if binary, <Enter> if none): ";
constexpr std::string_view must_be_positive = " *** Must be positive. Try again ***";
using tools::shared_msg::cannot_open;
using tools::shared_msg::cannot_write;
using tools::shared_msg::insufficient_items;
using tools::shared_msg::no_memory;
using tools::shared_msg::output_required;
using tools::shared_msg::reading_line;
constexpr std::string_view factors_read = "(' - ',A,' factors read from file ',A,'.')";
constexpr std::string_view bad_header =
    "(' Header on first line of file ',A,' expected to be ','\"realization, factor\".')";
constexpr std::string_view out_of_sequence =
    "(' Numbers in first column of file ',A,' should be ','sequential, starting at 1. "
    "This is violated at line ',A,'.')";
}  // namespace msg

struct Run {
  int32_t npoints = 0;
  int32_t nreal = 0;
  bool combine = false;
  std::vector<double> factor;          // held while combining
  std::vector<double> deviate_column;  // held while combining
  std::vector<double> deviates;        // npoints x ncol, column by column
  std::string csv_name;
  std::string iid_name;
  // A unit of 0 means no file is open, which the steps back and the final writing both test.
  int csv_unit = 0;
  int iid_unit = 0;
  bool iid_binary = false;
  tools::GeneratorState generator;
};

enum class Step { points, realizations, combine, factor_file, csv_file, iid_file, seed, done, quit };

[[noreturn]] void fatal_no_memory(Console& con) { tools::fatal_format(con, msg::no_memory); }

// A count question: the value, or nothing on a step back.
bool ask_count(Console& con, std::string_view prompt, int32_t& value) {
  while (true) {
    tools::put_prompt(con, prompt);
    std::string answer;
    tools::read_answer(con, answer, COUNT_ANSWER_LENGTH);
    if (tools::is_blank(answer)) continue;
    answer = tools::left_adjusted(answer);
    const std::string_view word = tools::trimmed(answer);
    if (word == "e" || word == "E") return false;
    if (!tools::a2i(answer, value)) continue;
    if (value <= 0) {
      tools::put_line(con, msg::must_be_positive);
      continue;
    }
    return true;
  }
}

// Returns only on success, with every element 0.0; draw relies on the zeros when it sums into
// deviates.
void allocate(Console& con, std::vector<double>& v, size_t rows, size_t columns = 1) {
  if (!tools::allocate(v, rows, columns, 0.0)) fatal_no_memory(con);
}

// Fills run.factor, already sized to nreal, from the first nreal data lines; later lines are left
// unread. Any fault ends the tool, so a return means every factor is set.
void read_factors(Console& con, Run& run, int unit, const std::string& name) {
  std::FILE* file = tools::unit_file(con, unit);
  tools::Defn& defn = con.defn;
  int line_no = 1;
  if (tools::read_data_line(con, file) != 0) tools::fatal_name(con, msg::bad_header, name);
  if (tools::linesplit(con, 2) != 0) tools::fatal_name(con, msg::bad_header, name);
  // Lower case lets the header match in any case. It changes line_text in place, so the views are
  // taken afterwards.
  tools::casetrans(defn.line_text, tools::Case::lo);
  const std::string_view line = defn.line_text;
  // Word bounds count from 1 and include the last letter: "realization" at the line's start is 1
  // to 11, giving substr(0, 11).
  const std::string_view word1 = line.substr(defn.word_start[0] - 1, defn.word_end[0] - defn.word_start[0] + 1);
  const std::string_view word2 = line.substr(defn.word_start[1] - 1, defn.word_end[1] - defn.word_start[1] + 1);
  if (!word1.starts_with("real") || !word2.starts_with("fac"))
    tools::fatal_name(con, msg::bad_header, name);
  for (int32_t i = 1; i <= run.nreal; ++i) {
    while (true) {
      ++line_no;
      if (tools::read_data_line(con, file) != 0)
        tools::fatal_line(con, msg::reading_line, line_no, name);
      const int split = tools::linesplit(con, 2);
      if (split == -1) continue;
      if (split == 1) tools::fatal_line(con, msg::insufficient_items, line_no, name);
      int32_t index = 0;
      if (!tools::char2int(con, 1, index)) tools::fatal_line(con, msg::reading_line, line_no, name);
      // Gaps, repeats and disorder all stop here. After 1 and 2, a line numbered 4 meets i = 3 and
      // is refused.
      if (index != i) {
        const std::string number = tools::i2a(line_no);
        const edit::Item items[] = {std::string_view(name), std::string_view(number)};
        tools::fatal_format(con, msg::out_of_sequence, items);
      }
      if (!tools::char2double(con, 2, run.factor[i - 1]))
        tools::fatal_line(con, msg::reading_line, line_no, name);
      break;
    }
  }
}

Step ask_combine(Console& con, Run& run) {
  switch (tools::ask_letter(con, msg::combine_prompt, "eyn")) {
    case 'e':
      tools::put_empty_line(con);
      return Step::realizations;
    case 'y':
      run.combine = true;
      return Step::factor_file;
    default:
      // An earlier yes may still be set after stepping back, so it is cleared.
      run.combine = false;
      tools::put_empty_line(con);
      return Step::csv_file;
  }
}

Step ask_factor_file(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::factor_prompt);
    std::string answer;
    tools::read_answer(con, answer, tools::FILE_ANSWER_LENGTH);
    if (tools::is_blank(answer)) continue;
    if (tools::is_step_back(answer)) {
      tools::put_empty_line(con);
      return Step::combine;
    }
    std::string name;
    if (!tools::extract_name(answer, name)) continue;
    const int unit = tools::open_unit(con, name, tools::OpenMode::read);
    if (unit == 0) {
      tools::put_name_format(con, msg::cannot_open, name);
      continue;
    }
    // Sized here because read_factors stores by index, and on every pass because the counts may
    // have changed after a step back.
    allocate(con, run.factor, static_cast<size_t>(run.nreal));
    allocate(con, run.deviate_column, static_cast<size_t>(run.npoints));
    read_factors(con, run, unit, name);
    tools::close_unit(con, unit);
    const std::string count = tools::i2a(run.nreal);
    const edit::Item items[] = {std::string_view(count), std::string_view(name)};
    tools::put_format(con, msg::factors_read, items);
    tools::put_empty_line(con);
    return Step::csv_file;
  }
}

void write_csv_header(tools::OutputText& csv, const Run& run) {
  csv.text = "node,";
  if (run.combine) {
    csv.put("combined_sim");
  } else {
    tools::put_realization_names(csv, run.nreal);
  }
  csv.end_line();
  // Sent out now because write_csv later starts its own OutputText on the same unit and adds only
  // the rows.
  csv.flush();
}

Step ask_csv_file(Console& con, Run& run) {
  switch (tools::ask_output_file(con, msg::csv_prompt, tools::OpenMode::write_text, run.csv_name,
                                 run.csv_unit)) {
    case FileAnswer::none:
      return Step::iid_file;
    case FileAnswer::escape:
      tools::put_empty_line(con);
      run.factor = {};
      run.deviate_column = {};
      return Step::combine;
    case FileAnswer::opened:
      break;
  }
  tools::OutputText csv{con, run.csv_unit, run.csv_name};
  write_csv_header(csv, run);
  return Step::iid_file;
}

Step ask_iid_file(Console& con, Run& run) {
  // Both forms are written as bytes, the text form formatted beforehand.
  switch (tools::ask_output_file(con, msg::iid_prompt, tools::OpenMode::write_binary, run.iid_name,
                                 run.iid_unit)) {
    case FileAnswer::none:
      tools::put_empty_line(con);
      if (run.csv_unit == 0) {
        tools::put_line(con, msg::output_required);
        tools::put_empty_line(con);
        return Step::csv_file;
      }
      return Step::seed;
    case FileAnswer::escape:
      tools::put_empty_line(con);
      // The CSV file already holds its header, so stepping back deletes it; the zero unit then
      // keeps write_csv from being called.
      if (run.csv_unit != 0) tools::close_unit(con, run.csv_unit, true);
      run.csv_unit = 0;
      return Step::csv_file;
    case FileAnswer::opened:
      break;
  }
  run.iid_binary = tools::names_binary_form(run.iid_name);
  tools::put_empty_line(con);
  return Step::seed;
}

Step ask_seed(Console& con, Run& run) {
  if (tools::ask_seed(con, run.generator) == tools::SeedAnswer::seeded) return Step::done;
  tools::put_empty_line(con);
  if (run.iid_unit != 0) tools::close_unit(con, run.iid_unit, true);
  run.iid_unit = 0;
  return Step::iid_file;
}

// Takes normals column by column in both modes, so one seed gives the same underlying variates
// with or without factors. When combining, deviates holds npoints values however many realizations
// are summed.
void draw(Console& con, Run& run) {
  const size_t npoints = static_cast<size_t>(run.npoints);
  const size_t ncol = run.combine ? 1 : static_cast<size_t>(run.nreal);
  allocate(con, run.deviates, npoints, ncol);
  if (!run.combine) {
    for (double& d : run.deviates) d = tools::random_normal(run.generator);
  } else {
    for (int32_t k = 0; k < run.nreal; ++k) {
      // The column is drawn even for a factor of 0, or later realizations would get different
      // variates. Factors 1, 0 and 0 give the first realization.
      for (double& d : run.deviate_column) d = tools::random_normal(run.generator);
      for (size_t p = 0; p < npoints; ++p) run.deviates[p] += run.factor[k] * run.deviate_column[p];
    }
  }
  // From here nreal is the column count, 1 after combining 3 realizations. The loop above needs
  // the old value, so this comes last.
  run.nreal = static_cast<int32_t>(ncol);
}

// Appends n (>= 0) as i2a writes it.
void append_count(std::string& text, std::size_t n) {
  // 24 characters hold the 20 digits of the largest 64-bit count; to_chars adds no terminator, so
  // the length comes from its returned pointer.
  char digits[24];
  text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// Adds the rows below the header that ask_csv_file wrote, each piece of text formatted from its
// item range alone.
void write_csv(Console& con, Run& run, int threads) {
  tools::OutputText csv{con, run.csv_unit, run.csv_name};
  const std::size_t npoints = static_cast<std::size_t>(run.npoints);
  const std::size_t ncol = static_cast<std::size_t>(run.nreal);
  // Item i is the value of point i / ncol in column i % ncol.
  tools::write_in_order(csv, npoints * ncol, threads, [&](std::size_t first, std::size_t last, std::string& text) {
    // A range may start or end inside a row. With 3 columns, first = 4 gives p = 1 and k = 1, so
    // the text starts with a comma and no node number.
    std::size_t p = first / ncol, k = first % ncol;
    for (std::size_t i = first; i < last; ++i) {
      if (k == 0) append_count(text, p + 1);
      text += ',';
      // Rows are written but columns are stored: with 3 points, p = 1 and k = 1 read element 1 * 3
      // + 1 = 4.
      tools::append_csv_value(text, run.deviates[k * npoints + p]);
      if (++k == ncol) {
        text += '\n';
        k = 0;
        ++p;
      }
    }
  });
  csv.close();
}

void write_iid(Console& con, Run& run, int threads) {
  tools::OutputText iid{con, run.iid_unit, run.iid_name};
  if (run.iid_binary) {
    // The binary form goes straight to the unit's FILE, leaving iid's text empty, so failure is
    // checked here.
    if (!tools::write_binary_realizations(tools::unit_file(con, run.iid_unit), run.nreal,
                                          run.npoints, run.deviates.data()))
      tools::fatal_name(con, msg::cannot_write, run.iid_name);
  } else {
    edit::put_int(iid.text, run.nreal, 12);
    edit::put_int(iid.text, run.npoints, 12);
    iid.end_line();
    tools::write_in_order(iid, run.deviates.size(), threads, [&](std::size_t first, std::size_t last, std::string& text) {
      for (std::size_t i = first; i < last; ++i) {
        // 25 wide with one digit before the point, 16 after and a three-digit exponent, as in "
        // -3.6323387699042137E-001"; 17 significant digits are enough to read the same double
        // back.
        edit::put_exp(text, run.deviates[i], 25, 16, 3, 1);
        text += '\n';
      }
    });
  }
  iid.close();
}

}  // namespace

void sorvik(Console& con) {
  tools::put_banner(con, msg::banner);
  Run run;
  Step step = Step::points;
  while (step != Step::done) {
    switch (step) {
      case Step::points:
        step = ask_count(con, msg::points_prompt, run.npoints) ? Step::realizations : Step::quit;
        break;
      case Step::realizations:
        step = ask_count(con, msg::realizations_prompt, run.nreal) ? Step::combine : Step::points;
        tools::put_empty_line(con);
        break;
      case Step::combine:
        step = ask_combine(con, run);
        break;
      case Step::factor_file:
        step = ask_factor_file(con, run);
        break;
      case Step::csv_file:
        step = ask_csv_file(con, run);
        break;
      case Step::iid_file:
        step = ask_iid_file(con, run);
        break;
      case Step::seed:
        step = ask_seed(con, run);
        break;
      case Step::done:
        break;
      // Reached only by stepping back from the points question, when each output file opened
      // earlier has been closed and deleted on the way.
      case Step::quit:
        return;
    }
  }
  draw(con, run);
  const int threads = tools::default_thread_count();
  if (run.csv_unit != 0) write_csv(con, run, threads);
  if (run.iid_unit != 0) write_iid(con, run, threads);
}

}  // namespace sorvik
