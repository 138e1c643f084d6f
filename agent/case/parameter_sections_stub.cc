// Stand-in for the parameter, observation and model-file sections until
// they exist: reading ends, successfully, at the parameter-groups header.
#include "agent/case/control_reader.h"

namespace qj {

int read_parameter_sections(ControlReader& r) { return check_simultaneous_increment_settings(r); }

int read_observation_sections(ControlReader&) { return 0; }

int read_model_file_sections(ControlReader& r) {
  close_unit(r.units, UNIT_CONTROL);
  return 0;
}

}  // namespace qj
