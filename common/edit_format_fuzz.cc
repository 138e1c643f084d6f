// Run-time formats and number fields from arbitrary bytes: no crash, no
// undefined behaviour, and what is read is finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/edit_format.h"
#include "common/number_read.h"
#include "common/run_time_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  double number = 0;
  std::memcpy(&number, data, sizeof number);
  const auto* text = reinterpret_cast<const char*>(data + 8);
  const std::string_view rest(text, size - 8);

  double real = 0;
  if (edit::read_real_field(rest, real) && !std::isfinite(real)) __builtin_trap();
  if (edit::read_list_real(rest, real) && !std::isfinite(real)) __builtin_trap();
  int32_t integer = 0;
  (void)edit::read_int_field(rest, integer);
  (void)edit::read_list_int(rest, integer);

  // Wide fields cost time, not coverage.
  if (rest.size() > 200) return 0;
  const edit::Item items[] = {number, int64_t{integer}, std::string_view("text"), -number};
  std::string out;
  (void)edit::format(out, rest, items);
  return 0;
}
