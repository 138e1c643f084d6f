// Fitting one number into a parameter space of a template: as many
// significant digits as the columns allow, and the value as the model will
// read it.
#pragma once

#include <string>

namespace qj {

/// Codes of wrtsig other than 0 (the number was written).
inline constexpr int WRTSIG_SINGLE_RANGE = 1;  // |exponent| > 38, single precision
inline constexpr int WRTSIG_DOUBLE_RANGE = 2;  // NaN, or |exponent| > 275, double precision
inline constexpr int WRTSIG_NO_FIT = 3;        // no form fits the width
inline constexpr int WRTSIG_NO_POINT = -1;     // internal: a form lost its point
inline constexpr int WRTSIG_TOO_LONG = -2;     // internal: text wider than the width
inline constexpr int WRTSIG_UNREADABLE = -3;   // internal, or an infinite value

/// Writes value into at most width columns (working width capped at 15
/// columns for precision 0, single, and 23 otherwise) with as many
/// significant digits as fit. point_flag 1 lets the decimal point be left
/// out. A non-zero value smaller than 1e-90 in magnitude is first replaced
/// by 1e-90 with its sign, in the caller's variable too. On code 0, text
/// holds the number from its first column (a fixed-point form fills the
/// working width, right-justified; no trailing blanks) and written holds
/// the text read back. On any other code written is unset.
int wrtsig(double& value, std::string& text, int width, int precision, double& written,
           int point_flag);

/// wrtsig by the general steps alone, without the direct layout of the
/// common forms: the reference that tests hold the direct path to.
namespace reference {
int wrtsig(double& value, std::string& text, int width, int precision, double& written,
           int point_flag);
}  // namespace reference

}  // namespace qj
