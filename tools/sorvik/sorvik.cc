#include "tools/sorvik/sorvik.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/edit_format.h"
#include "tools/lib/random_normal.h"

namespace sorvik {
namespace {

using tools::Console;

constexpr int COUNT_ANSWER_LENGTH = 30;
constexpr int FILE_ANSWER_LENGTH = 256;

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
constexpr std::string_view cannot_open = "(' Cannot open file ',A,'. Try again.')";
constexpr std::string_view cannot_write_try_again = "(' Cannot write to file ',A,'. Try again.')";
constexpr std::string_view output_required = " This program requires an output file. Try again.";
constexpr std::string_view factors_read = "(' - ',A,' factors read from file ',A,'.')";
constexpr std::string_view written_ok = "(' - file ',A,' written ok.')";
constexpr std::string_view bad_header =
    "(' Header on first line of file ',A,' expected to be ','\"realization, factor\".')";
constexpr std::string_view insufficient_items = "(' Insufficient items on line ',A,' of file ',A,'.')";
constexpr std::string_view reading_error = "(' Error encountered in reading line ',A,' of file ',A,'.')";
constexpr std::string_view out_of_sequence =
    "(' Numbers in first column of file ',A,' should be ','sequential, starting at 1. "
    "This is violated at line ',A,'.')";
constexpr std::string_view no_memory = "(' Cannot allocate sufficient memory to continue execution.')";
constexpr std::string_view cannot_write = "(' Cannot write to file ',A,'.')";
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
  int csv_unit = 0;
  int iid_unit = 0;
  bool iid_binary = false;
  tools::GeneratorState generator;
};

enum class Step { points, realizations, combine, factor_file, csv_file, iid_file, seed, done, quit };

[[noreturn]] void fatal(Console& con, std::string_view fmt, std::span<const edit::Item> items = {}) {
  tools::set_message(con, fmt, items);
  tools::fatal_stop(con);
}

[[noreturn]] void fatal_no_memory(Console& con) { fatal(con, msg::no_memory); }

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

// Reads a file question's answer; false for a blank answer.
bool ask_file(Console& con, std::string_view prompt, std::string& answer) {
  tools::put_prompt(con, prompt);
  tools::read_answer(con, answer, FILE_ANSWER_LENGTH);
  return !tools::is_blank(answer);
}

bool extract_name(const std::string& answer, std::string& name) {
  int last = static_cast<int>(tools::trimmed(answer).size());
  return tools::getfile(answer, name, 1, last);
}

void allocate(Console& con, std::vector<double>& v, size_t n) {
  try {
    v.assign(n, 0.0);
  } catch (const std::bad_alloc&) {
    fatal_no_memory(con);
  } catch (const std::length_error&) {
    fatal_no_memory(con);
  }
}

void read_factors(Console& con, Run& run, int unit, const std::string& name) {
  std::FILE* file = tools::unit_file(con, unit);
  tools::Defn& defn = con.defn;
  int line_no = 1;
  const edit::Item name_item[] = {std::string_view(name)};
  if (tools::read_data_line(con, file) != 0) fatal(con, msg::bad_header, name_item);
  if (tools::linesplit(con, 2) != 0) fatal(con, msg::bad_header, name_item);
  tools::casetrans(defn.line_text, tools::Case::lo);
  const std::string_view line = defn.line_text;
  const std::string_view word1 = line.substr(defn.word_start[0] - 1, defn.word_end[0] - defn.word_start[0] + 1);
  const std::string_view word2 = line.substr(defn.word_start[1] - 1, defn.word_end[1] - defn.word_start[1] + 1);
  if (!word1.starts_with("real") || !word2.starts_with("fac")) fatal(con, msg::bad_header, name_item);
  for (int32_t i = 1; i <= run.nreal; ++i) {
    while (true) {
      ++line_no;
      const std::string number = tools::i2a(line_no);
      const edit::Item items[] = {std::string_view(number), std::string_view(name)};
      if (tools::read_data_line(con, file) != 0) fatal(con, msg::reading_error, items);
      const int split = tools::linesplit(con, 2);
      if (split == -1) continue;
      if (split == 1) fatal(con, msg::insufficient_items, items);
      int32_t index = 0;
      if (!tools::char2int(con, 1, index)) fatal(con, msg::reading_error, items);
      if (index != i) {
        const edit::Item seq_items[] = {std::string_view(name), std::string_view(number)};
        fatal(con, msg::out_of_sequence, seq_items);
      }
      if (!tools::char2double(con, 2, run.factor[i - 1])) fatal(con, msg::reading_error, items);
      break;
    }
  }
}

Step ask_combine(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::combine_prompt);
    std::string answer;
    tools::read_answer(con, answer, 1);
    if (tools::is_blank(answer)) continue;
    tools::casetrans(answer, tools::Case::lo);
    if (answer == "e") {
      tools::put_empty_line(con);
      return Step::realizations;
    }
    if (answer == "y") {
      run.combine = true;
      return Step::factor_file;
    }
    if (answer == "n") {
      run.combine = false;
      tools::put_empty_line(con);
      return Step::csv_file;
    }
  }
}

Step ask_factor_file(Console& con, Run& run) {
  while (true) {
    std::string answer;
    if (!ask_file(con, msg::factor_prompt, answer)) continue;
    if (tools::is_step_back(answer)) {
      tools::put_empty_line(con);
      return Step::combine;
    }
    std::string name;
    if (!extract_name(answer, name)) continue;
    const int unit = tools::open_unit(con, name, tools::OpenMode::read);
    if (unit == 0) {
      const edit::Item items[] = {std::string_view(name)};
      tools::put_format(con, msg::cannot_open, items);
      continue;
    }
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

std::string csv_header(const Run& run) {
  std::string header = "node";
  if (run.combine) {
    header += ",combined_sim";
  } else {
    for (int32_t k = 1; k <= run.nreal; ++k) header += ",sim" + tools::i2a(k);
  }
  header += '\n';
  return header;
}

bool write_bytes(std::FILE* file, const void* data, size_t size) {
  return std::fwrite(data, 1, size, file) == size;
}

Step ask_csv_file(Console& con, Run& run) {
  while (true) {
    std::string answer;
    if (!ask_file(con, msg::csv_prompt, answer)) return Step::iid_file;
    if (tools::is_step_back(answer)) {
      tools::put_empty_line(con);
      run.factor = {};
      run.deviate_column = {};
      return Step::combine;
    }
    std::string name;
    if (!extract_name(answer, name)) continue;
    const int unit = tools::open_unit(con, name, tools::OpenMode::write_text);
    if (unit == 0) {
      const edit::Item items[] = {std::string_view(name)};
      tools::put_format(con, msg::cannot_write_try_again, items);
      continue;
    }
    run.csv_unit = unit;
    run.csv_name = name;
    const std::string header = csv_header(run);
    if (!write_bytes(tools::unit_file(con, unit), header.data(), header.size())) {
      const edit::Item items[] = {std::string_view(name)};
      fatal(con, msg::cannot_write, items);
    }
    return Step::iid_file;
  }
}

bool names_binary_form(std::string_view name) {
  std::string tail(name.size() < 4 ? name : name.substr(name.size() - 4));
  tools::casetrans(tail, tools::Case::lo);
  return tail == ".bin";
}

Step ask_iid_file(Console& con, Run& run) {
  while (true) {
    std::string answer;
    if (!ask_file(con, msg::iid_prompt, answer)) {
      tools::put_empty_line(con);
      if (run.csv_unit == 0) {
        tools::put_line(con, msg::output_required);
        tools::put_empty_line(con);
        return Step::csv_file;
      }
      return Step::seed;
    }
    if (tools::is_step_back(answer)) {
      tools::put_empty_line(con);
      if (run.csv_unit != 0) tools::close_unit(con, run.csv_unit, true);
      run.csv_unit = 0;
      return Step::csv_file;
    }
    std::string name;
    if (!extract_name(answer, name)) continue;
    const bool binary = names_binary_form(name);
    const int unit = tools::open_unit(con, name, binary ? tools::OpenMode::write_binary
                                                        : tools::OpenMode::write_text);
    if (unit == 0) {
      const edit::Item items[] = {std::string_view(name)};
      tools::put_format(con, msg::cannot_write_try_again, items);
      continue;
    }
    run.iid_unit = unit;
    run.iid_name = name;
    run.iid_binary = binary;
    tools::put_empty_line(con);
    return Step::seed;
  }
}

Step ask_seed(Console& con, Run& run) {
  if (tools::ask_seed(con, run.generator) == tools::SeedAnswer::seeded) return Step::done;
  tools::put_empty_line(con);
  if (run.iid_unit != 0) tools::close_unit(con, run.iid_unit, true);
  run.iid_unit = 0;
  return Step::iid_file;
}

void draw(Console& con, Run& run) {
  const size_t npoints = static_cast<size_t>(run.npoints);
  const size_t ncol = run.combine ? 1 : static_cast<size_t>(run.nreal);
  if (npoints > std::numeric_limits<size_t>::max() / sizeof(double) / ncol) fatal_no_memory(con);
  allocate(con, run.deviates, npoints * ncol);
  if (!run.combine) {
    for (double& d : run.deviates) d = tools::random_normal(run.generator);
  } else {
    for (int32_t k = 0; k < run.nreal; ++k) {
      for (double& d : run.deviate_column) d = tools::random_normal(run.generator);
      for (size_t p = 0; p < npoints; ++p) run.deviates[p] += run.factor[k] * run.deviate_column[p];
    }
  }
  run.nreal = static_cast<int32_t>(ncol);
}

[[noreturn]] void fatal_write(Console& con, const std::string& name) {
  const edit::Item items[] = {std::string_view(name)};
  fatal(con, msg::cannot_write, items);
}

void report_written(Console& con, const std::string& name) {
  const edit::Item items[] = {std::string_view(name)};
  tools::put_format(con, msg::written_ok, items);
}

// Writes the G16.9 text of value without its trailing blanks.
void append_csv_value(std::string& row, double value) {
  const size_t start = row.size();
  edit::put_general(row, value, 16, 9, 0, 1);
  size_t end = row.size();
  while (end > start && row[end - 1] == ' ') --end;
  row.resize(end);
}

void write_csv(Console& con, Run& run) {
  std::FILE* file = tools::unit_file(con, run.csv_unit);
  const size_t npoints = static_cast<size_t>(run.npoints);
  std::string row;
  for (size_t p = 0; p < npoints; ++p) {
    row.clear();
    row += tools::i2a(static_cast<int64_t>(p + 1));
    for (int32_t k = 0; k < run.nreal; ++k) {
      row += ',';
      append_csv_value(row, run.deviates[static_cast<size_t>(k) * npoints + p]);
    }
    row += '\n';
    if (!write_bytes(file, row.data(), row.size())) fatal_write(con, run.csv_name);
  }
  if (!tools::close_unit(con, run.csv_unit)) fatal_write(con, run.csv_name);
  run.csv_unit = 0;
  report_written(con, run.csv_name);
}

void put_le32(unsigned char* out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

bool write_binary_column(std::FILE* file, const double* values, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    return write_bytes(file, values, n * sizeof(double));
  } else {
    std::vector<unsigned char> bytes(n * 8);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t u = std::bit_cast<uint64_t>(values[i]);
      for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    return write_bytes(file, bytes.data(), bytes.size());
  }
}

void write_iid(Console& con, Run& run) {
  std::FILE* file = tools::unit_file(con, run.iid_unit);
  const size_t npoints = static_cast<size_t>(run.npoints);
  if (run.iid_binary) {
    unsigned char header[8];
    put_le32(header, run.nreal);
    put_le32(header + 4, run.npoints);
    if (!write_bytes(file, header, sizeof header)) fatal_write(con, run.iid_name);
    for (int32_t k = 0; k < run.nreal; ++k) {
      if (!write_binary_column(file, run.deviates.data() + static_cast<size_t>(k) * npoints, npoints)) {
        fatal_write(con, run.iid_name);
      }
    }
  } else {
    std::string text;
    edit::put_int(text, run.nreal, 12);
    edit::put_int(text, run.npoints, 12);
    text += '\n';
    for (int32_t k = 0; k < run.nreal; ++k) {
      for (size_t p = 0; p < npoints; ++p) {
        edit::put_exp(text, run.deviates[static_cast<size_t>(k) * npoints + p], 25, 16, 3, 1);
        text += '\n';
        if (text.size() >= 1 << 16) {
          if (!write_bytes(file, text.data(), text.size())) fatal_write(con, run.iid_name);
          text.clear();
        }
      }
    }
    if (!write_bytes(file, text.data(), text.size())) fatal_write(con, run.iid_name);
  }
  if (!tools::close_unit(con, run.iid_unit)) fatal_write(con, run.iid_name);
  run.iid_unit = 0;
  report_written(con, run.iid_name);
}

}  // namespace

void sorvik(Console& con) {
  tools::set_message(con, msg::banner);
  tools::write_message(con, {.leadspace = true, .endspace = true});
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
      case Step::quit:
        return;
    }
  }
  draw(con, run);
  if (run.csv_unit != 0) write_csv(con, run);
  if (run.iid_unit != 0) write_iid(con, run);
}

}  // namespace sorvik
