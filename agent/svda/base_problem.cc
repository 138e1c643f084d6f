/*
 * Walks the base control file once from top to bottom, so each step in read_base_problem depends
 * on where the one before it left the file. The counts near the top size the tables, a memory
 * check stands between those counts and the allocation, and two heading searches then bring the
 * reader to the parameter records and the file pairs. The helpers only report failure;
 * read_base_problem turns it into the text in err.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agent/case/allocation.h"
#include "agent/case/text.h"
#include "agent/svda/base_problem.h"
#include "common/line_reader.h"
#include "common/number_read.h"
#include "common/words.h"

namespace qj {
namespace {

// Longest name or transform word kept, in characters; cut_text drops the rest.
constexpr int BASE_TEXT_LENGTH = 12;

/// Splits a line into list-directed values.
void split_values(std::string_view line, std::vector<std::string>& values) {
  size_t pos = 0, start = 0, end = 0;
  while (edit::next_word(line, pos, start, end)) values.emplace_back(line.substr(start, end - start));
}

/// A list-directed read of n values: starts on the next line, goes on to
/// further lines while values are missing, and skips what the last line
/// holds beyond them. False at the end of the file or on a read error.
bool read_values(std::FILE* file, size_t n, std::vector<std::string>& values) {
  values.clear();
  std::string line;
  // Whole lines are split at a time: a nine-value read of a record with eight values on its line
  // takes the ninth from the next line, and the resize drops whatever else stood there.
  while (values.size() < n) {
    if (!edit::read_line(file, line)) return false;
    split_values(line, values);
  }
  values.resize(n);
  return true;
}

// Goes through a local int32_t, so value keeps its old content when the text is not an integer.
bool read_int_value(const std::string& text, int& value) {
  int32_t v;
  if (!edit::read_list_int(text, v)) return false;
  value = v;
  return true;
}

bool read_real_value(const std::string& text, double& value) {
  return edit::read_list_real(text, value);
}

/// Reads lines until one holds section (lower case) anywhere. 0 found, 1 end
/// of file, 2 read error.
int find_base_section(std::FILE* file, std::string_view section) {
  std::string line;
  // The search starts at the file's current position and does not rewind, so sections must be
  // asked for in file order. On success the next read gets the line below the heading.
  for (;;) {
    // read_line gives false both at the end and on a failure; ferror tells them apart, which
    // decides which message the caller reports.
    if (!edit::read_line(file, line)) return std::ferror(file) ? 2 : 1;
    lower_case(line);
    if (line.find(section) != std::string::npos) return 0;
  }
}

/// The "boundscale" keyword may stand once on its line.
bool boundscale_line_ok(std::string line) {
  lower_case(line);
  size_t at = line.find(" noboundscale");
  if (at != std::string::npos) {
    // The first keyword is blanked out, so a second hit is a repeat: "0.1 noboundscale boundscale"
    // still holds "boundscale" afterwards and is refused.
    line.replace(at + 1, 12, 12, ' ');
    return line.find("boundscale") == std::string::npos;
  }
  at = line.find(" boundscale");
  if (at != std::string::npos) {
    line.replace(at + 1, 10, 10, ' ');
    return line.find("boundscale") == std::string::npos;
  }
  // Reached when neither keyword follows a blank, which includes a line that begins with it, such
  // as "boundscale 0.1".
  return true;
}

// Compares in lower case, so "Tied" gives -1. An unknown word leaves code as it was, and the
// caller reports a read error.
bool transform_code(std::string word, int& code) {
  lower_case(word);
  if (word == "log") code = 1;
  else if (word == "none") code = 0;
  else if (word == "fixed") code = TRANSFORM_FIXED;
  else if (word == "tied") code = -1;
  else return false;
  return true;
}

// True when the base tables for these counts fit in the machine's memory,
// counting each element as it is once filled; a count beyond that must get
// the allocation message, not an allocator abort or an out-of-memory kill.
/// Bytes the base-problem tables take once filled, counted generously.
unsigned long long base_table_bytes(int64_t nbase, int64_t npar, int64_t nmodin) {
  // Each base parameter counts one name, a 4-byte transform code and six doubles: value, two
  // bounds, scale, offset and the scale factor that is allocated last. The products are taken in
  // 64 bits, so a count of 2147483647 does not overflow.
  constexpr int64_t NAME_BYTES = sizeof(std::string) + 16;
  constexpr int64_t FILE_NAME_BYTES = sizeof(std::string) + 208;
  return static_cast<unsigned long long>(nbase * (NAME_BYTES + 4 + 6 * 8) + npar * 8 +
                                         nmodin * 2 * FILE_NAME_BYTES);
}

std::string cut_text(const std::string& word) { return word.substr(0, BASE_TEXT_LENGTH); }

// Both names must stand at the same index and in this exact case; a folder in front, as in
// "sub/toshem.ins", still matches. Both lists must hold at least ninstruct entries.
bool has_toshem_pair(const CaseDef& case_def) {
  for (int i = 0; i < case_def.ninstruct; ++i) {
    if (case_def.instruction_file[i].find("toshem.ins") != std::string::npos &&
        case_def.model_output_file[i].find("toshem.out") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

int read_base_problem(SvdaData& svda, const CaseDef& case_def, ErrorBuffer& err,
                      FileUnits& units, int scaling) {
  const std::string name = quote_if_blanks(case_def.svda_base_control_file);
  auto read_error = [&] {
    err.text = "Error reading base VORN control file " + name + "; check it with TALVIK.";
    err.context.clear();
    return 1;
  };
  auto memory_error = [&] {
    err.text = "Cannot allocate sufficient memory to hold base parameter data.";
    err.context.clear();
    return 1;
  };

  svda.svda_scaling = scaling;
  svda.tbx_rows = 0;
  svda.svda_toshem_pair = has_toshem_pair(case_def) ? 1 : 0;

  if (open_file(units, err, UNIT_BASE_CONTROL, 'r', trim_right(case_def.svda_base_control_file),
                37) != 0) {
    err.text = "Cannot open base VORN control file " + name + ".";
    err.context.clear();
    return 1;
  }
  std::FILE* file = unit_file(units, UNIT_BASE_CONTROL);

  std::string line;
  std::vector<std::string> values;
  // Two lines are skipped, then two values are read only to move past them; their content is not
  // checked.
  if (!edit::read_line(file, line) || !edit::read_line(file, line)) return read_error();
  if (!read_values(file, 2, values)) return read_error();

  int counts[5];
  if (!read_values(file, 5, values)) return read_error();
  for (int i = 0; i < 5; ++i) {
    if (!read_int_value(values[i], counts[i])) return read_error();
  }
  // Only zero is refused here; a negative first count goes on and gives empty tables.
  if (counts[0] == 0 || counts[2] == 0) return read_error();
  svda.svda_nbase = counts[0];

  if (!read_values(file, 1, values) || !read_int_value(values[0], svda.svda_nmodin)) {
    return read_error();
  }

  // Blank lines do not count, so the loop ends with the third non-blank line still in line, and
  // that is the one checked for the keyword.
  for (int non_blank = 0; non_blank < 3;) {
    if (!edit::read_line(file, line)) return read_error();
    if (trimmed_length(line) > 0) ++non_blank;
  }
  if (!boundscale_line_ok(line)) return read_error();

  int found = find_base_section(file, "* parameter data");
  if (found == 2) return read_error();
  if (found == 1) {
    err.text = "Cannot find \"parameter data\" section of file " + name + ".";
    err.context.clear();
    return 1;
  }

  // Negative counts are sized as zero, while svda_nbase and svda_nmodin keep the negative number.
  const size_t nbase = svda.svda_nbase > 0 ? static_cast<size_t>(svda.svda_nbase) : 0;
  const size_t nmodin = svda.svda_nmodin > 0 ? static_cast<size_t>(svda.svda_nmodin) : 0;
  const unsigned long long bytes = base_table_bytes(
      static_cast<int64_t>(nbase), std::max(case_def.npar, 0), static_cast<int64_t>(nmodin));
  // Every table gets its full length here because the loops below assign by index.
  if (!allocate_within_memory(bytes, [&] {
        svda.base_par_name.assign(nbase, std::string());
        svda.base_par_lower.assign(nbase, 0.0);
        svda.base_par_upper.assign(nbase, 0.0);
        svda.base_par_transform.assign(nbase, 0);
        svda.base_par_value.assign(nbase, 0.0);
        svda.base_par_scale.assign(nbase, 0.0);
        svda.base_par_offset.assign(nbase, 0.0);
        svda.super_par_value.assign(static_cast<size_t>(std::max(case_def.npar, 0)), 0.0);
        svda.base_template_file.assign(nmodin, std::string());
        svda.base_model_input_file.assign(nmodin, std::string());
      })) {
    return memory_error();
  }

  for (size_t j = 0; j < nbase; ++j) {
    double initial;
    if (!read_values(file, 9, values)) return read_error();
    // The initial value must be a number but is not stored, so base_par_value stays at 0.0. The
    // third and seventh words of the record are not used.
    if (!read_real_value(values[3], initial) ||
        !read_real_value(values[4], svda.base_par_lower[j]) ||
        !read_real_value(values[5], svda.base_par_upper[j]) ||
        !read_real_value(values[7], svda.base_par_scale[j]) ||
        !read_real_value(values[8], svda.base_par_offset[j])) {
      return read_error();
    }
    std::string par_name = cut_text(values[0]);
    lower_case(par_name);
    svda.base_par_name[j] = par_name;
    if (!transform_code(cut_text(values[1]), svda.base_par_transform[j])) return read_error();
  }

  // Goes on from the last parameter record, so lines such as "b3 b1" and whole sections in between
  // are passed over.
  found = find_base_section(file, "* model input");
  if (found == 2) return read_error();
  if (found == 1) {
    err.text = "Cannot find \"model input/output\" section of base VORN control file " + name;
    err.context.clear();
    return 1;
  }

  std::vector<int> left, right;
  for (size_t k = 0; k < nmodin; ++k) {
    if (!edit::read_line(file, line)) return read_error();
    // Blanks inside quotes are hidden before the split, so a quoted name with a blank counts as
    // one word. Two words are required; text after them is ignored.
    QuotedLine q = protect_quoted_blanks(line);
    if (split_words(2, left, right, q.line) != 0) return read_error();
    svda.base_template_file[k] = restore_quoted_blanks(q, left[0], right[0]);
    svda.base_model_input_file[k] = restore_quoted_blanks(q, left[1], right[1]);
  }

  // The factors start at 1.0 and need one entry per base parameter, since the template writer
  // prints that many.
  if (!allocate_within_memory(nbase * sizeof(double),
                              [&] { svda.svda_scale_factor.assign(nbase, 1.0); })) {
    return memory_error();
  }
  close_unit(units, UNIT_BASE_CONTROL);
  return 0;
}

}  // namespace qj
