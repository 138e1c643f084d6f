// Temporary stand-in until the control-file reader lands: it only opens the
// file, so that a missing control file is reported; it reads nothing.
#include <cstdio>

#include "agent/case/control_reader.h"
#include "agent/case/text.h"

namespace qj {

int read_control_file(CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                      const std::string& name) {
  case_def.control_file_name = name;
  const std::string quoted = quote_if_blanks(name);
  close_unit(units, UNIT_CONTROL);
  std::FILE* f = std::fopen(std::string(trim_right(name)).c_str(), "r");
  if (f == nullptr) {
    err.text = "Cannot open VORN control file " + quoted + ".";
    return 1;
  }
  std::fclose(f);
  return 0;
}

}  // namespace qj
