// Fuzz target: any instruction file and model output file through the
// scan, the loader and a first and a later pass of the output reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/instructions.h"
#include "agent/model/output_reader.h"
#include "common/number_read.h"
#include "common/temp_folder_testing.h"

namespace {

std::string folder() {
  static const test_support::TempFolder temp;
  return temp.path().string();
}

using test_support::write_file;

// Every word of the output that the common case reads must read as the
// general reader reads it (a blank inside sends a field down its path).
void check_plain_words(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(" ,\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    i = end + 1;
    double plain = 0.0, general = 0.0;
    if (word.size() < 2 || !edit::read_plain_real_field(word, plain)) continue;
    std::string split(word.substr(0, 1));
    split += ' ';
    split += word.substr(1);
    if (!edit::read_real_field(split, general) ||
        std::memcmp(&plain, &general, sizeof plain) != 0) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view instructions = input.substr(0, split);
  std::string_view output = split == std::string_view::npos ? "" : input.substr(split + 1);

  const std::string dir = folder();
  qj::CaseDef c;
  c.nobs = 4;
  c.obs_name = {"a", "b", "c", "obs_with_a_long_nam"};
  c.ninstruct = 1;
  c.instruction_file = {dir + "/a.ins"};
  c.model_output_file = {dir + "/out.txt"};
  write_file(c.instruction_file[0], instructions);
  write_file(c.model_output_file[0], output);
  check_plain_words(output);

  static std::FILE* console = std::fopen("/dev/null", "w");
  qj::InstructionStore store;
  qj::InstructionCounts counts;
  qj::ErrorBuffer err;
  qj::FileUnits units;
  if (qj::scan_instructions(c, store, counts, err, units) != 0) return 0;
  if (qj::load_instruction_files(c, store, counts, err, units) != 0) return 0;
  qj::ReaderCaches caches;
  qj::size_reader_caches(caches, c.nobs, counts.line_advance_count);
  qj::ReaderCaches reference_caches = caches;
  std::vector<double> outputs, reference_outputs;
  // Items split ahead must read as items split when they are met.
  auto same_as_reference = [&](int result, int missing_ok, bool first_pass) {
    qj::ErrorBuffer reference_err;
    const int reference = qj::reference::read_model_output_files(
        store, c, reference_caches, reference_outputs, missing_ok, first_pass, reference_err, units,
        console);
    if (result != reference || err.text != reference_err.text ||
        err.context != reference_err.context || outputs.size() != reference_outputs.size() ||
        (!outputs.empty() && std::memcmp(outputs.data(), reference_outputs.data(),
                                         outputs.size() * sizeof(double)) != 0)) {
      __builtin_trap();
    }
  };
  err = qj::ErrorBuffer{};
  int first = qj::read_model_output_files(store, c, caches, outputs, 1, true, err, units, console);
  same_as_reference(first, 1, true);
  if (first == 0) {
    err = qj::ErrorBuffer{};
    same_as_reference(
        qj::read_model_output_files(store, c, caches, outputs, 0, false, err, units, console), 0,
        false);
  }
  // Later passes must survive caches that do not fit the instructions.
  for (size_t i = 0; i < caches.obsref_index.size(); ++i) {
    caches.obsref_index[i] = static_cast<int>(size * 7 + i) % 9 - 2;
  }
  for (int& n : caches.line_advance) n = static_cast<int>(size % 5) - 1;
  qj::read_model_output_files(store, c, caches, outputs, 1, false, err, units, console);
  qj::close_all_files(units);
  return 0;
}
