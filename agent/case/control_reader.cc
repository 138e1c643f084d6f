/*
 * Reads a control file in one forward pass and stops at the first error. read_control_file opens
 * the file, builds one ControlReader and passes it to read_sections, which runs the sections in
 * file order. read_next_line and find_section_header advance the shared current line and line
 * counter, so a message can name the physical line. split_current_line records word columns that
 * word_int, word_real and word_text use, and they hold only until the current line changes. An
 * error sets its text through fail, and the returned 1 travels up to read_control_file, which
 * closes the file on either outcome.
 */
#include "agent/case/control_reader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "agent/case/text.h"
#include "common/line_reader.h"
#include "common/words.h"

namespace qj {
namespace {

// A control-file line holds at most this many characters; the rest is cut.
constexpr size_t LINE_LENGTH = 2000;
// ERROR_TEXT's capacity.
constexpr size_t ERROR_TEXT_LENGTH = 1500;

// Reads one record of the control file; 0 read, 1 end of file, 2 read error.
int read_record(ControlReader& r, std::string& line) {
  std::FILE* f = unit_file(r.units, UNIT_CONTROL);
  if (f == nullptr) return 2;
  // A false from read_line means either the end or an error; ferror tells them apart. A folder
  // that fopen accepted ends up here as a read error.
  if (!edit::read_line(f, line)) return std::ferror(f) ? 2 : 1;
  if (line.size() > LINE_LENGTH) line.resize(LINE_LENGTH);
  return 0;
}

}  // namespace

// ---- Messages ---------------------------------------------------------------

std::string line_number_text(const ControlReader& r) { return int_to_text(r.line_counter); }

// Always returns 1, so a caller can set the message and leave in one return statement. The context
// is cleared so that none from an earlier message stays beside the new text.
int fail(ControlReader& r, std::string text) {
  if (text.size() > ERROR_TEXT_LENGTH) text.resize(ERROR_TEXT_LENGTH);
  r.err.text = std::move(text);
  r.err.context.clear();
  return 1;
}

int fail_at(ControlReader& r, std::string_view head, std::string_view tail) {
  std::string text(head);
  text += line_number_text(r);
  text += " of file ";
  text += r.control_file_quoted;
  text += tail;
  return fail(r, std::move(text));
}

int fail_illegal_entry_checked(ControlReader& r) {
  return fail_at(r, "Illegal entry on line ", ". Check with TALVIK.");
}

int fail_illegal_entry(ControlReader& r) { return fail_at(r, "Illegal entry on line "); }

int fail_insufficient_entries(ControlReader& r) {
  return fail_at(r, "Insufficient entries on line ");
}

// ---- Lines and words -----------------------------------------------------------

bool is_comment_line(std::string& line) {
  // A line of blanks and tabs only looks blank, and is taken as blank.
  if (line.find_first_not_of(" \t") == std::string::npos) {
    line.clear();
    return true;
  }
  // Must come before the tests below, which look for "++" and "#" at the very start; an indented
  // comment would otherwise pass as data.
  strip_leading_blanks(line);
  if (line.compare(0, 2, "++") == 0) return true;
  size_t k = line.find('#');
  if (k == std::string::npos) return false;
  if (k == 0) return true;
  // A # starts a remark only after a blank or tab and outside quotes: "1 2 # x" becomes "1 2 ",
  // while "1 2#3" stays whole. The two quote kinds toggle independently, so a lone apostrophe, as
  // in "don't # stop", keeps the rest of the line.
  bool in_apostrophes = false;
  bool in_quotes = false;
  size_t last = static_cast<size_t>(trimmed_length(line));
  for (size_t i = 0; i < last; ++i) {
    char c = line[i];
    if (c == '\'') in_apostrophes = !in_apostrophes;
    if (c == '"') in_quotes = !in_quotes;
    if (c == '#' && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t') && !in_apostrophes &&
        !in_quotes) {
      line.resize(i);
      return trimmed_length(line) == 0;
    }
  }
  return false;
}

int read_next_line(ControlReader& r) {
  for (;;) {
    // Counted before the read, so comments count too and a read error names the line that failed.
    ++r.line_counter;
    int got = read_record(r, r.current_line);
    if (got == 1)
      return fail(r, "Unexpected end encountered to file " + r.control_file_quoted + ".");
    if (got == 2)
      return fail(r, "Error reading line " + line_number_text(r) + " of VORN control file " +
                         r.control_file_quoted + ".");
    if (!is_comment_line(r.current_line)) return 0;
  }
}

int find_section_header(ControlReader& r, std::string_view header) {
  std::string_view wanted = trim_right(header);
  // The search uses at most 15 characters, found anywhere in the line. "* parameter groups"
  // becomes "* parameter gro", which "xx * parameter grouping" matches and "* parameter gr" does
  // not. "* control data" has 14 and is compared whole.
  if (wanted.size() > 15) wanted = wanted.substr(0, 15);
  for (;;) {
    ++r.line_counter;
    // The end of the file and a read error give the same message here, unlike in read_next_line.
    if (read_record(r, r.current_line) != 0) {
      std::string name(trim_right(header));
      name.erase(0, std::min<size_t>(2, name.size()));
      return fail(r, "Cannot find \"" + name + "\" section header in VORN control file " +
                         r.control_file_quoted + ".");
    }
    if (is_comment_line(r.current_line)) continue;
    lower_case(r.current_line);
    // The z differs within the 15 characters compared, so without this rewrite a search for "*
    // regularisation" would pass over the line.
    if (trim_right(r.current_line) == "* regularization") r.current_line = "* regularisation";
    if (r.current_line.find(wanted) != std::string::npos) return 0;
  }
}

int count_words(std::string_view line) {
  int n = 0;
  size_t pos = 0, start = 0, end = 0;
  while (edit::next_word(line, pos, start, end)) ++n;
  return n;
}

int split_current_line(ControlReader& r) {
  int n = count_words(r.current_line);
  // Only this line's words: none of an earlier line may be taken for one.
  r.word_left.assign(n, 0);
  r.word_right.assign(n, 0);
  split_words(n, r.word_left, r.word_right, r.current_line);
  return n;
}

// Whether the last split of r.current_line found word k.
bool has_word(const ControlReader& r, int k) {
  // split_current_line fills the columns with 0, so a left column below 1 marks a word that was
  // not found.
  return k >= 1 && k <= static_cast<int>(r.word_left.size()) &&
         k <= static_cast<int>(r.word_right.size()) && r.word_left[k - 1] >= 1;
}

// The first argument of read_number_field selects the kind, 0 for an integer and 1 for a real; the
// output of the other kind is a dummy. A missing word returns 1 and leaves value untouched.
int word_int(const ControlReader& r, int k, int& value) {
  if (!has_word(r, k)) return 1;
  double unused = 0.0;
  return read_number_field(0, r.word_left[k - 1], r.word_right[k - 1], value, unused,
                           r.current_line);
}

int word_real(const ControlReader& r, int k, double& value) {
  if (!has_word(r, k)) return 1;
  int unused = 0;
  return read_number_field(1, r.word_left[k - 1], r.word_right[k - 1], unused, value,
                           r.current_line);
}

// Columns are 1-based and the right one is inclusive: columns 3 to 5 give substr(2, 3).
std::string word_text(const ControlReader& r, int k) {
  if (!has_word(r, k)) return "";
  return r.current_line.substr(r.word_left[k - 1] - 1,
                               r.word_right[k - 1] - r.word_left[k - 1] + 1);
}

bool file_exists(std::string_view name) {
  if (trimmed_length(name) == 0) return false;
  // With an error code, exists reports a failed lookup as false instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(std::string(trim_right(name))), ec);
}

// ---- KEYWORD=value ----------------------------------------------------------------

int read_keyword_value(ControlReader& r, std::string_view keyword_lower,
                       std::string_view keyword_upper, int kind, double& value,
                       std::string& file_name) {
  std::string& line = r.current_line;
  // The lowered copy finds the keyword in any case and becomes the new current line; the original
  // supplies the value, so a file name keeps its capitals. Both must keep the same columns until
  // the erase.
  std::string work = line;
  lower_case(work);
  // Cleared before the search, so an absent keyword or a failure leaves "" and no older name. A
  // number is different: value keeps the caller's default when the keyword is absent.
  if (kind == 2) file_name.clear();
  const std::string keyword(trim_right(keyword_lower));
  const std::string upper(trim_right(keyword_upper));
  auto cannot_read = [&] {
    return fail_at(r, "Cannot read value of " + upper + " variable on line ");
  };
  int status = 0;
  size_t at = work.find(keyword);
  if (at != std::string::npos) {
    // The lambda lets each error leave the parsing early while the lowered text is still stored in
    // the current line afterwards.
    status = [&]() -> int {
      // Columns of the original line from here on: after the keyword, then
      // past the blanks, the "=", the blanks and the value.
      size_t pos = at + keyword.size();
      while (pos < line.size() && line[pos] == ' ') ++pos;
      if (pos >= line.size() || line[pos] != '=') return cannot_read();
      ++pos;
      while (pos < line.size() && line[pos] == ' ') ++pos;
      if (pos >= line.size()) return cannot_read();
      size_t blank = line.find(' ', pos);
      if (blank == std::string::npos) blank = line.size();
      size_t end = blank;  // one past the entry's last character
      if (kind == 1) {
        // The whole value is read: cutting a long one would change it.
        if (text_to_double(std::string_view(line).substr(pos, blank - pos), value) != 0)
          return cannot_read();
      } else {
        char quote = line[pos];
        std::string name;
        // A quoted name runs to the next quote of the same kind, so it may hold blanks or the
        // other quote. The end then moves past the closing quote, so that the erase takes both
        // quotes out.
        if (quote == '\'' || quote == '"') {
          size_t close = line.find(quote, pos + 1);
          if (close == std::string::npos)
            return fail_at(r, "Cannot read " + upper + " filename on line ");
          name = line.substr(pos + 1, close - pos - 1);
          end = close + 1;
        } else {
          name = line.substr(pos, blank - pos);
        }
        if (name.size() > 256) name.resize(256);
        if (trimmed_length(name) == 0)
          return fail_at(r, "Cannot read " + upper + " filename on line ");
        file_name = std::string(trim_right(name));
      }
      // In "1 2 run_slow_fac=3 4" the entry fills offsets 4 to 17 and "1 2  4" remains for the
      // positional words. With the first entry gone, a second find means a duplicate; value
      // already holds the first number by then.
      work.erase(at, end - at);
      if (work.find(keyword) != std::string::npos)
        return fail_at(r, upper + " variable appears twice on line ");
      return 0;
    }();
  }
  line = std::move(work);
  return status;
}

// ---- The reader ----------------------------------------------------------------------

int read_control_file(CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                      const std::string& name) {
  ReaderSettings settings;
  return read_control_file(case_def, err, units, name, settings);
}

namespace {

int read_sections(ControlReader& r) {
  if (read_next_line(r) != 0) return 1;
  lower_case(r.current_line);
  // Only the first three characters count, after lowering, so "VCF extra" passes. Comments may
  // stand before it.
  if (r.current_line.compare(0, 3, "vcf") != 0)
    return fail(r, "VORN control file " + r.control_file_quoted + " should begin with \"vcf\".");
  if (find_section_header(r, "* control data") != 0) return 1;
  if (read_control_data_section(r) != 0) return 1;
  if (read_optional_sections(r) != 0) return 1;
  if (read_parameter_sections(r) != 0) return 1;
  if (read_observation_sections(r) != 0) return 1;
  return read_model_file_sections(r);
}

}  // namespace

int read_control_file(CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                      const std::string& name, ReaderSettings& settings) {
  // Positional initialisation: the values follow the field order of ControlReader, with 0 as the
  // line counter. A field inserted there shifts them.
  ControlReader r{case_def, err, units, quote_if_blanks(name), {}, 0, {}, {}, {}};
  case_def.control_file_name = name;
  case_def.nparsec = 0;
  case_def.nparfile = 0;
  case_def.nequation = 0;
  case_def.npar_total = 0;
  r.settings.randomseed = 2147483647;

  // A file still open on this unit is closed before its pointer is replaced below; otherwise its
  // handle would be lost.
  close_unit(units, UNIT_CONTROL);
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (f == nullptr) {
    settings = r.settings;
    return fail(r, "Cannot open VORN control file " + r.control_file_quoted + ".");
  }
  // From here the unit holds the file, and close_unit is what closes it.
  units.unit[UNIT_CONTROL] = f;

  int status = read_sections(r);
  // The error exit, and the end of a read that stopped before the model
  // file sections: the control file is closed either way.
  close_unit(units, UNIT_CONTROL);
  // Handed back on failure too, with whatever was set before the error.
  settings = std::move(r.settings);
  return status;
}

}  // namespace qj
