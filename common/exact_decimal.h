// The digits that decimal_of gives, without the general conversion where
// 128-bit arithmetic holds the value exactly.
#pragma once

#include "common/edit_format.h"

namespace edit {

/// Sets decimal to what reference::decimal_of(value) gives (the first
/// DECIMAL_DIGITS significant digits of |value| correctly rounded, ties to
/// even) when |value| is zero or within [2^-64, 2^63); false otherwise.
bool exact_decimal(double value, edit::Decimal& decimal);

}  // namespace edit
