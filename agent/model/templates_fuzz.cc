// Fuzz target: any template text through the scan and, when the scan
// accepts it, through the writer, then the writer again over a second,
// changed template.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/templates.h"
#include "agent/model/wrtsig.h"
#include "common/exact_decimal.h"
#include "common/temp_folder_testing.h"

namespace {

std::string folder() {
  static const test_support::TempFolder temp;
  return temp.path().string();
}

using test_support::write_file;

void no_pause(int) {}

// Values from the input's last bytes: one double as its bits, one of
// moderate size, so that the fitting meets every width and form.
void values_from(std::string_view input, std::vector<double>& values) {
  for (size_t i = 0; i < values.size() && 8 * (i + 1) <= input.size(); ++i) {
    uint64_t bits = 0;
    std::memcpy(&bits, input.data() + input.size() - 8 * (i + 1), sizeof bits);
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    if (i % 2 == 1 || !std::isfinite(v)) {
      v = std::ldexp(static_cast<double>(static_cast<int64_t>(bits) >> 11),
                     -static_cast<int>(bits & 127));
    }
    values[i] = v;
    // The fitting's digits must be those of the general conversion.
    edit::Decimal fast;
    if (edit::exact_decimal(v, fast)) {
      const edit::Decimal general = edit::reference::decimal_of(v);
      if (fast.exponent != general.exponent ||
          std::memcmp(fast.digits, general.digits, edit::DECIMAL_DIGITS) != 0) {
        __builtin_trap();
      }
    }
    // The direct layout of the common forms must be that of the general steps.
    for (int w = 1; w <= 26; ++w) {
      for (int form = 0; form < 4; ++form) {
        double fast_value = v, general_value = v, fast_written = 0.0, general_written = 0.0;
        std::string fast_text, general_text;
        const int fast_code =
            qj::wrtsig(fast_value, fast_text, w, form % 2, fast_written, form / 2);
        const int general_code = qj::reference::wrtsig(general_value, general_text, w, form % 2,
                                                       general_written, form / 2);
        if (fast_code != general_code ||
            (fast_code == 0 && (fast_text != general_text ||
                                std::memcmp(&fast_written, &general_written, sizeof v) != 0))) {
          __builtin_trap();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view first = input.substr(0, split);
  std::string_view second = split == std::string_view::npos ? first : input.substr(split + 1);

  const std::string dir = folder();
  qj::CaseDef c;
  c.npar = 3;
  c.nparsec = 1;
  c.npar_total = 4;
  c.par_name = {"p1", "p2", "longername12", "s1"};
  c.par_transform = {0, 1, qj::TRANSFORM_FIXED};
  c.par_scale = {1.0, 2.0, 1.0};
  c.par_offset = {0.0, 1.0, 0.0};
  c.ntemplate = 1;
  c.template_file = {dir + "/model.tpl"};
  c.model_input_file = {dir + "/model.in"};
  c.model_nopoint = static_cast<int>(size % 2);
  c.model_double = static_cast<int>((size / 2) % 2);
  write_file(c.template_file[0], first);

  qj::TemplateState state;
  qj::ErrorBuffer err;
  qj::FileUnits units;
  if (qj::scan_templates(c, state, err, units) != 0) return 0;
  std::vector<double> values{1.0 / 3.0, -12345.678, 1e-7, 6.02e23};
  values_from(input, values);
  qj::write_model_input_files(c, state, values, err, units, no_pause);
  write_file(c.template_file[0], second);
  values = {2.5, 1e30, -0.001, 42.0};
  qj::write_model_input_files(c, state, values, err, units, no_pause);
  qj::close_all_files(units);
  return 0;
}
