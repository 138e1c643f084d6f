// The model command lines and the model input and output files; the end of
// the read.
#include <string>
#include <string_view>
#include <vector>

#include "agent/case/control_reader.h"
#include "agent/case/text.h"

namespace qj {
namespace {

// Names and command lines are kept whole: a name cut to its table field would
// open another file, a cut command run another command.
int read_file_pair(ControlReader& r, std::string& first, std::string& second) {
  if (read_next_line(r) != 0) return 1;
  const QuotedLine q = protect_quoted_blanks(r.current_line);
  std::vector<int> left;
  std::vector<int> right;
  if (split_words(2, left, right, q.line) != 0) return fail_insufficient_entries(r);
  first = restore_quoted_blanks(q, left[0], right[0]);
  second = restore_quoted_blanks(q, left[1], right[1]);
  return 0;
}

}  // namespace

int read_model_file_sections(ControlReader& r) {
  CaseDef& c = r.case_def;
  if (find_section_header(r, "* model command line") != 0) return 1;
  for (std::string& command : c.model_command) {
    if (read_next_line(r) != 0) return 1;
    command = trim_right(r.current_line);
    if (command.find("* mod") != std::string::npos) return fail_illegal_entry_checked(r);
  }

  if (find_section_header(r, "* model input") != 0) {
    return fail(
        r, "Cannot find \"* model input(/output)\" section in file " + r.control_file_quoted + ".");
  }
  const bool combined = r.current_line.find("/output") != std::string::npos;
  for (std::size_t i = 0; i < c.template_file.size(); ++i) {
    if (read_file_pair(r, c.template_file[i], c.model_input_file[i]) != 0) return 1;
  }
  if (!combined) {
    if (read_next_line(r) != 0) return 1;
    lower_case(r.current_line);
    if (trim_right(r.current_line) != "* model output") {
      return fail_at(r, "\"* model output\" section header expected at line ");
    }
  }
  for (std::size_t i = 0; i < c.instruction_file.size(); ++i) {
    if (read_file_pair(r, c.instruction_file[i], c.model_output_file[i]) != 0) return 1;
  }

  // From here on the weights are held squared; the prior-information slots
  // were never given one and stay 0.
  for (double& weight : c.obs_weight) weight *= weight;
  close_unit(r.units, UNIT_CONTROL);
  return 0;
}

}  // namespace qj
