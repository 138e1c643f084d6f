#include "agent/svda/svda_data.h"

namespace qj {

void free_svda_arrays(SvdaData& svda) {
  // Swapping with empty vectors gives the memory back, which clear() need not.
  svda.base_par_name = {};
  svda.base_par_transform = {};
  svda.base_par_value = {};
  svda.base_par_lower = {};
  svda.base_par_upper = {};
  svda.base_par_scale = {};
  svda.base_par_offset = {};
  svda.base_template_file = {};
  svda.base_model_input_file = {};
  svda.super_par_value = {};
  svda.tbx = {};
  svda.tbx_rows = 0;
  svda.tbx_cols = 0;
  svda.svda_scale_factor = {};
}

}  // namespace qj
