/*
 * Checks template files once, then turns parameter values into model input files before each run.
 * The scan and the writer walk a template through the same space finder, so both report a fault in
 * the same words. The scan leaves the markers and the narrowest width per parameter in
 * TemplateState. The writer fits every value to that width, hands the rounded value back in the
 * caller's terms, and then fills and writes one file after another. It relies on those markers and
 * widths, so a scan has to succeed first.
 */
#include "agent/model/templates.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "agent/case/text.h"
#include "agent/model/file_text.h"
#include "agent/model/name_lookup.h"
#include "agent/model/wrtsig.h"
#include "common/edit_format.h"

namespace qj {

namespace {

// Message numbers of the template routines.
constexpr int MSG_FIT_BASE = 33;  // plus the wrtsig code: 30-32, 34-36
// Equal to MSG_FIT_BASE without a clash: a fit is reported for nonzero wrtsig codes, which leaves
// 33 itself to this message.
constexpr int MSG_UNBALANCED = 33;
// Equals MSG_FIT_BASE + 3, so a text too long for its space is reported like a value that does not
// fit.
constexpr int MSG_FIELD_TOO_SMALL = 36;
constexpr int MSG_TEMPLATE_OPEN = 37;
constexpr int MSG_INPUT_OPEN = 38;
constexpr int MSG_SPACE_TOO_NARROW = 39;
constexpr int MSG_BLANK_SPACE = 47;
constexpr int MSG_UNKNOWN_PARAMETER = 50;
constexpr int MSG_WRITE_FAILED = 52;
constexpr int MSG_NOT_REFERENCED = 90;
constexpr int MSG_BAD_HEADER = 92;

constexpr int OPEN_ATTEMPTS = 4;
// Compared with the whole file name, trimmed at the right; with a folder in front the file is an
// ordinary template.
constexpr std::string_view MATRIX_TEMPLATE = "par###.tpl";

// The parameter search of one call: the hint kept across lines and
// templates, and the index for names out of order.
struct ParameterSearch {
  int hint = 1;
  NameLookup lookup;
};

// One parameter space found on a template line: columns a..b (0-based) and
// the parameter it names.
struct Space {
  // Both are the columns of the markers themselves, so the width is b - a + 1: "#p1#" at the start
  // of a line has a = 0, b = 3 and width 4.
  size_t a = 0;
  size_t b = 0;
  int parameter = 0;  // 1-based
};

// Finds the next space of line (first L columns) from column `from`
// (0-based). Returns 0 with found set (false: the line is done), or the
// message number of the fault; name holds the lower-cased name for 50.
int next_space(std::string_view line, size_t length, size_t from, char marker,
               const std::vector<std::string>& names, ParameterSearch& search, std::string& name,
               Space& space, bool& found) {
  found = false;
  // Reached after a space that ends in the last column: for "#p1#" the caller comes back with from
  // = 4 and length = 4.
  if (from >= length) return 0;
  const char* base = line.data();
  const void* pa = std::memchr(base + from, marker, length - from);
  if (!pa) return 0;
  size_t a = static_cast<size_t>(static_cast<const char*>(pa) - base);
  // A marker in the last column has nothing after it to search and counts as one without a
  // partner.
  const void* pb = a + 1 < length ? std::memchr(base + a + 1, marker, length - a - 1) : nullptr;
  if (!pb) return MSG_UNBALANCED;
  size_t b = static_cast<size_t>(static_cast<const char*>(pb) - base);
  if (b == a + 1) return MSG_SPACE_TOO_NARROW;
  size_t s = a + 1;
  while (s < b && line[s] == ' ') ++s;
  if (s == b) return MSG_BLANK_SPACE;
  // The name ends after PAR_NAME_LENGTH characters or at the closing marker, whichever comes
  // first. Blanks inside it stay, so "p 1" is not found as p1.
  size_t end = std::min(s + PAR_NAME_LENGTH, b);
  name.assign(line.substr(s, end - s));
  name.resize(static_cast<size_t>(trimmed_length(name)));
  // On success search.hint is the 1-based index of the parameter, and it stays as the starting
  // hint for the next space.
  if (find_name(search.lookup, names, search.hint, name) != 0) return MSG_UNKNOWN_PARAMETER;
  space.a = a;
  space.b = b;
  space.parameter = search.hint;
  found = true;
  return 0;
}

// Compares bits, not values: 0.0 and -0.0 count as different here, where == would let one reuse
// the text of the other.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reports a fault of a template line through the message table.
int line_fault(ErrorBuffer& err, int number, const std::string& name, int line_no,
               const std::string& file) {
  if (number == MSG_UNKNOWN_PARAMETER) {
    message_with_location(err, number, LocationKind::name_at_line_of_file, name, line_no, file);
  } else {
    message_with_location(err, number, LocationKind::line_of_file, "", line_no, file);
  }
  return 1;
}

// Reads a whole template through its unit.
int read_template(const std::string& file, std::string& text, ErrorBuffer& err, FileUnits& units) {
  if (open_file(units, err, UNIT_MODEL_FILE, 'r', file, MSG_TEMPLATE_OPEN) != 0) return 1;
  read_whole_file(unit_file(units, UNIT_MODEL_FILE), text);
  close_unit(units, UNIT_MODEL_FILE);
  return 0;
}

// Takes the tag in any case and the marker from column 5. Column 4 is not looked at, so "vtfx$"
// gives '$', while "vtf#" is too short, leaves the marker blank and is refused.
bool header_ok(std::string_view header, char& marker) {
  std::string tag(header.substr(0, 3));
  lower_case(tag);
  if (tag != "vtf" && tag != "jtf") return false;
  marker = header.size() >= 5 ? header[4] : ' ';
  return marker != ' ';
}

// Opens a model input file, insisting up to `attempts` times a second
// apart.
int open_model_input(const std::string& file, int attempts, ErrorBuffer& err, FileUnits& units,
                     PauseFunction pause) {
  for (int attempt = 1;; ++attempt) {
    if (open_file(units, err, UNIT_MODEL_INPUT, 'w', file, MSG_INPUT_OPEN) == 0) return 0;
    close_unit(units, UNIT_MODEL_INPUT);
    // Tested before the pause, so four attempts make three pauses and none follows the last
    // failure.
    if (attempt == attempts) return 1;
    pause(100);
  }
}

// Writes text to a freshly opened model input file and closes it.
int write_model_input(const std::string& file, const std::string& text, ErrorBuffer& err,
                      FileUnits& units) {
  std::FILE* out = unit_file(units, UNIT_MODEL_INPUT);
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // close_unit stands first in the condition so that it runs even after a short write. Its result
  // counts too, since buffered text may not reach the file until the close.
  ok = close_unit(units, UNIT_MODEL_INPUT) && ok;
  if (!ok) {
    message_with_location(err, MSG_WRITE_FAILED, LocationKind::name, file, 0, "");
    return 1;
  }
  return 0;
}

// The matrix file of the adjustable parameters.
std::string matrix_file(const CaseDef& case_def, const std::vector<double>& values, int m) {
  std::string out;
  // m has to be the number of parameters with par_transform >= 0, because that is how many rows
  // follow.
  edit::put_int(out, m, 10);
  edit::put_int(out, 1, 10);
  edit::put_int(out, 2, 10);
  out += '\n';
  for (int p = 0; p < case_def.npar; ++p) {
    if (case_def.par_transform[p] < 0) continue;
    out += ' ';
    edit::put_general(out, values[p], 14, 7, 0, 1);
    out += '\n';
  }
  out += "* row names\n";
  for (int p = 0; p < case_def.npar; ++p) {
    // The same test as in the loop above keeps the nth name with the nth value.
    if (case_def.par_transform[p] < 0) continue;
    out += trim_right(case_def.par_name[p]);
    out += '\n';
  }
  out += "* column names\n";
  out += "col1\n";
  return out;
}

// The model input text of one template: every space replaced by its value
// text, right-aligned to the closing marker.
int fill_template(std::string_view text, const std::string& file, char marker,
                  const CaseDef& case_def, const TemplateState& state, ParameterSearch& search,
                  std::string& out, ErrorBuffer& err) {
  out.clear();
  out.reserve(text.size() + text.size() / 8);
  std::string name;
  size_t pos = 0;
  std::string_view line;
  next_line(text, pos, line);  // the header
  int line_no = 1;
  // Lines that the model input holds as the template does are copied in
  // runs: from `verbatim` up to the line being read.
  size_t verbatim = pos;
  auto find_marker = [&](size_t from) {
    const void* m =
        from < text.size() ? std::memchr(text.data() + from, marker, text.size() - from) : nullptr;
    return m ? static_cast<size_t>(static_cast<const char*>(m) - text.data()) : text.size();
  };
  // The next marker in the text; lines before it hold none.
  size_t marker_at = find_marker(pos);
  for (;;) {
    const size_t line_begin = pos;
    if (!next_line(text, pos, line)) break;
    ++line_no;
    const size_t length = static_cast<size_t>(trimmed_length(line));
    const size_t line_end = line_begin + line.size();
    // A line stays in the run if a plain copy equals what the steps below would write: no marker,
    // no trailing blanks, not empty, and ended by a bare line feed.
    if (line_end < marker_at && length == line.size() && length > 0 && pos == line_end + 1 &&
        text[line_end] == '\n') {
      continue;
    }
    // Copies the run before this line and starts the next one after it, as the line itself is
    // built below. For "one\ntwo  \n" the run "one\n" goes out here, then "two" without its
    // blanks.
    out.append(text.data() + verbatim, line_begin - verbatim);
    verbatim = pos;
    if (marker_at < pos) marker_at = find_marker(pos);
    const size_t line_start = out.size();
    size_t copied = 0;
    for (;;) {
      Space space;
      bool found = false;
      int fault =
          next_space(line, length, copied, marker, case_def.par_name, search, name, space, found);
      if (fault != 0) return line_fault(err, fault, name, line_no, file);
      if (!found) break;
      const std::string& value = state.param_text[space.parameter - 1];
      size_t first = value.find_first_not_of(' ');
      std::string_view digits =
          first == std::string::npos ? std::string_view() : std::string_view(value).substr(first);
      const size_t width = space.b - space.a + 1;
      // The text was fitted to the narrowest space the scan saw, so this catches a space that has
      // become narrower since.
      if (digits.size() > width) {
        message_with_location(err, MSG_FIELD_TOO_SMALL, LocationKind::name,
                              case_def.par_name[space.parameter - 1], 0, "");
        return 1;
      }
      out.append(line.data() + copied, space.a - copied);
      // A text of 8 characters in a space of 12 columns gets 4 blanks in front.
      out.append(width - digits.size(), ' ');
      out.append(digits);
      copied = space.b + 1;
    }
    out.append(line.data() + copied, length - copied);
    // A line that comes out empty, or held nothing but blanks, is written as a single blank.
    if (out.size() == line_start) out += ' ';
    out += '\n';
  }
  // Plain lines after the last rebuilt line are still waiting in the run and would be lost without
  // this.
  out.append(text.data() + verbatim, text.size() - verbatim);
  return 0;
}

}  // namespace

int scan_templates(const CaseDef& case_def, TemplateState& state, ErrorBuffer& err,
                   FileUnits& units) {
  state.template_marker.assign(static_cast<size_t>(case_def.ntemplate), ' ');
  state.param_width.assign(static_cast<size_t>(case_def.npar_total), WIDTH_NOT_CITED);
  state.param_text.assign(static_cast<size_t>(case_def.npar_total), std::string());
  state.fitted_value.assign(static_cast<size_t>(case_def.npar_total), 0.0);
  state.fitted_written.assign(static_cast<size_t>(case_def.npar_total), 0.0);
  // Clearing the flags drops the texts of earlier runs, which were fitted to widths that this scan
  // may change.
  state.fitted.assign(static_cast<size_t>(case_def.npar_total), 0);
  ParameterSearch search;
  std::string text, name;
  for (int i = 0; i < case_def.ntemplate; ++i) {
    const std::string& file = case_def.template_file[i];
    if (read_template(file, text, err, units) != 0) return 1;
    size_t pos = 0;
    std::string_view line;
    char marker = ' ';
    if (!next_line(text, pos, line) || !header_ok(line, marker)) {
      message_with_location(err, MSG_BAD_HEADER, LocationKind::name, file, 0, "");
      return 1;
    }
    state.template_marker[i] = marker;
    int line_no = 1;
    while (next_line(text, pos, line)) {
      ++line_no;
      const size_t length = static_cast<size_t>(trimmed_length(line));
      size_t from = 0;
      for (;;) {
        Space space;
        bool found = false;
        int fault =
            next_space(line, length, from, marker, case_def.par_name, search, name, space, found);
        if (fault != 0) return line_fault(err, fault, name, line_no, file);
        if (!found) break;
        // A space of a thousand columns or more still cites its parameter.
        const size_t space_width = std::min<size_t>(space.b - space.a + 1, WIDTH_NOT_CITED - 1);
        int& width = state.param_width[space.parameter - 1];
        // The width starts at WIDTH_NOT_CITED and can only fall. The cap above turns 1001 columns
        // into 999, which stays distinct from that mark.
        width = std::min(width, static_cast<int>(space_width));
        from = space.b + 1;
      }
    }
  }
  // Looks at ordinary parameters alone: an uncited secondary parameter keeps WIDTH_NOT_CITED and
  // is accepted.
  for (int p = 0; p < case_def.npar; ++p) {
    if (state.param_width[p] != WIDTH_NOT_CITED) continue;
    if (case_def.nparsec > 0) {
      // The writer fits uncited parameters as well, so this width also decides how their values
      // are rounded.
      state.param_width[p] = WIDTH_UNCITED_WITH_SECONDARY;
      continue;
    }
    message_with_location(err, MSG_NOT_REFERENCED, LocationKind::name, case_def.par_name[p], 0, "");
    return 1;
  }
  return 0;
}

int write_model_input_files(const CaseDef& case_def, TemplateState& state,
                            std::vector<double>& run_parameters, ErrorBuffer& err, FileUnits& units,
                            PauseFunction pause) {
  // Every value is fitted first, so that a value that cannot be written
  // leaves every model input file as it was.
  const size_t total = static_cast<size_t>(case_def.npar_total);
  state.param_text.resize(total);
  state.fitted_value.resize(total);
  state.fitted_written.resize(total);
  state.fitted.resize(total, 0);
  for (int p = 0; p < case_def.npar_total; ++p) {
    double v = run_parameters[p];
    double scale = 1.0, offset = 0.0;
    bool transformed = false;
    if (p < case_def.npar) {
      scale = case_def.par_scale[p];
      offset = case_def.par_offset[p];
      transformed = scale != 1.0 || offset != 0.0;
    }
    if (transformed) v = v * scale + offset;
    double written = 0.0;
    if (state.fitted[p] && same_bits(v, state.fitted_value[p])) {
      written = state.fitted_written[p];
    } else {
      const double fitted = v;
      // wrtsig writes straight into the kept text. With the flag lowered first, a failed fit
      // leaves no entry that a later run would reuse.
      state.fitted[p] = 0;
      int code = wrtsig(v, state.param_text[p], state.param_width[p], case_def.model_double,
                        written, case_def.model_nopoint);
      if (code != 0) {
        message_with_location(err, MSG_FIT_BASE + code, LocationKind::name, case_def.par_name[p], 0,
                              "");
        return 1;
      }
      state.fitted_value[p] = fitted;
      state.fitted_written[p] = written;
      state.fitted[p] = 1;
    }
    // With scale 2, offset 1 and width 4, 1/3 becomes 1.6667, is written as 1.67 and comes back as
    // 0.335. An untransformed value skips the arithmetic and is returned exactly as written.
    run_parameters[p] = transformed ? (written - offset) / scale : written;
  }
  int adjustable = 0;
  for (int p = 0; p < case_def.npar; ++p) adjustable += case_def.par_transform[p] >= 0;

  ParameterSearch search;
  std::string& text = state.template_text;
  std::string& out = state.input_text;
  for (int i = 0; i < case_def.ntemplate; ++i) {
    const std::string& file = case_def.model_input_file[i];
    // The matrix file is built from the values as returned above, without scale and offset; its
    // template is not read here.
    if (trim_right(case_def.template_file[i]) == MATRIX_TEMPLATE) {
      if (open_model_input(file, 1, err, units, pause) != 0) return 1;
      if (write_model_input(file, matrix_file(case_def, run_parameters, adjustable), err, units))
        return 1;
      continue;
    }
    if (read_template(case_def.template_file[i], text, err, units) != 0) return 1;
    // The text is complete before the input file is opened, so a fault in this template leaves its
    // old input file in place. Files of earlier templates are written by then.
    if (fill_template(text, case_def.template_file[i], state.template_marker[i], case_def, state,
                      search, out, err) != 0)
      return 1;
    if (open_model_input(file, OPEN_ATTEMPTS, err, units, pause) != 0)
      return 1;
    if (write_model_input(file, out, err, units) != 0) return 1;
  }
  return 0;
}

}  // namespace qj
