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
/// them; the agent only validates them).
struct ReaderSettings {
  int rrfsave = 0;
  int randomjac = 0;
  int randomseed = 2147483647;
  int noptmax = 0;
  // Simultaneous-increment settings, checked again after the parameter data.
  int blankjco = 0;
  int siminc = 0;
  int simincalc = 0;
  std::string blanking_file;
  std::string si_file;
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
