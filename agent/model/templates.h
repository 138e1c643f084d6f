// Template files and the model input files written from them: the template
// scan, which checks every template once and finds the narrowest space of
// each parameter, and the writer that fills the spaces before each run.
#pragma once

#include <string>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"

namespace qj {

/// The width of a parameter that no template cites.
inline constexpr int WIDTH_NOT_CITED = 1000;
/// The width given to an uncited ordinary parameter of a case with
/// secondary parameters.
inline constexpr int WIDTH_UNCITED_WITH_SECONDARY = 14;

/// Template data that the run loop keeps from the scan to the end of the
/// run: the scan fills the markers and widths, the writer the texts.
struct TemplateState {
  std::vector<char> template_marker;    // one per template (case.ntemplate)
  std::vector<int> param_width;         // one per parameter (case.npar_total)
  std::vector<std::string> param_text;  // the value text last written per parameter
  // The value last fitted per parameter (scale and offset applied) and the
  // value it was written as: a run that repeats a value (a derivative run
  // changes one) reuses its text instead of fitting it again.
  std::vector<double> fitted_value;
  std::vector<double> fitted_written;
  std::vector<char> fitted;  // 1 where the two above hold
  // Work texts of the writer, kept so that a run reuses their memory.
  std::string template_text;
  std::string input_text;
};

/// Sleep used between attempts to open a model input file, in hundredths
/// of a second; tests pass one that returns at once.
using PauseFunction = void (*)(int hundredths);

/// Checks every template of the case (header, markers, spaces, names) and
/// sets state.template_marker and state.param_width (sizes them too).
/// Call once, before the first write_model_input_files. 0 on success;
/// 1 with the message in err on the first fault.
int scan_templates(const CaseDef& case_def, TemplateState& state, ErrorBuffer& err,
                   FileUnits& units);

/// Writes every model input file of the case from its template with the
/// values of run_parameters (case.npar_total values; scale and offset
/// applied to ordinary parameters). Every value is fitted to its width
/// before any file is touched; on return run_parameters holds the values
/// as written, in the manager's terms. A "par###.tpl" template gives the
/// matrix file of the adjustable parameters. A template changed since the
/// scan fails with the scan's message for the fault. 0 on success; 1 with
/// the message in err.
int write_model_input_files(const CaseDef& case_def, TemplateState& state,
                            std::vector<double>& run_parameters, ErrorBuffer& err, FileUnits& units,
                            PauseFunction pause = pause_hundredths);

}  // namespace qj
