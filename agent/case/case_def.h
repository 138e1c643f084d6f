// The case definition: everything the agent keeps from its control file.
// Filled once by the control-file reader, read by the run loop and the
// model-file routines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/case/errors.h"

namespace qj {

/// A real setting that the control file did not give.
inline constexpr double NOT_GIVEN = -1.1e35;
/// Values below this count as not given.
inline constexpr double NOT_GIVEN_LIMIT = -1.0e35;

inline constexpr int TRANSFORM_NONE = 0;
inline constexpr int TRANSFORM_LOG = 1;
inline constexpr int TRANSFORM_FIXED = -1000000;
/// Held only while a tied parameter waits for its parent's line.
inline constexpr int TRANSFORM_TIED_PENDING = -99999999;

inline constexpr int PAR_NAME_LENGTH = 12;
inline constexpr int OBS_NAME_LENGTH = 20;
inline constexpr int GROUP_NAME_LENGTH = 12;

/// Names are held trimmed of trailing blanks (lower case for parameter,
/// observation and group names); file names and command lines keep case.
struct CaseDef {
  // Counts.
  int npar = 0;
  int nparfile = 0;
  int nparsec = 0;
  int nequation = 0;
  int npar_total = 0;
  int npargrp = 0;
  int npar_adj = 0;
  int nobs = 0;
  int npriorinf = 0;
  int nobs_total = 0;
  int nobsgp = 0;
  int ntemplate = 0;
  int ninstruct = 0;
  int nmodcmd = 0;

  // Run settings that the agent reads after the control file.
  int vornmode = 1;       // 1 estimation, 3 regularisation, 4 pareto
  int model_double = 1;   // 1 "double", 0 "single"
  int model_nopoint = 0;  // 0 "point", 1 "nopoint"
  int obsreref = 0;
  std::array<double, 10> absparmax{NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN,
                                   NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN};
  std::string control_file_name;

  // SVD-assist settings.
  int svda_active = 0;
  std::string svda_base_control_file;
  std::string svda_base_jacobian_file;
  int svda_mulbpa = 0;
  int svda_scaladj = 0;
  int svda_extsuper = 0;
  int svda_supdercalc = 0;
  int svda_par_excl = 0;

  // Parameters: par_name and par_value have npar_total entries (ordinary,
  // then file, then secondary parameters); the rest npar.
  std::vector<std::string> par_name;
  std::vector<double> par_value;
  std::vector<int> par_transform;
  std::vector<int> par_change_limit;
  std::vector<double> par_lower;
  std::vector<double> par_upper;
  std::vector<int> par_group;
  std::vector<double> par_scale;
  std::vector<double> par_offset;
  std::vector<int> par_dercom;

  // Parameter groups (npargrp).
  std::vector<std::string> pargrp_name;
  std::vector<int> pargrp_increment_type;
  std::vector<double> pargrp_increment;
  std::vector<double> pargrp_increment_lower;
  std::vector<int> pargrp_forcen;
  std::vector<double> pargrp_increment_multiplier;
  std::vector<int> pargrp_dermthd;
  std::vector<double> pargrp_splitthresh;
  std::vector<double> pargrp_split_difference;
  std::vector<int> pargrp_split_action;

  // Secondary-parameter equations (only when nequation > 0).
  std::string equation_text;            // the texts back to back
  std::vector<int> equation_end;        // 0..nequation, element 0 is 0
  std::vector<int> equation_parameter;  // 1..nparsec per equation

  // Observations: nobs_total slots, the last npriorinf unset.
  std::vector<std::string> obs_name;
  std::vector<double> obs_value;
  std::vector<double> obs_weight;
  std::vector<int> obs_group;
  std::vector<double> obs_stddev;  // nobs, only with an "external" data file

  // Observation groups (nobsgp).
  std::vector<std::string> obsgp_name;
  std::vector<double> obsgp_target;
  std::vector<int> obsgp_covar;

  // Model command lines and file pairs.
  std::vector<std::string> model_command;
  std::vector<std::string> template_file;
  std::vector<std::string> model_input_file;
  std::vector<std::string> instruction_file;
  std::vector<std::string> model_output_file;
};

/// The message of a table that cannot be created.
inline constexpr std::string_view ALLOCATION_MESSAGE =
    "Cannot allocate sufficient memory to continue execution.";

// Table creation. Each creates its tables once their counts are known and
// returns 0, or 1 with ALLOCATION_MESSAGE in err.text when the counts would
// need more memory than the machine has, overflow when added, or the
// allocation fails; tables created before stay held until the release.

/// When the parameter-groups section begins: the group tables (npargrp),
/// the ordinary-parameter tables (npar), npar_total and par_name/par_value,
/// and the equation tables when nequation > 0.
int create_parameter_tables(CaseDef& case_def, ErrorBuffer& err);
/// After the parameter data: nobs_total, the file pairs, the observation-
/// group, observation and model command tables.
int create_observation_tables(CaseDef& case_def, ErrorBuffer& err);
/// When an external observation data file passes its header check:
/// obs_stddev (nobs).
int create_obs_stddev_table(CaseDef& case_def, ErrorBuffer& err);

/// Releases every table still held; tables already released are passed over.
/// Always returns 0.
int release_control_data(CaseDef& case_def);

/// Releases the six tables that only the manager needs (change limits,
/// bounds, parameter groups of parameters, weights, observation groups).
void release_manager_tables(CaseDef& case_def);

}  // namespace qj
