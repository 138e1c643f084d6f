#include "common/exact_decimal.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace edit {

namespace {

using u128 = unsigned __int128;

constexpr int DIGITS = DECIMAL_DIGITS;
constexpr uint32_t CHUNK = 100000000;  // eight digits at a time
// A fraction of this many bits or fewer times CHUNK stays below 2^128.
constexpr int CHUNK_BITS = 101;
// Sixteen digits at a time where the fraction has at most WIDE_BITS bits.
constexpr uint64_t WIDE_CHUNK = 10000000000000000ull;
constexpr int WIDE_BITS = 74;

// Writes c < 10^8 as eight digits with one store: both halves of four
// digits, then their pairs, then the single digits, split lane by lane.
void put_eight(char* out, uint32_t c) {
  if constexpr (std::endian::native != std::endian::little) {
    for (int i = 7; i >= 0; --i, c /= 10) out[i] = static_cast<char>('0' + c % 10);
    return;
  }
  const uint64_t halves = (c / 10000) | (uint64_t{c % 10000} << 32);
  const uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007Full;
  const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  const uint64_t digits = tens | ((pairs - tens * 10) << 8);
  const uint64_t text = digits + 0x3030303030303030ull;
  std::memcpy(out, &text, sizeof text);  // the first digit in the lowest byte
}

}  // namespace

bool exact_decimal(double value, Decimal& decimal) {
  const double a = std::fabs(value);
  decimal.value = value;
  if (a == 0.0) {
    std::memset(decimal.digits, '0', DIGITS);
    decimal.exponent = 0;
    return true;
  }
  if (!(a >= 0x1p-64 && a < 0x1p63)) return false;
  uint64_t bits = 0;
  std::memcpy(&bits, &a, sizeof bits);
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int e2 = static_cast<int>(bits >> 52) - 1075;  // a = m x 2^e2, e2 >= -116
  const int k = e2 < 0 ? -e2 : 0;                      // bits of the fraction
  const uint64_t integer = e2 >= 0 ? m << e2 : k >= 64 ? 0 : m >> k;
  u128 fraction = k == 0 ? 0 : k >= 64 ? u128{m} : u128{m & ((uint64_t{1} << k) - 1)};
  const u128 mask = k == 0 ? 0 : (u128{1} << k) - 1;

  // The digits of a from its first significant one: the integer part,
  // then the fraction in chunks until a digit beyond the kept ones shows.
  char stream[DIGITS + 48];
  int length = 0;
  if (integer != 0) {
    length = static_cast<int>(std::to_chars(stream, stream + 20, integer).ptr - stream);
  }
  const int point = length;  // digits before the point
  int first = integer != 0 ? 0 : -1;
  int dropped = 0;  // leading zeros of the fraction not kept in the stream
  while (fraction != 0 && (first < 0 || length - first <= DIGITS)) {
    int step = 8;  // digits this step gives
    bool zeros = false;
    if (k <= WIDE_BITS) {
      fraction *= WIDE_CHUNK;
      const uint64_t wide = static_cast<uint64_t>(fraction >> k);
      fraction &= mask;
      put_eight(stream + length, static_cast<uint32_t>(wide / CHUNK));
      put_eight(stream + length + 8, static_cast<uint32_t>(wide % CHUNK));
      step = 16;
      zeros = wide == 0;
    } else {
      uint32_t chunk = 0;
      if (k <= CHUNK_BITS) {
        fraction *= CHUNK;
        chunk = static_cast<uint32_t>(fraction >> k);
        fraction &= mask;
      } else {
        for (int i = 0; i < 4; ++i) {
          fraction *= 100;
          chunk = chunk * 100 + static_cast<uint32_t>(fraction >> k);
          fraction &= mask;
        }
      }
      put_eight(stream + length, chunk);
      zeros = chunk == 0;
    }
    if (first < 0 && !zeros) {
      first = length;
      while (stream[first] == '0') ++first;
    }
    length += step;
    if (first < 0) {  // leading zeros only: no room needed
      dropped += step;
      length = 0;
    }
  }
  const int end = first + DIGITS;
  while (length < end + 1) stream[length++] = '0';
  bool up = stream[end] > '5';
  if (stream[end] == '5') {
    bool beyond = fraction != 0;
    for (int i = end + 1; i < length && !beyond; ++i) beyond = stream[i] != '0';
    up = beyond || ((stream[end - 1] - '0') & 1);
  }
  int exponent = point - first - dropped - 1;
  std::memcpy(decimal.digits, stream + first, DIGITS);
  if (up) {
    int i = DIGITS - 1;
    while (i >= 0 && decimal.digits[i] == '9') decimal.digits[i--] = '0';
    if (i < 0) {
      decimal.digits[0] = '1';
      ++exponent;
    } else {
      ++decimal.digits[i];
    }
  }
  decimal.exponent = exponent;
  return true;
}

}  // namespace edit
