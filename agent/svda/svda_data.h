// SVD-assist data: the base problem read at start-up and the latest
// super-parameter definition received from the manager.
#pragma once

#include <string>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"

namespace qj {

struct SvdaData {
  int svda_nbase = 0;        // base parameters
  int svda_nadj = 0;         // columns of tbx in the latest update
  int svda_nmodin = 0;       // base template/model-input pairs
  int svda_scaling = 0;      // non-zero: updates carry scale factors
  int svda_toshem_pair = 0;  // the case has a toshem instruction/output pair
  int tbx_rows = 0;          // rows tbx was created with; 0 until then
  int tbx_cols = 0;          // columns tbx holds

  std::vector<std::string> base_par_name;
  std::vector<int> base_par_transform;
  std::vector<double> base_par_value;
  std::vector<double> base_par_lower;
  std::vector<double> base_par_upper;
  std::vector<double> base_par_scale;
  std::vector<double> base_par_offset;

  std::vector<std::string> base_template_file;
  std::vector<std::string> base_model_input_file;

  std::vector<double> super_par_value;
  std::vector<double> tbx;  // column-major, tbx_rows x tbx_cols
  std::vector<double> svda_scale_factor;
};

/// Releases every array that exists.
void free_svda_arrays(SvdaData& svda);

}  // namespace qj
