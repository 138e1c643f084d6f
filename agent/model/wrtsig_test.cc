#include "agent/model/wrtsig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/number_read.h"
#include "common/temp_folder_testing.h"

namespace qj {
namespace {

struct FitCase {
  double value;
  int width;
  int precision;  // 0 single, 1 double
  int point_flag;
  int code;
  const char* text;
  double written;  // checked when code is 0
};

// Every branch of the fit, with the texts a model would read.
const FitCase kFitCases[] = {
    // Fixed point, point kept.
    {1234.5678, 8, 1, 0, 0, "1234.568", 1234.568},
    {1234.5678, 5, 1, 0, 0, "1235.", 1235.0},
    {1.25, 10, 1, 0, 0, "1.25000000", 1.25},
    {-1.25, 6, 1, 0, 0, "-1.250", -1.25},
    {0.5, 3, 1, 0, 0, ".50", 0.5},
    {-0.5, 3, 1, 0, 0, "-.5", -0.5},
    {5.0, 2, 1, 0, 0, "5.", 5.0},
    {0.0, 4, 1, 0, 0, "0.00", 0.0},
    {0.0125, 6, 1, 0, 0, ".01250", 0.0125},
    // Exponent form with a point: "1.E3" once the fixed form cannot hold it.
    {1234.5678, 4, 1, 0, 0, "1.E3", 1000.0},
    {123.0, 2, 1, 0, WRTSIG_NO_FIT, "", 0},
    // The point and three zeros: exponent form instead.
    {0.000123456, 8, 1, 0, 0, "1.235E-4", 1.235e-4},
    {-0.000123456, 8, 1, 0, 0, "-1.23E-4", -1.23e-4},
    // ...and no room to examine three columns after the point.
    {0.0001, 3, 1, 0, WRTSIG_NO_FIT, "", 0},
    // Zero-scale form for X = -10 and X = -100.
    {1.5e-10, 8, 1, 0, 0, ".1500E-9", 1.5e-10},
    {-1.5e-10, 8, 1, 0, 0, "-.150E-9", -1.5e-10},
    // Rule 9 and rule 99: one exponent digit fewer through the scale factor.
    {1.2345678e10, 8, 1, 0, 0, "12.346E9", 1.2346e10},
    {1.2345678e100, 9, 1, 0, 0, "12.346E99", 1.2346e100},
    {1.2345678e12, 8, 1, 0, 0, "1234.6E9", 1.2346e12},
    {1.2345678e12, 9, 1, 0, 0, "1234.57E9", 1.23457e12},
    // Rounding carries into the exponent: the one retry.
    {9.9999e9, 5, 1, 0, 0, "10.E9", 1e10},
    {9.96e98, 6, 1, 0, 0, "1.0E99", 1e99},
    {9.99e8, 5, 1, 0, 0, "1.0E9", 1e9},
    {9.99e98, 4, 1, 0, WRTSIG_NO_FIT, "", 0},
    // No point: fixed without the point (step 5) and the exponent search.
    {1234.5678, 4, 1, 1, 0, "1235", 1235.0},
    {-1234.5678, 5, 1, 1, 0, "-1235", -1235.0},
    {1.2345678e10, 8, 1, 1, 0, "123457E5", 1.23457e10},
    {-1.2345678e10, 8, 1, 1, 0, "-12346E6", -1.2346e10},
    {1.5e-10, 8, 1, 1, 0, "1500E-13", 1.5e-10},
    {123.0, 2, 1, 1, WRTSIG_NO_FIT, "", 0},
    // Full-precision forms.
    {1234.5678, 22, 1, 0, 0, "1.234567800000000E+003", 1234.5678},
    {-1234.5678, 23, 1, 0, 0, "-1.234567800000000E+003", -1234.5678},
    {1234.5678, 1000, 1, 0, 0, "1.234567800000000E+003", 1234.5678},
    {1234.5678, 13, 0, 0, 0, "1.2345678E+03", 1234.5678},
    {-1234.5678, 14, 0, 0, 0, "-1.2345678E+03", -1234.5678},
    {1234.5678, 1000, 0, 0, 0, "1.2345678E+03", 1234.5678},
    // One column short of the full form with the point flag: shortened form.
    {1234.5678, 21, 1, 1, 0, "12345678000000000E-13", 1234.5678},
    // Exponent limits.
    {2e39, 10, 0, 0, WRTSIG_SINGLE_RANGE, "", 0},
    {1e-39, 10, 0, 0, WRTSIG_SINGLE_RANGE, "", 0},
    {1e38, 8, 0, 0, 0, "1.000E38", 1e38},
    {1e276, 10, 1, 0, WRTSIG_DOUBLE_RANGE, "", 0},
    {1e275, 8, 1, 0, 0, "1.00E275", 1e275},
    {std::numeric_limits<double>::quiet_NaN(), 10, 1, 0, WRTSIG_DOUBLE_RANGE, "", 0},
    {std::numeric_limits<double>::quiet_NaN(), 10, 0, 0, WRTSIG_DOUBLE_RANGE, "", 0},
    {std::numeric_limits<double>::infinity(), 10, 1, 0, WRTSIG_UNREADABLE, "", 0},
    {-std::numeric_limits<double>::infinity(), 10, 1, 0, WRTSIG_UNREADABLE, "", 0},
    // Below 1e-90: written as 1e-90.
    {1e-95, 8, 1, 0, 0, "1.00E-90", 1e-90},
    // A negative zero is written as zero, also where its sign would not fit.
    {-0.0, 13, 0, 0, 0, "0.0000000E+00", 0.0},
    {-0.0, 22, 1, 0, 0, "0.000000000000000E+000", 0.0},
    {-0.0, 5, 1, 1, 0, "0.000", 0.0},
};

std::string describe(const FitCase& c) {
  std::ostringstream s;
  s.precision(17);
  s << "value " << c.value << " width " << c.width << " precision " << c.precision << " point "
    << c.point_flag;
  return s.str();
}

TEST(Wrtsig, TableOfCases) {
  for (const FitCase& c : kFitCases) {
    double value = c.value;
    std::string text;
    double written = -7.0;
    int code = wrtsig(value, text, c.width, c.precision, written, c.point_flag);
    EXPECT_EQ(code, c.code) << describe(c);
    if (code != 0 || c.code != 0) continue;
    EXPECT_EQ(text, c.text) << describe(c);
    double expected = 0.0;
    ASSERT_TRUE(edit::read_real_field(c.text, expected)) << describe(c);
    EXPECT_EQ(written, expected) << describe(c);
    if (c.written != 0.0) {
      EXPECT_DOUBLE_EQ(written, c.written) << describe(c);
    }
  }
}

TEST(Wrtsig, TinyValueIsReplacedInTheCallersVariable) {
  for (double v : {1e-95, -1e-95, 1e-300}) {
    double value = v;
    std::string text;
    double written = 0;
    ASSERT_EQ(wrtsig(value, text, 10, 1, written, 0), 0);
    EXPECT_EQ(value, std::copysign(1e-90, v));
    EXPECT_EQ(written, value);
  }
}

// For random values and widths the text never passes the width and reads
// back as the value reported written.
TEST(Wrtsig, TextFitsAndReadsBack) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-120, 120);
  std::uniform_int_distribution<int> width(1, 30);
  int written_count = 0;
  for (int i = 0; i < 20000; ++i) {
    double value = mantissa(rng) * std::pow(10.0, exponent(rng));
    int w = width(rng);
    int precision = static_cast<int>(rng() % 2);
    int point = static_cast<int>(rng() % 2);
    std::string text;
    double written = 0;
    int code = wrtsig(value, text, w, precision, written, point);
    ASSERT_TRUE(code == 0 || code == WRTSIG_SINGLE_RANGE || code == WRTSIG_NO_FIT)
        << code << " for " << value << " width " << w;
    if (code != 0) continue;
    ++written_count;
    int cap = std::min(w, precision == 0 ? 15 : 23);
    ASSERT_LE(static_cast<int>(text.size()), cap) << text;
    double back = 0;
    ASSERT_TRUE(edit::read_real_field(text, back)) << text;
    ASSERT_EQ(back, written) << text;
    // The text is the value rounded, not another number.
    double tolerance = std::max(std::fabs(value), 1e-90) * 0.51;
    ASSERT_LE(std::fabs(back - value), tolerance) << text << " for " << value;
  }
  EXPECT_GT(written_count, 10000);
}

// Values over every form the fitting meets: decades from the range limits
// inward, the neighbours of powers of ten that round up to a new decade,
// short and long digit strings, ties, signed zeros, random bit patterns.
std::vector<double> generated_values() {
  std::vector<double> values = {0.0,  -0.0,      1e-90, -1e-90, 1e-95,  -1e-300,
                                0.5,  -0.5,      1.25,  0.125,  2.5e-5, 9.5,
                                99.5, 0.0009995, 1e38,  2e39,   1e275,  1e276};
  values.push_back(std::numeric_limits<double>::min());
  values.push_back(std::numeric_limits<double>::max());
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (int x = -100; x <= 280; ++x) {
    const double p = std::pow(10.0, x);
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(-std::nextafter(p, 1e300));
    for (int j = 1; j <= 20; ++j) values.push_back(p * (1.0 - std::pow(10.0, -j)));
    values.push_back(std::round(unit(rng) * 1e6) / 1e6 * p);
    values.push_back(-unit(rng) * p);
  }
  for (int i = 0; i < 6000; ++i) {
    const int x = i % 2 ? static_cast<int>(rng() % 30) - 8 : static_cast<int>(rng() % 381) - 100;
    double v = unit(rng) * std::pow(10.0, x);
    if (i % 7 == 0) v = std::round(v * 1e3) / 1e3;
    values.push_back(i % 3 ? v : -v);
  }
  for (int i = 0; i < 3000; ++i) {
    const uint64_t bits = rng();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  return values;
}

// The direct layout of the common forms gives the text, code and value of
// the general steps at every width and form.
TEST(Wrtsig, DirectPathAgreesWithTheGeneralSteps) {
  std::vector<int> widths;
  for (int w = 1; w <= 26; ++w) widths.push_back(w);
  widths.push_back(1000);
  int compared = 0;
  for (double v : generated_values()) {
    for (int w : widths) {
      for (int precision : {0, 1}) {
        for (int point : {0, 1}) {
          double value = v, reference_value = v;
          std::string text = "x", reference_text = "y";
          double written = 1.5, reference_written = 1.5;
          const int code = wrtsig(value, text, w, precision, written, point);
          const int reference_code = reference::wrtsig(reference_value, reference_text, w,
                                                       precision, reference_written, point);
          const FitCase c{v, w, precision, point, reference_code, "", 0};
          ASSERT_EQ(code, reference_code) << describe(c);
          ASSERT_EQ(std::memcmp(&value, &reference_value, sizeof value), 0) << describe(c);
          if (code != 0) continue;
          ASSERT_EQ(text, reference_text) << describe(c);
          ASSERT_EQ(std::memcmp(&written, &reference_written, sizeof written), 0)
              << describe(c) << " text " << text;
          double back = 0.0;
          ASSERT_TRUE(edit::read_real_field(text, back)) << text;
          ASSERT_EQ(written, back) << describe(c) << " text " << text;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 300000);
}

// A few hundred generated rows against the same routine written with the
// Fortran formats that define it, run by gfortran.
TEST(Wrtsig, AgreesWithTheFortranFormats) {
#ifndef QJ_GFORTRAN_PATH
  GTEST_SKIP() << "gfortran not found: the Fortran oracle is not run";
#else
  const test_support::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  const std::string program = (dir / "oracle").string();
  const std::string compile = std::string(QJ_GFORTRAN_PATH) + " -o " + program + " " +
                              QJ_SOURCE_DIR + "/agent/model/testdata/wrtsig_oracle.f90";
  ASSERT_EQ(std::system(compile.c_str()), 0) << compile;

  struct Row {
    double value;
    int width, precision, point;
  };
  std::vector<Row> rows;
  std::mt19937_64 rng(2024);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (int i = 0; i < 600; ++i) {
    const int exponent = i % 3 == 0 ? pick(-12, 14) : pick(-95, 280);
    double mantissa = unit(rng);
    switch (i % 5) {
      case 0:
        mantissa = 10.0 - std::pow(10.0, -pick(1, 8)) * unit(rng);
        break;  // carries
      case 1:
        mantissa = std::round(mantissa * 100.0) / 100.0;
        break;
      default:
        break;
    }
    double value = mantissa * std::pow(10.0, exponent);
    if (i % 4 == 1) value = -value;
    if (i % 97 == 0) value = 0.0;
    rows.push_back({value, pick(1, 25), i % 7 == 3 ? 0 : 1, (i / 2) % 2});
  }
  {
    std::ofstream in(dir / "rows.txt");
    char line[96];
    for (const Row& r : rows) {
      std::snprintf(line, sizeof line, "%.17g %d %d %d\n", r.value, r.width, r.precision, r.point);
      in << line;
    }
  }
  const std::string run =
      program + " < " + (dir / "rows.txt").string() + " > " + (dir / "out.txt").string();
  ASSERT_EQ(std::system(run.c_str()), 0);
  std::ifstream out(dir / "out.txt");
  std::string line;
  size_t n = 0;
  for (; n < rows.size() && std::getline(out, line); ++n) {
    const Row& r = rows[n];
    int expected_code = 0;
    char text[64] = "";
    char written_text[64] = "";
    size_t open = line.find('['), close = line.rfind(']');
    ASSERT_NE(open, std::string::npos) << line;
    std::sscanf(line.c_str(), "%d", &expected_code);
    std::string expected_text = line.substr(open + 1, close - open - 1);
    std::sscanf(line.c_str() + close + 1, "%63s", written_text);
    double value = r.value, written = 0;
    std::string got;
    int code = wrtsig(value, got, r.width, r.precision, written, r.point);
    std::ostringstream what;
    what.precision(17);
    what << "value " << r.value << " width " << r.width << " precision " << r.precision << " point "
         << r.point;
    EXPECT_EQ(code, expected_code) << what.str();
    if (code != 0 || expected_code != 0) continue;
    size_t lead = got.find_first_not_of(' ');
    EXPECT_EQ(lead == std::string::npos ? "" : got.substr(lead), expected_text) << what.str();
    EXPECT_EQ(written, std::strtod(written_text, nullptr)) << what.str();
    (void)text;
  }
  EXPECT_EQ(n, rows.size());
#endif
}

}  // namespace
}  // namespace qj
