// Edit-descriptor output: the I, F, E, G, A and X descriptors with kP scale
// factors, as a Fortran runtime prints them. common/run_time_format.h applies
// whole formats with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace edit {

/// Iw (m < 0) or Iw.m: right-aligned in w columns, w asterisks when it does not fit.
void put_int(std::string& out, int64_t value, int w, int m = -1);

/// Fw.d; k is the scale factor of a preceding kP (the value is multiplied by 10^k).
void put_fixed(std::string& out, double value, int w, int d, int k = 0);

/// Ew.d (e == 0) or Ew.dEe, under scale factor k.
void put_exp(std::string& out, double value, int w, int d, int e = 0, int k = 0);

/// The significant digits of a finite |value|, correctly rounded once to
/// DECIMAL_DIGITS digits, so that several fields of one value need one
/// conversion.
inline constexpr int DECIMAL_DIGITS = 23;
struct Decimal {
  double value = 0.0;
  int exponent = 0;  // the power of ten of the first digit
  char digits[DECIMAL_DIGITS] = {};
};

/// value must be finite.
Decimal decimal_of(double value);

/// The first n significant digits of |value.value| correctly rounded into
/// out (n characters), exponent the power of ten of the first; false when
/// the stored digits cannot decide them (n beyond them, or a tie).
bool round_digits(const Decimal& value, int n, char* out, int& exponent);

/// Fw.d of value.value, as put_fixed writes it.
void put_fixed(std::string& out, const Decimal& value, int w, int d);

/// Ew.d or Ew.dEe of value.value under scale factor k, as put_exp writes it.
void put_exp(std::string& out, const Decimal& value, int w, int d, int e = 0, int k = 0);

/// Gw.d (e == 0) or Gw.dEe, under scale factor k.
void put_general(std::string& out, double value, int w, int d, int e = 0, int k = 0);

/// The F, E and G fields of the functions above by the general digit path
/// alone, without the exact integer shortcut that they take where they can:
/// the reference that tests hold the shortcut to.
namespace reference {
void put_fixed(std::string& out, double value, int w, int d, int k = 0);
void put_exp(std::string& out, double value, int w, int d, int e = 0, int k = 0);
void put_general(std::string& out, double value, int w, int d, int e = 0, int k = 0);
Decimal decimal_of(double value);
}  // namespace reference

/// A (w < 0: the whole text) or Aw.
void put_text(std::string& out, std::string_view text, int w = -1);

/// nX.
void put_blanks(std::string& out, int n);

/// ESw.d (e == 0) or ESw.dEe: one non-zero digit before the point.
void put_sci(std::string& out, double value, int w, int d, int e = 0);

/// One integer of a list-directed record: a separating blank, then the value
/// right-aligned in 11 columns (20 beyond the int32 range).
void put_list_int(std::string& out, int64_t value);

}  // namespace edit
