// The frame that every section of the control-file reader shares: line
// reading with the comment rule and physical line counting, the section
// search, the KEYWORD=value reader and the common messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"

namespace qj {

/// Settings that only the checks of later sections read (the manager needs
/// them; the agent only validates them), and a few that tests look at.
struct ReaderSettings {
  int rrfsave = 0;
  int randomjac = 0;
  int randomseed = 2147483647;  // no seed given
  int noptmax = 0;
  // Abandonment schedule, entries 0..max(noptmax, 1): the values read from a
  // schedule file, then phiabandon_fill for every later entry. Held this way
  // so that a huge NOPTMAX sizes nothing.
  std::vector<double> phiabandon_values;
  double phiabandon_fill = -1.1e100;
  // Simultaneous-increment settings, checked again after the parameter data.
  int blankjco = 0;
  int siminc = 0;
  int simincalc = 0;
  std::string blanking_file;
  std::string si_file;
  // Cross-checked between the singular-value and LSQR sections.
  int svdmode = 0;
  int lsqrmode = 0;
  // "* rsi" settings that tests look at.
  int numreallam = 0;
  std::string obsensfile;
};

/// Work data of one read of a control file.
struct ControlReader {
  CaseDef& case_def;
  ErrorBuffer& err;
  FileUnits& units;
  std::string control_file_quoted;  // the control-file name as messages show it
  std::string current_line;         // the line last read
  int line_counter = 0;             // physical lines read, comments included
  std::vector<int> word_left;       // columns of the words of current_line
  std::vector<int> word_right;
  ReaderSettings settings;
};

/// Reads and checks the control file into case_def. 0 on success; 1 with
/// the message in err.text on the first error.
int read_control_file(CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                      const std::string& name);
/// As above, handing back the reader-only settings as well.
int read_control_file(CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                      const std::string& name, ReaderSettings& settings);

// ---- Frame, for the sections ------------------------------------------------

/// Reads the next non-comment line into r.current_line; 1 with the message
/// at the end of the file or on a read error.
int read_next_line(ControlReader& r);

/// Applies the comment rule: left-adjusts line, blanks a trailing comment;
/// true when the line is a comment (or blank).
bool is_comment_line(std::string& line);

/// Reads on until a line holding the header; 0 found (line in
/// r.current_line, lower case), 1 with the "Cannot find" message.
int find_section_header(ControlReader& r, std::string_view header);

/// KEYWORD=value on r.current_line (which is lowered, and loses the entry on
/// success). kind 1 reads value, kind 2 a file name into file_name. 0 on
/// success and when absent, 1 with the message.
int read_keyword_value(ControlReader& r, std::string_view keyword_lower,
                       std::string_view keyword_upper, int kind, double& value,
                       std::string& file_name);

/// The line counter as left-adjusted digits.
std::string line_number_text(const ControlReader& r);

/// Common messages; each sets err.text and returns 1 (the error exit).
int fail_illegal_entry_checked(ControlReader& r);  // "... Check with TALVIK."
int fail_illegal_entry(ControlReader& r);
int fail_insufficient_entries(ControlReader& r);
/// Any other message: sets err.text to text and returns 1.
int fail(ControlReader& r, std::string text);
/// head, the line number, " of file ", the control-file name and tail.
int fail_at(ControlReader& r, std::string_view head, std::string_view tail = ".");

/// Number of words of line (separators blank, tab and comma).
int count_words(std::string_view line);
/// Splits r.current_line into its words; returns their number.
int split_current_line(ControlReader& r);
/// Word k (1-based) of the last split of r.current_line, as an integer or a
/// real field; 1 when it cannot be read.
int word_int(const ControlReader& r, int k, int& value);
int word_real(const ControlReader& r, int k, double& value);
/// Word k of the last split of r.current_line.
std::string word_text(const ControlReader& r, int k);
/// Whether a file of that name exists (relative names: the current folder).
bool file_exists(std::string_view name);

// ---- Sections, in the order they are read ------------------------------------

int read_control_data_section(ControlReader& r);
/// The optional sections and "* svd assist"; ends with the parameter-groups
/// header in r.current_line.
int read_optional_sections(ControlReader& r);
/// The checks of the simultaneous-increment settings that run once the
/// parameter data have been read.
int check_simultaneous_increment_settings(ControlReader& r);
int read_parameter_sections(ControlReader& r);
int read_observation_sections(ControlReader& r);
/// Model command lines and model input/output files; ends the read.
int read_model_file_sections(ControlReader& r);

}  // namespace qj
