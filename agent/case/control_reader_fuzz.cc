// Feeds arbitrary bytes to the control-file reader as a control file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/case/control_reader.h"

namespace {

// One working folder per process, so that relative names in the input
// (schedule files, ensemble files) stay inside it.
const std::string& work_folder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qj_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::current_path(pattern);
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  work_folder();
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
