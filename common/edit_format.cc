#include "common/edit_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "common/exact_decimal.h"

namespace edit {
namespace {

void put_stars(std::string& out, int w) {
  if (w > 0) out.append(static_cast<size_t>(w), '*');
}

// Digits that fit the stack buffers; wider fields take a heap buffer.
constexpr int kMaxDigits = 700;

// The n >= 1 significant digits of a > 0, correctly rounded from its exact
// value, contiguous from `digits`, the first standing for 10^exponent.
struct Rounded {
  const char* digits;
  int exponent;
};

// buf must hold n + 16 characters.
Rounded round_to_significant(double a, int n, char* buf) {
  const auto result = std::to_chars(buf, buf + n + 16, a, std::chars_format::scientific, n - 1);
  // "d.ddde+XX": move the first digit onto the point so the digits are contiguous.
  const char* digits = buf;
  if (n > 1) {
    buf[1] = buf[0];
    digits = buf + 1;
  }
  const char* p = digits + n + 1;  // the exponent's sign
  int exponent = 0;
  for (const char* q = p + 1; q < result.ptr; ++q) exponent = exponent * 10 + (*q - '0');
  return {digits, *p == '-' ? -exponent : exponent};
}

// A lower bound, by at most two, of floor(log10(a)) for a > 0.
int decimal_exponent_lower_bound(double a) {
  int binary_exponent = 0;
  std::frexp(a, &binary_exponent);  // a >= 2^(binary_exponent - 1)
  // 78913 / 2^18 is just below log10(2); the shift rounds towards minus infinity.
  return ((binary_exponent - 1) * 78913 >> 18) - 1;
}

// The exponent x with 10^x <= a < 10^(x+1) for a > 0.
int decimal_exponent(double a) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(result.ptr - buf)));
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), result.ptr, exponent);
  // The shortest form of a double just below a power of ten may be that
  // power itself; enough exact digits tell the two apart.
  if (e == buf + 1 && buf[0] == '1') {
    std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 40);
    if (buf[0] == '9') --exponent;
  }
  return exponent;
}

// ---------------------------------------------------------------------------
// The integer shortcut: for the magnitudes that fields and deviates have, a
// double a = m 2^-s (m < 2^53, 0 <= s < 128) scaled by 10^q (0 <= q <= 22) is
// m 10^q / 2^s, whose integer part and remainder 128-bit integers hold
// exactly. Rounding from them is exact; an exact tie, and every value outside
// that range, is left to the general path.

using Wide = unsigned __int128;

constexpr int kShortcutMaxPower = 22;  // 10^22 m < 2^127

template <class T, int N>
struct ExactPowers {
  T value[N + 1];  // 10^0 to 10^N
};

template <class T, int N>
constexpr ExactPowers<T, N> make_exact_powers() {
  ExactPowers<T, N> table{};
  T p = 1;
  for (int q = 0; q <= N; ++q, p *= 10) table.value[q] = p;
  return table;
}

constexpr auto kWidePowers = make_exact_powers<Wide, kShortcutMaxPower>();

constexpr int kShortcutMaxDigits = 19;  // 10^19 < 2^64

constexpr auto kU64Powers = make_exact_powers<uint64_t, kShortcutMaxDigits>();

// round(a 10^q) for a > 0 finite, into rounded; false when a or q lies
// outside the shortcut's range, the integer part passes 2^64 - 1, or a 10^q
// lies exactly halfway between two integers.
bool round_scaled(double a, int q, uint64_t& rounded, uint64_t& truncated) {
  if (q < 0 || q > kShortcutMaxPower) return false;
  uint64_t bits = 0;
  std::memcpy(&bits, &a, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0) return false;  // subnormal
  const int s = 1075 - biased;
  if (s < 0 || s > 127) return false;
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const Wide power = kWidePowers.value[q];
  // One 64-bit product while the power fits 64 bits.
  const Wide scaled = power >> 64 == 0 ? static_cast<Wide>(m) * static_cast<uint64_t>(power) : m * power;
  const Wide integer = scaled >> s;
  if (integer >> 64 != 0) return false;
  truncated = static_cast<uint64_t>(integer);
  if (truncated == UINT64_MAX) return false;
  // Twice the remainder against the divisor 2^s: above, at or below one half.
  const Wide twice_remainder = (scaled << 1) & ((Wide{1} << s << 1) - 1);
  const Wide divisor = Wide{1} << s;
  if (twice_remainder == divisor) return false;
  // Up or down as random as the values: an addition without a branch.
  rounded = truncated + (twice_remainder > divisor ? 1 : 0);
  return true;
}

// Writes the n lowest decimal digits of v, leading zeros included.
void put_digits(char* out, uint64_t v, int n) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  int i = n;
  while (i >= 2) {
    const unsigned pair = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    out[--i] = kPairs[pair + 1];
    out[--i] = kPairs[pair];
  }
  if (i == 1) out[0] = static_cast<char>('0' + v % 10);
}

// The n >= 1 significant digits of a > 0 correctly rounded, the first
// standing for 10^exponent; false when the shortcut cannot decide them.
bool shortcut_significant(double a, int n, char* digits, int& exponent) {
  if (n < 1 || n > kShortcutMaxDigits) return false;
  const uint64_t low = kU64Powers.value[n - 1], high = low * 10;
  uint64_t bits = 0;
  std::memcpy(&bits, &a, sizeof bits);
  // a >= 2^(binary_exponent - 1) for a normal a (round_scaled refuses the others).
  const int binary_exponent = static_cast<int>(bits >> 52) - 1022;
  // floor(log10 a) is this or one more; a miss costs one more product.
  int x = (binary_exponent - 1) * 78913 >> 18;
  uint64_t rounded = 0, truncated = 0;
  for (int tries = 0;; ++tries) {
    if (tries == 3 || !round_scaled(a, n - 1 - x, rounded, truncated)) return false;
    if (truncated >= high) {
      ++x;
    } else if (truncated < low) {
      --x;
    } else {
      break;
    }
  }
  if (rounded == high) {  // rounded up to the next power of ten
    rounded = low;
    ++x;
  }
  put_digits(digits, rounded, n);
  exponent = x;
  return true;
}

// Infinity and NaN in a w-wide field of F, E or G.
void put_inf_nan(std::string& out, double value, int w) {
  if (w < 3) return put_stars(out, w);
  if (std::isnan(value)) {
    out.append(static_cast<size_t>(w - 3), ' ');
    out.append("NaN");
    return;
  }
  const bool negative = std::signbit(value);
  if (negative && w == 3) return put_stars(out, w);
  const bool long_form = w >= (negative ? 9 : 8);
  const int len = long_form ? 8 : 3;
  out.append(static_cast<size_t>(w - len - (negative ? 1 : 0)), ' ');
  if (negative) out.push_back('-');
  out.append(long_form ? "Infinity" : "Inf");
}

// Where a fixed-point number of int_len digits before the point and d
// decimals goes in its field: the columns it takes, and whether a zero
// stands before the point. More columns than w means asterisks.
struct FixedPlacing {
  int needed;
  bool lead_zero;
};

FixedPlacing place_fixed(bool negative, int int_len, int d, int w) {
  const int needed = (negative ? 1 : 0) + int_len + 1 + d;
  // The zero before the point is optional, but a field shows at least one digit.
  const bool lead_zero = int_len == 0 && (needed + 1 <= w || d == 0);
  return {needed + (lead_zero ? 1 : 0), lead_zero};
}

// Places a fixed-point number: int_len digits before the point (none for a
// number below one, leading zeros already dropped), then d decimals made of
// frac_zeros zeros and the digits that follow the integer digits.
void layout_fixed(std::string& out, bool negative, const char* digits, int int_len, int frac_zeros, int d, int w) {
  const auto [needed, lead_zero] = place_fixed(negative, int_len, d, w);
  if (needed > w) return put_stars(out, w);
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(w), ' ');
  char* p = out.data() + at + (w - needed);
  if (negative) *p++ = '-';
  if (lead_zero) *p++ = '0';
  std::memcpy(p, digits, static_cast<size_t>(int_len));
  p += int_len;
  *p++ = '.';
  std::memset(p, '0', static_cast<size_t>(frac_zeros));
  std::memcpy(p + frac_zeros, digits + int_len, static_cast<size_t>(d - frac_zeros));
}

// Fixed point of a finite value scaled by 10^k with k < -d: the scaled value
// is rounded at a place above the units of the unscaled one, which fixed
// precision cannot express, so it goes through significant digits.
void fixed_with_large_negative_scale(std::string& out, double value, int w, int d, int k) {
  const bool negative = std::signbit(value);
  const double a = std::fabs(value);
  if (a == 0.0) return layout_fixed(out, negative, "", 0, d, d, w);
  const int x = decimal_exponent(a);
  const int n = x + 1 + k + d;  // significant digits down to the last decimal
  if (n <= 0) {
    // Below one unit of the last decimal: zero or, above half a unit, one unit.
    bool one_unit = false;
    if (n == 0) {
      char buf[64];
      std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 40);
      one_unit = buf[0] > '5' || (buf[0] == '5' && std::strspn(buf + 2, "0") < 40);
    }
    if (!one_unit) return layout_fixed(out, negative, "", 0, d, d, w);
    if (d == 0) return layout_fixed(out, negative, "1", 1, 0, 0, w);
    return layout_fixed(out, negative, "1", 0, d - 1, d, w);
  }
  if (n > kMaxDigits) return put_stars(out, w);
  char buf[kMaxDigits + 16];
  const Rounded r = round_to_significant(a, n, buf);
  char digits[kMaxDigits + 2];
  std::memcpy(digits, r.digits, static_cast<size_t>(n));
  digits[n] = '0';  // a carry to 10^(x+1) leaves one digit fewer than the places
  int int_len = r.exponent + 1 + k;
  int frac_zeros = 0;
  if (int_len < 0) {
    frac_zeros = std::min(d, -int_len);
    int_len = 0;
  }
  layout_fixed(out, negative, digits, int_len, frac_zeros, d, w);
}

// Fixed point by the integer shortcut, without scale factor; false when
// the shortcut cannot decide the digits.
bool shortcut_fixed(std::string& out, bool negative, double a, int w, int d) {
  uint64_t rounded = 0, truncated = 0;
  if (!round_scaled(a, d, rounded, truncated)) return false;
  // The digits of round(a 10^d), at least d + 1 of them, as "III.FFF" would
  // hold them; floor(log10) from the bit length gives t or t + 1 digits.
  const int t = (64 - std::countl_zero(rounded | 1)) * 1233 >> 12;
  const int len = std::max(t + (rounded >= kU64Powers.value[t] ? 1 : 0), d + 1);
  constexpr int kCopy = kShortcutMaxPower + 2;  // covers any integer part or decimals here
  char buf[2 * kCopy + 2] = {};
  put_digits(buf, rounded, len);
  // Below one the single integer digit is the zero that layout drops.
  const bool below_one = d > kShortcutMaxDigits || rounded < kU64Powers.value[d];
  const char* digits = below_one ? buf + 1 : buf;
  const int int_len = below_one ? 0 : len - d;
  constexpr int kNarrow = 48;
  if (w > kNarrow) {
    layout_fixed(out, negative, digits, int_len, 0, d, w);
    return true;
  }
  // A narrow field is composed by copies of a fixed size, which need no
  // library call; what they write past the field is scratch.
  const auto [needed, lead_zero] = place_fixed(negative, int_len, d, w);
  if (needed > w) {
    put_stars(out, w);
    return true;
  }
  char field[kNarrow + 2 * kCopy];
  std::memset(field, ' ', kNarrow);
  // Signs and zeros as random as the values: stores without branches.
  char* p = field + (w - needed);
  *p = '-';
  p += negative ? 1 : 0;
  *p = '0';
  p += lead_zero ? 1 : 0;
  std::memcpy(p, digits, kCopy);
  p += int_len;
  *p++ = '.';
  std::memcpy(p, digits + int_len, kCopy);
  out.append(field, static_cast<size_t>(w));
  return true;
}

// Fixed point of a finite value scaled by 10^k, d decimals, in w columns.
void fixed_digits_and_layout(std::string& out, double value, int w, int d, int k) {
  const int p = d + k;  // decimals of the unscaled value
  if (p < 0) return fixed_with_large_negative_scale(out, value, w, d, k);
  const bool negative = std::signbit(value);
  const double a = std::fabs(value);
  // More digits before the point than the field holds: asterisks whatever the rounding.
  if (a >= 1.0 && decimal_exponent_lower_bound(a) + 1 + k > w) return put_stars(out, w);
  // The integer part has at most w - k + 2 digits here, so the text at most
  // w + d + 3 characters; below one it has p + 2.
  const size_t size = static_cast<size_t>(w) + static_cast<size_t>(d) + static_cast<size_t>(k < 0 ? -k : k) + 24;
  char small[512];
  std::string large;
  char* buf = small;
  if (size > sizeof small) {
    large.resize(size);
    buf = large.data();
  }
  const auto result = std::to_chars(buf + 1, buf + size, a, std::chars_format::fixed, p);
  if (result.ec != std::errc()) return put_stars(out, w);
  // "III.FFF": move the integer digits onto the point so the digits are contiguous.
  int ilen = static_cast<int>(result.ptr - (buf + 1)) - (p > 0 ? p + 1 : 0);
  char* digits = buf + 1;
  if (p > 0) {
    std::memmove(buf + 2, buf + 1, static_cast<size_t>(ilen));
    digits = buf + 2;
  }
  int int_len = ilen + k;
  int frac_zeros = 0;
  if (int_len < 0) {
    frac_zeros = -int_len;
    int_len = 0;
  }
  while (int_len > 0 && *digits == '0') {
    ++digits;
    --int_len;
  }
  layout_fixed(out, negative, digits, int_len, frac_zeros, d, w);
}

// Places an exponent form from the n significant digits of the mantissa
// under scale factor k.
void layout_exp(std::string& out, bool negative, const char* digits, int n, int printed_exponent, int w, int d,
                int e, int k) {
  const int mag = printed_exponent < 0 ? -printed_exponent : printed_exponent;
  int exp_digits = mag < 10 ? 1 : mag < 100 ? 2 : mag < 1000 ? 3 : mag < 10000 ? 4 : 10;
  int exp_len = 0;
  bool with_letter = true;
  if (e == 0) {
    // E+dd, or +ddd without the letter when the exponent needs three digits.
    if (exp_digits > 3) return put_stars(out, w);
    with_letter = exp_digits < 3;
    exp_digits = with_letter ? 2 : 3;
    exp_len = 4;
  } else {
    if (exp_digits > e) return put_stars(out, w);
    exp_digits = e;
    exp_len = e + 2;
  }
  // k > 0: k digits, the point, d - k + 1 digits; k <= 0: the point, -k zeros, n digits.
  int needed = (negative ? 1 : 0) + (k > 0 ? 1 + d + 1 : 1 + d) + exp_len;
  const bool lead_zero = k <= 0 && needed + 1 <= w;
  if (lead_zero) ++needed;
  if (needed > w) return put_stars(out, w);
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(w), ' ');
  char* p = out.data() + at + (w - needed);
  if (negative) *p++ = '-';
  if (k > 0) {
    std::memcpy(p, digits, static_cast<size_t>(k));
    p += k;
    *p++ = '.';
    std::memcpy(p, digits + k, static_cast<size_t>(n - k));
    p += n - k;
  } else {
    if (lead_zero) *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<size_t>(-k));
    p += -k;
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
  }
  if (with_letter) *p++ = 'E';
  *p++ = printed_exponent < 0 ? '-' : '+';
  for (int i = exp_digits - 1, v = mag; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
}

// Exponent form of a finite value.
void exp_digits_and_layout(std::string& out, double value, int w, int d, int e, int k) {
  const bool negative = std::signbit(value);
  const double a = std::fabs(value);
  const int n = k > 0 ? d + 1 : d + k;  // significant digits
  if (n <= 0 || k > d + 1) return put_stars(out, w);
  char small[kMaxDigits + 16];
  std::string large;
  char* buf = small;
  if (n > kMaxDigits) {
    large.resize(static_cast<size_t>(n) + 16);
    buf = large.data();
  }
  if (a == 0.0) {
    std::memset(buf, '0', static_cast<size_t>(n));
    return layout_exp(out, negative, buf, n, 0, w, d, e, k);
  }
  const Rounded r = round_to_significant(a, n, buf);
  layout_exp(out, negative, r.digits, n, r.exponent + 1 - k, w, d, e, k);
}

// 10^d as the Fortran runtime computes it, by repeated multiplication.
constexpr double power_of_ten_by_products(int d) {
  double r = 1.0;
  for (int i = 0; i < (d >= 0 ? d : -d); ++i) r *= 10;
  return d >= 0 ? r : 1.0 / r;
}

constexpr int kPowerTableLimit = 40;

struct PowerTable {
  double value[2 * kPowerTableLimit + 1];
};

constexpr PowerTable make_power_table() {
  PowerTable table{};
  for (int d = -kPowerTableLimit; d <= kPowerTableLimit; ++d) {
    table.value[d + kPowerTableLimit] = power_of_ten_by_products(d);
  }
  return table;
}

constexpr PowerTable kPowers = make_power_table();

double runtime_power_of_ten(int d) {
  if (d < -kPowerTableLimit || d > kPowerTableLimit) return power_of_ten_by_products(d);
  return kPowers.value[d + kPowerTableLimit];
}

// Decimals of the F form that Gw.d takes for m >= 0, or -1 for the E form.
// The range limits 10^i - 0.5*10^(i-d) are computed in double arithmetic as
// the Fortran runtime computes them, so that a value within an ulp of a
// limit takes the same form there and here.
int general_fixed_decimals(double m, int d) {
  if (d == 0) return -1;
  const double exp_d = runtime_power_of_ten(d);
  const double r = 0.5;
  const double r_sc = 1 - r / exp_d;
  if (m > 0.0 && (m < 0.1 * r_sc || r >= exp_d - m)) return -1;
  if (m == 0.0) return d - 1;
  // Binary search for the decade: mid ends one above the i of F(w-n).(d-i).
  int low = 0, high = d + 1, lbound = 0, ubound = d + 1, mid = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    const double limit = runtime_power_of_ten(mid - 1) * r_sc;
    if (m < limit) {
      ubound = mid;
      if (ubound == lbound + 1) break;
      high = mid - 1;
    } else if (m > limit) {
      lbound = mid;
      if (ubound == lbound + 1) {
        ++mid;
        break;
      }
      low = mid + 1;
    } else {
      ++mid;
      break;
    }
  }
  return d + 1 - mid;
}

// 1 - 0.5 / 10^d of general_fixed_decimals, computed once for each d.
struct RoundingScales {
  double value[kPowerTableLimit];
};

constexpr RoundingScales make_rounding_scales() {
  RoundingScales table{};
  for (int d = 0; d < kPowerTableLimit; ++d) table.value[d] = 1 - 0.5 / power_of_ten_by_products(d);
  return table;
}

constexpr RoundingScales kRoundingScales = make_rounding_scales();

// general_fixed_decimals without its search: the range limits increase
// with i, so the decade of m, found from its binary exponent and corrected
// against the same limits, gives the search's answer.
int general_fixed_decimals_by_estimate(double m, int d) {
  if (d == 0) return -1;
  const double exp_d = runtime_power_of_ten(d);
  const double r = 0.5;
  const double r_sc = d < kPowerTableLimit ? kRoundingScales.value[d] : 1 - r / exp_d;
  if (m > 0.0 && (m < 0.1 * r_sc || r >= exp_d - m)) return -1;
  if (m == 0.0) return d - 1;
  // The smallest i in 1..d+1 with m < 10^(i-1) r_sc.
  uint64_t bits = 0;
  std::memcpy(&bits, &m, sizeof bits);
  const int binary_exponent = static_cast<int>(bits >> 52) - 1022;  // m is normal here
  int i = std::clamp(((binary_exponent - 1) * 78913 >> 18) + 2, 1, d + 1);
  while (i > 1 && m < runtime_power_of_ten(i - 2) * r_sc) --i;
  while (i <= d && m >= runtime_power_of_ten(i - 1) * r_sc) ++i;
  return d + 1 - i;
}

}  // namespace

void put_int(std::string& out, int64_t value, int w, int m) {
  if (w <= 0) return;
  char buf[24];
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  int len = static_cast<int>(r.ptr - buf);
  if (m == 0 && value == 0) len = 0;  // Iw.0 shows zero as blanks
  const int digits = m > len ? m : len;
  const int needed = digits + (value < 0 ? 1 : 0);
  if (needed > w) return put_stars(out, w);
  out.append(static_cast<size_t>(w - needed), ' ');
  if (value < 0) out.push_back('-');
  out.append(static_cast<size_t>(digits - len), '0');
  out.append(buf, static_cast<size_t>(len));
}

namespace {

// Fixed point of a finite value, by the shortcut where it can.
void fixed_of_finite(std::string& out, double value, int w, int d, int k, bool shortcut) {
  if (shortcut && k == 0 && value != 0.0 && shortcut_fixed(out, std::signbit(value), std::fabs(value), w, d)) {
    return;
  }
  fixed_digits_and_layout(out, value, w, d, k);
}

// Exponent form of a finite value, by the shortcut where it can.
void exp_of_finite(std::string& out, double value, int w, int d, int e, int k, bool shortcut) {
  const int n = k > 0 ? d + 1 : d + k;  // significant digits
  if (shortcut && value != 0.0 && n > 0 && k <= d + 1) {
    char digits[kShortcutMaxDigits];
    int exponent = 0;
    if (shortcut_significant(std::fabs(value), n, digits, exponent)) {
      return layout_exp(out, std::signbit(value), digits, n, exponent + 1 - k, w, d, e, k);
    }
  }
  exp_digits_and_layout(out, value, w, d, e, k);
}

void fixed_field(std::string& out, double value, int w, int d, int k, bool shortcut) {
  if (w <= 0) return;
  if (!std::isfinite(value)) return put_inf_nan(out, value, w);
  if (d < 0 || d >= w) return put_stars(out, w);
  fixed_of_finite(out, value, w, d, k, shortcut);
}

void exp_field(std::string& out, double value, int w, int d, int e, int k, bool shortcut) {
  if (w <= 0) return;
  if (!std::isfinite(value)) return put_inf_nan(out, value, w);
  if (d < 0 || d >= w) return put_stars(out, w);
  exp_of_finite(out, value, w, d, e, k, shortcut);
}

void general_field(std::string& out, double value, int w, int d, int e, int k, bool shortcut) {
  if (w <= 0) return;
  if (!std::isfinite(value)) return put_inf_nan(out, value, w);
  if (d < 0 || d >= w) return put_stars(out, w);
  const double m = std::fabs(value);
  const int decimals = shortcut ? general_fixed_decimals_by_estimate(m, d) : general_fixed_decimals(m, d);
  if (decimals < 0) return exp_of_finite(out, value, w, d, e, k, shortcut);
  // In range the scale factor has no effect: F(w-pad).decimals, then pad blanks.
  int pad = e == 0 ? 4 : e + 2;
  if (pad >= w) pad = w - 1;
  const size_t start = out.size();
  fixed_field(out, value, w - pad, decimals, 0, shortcut);
  if (out[start] == '*') {
    out.resize(start);
    return put_stars(out, w);
  }
  out.append(static_cast<size_t>(pad), ' ');
}

}  // namespace

void put_fixed(std::string& out, double value, int w, int d, int k) { fixed_field(out, value, w, d, k, true); }

void put_exp(std::string& out, double value, int w, int d, int e, int k) {
  exp_field(out, value, w, d, e, k, true);
}

void put_general(std::string& out, double value, int w, int d, int e, int k) {
  general_field(out, value, w, d, e, k, true);
}

namespace reference {

void put_fixed(std::string& out, double value, int w, int d, int k) { fixed_field(out, value, w, d, k, false); }

void put_exp(std::string& out, double value, int w, int d, int e, int k) {
  exp_field(out, value, w, d, e, k, false);
}

void put_general(std::string& out, double value, int w, int d, int e, int k) {
  general_field(out, value, w, d, e, k, false);
}

Decimal decimal_of(double value) {
  Decimal r;
  r.value = value;
  char buf[DECIMAL_DIGITS + 16];
  const auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                    std::chars_format::scientific, DECIMAL_DIGITS - 1);
  // "d.ddd...e+XX"
  r.digits[0] = buf[0];
  std::memcpy(r.digits + 1, buf + 2, DECIMAL_DIGITS - 1);
  const char* p = buf + DECIMAL_DIGITS + 2;  // the exponent's sign
  int exponent = 0;
  for (const char* q = p + 1; q < result.ptr; ++q) exponent = exponent * 10 + (*q - '0');
  r.exponent = *p == '-' ? -exponent : exponent;
  return r;
}

}  // namespace reference

Decimal decimal_of(double value) {
  Decimal r;
  if (exact_decimal(value, r)) return r;
  return reference::decimal_of(value);
}

bool round_digits(const Decimal& value, int n, char* out, int& exponent) {
  if (n < 1 || n > DECIMAL_DIGITS) return false;
  std::memcpy(out, value.digits, static_cast<size_t>(n));
  exponent = value.exponent;
  if (n == DECIMAL_DIGITS) return true;
  // The stored digits are themselves rounded: only a stored tail of exactly
  // one half leaves the side of the exact value unknown.
  const char next = value.digits[n];
  bool up = next > '5';
  if (next == '5') {
    for (int i = n + 1; i < DECIMAL_DIGITS && !up; ++i) up = value.digits[i] != '0';
    if (!up) return false;
  }
  if (!up) return true;
  int i = n - 1;
  while (i >= 0 && out[i] == '9') out[i--] = '0';
  if (i < 0) {
    out[0] = '1';
    ++exponent;
  } else {
    ++out[i];
  }
  return true;
}

void put_fixed(std::string& out, const Decimal& value, int w, int d) {
  if (w <= 0) return;
  if (d < 0 || d >= w) return put_stars(out, w);
  const bool negative = std::signbit(value.value);
  const double a = std::fabs(value.value);
  if (a == 0.0) return fixed_digits_and_layout(out, value.value, w, d, 0);
  if (a >= 1.0 && decimal_exponent_lower_bound(a) + 1 > w) return put_stars(out, w);
  // Significant digits down to the last decimal.
  const int n = value.exponent + 1 + d;
  if (n < 0) return layout_fixed(out, negative, "", 0, d, d, w);
  char digits[DECIMAL_DIGITS + 2];
  int exponent = 0;
  if (n == 0 || !round_digits(value, n, digits, exponent)) {
    return fixed_digits_and_layout(out, value.value, w, d, 0);
  }
  digits[n] = '0';  // a carry to the next power of ten needs one digit more
  int int_len = exponent + 1;
  int frac_zeros = 0;
  if (int_len < 0) {
    frac_zeros = -int_len;
    int_len = 0;
  }
  layout_fixed(out, negative, digits, int_len, frac_zeros, d, w);
}

void put_exp(std::string& out, const Decimal& value, int w, int d, int e, int k) {
  if (w <= 0) return;
  if (d < 0 || d >= w) return put_stars(out, w);
  const int n = k > 0 ? d + 1 : d + k;
  char digits[DECIMAL_DIGITS];
  int exponent = 0;
  if (n <= 0 || k > d + 1 || value.value == 0.0 || !round_digits(value, n, digits, exponent)) {
    return exp_digits_and_layout(out, value.value, w, d, e, k);
  }
  layout_exp(out, std::signbit(value.value), digits, n, exponent + 1 - k, w, d, e, k);
}

void put_sci(std::string& out, double value, int w, int d, int e) {
  if (w <= 0) return;
  if (!std::isfinite(value)) return put_inf_nan(out, value, w);
  if (d < 0 || d >= w) return put_stars(out, w);
  exp_digits_and_layout(out, value, w, d, e, 1);
}

void put_text(std::string& out, std::string_view text, int w) {
  if (w < 0) {
    out.append(text);
    return;
  }
  const size_t width = static_cast<size_t>(w);
  if (text.size() >= width) {
    out.append(text.substr(0, width));
  } else {
    out.append(width - text.size(), ' ');
    out.append(text);
  }
}

void put_blanks(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

void put_list_int(std::string& out, int64_t value) {
  out.push_back(' ');
  put_int(out, value, value >= INT32_MIN && value <= INT32_MAX ? 11 : 20);
}

}  // namespace edit
