// Feeds arbitrary bytes to the control-file reader as a control file.
#include <cstdint>
#include <cstdio>

#include "agent/case/control_reader.h"
#include "common/temp_folder_testing.h"

namespace {

// One working folder per process, so that relative names in the input
// (schedule files, ensemble files) stay inside it.
void enter_work_folder() {
  static const test_support::TempFolder folder(test_support::TempFolder::make_current);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enter_work_folder();
  const char* name = "fuzz.vrn";
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  qj::CaseDef case_def;
  qj::ErrorBuffer err;
  qj::FileUnits units;
  qj::read_control_file(case_def, err, units, name);
  qj::close_all_files(units);
  qj::release_control_data(case_def);
  return 0;
}
