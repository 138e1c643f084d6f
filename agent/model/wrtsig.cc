#include "agent/model/wrtsig.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/edit_format.h"
#include "common/exact_decimal.h"
#include "common/number_read.h"
#include "common/trim.h"

namespace qj {

namespace {

// The declared length of the parameter text; a write wider than this fails.
constexpr int TEXT_LENGTH = 23;
// The work text of the probe and the exponent forms.
constexpr int WORK_LENGTH = 29;

enum class Rule { none, nine, ninety_nine, zero_scale };

// Work texts, kept between calls so that fitting a value allocates nothing.
struct Scratch {
  std::string b, t, saved, field;
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Pads a work text with blanks to WORK_LENGTH columns, as an internal file holds it.
void pad(std::string& s) {
  if (s.size() < WORK_LENGTH) s.resize(WORK_LENGTH, ' ');
}

// Column c (1-based) of s, blank beyond its end.
char col(std::string_view s, int c) {
  return c >= 1 && c <= static_cast<int>(s.size()) ? s[c - 1] : ' ';
}

// Columns first..last (1-based) of s read as an integer field.
bool read_columns(std::string_view s, int first, int last, int& value) {
  // The usual field, a sign and three digits, without the general reader.
  if (last - first == 3 && first >= 1 && last <= static_cast<int>(s.size())) {
    const char* f = s.data() + first - 1;
    if ((f[0] == '+' || f[0] == '-') && static_cast<unsigned>(f[1] - '0') <= 9 &&
        static_cast<unsigned>(f[2] - '0') <= 9 && static_cast<unsigned>(f[3] - '0') <= 9) {
      const int v = (f[1] - '0') * 100 + (f[2] - '0') * 10 + (f[3] - '0');
      value = f[0] == '-' ? -v : v;
      return true;
    }
  }
  char field[8];
  int n = 0;
  for (int c = first; c <= last && n < 8; ++c) field[n++] = col(s, c);
  int32_t v = 0;
  if (!edit::read_int_field(std::string_view(field, static_cast<size_t>(n)), v)) return false;
  value = v;
  return true;
}

// kPEw.dE3 into a work text.
void exp_form(std::string& b, const edit::Decimal& v, int w, int d, int k) {
  b.clear();
  edit::put_exp(b, v, w, d, 3, k);
  pad(b);
}

// Step 1: the decimal exponent X of v written as d.ddd x 10^X with 16
// significant digits, as its (1P,E23.15E3) text shows it: the same
// correctly rounded digits, without laying the text out. Returns 0, or the
// code that ends the fit (NaN; an infinite value has no exponent); sets
// decimal for a finite v.
int probe_exponent(double v, edit::Decimal& decimal, int& x) {
  if (std::isnan(v)) return WRTSIG_DOUBLE_RANGE;
  if (std::isinf(v)) return WRTSIG_UNREADABLE;
  // Filled in place: a Decimal returned by value costs a stalled copy.
  if (!edit::exact_decimal(v, decimal)) decimal = edit::decimal_of(v);
  // Only a leading 9 can carry into the next power of ten.
  if (decimal.digits[0] != '9') {
    x = decimal.exponent;
    return 0;
  }
  char digits[40];
  if (edit::round_digits(decimal, 16, digits, x)) return 0;
  auto result = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific, 15);
  std::string_view text(digits, static_cast<size_t>(result.ptr - digits));
  size_t e = text.find('e');
  if (result.ec != std::errc() || e == std::string_view::npos) return WRTSIG_UNREADABLE;
  int value = 0;
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
  auto parsed = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
  if (parsed.ec != std::errc()) return WRTSIG_UNREADABLE;
  x = value;
  return 0;
}

// The shortened exponent text from work text b: sign and digits before
// column m, "E", a "-" of the exponent, the exponent without leading zeros.
void compose(std::string& t, std::string_view b, bool non_negative, int m, int sign_col,
             bool zero_scale) {
  const int s = non_negative ? 2 : 1;
  char out[2 * WORK_LENGTH + 8];
  int len = 0;
  for (int c = s; c <= m - 1 && len < 2 * WORK_LENGTH; ++c) out[len++] = col(b, c);
  out[len++] = 'E';
  if (col(b, sign_col) == '-') out[len++] = '-';
  int first = sign_col + 1;
  while (first < sign_col + 3 && col(b, first) == '0') ++first;
  for (int c = first; c <= sign_col + 3; ++c) out[len++] = col(b, c);
  const int zero = non_negative ? 0 : 1;
  const bool drop = zero_scale && zero < len && out[zero] == '0';
  t.assign(out, static_cast<size_t>(zero));
  t.append(out + zero + drop, static_cast<size_t>(len - zero - drop));
}

// Step 8: the exponent form with every digit before an omitted point.
// Returns 0 with text set, or the code that ends the fit.
int no_point_exponent(const edit::Decimal& v, int w, int x, bool neg, std::string& text) {
  const int nn = neg ? 0 : 1;
  const int t = x - w + 3;
  int d;
  if (t >= 0 && t < 10) {
    d = w - 2;
  } else if ((t >= 10 && t < 100) || (t > -10 && t < 0)) {
    d = w - 3;
  } else if (t >= 100 || (t > -100 && t <= -10)) {
    d = w - 4;
  } else {
    d = w - 5;
  }
  if (neg) d -= 1;
  enum { unset, up, down } direction = unset;
  bool once = false;
  std::string& b = scratch().b;
  std::string& saved = scratch().saved;
  // Each step moves d one way until the length crosses w; the bound only
  // guards against a formatter that misbehaves.
  for (int guard = 0; guard < 100; ++guard) {
    if (d < 1) {
      if (once) return WRTSIG_NO_FIT;
      once = true;
      d += 1;
      continue;
    }
    if (d + 7 > WORK_LENGTH) return WRTSIG_NO_FIT;
    exp_form(b, v, d + 7, d - 1, d);
    size_t epos = b.find('E');
    if (epos == std::string::npos) return WRTSIG_NO_POINT;
    const int e = static_cast<int>(epos) + 1;
    if (col(b, e - 1) != '.') return WRTSIG_NO_POINT;
    int digits = col(b, e + 2) != '0' ? 3 : col(b, e + 3) != '0' ? 2 : 1;
    int len = (e - 2 - nn) + 1 + (col(b, e + 1) == '-' ? 1 : 0) + digits;
    if (len < w) {
      if (direction == down) break;
      saved = b;
      d += 1;
      direction = up;
      continue;
    }
    if (len == w) break;
    if (direction == up) {
      b = saved;
      break;
    }
    if (once) return WRTSIG_NO_FIT;
    d -= 1;
    direction = down;
  }
  size_t point = b.find('.');
  if (point == std::string::npos) return WRTSIG_NO_POINT;
  const int m = static_cast<int>(point) + 1;
  compose(text, b, !neg, m, m + 2, false);
  return 0;
}

// Step 7's first choice: n significant digits under scale factor k.
struct ExponentPlan {
  int n;
  int k = 1;
  Rule rule = Rule::none;
};
ExponentPlan plan_point_exponent(int w, int x, bool neg) {
  ExponentPlan p{w - 6 - (neg ? 1 : 0) + (x >= 0) + (std::abs(x) < 100) + (std::abs(x) < 10)};
  if (x >= 100 && x - p.n + 1 < 100) {
    p = {p.n + 1, x - 98, Rule::ninety_nine};
  } else if (x >= 10 && x < 100 && x - p.n + 1 < 10) {
    p = {p.n + 1, x - 8, Rule::nine};
  } else if (x == -10 || x == -100) {
    p = {p.n + 1, 1, Rule::zero_scale};
  }
  return p;
}

// Step 7: the exponent form with a point and a shortened exponent.
int point_exponent(const edit::Decimal& v, int w, int x, bool neg, std::string& text) {
  auto [n, k, rule] = plan_point_exponent(w, x, neg);
  bool retried = false;
  std::string& b = scratch().b;
  for (;;) {
    if (n <= 0) return WRTSIG_NO_FIT;
    if (rule == Rule::zero_scale) {
      exp_form(b, v, n + 8, n, 0);
    } else {
      exp_form(b, v, n + 7, n - 1, k);
    }
    if (rule == Rule::zero_scale) break;
    int e2 = 0;
    if (!read_columns(b, n + 4, n + 7, e2)) return WRTSIG_TOO_LONG;
    // Rounding may carry into one more exponent digit than the count of
    // significant digits allowed for.
    bool carried = (e2 == 10 && (x == 9 || rule == Rule::nine)) ||
                   (e2 == 100 && (x == 99 || rule == Rule::ninety_nine));
    if (!carried || retried) break;
    retried = true;
    if (rule == Rule::none) {
      if (n == 1) {
        n = 0;
      } else {
        k += 1;
      }
    } else if (rule == Rule::nine) {
      if (x - n + 2 < 10) {
        k += 1;
      } else {
        n -= 1;
      }
    } else {
      if (x - n + 2 < 100) {
        k += 1;
      } else {
        n -= 1;
      }
    }
  }
  size_t epos = b.find('E');
  if (epos == std::string::npos) return WRTSIG_TOO_LONG;
  const int m = static_cast<int>(epos) + 1;
  compose(text, b, !neg, m, m + 1, rule == Rule::zero_scale);
  return 0;
}

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// digits x 10^q (n digits, the first non-zero) in one correctly rounded
// operation, where a mantissa of at most 15 digits and a power of ten held
// exactly allow it.
bool read_short(const char* digits, int n, int q, bool negative, double& written) {
  if (n > 15 || q < -22 || q > 22) return false;
  uint64_t mantissa = 0;
  for (int i = 0; i < n; ++i) mantissa = mantissa * 10 + static_cast<uint64_t>(digits[i] - '0');
  const double m = static_cast<double>(mantissa);
  const double r = q >= 0 ? m * EXACT_POWERS[q] : m / EXACT_POWERS[-q];
  written = negative ? -r : r;
  return true;
}

// Whether n digits that are v correctly rounded read back as v itself:
// within half a unit of the 17th digit of a normal double is within half
// its spacing.
bool reads_as_value(int n, double v) {
  return n >= 17 && std::fabs(v) >= std::numeric_limits<double>::min();
}

// Step 10's read-back of a text written here, without a general parse
// where its digits decide the double. False when the text needs the
// general reader.
bool read_back_fast(std::string_view text, const edit::Decimal& decimal, double v,
                    double& written) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && *p == ' ') ++p;
  const char* const start = p;
  const bool negative = p < end && *p == '-';
  p += negative;
  const void* letter = std::memchr(p, 'E', static_cast<size_t>(end - p));
  const char* const mantissa_end = letter ? static_cast<const char*>(letter) : end;
  const void* found = std::memchr(p, '.', static_cast<size_t>(mantissa_end - p));
  const char* const dot = static_cast<const char*>(found);
  bool bad = mantissa_end - p == (dot ? 1 : 0);
  for (const char* c = p; c < mantissa_end; ++c) {
    bad |= c != dot && static_cast<unsigned>(*c - '0') > 9;
  }
  int exponent = 0;
  if (letter) {
    const char* c = mantissa_end + 1;
    const bool exponent_negative = c < end && *c == '-';
    c += exponent_negative;
    bad |= c == end || end - c > 3;
    for (; c < end; ++c) {
      bad |= static_cast<unsigned>(*c - '0') > 9;
      exponent = exponent * 10 + (*c - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (bad) return false;
  const char* first = p;
  while (first < mantissa_end && (*first == '0' || *first == '.')) ++first;
  if (first == mantissa_end) {
    written = negative ? -0.0 : 0.0;
    return true;
  }
  // The significant digits, without the point that may stand among them.
  char digits[TEXT_LENGTH + 8];
  int n = 0;
  for (const char* c = first; c < mantissa_end && n < static_cast<int>(sizeof digits); ++c) {
    if (c != dot) digits[n++] = *c;
  }
  const int decimals = dot ? static_cast<int>(mantissa_end - dot - 1) : 0;
  const int q = exponent - decimals;  // the text is the digits x 10^q
  if (read_short(digits, n, q, negative, written)) return true;
  char rounded[edit::DECIMAL_DIGITS];
  int first_exponent = 0;
  if (reads_as_value(n, v) && negative == std::signbit(v) &&
      edit::round_digits(decimal, n, rounded, first_exponent) && first_exponent == q + n - 1 &&
      std::memcmp(rounded, digits, static_cast<size_t>(n)) == 0) {
    written = v;
    return true;
  }
  double r = 0.0;
  const auto parsed = std::from_chars(start, end, r);
  if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(r)) return false;
  written = r;
  return true;
}

enum class Next { exponent, done };

// Steps 5 and 6: the fixed-point forms. Sets text and returns done, asks
// for the exponent form, or sets code.
Next fixed_point(const edit::Decimal& v, int w, int x, bool neg, bool npf, std::string& text,
                 int& code) {
  const int nn = neg ? 0 : 1;
  if (npf && (x == nn + w - 2 || x == nn + w - 3) && w + 1 <= TEXT_LENGTH) {
    std::string& t = scratch().t;
    t.clear();
    edit::put_fixed(t, v, w + 1, 0);
    if (t.find('*') == std::string::npos && !t.empty() && t[0] != ' ') {
      t[w] = ' ';
      text.assign(edit::trim_right(t));
      return Next::done;
    }
  }
  int d = x < 0 ? w - (neg ? 1 : 0) - 1 : w + nn - x - 3;
  for (; d >= 0; --d) {
    if (w > TEXT_LENGTH) return Next::exponent;
    std::string& t = scratch().t;
    t.clear();
    edit::put_fixed(t, v, w, d);
    if (t.find('*') != std::string::npos) continue;
    size_t point = t.find('.');
    if (point == std::string::npos) {
      code = WRTSIG_NO_POINT;
      return Next::done;
    }
    const int h = static_cast<int>(point) + 1;
    text.assign(edit::trim_right(t));
    if (h == 1 || (neg && h == 2)) {
      // A number that begins with its point and three zeros keeps more
      // digits in exponent form.
      for (int c = h + 1; c <= h + 3; ++c) {
        if (c > w) {
          code = WRTSIG_NO_FIT;
          return Next::done;
        }
        if (col(t, c) != '0') return Next::done;
      }
      return Next::exponent;
    }
    return Next::done;
  }
  return Next::exponent;
}

// The fixed-point form with d decimals and, where it begins with its
// point and three zeros, the exponent form of step 7, each laid out
// straight from one rounding of the digits and read back from them. False
// where the general steps must decide: a carry into the next power of ten,
// a stored tie, a rule other than the plain one, digits beyond those held.
bool fit_direct(const edit::Decimal& decimal, int w, int x, bool neg, std::string& text,
                double& written) {
  if (x != decimal.exponent || w < 1 || decimal.value == 0.0) return false;
  const int d = x < 0 ? w - (neg ? 1 : 0) - 1 : w + (neg ? 0 : 1) - x - 3;
  char out[TEXT_LENGTH + 8];
  char* o = out;
  *o = '-';
  o += neg;
  char digits[edit::DECIMAL_DIGITS];
  int e = 0;
  int n = x + 1 + d;  // down to the last decimal
  if (d >= 0 && x > -4) {
    if (n < 1 || !edit::round_digits(decimal, n, digits, e) || e != x) return false;
    if (x >= 0) {
      std::memcpy(o, digits, static_cast<size_t>(x + 1));
      o += x + 1;
      *o++ = '.';
      std::memcpy(o, digits + x + 1, static_cast<size_t>(d));
      o += d;
    } else {
      *o++ = '.';
      std::memset(o, '0', static_cast<size_t>(-x - 1));
      o += -x - 1;
      std::memcpy(o, digits, static_cast<size_t>(n));
      o += n;
    }
  } else {
    // A fixed form of the smaller values would begin with its point and
    // three zeros; it is the exponent form, unless rounding reached them.
    if (d >= 0 && (n < 1 || !edit::round_digits(decimal, n, digits, e) || e != x)) return false;
    const ExponentPlan plan = plan_point_exponent(w, x, neg);
    n = plan.n;
    if (plan.rule != Rule::none || n < 1 || !edit::round_digits(decimal, n, digits, e) || e != x) {
      return false;
    }
    *o++ = digits[0];
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
    o += n - 1;
    *o++ = 'E';
    *o = '-';
    o += x < 0;
    const auto exponent = std::to_chars(o, out + sizeof out, std::abs(x));
    o = exponent.ptr;
  }
  text.assign(out, static_cast<size_t>(o - out));
  if (read_short(digits, n, e - n + 1, neg, written)) return true;
  if (reads_as_value(n, decimal.value)) {
    written = decimal.value;
    return true;
  }
  return read_back_fast(text, decimal, decimal.value, written);
}

int fit(double& value, std::string& text, int width, int precision, double& written, int point_flag,
        bool direct) {
  text.clear();
  if (value != 0.0 && std::fabs(value) < 1e-90) value = std::copysign(1e-90, value);
  // A negative zero is written as zero: its sign would take a column that
  // the full-width forms do not leave it.
  const double v = value == 0.0 ? 0.0 : value;
  const bool neg = v < 0;
  const bool npf = point_flag == 1;
  const bool single = precision == 0;

  int x = 0;
  edit::Decimal decimal;
  if (int code = probe_exponent(v, decimal, x); code != 0) return code;

  int w = std::min(width, single ? 15 : 23);

  if (single && std::abs(x) > 38) return WRTSIG_SINGLE_RANGE;
  if (!single && std::abs(x) > 275) return WRTSIG_DOUBLE_RANGE;

  int code = 0;
  const int full = single ? (neg ? 14 : 13) : (neg ? 23 : 22);
  bool exponent = false;
  if (w >= full) {
    std::string& t = scratch().t;
    t.clear();
    edit::put_exp(t, decimal, full, single ? 7 : 15, single ? 0 : 3, 1);
    text.assign(edit::trim_right(t));
  } else if (direct && point_flag == 0 && fit_direct(decimal, w, x, neg, text, written)) {
    return 0;
  } else if (w >= full - (npf ? 1 : 0)) {
    w = full - (npf ? 1 : 0);
    exponent = true;
  } else {
    exponent = fixed_point(decimal, w, x, neg, npf, text, code) == Next::exponent;
    if (code != 0) return code;
  }
  if (exponent) {
    text.clear();
    code = point_flag != 0 ? no_point_exponent(decimal, w, x, neg, text)
                           : point_exponent(decimal, w, x, neg, text);
    if (code != 0) return code;
  }

  // Read back what the model will read.
  if (edit::trimmed_length(text) > w) return WRTSIG_TOO_LONG;
  if (read_back_fast(text, decimal, v, written)) return 0;
  std::string& field = scratch().field;
  field.assign(text);
  if (static_cast<int>(field.size()) < w) field.resize(w, ' ');
  double back = 0.0;
  if (!edit::read_real_field(std::string_view(field).substr(0, w), back)) {
    return WRTSIG_UNREADABLE;
  }
  written = back;
  return 0;
}

}  // namespace

int wrtsig(double& value, std::string& text, int width, int precision, double& written,
           int point_flag) {
  return fit(value, text, width, precision, written, point_flag, true);
}

namespace reference {
int wrtsig(double& value, std::string& text, int width, int precision, double& written,
           int point_flag) {
  return fit(value, text, width, precision, written, point_flag, false);
}
}  // namespace reference

}  // namespace qj
