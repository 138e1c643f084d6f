#include "common/number_read.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace edit {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes characters into a buffer known to be large enough.
struct Appender {
  char* end;
  void push_back(char c) { *end++ = c; }
};

// Reads an optional sign and at least one digit spanning the whole text.
bool parse_int(std::string_view text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Parses a real number spanning the whole text, blanks already removed:
// sign, digits with an optional point (at least one digit), then an optional
// exponent: a letter of E/e/D/d and a signed integer, or a sign and an integer.
// The text is rewritten into the form from_chars reads, so that the result is
// the correctly rounded double of the decimal text.
bool parse_real(std::string_view text, double& value) {
  // The normal form is at most the text plus a few exponent characters.
  char small[160];
  std::string large;
  char* buf = small;
  if (text.size() + 16 > sizeof small) {
    large.resize(text.size() + 16);
    buf = large.data();
  }
  Appender normal{buf};
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') normal.push_back('-');
    ++i;
  }
  int mantissa_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i, ++mantissa_digits) normal.push_back(text[i]);
  const int integer_digits = mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    normal.push_back('.');
    for (++i; i < text.size() && is_digit(text[i]); ++i, ++mantissa_digits) normal.push_back(text[i]);
  }
  if (mantissa_digits == 0) return false;
  int64_t exponent = 0;
  if (i < text.size()) {
    const char c = text[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    // A huge exponent saturates: the value then overflows or underflows anyway.
    exponent = 0;
    for (; i < text.size(); ++i) {
      if (!is_digit(text[i])) return false;
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    normal.push_back('e');
    if (negative) normal.push_back('-');
    if (negative) exponent = -exponent;
    normal.end = std::to_chars(normal.end, normal.end + 8, negative ? -exponent : exponent).ptr;
  }
  double result = 0.0;
  const char* first = buf;
  const char* last = normal.end;
  auto r = std::from_chars(first, last, result);
  if (r.ptr != last) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest double, zero; only a value beyond the
    // double range is refused. The leading digit's power of ten tells them apart.
    const char* p = buf[0] == '-' ? buf + 1 : buf;
    int leading_zeros = 0;
    for (; *p == '0' || *p == '.'; ++p) leading_zeros += *p == '0';
    if (integer_digits - leading_zeros - 1 + exponent >= 0) return false;
    result = buf[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(result)) return false;
  value = result;
  return true;
}

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t LARGEST_EXACT_MANTISSA = uint64_t{1} << 53;

bool is_exponent_letter(char c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

}  // namespace

const char* scan_plain_real(const char* p, const char* end, double& value) {
  if (p == end) return nullptr;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  uint64_t mantissa = 0;
  int significant = 0;  // digits from the first non-zero one
  int decimals = 0;
  int digits = 0;
  bool point = false;
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d <= 9) {
      ++digits;
      decimals += point;
      if (mantissa == 0 && d == 0) continue;
      if (++significant > 19) return nullptr;
      mantissa = mantissa * 10 + d;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return nullptr;
  int exponent = 0;
  if (p < end && (is_exponent_letter(*p) || *p == '+' || *p == '-')) {
    if (is_exponent_letter(*p)) ++p;
    const bool exponent_negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (mantissa == 0) {
    value = negative ? -0.0 : 0.0;
    return p;
  }
  // Both operands exact: the one operation rounds correctly.
  const int q = exponent - decimals;
  if (mantissa > LARGEST_EXACT_MANTISSA || q < -22 || q > 22) return nullptr;
  const double m = static_cast<double>(mantissa);
  const double r = q >= 0 ? m * EXACT_POWERS[q] : m / EXACT_POWERS[-q];
  value = negative ? -r : r;
  return p;
}

bool read_plain_real_field(std::string_view field, double& value) {
  const char* p = field.data();
  const char* end = p + field.size();
  while (p < end && *p == ' ') ++p;
  while (end > p && end[-1] == ' ') --end;
  double v = 0.0;
  if (scan_plain_real(p, end, v) != end) return false;
  value = v;
  return true;
}

namespace {

// The field without its blanks, in buf when short enough, else in heap.
std::string_view without_blanks(std::string_view field, char* buf, size_t size, std::string& heap) {
  size_t n = 0;
  for (char c : field) n += c != ' ';
  char* dest = buf;
  if (n > size) {
    heap.resize(n);
    dest = heap.data();
  }
  size_t j = 0;
  for (char c : field) {
    if (c != ' ') dest[j++] = c;
  }
  return {dest, n};
}

}  // namespace

bool read_int_field(std::string_view field, int32_t& value) {
  char buf[128];
  std::string heap;
  const std::string_view text = without_blanks(field, buf, sizeof buf, heap);
  if (text.empty()) {
    value = 0;
    return true;
  }
  return parse_int(text, value);
}

bool read_real_field(std::string_view field, double& value) {
  if (read_plain_real_field(field, value)) return true;
  char buf[128];
  std::string heap;
  const std::string_view text = without_blanks(field, buf, sizeof buf, heap);
  if (text.empty()) {
    value = 0.0;
    return true;
  }
  return parse_real(text, value);
}

bool read_list_int(std::string_view token, int32_t& value) { return parse_int(token, value); }

bool read_list_real(std::string_view token, double& value) { return parse_real(token, value); }

}  // namespace edit
