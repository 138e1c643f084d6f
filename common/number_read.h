// Number input through integer (Iw) and real (Fw.0) edit descriptors, and
// list-directed reading of single values.
#pragma once

#include <cstdint>
#include <string_view>

namespace edit {

/// Reads the whole field as Iw: an optional sign and digits, blanks ignored,
/// an all-blank field reads 0. False on anything else or on int32 overflow.
bool read_int_field(std::string_view field, int32_t& value);

/// Reads the whole field as Fw.0 into a double: sign, digits, optional point,
/// optional exponent (E/e/D/d with an optionally signed integer, or a bare
/// sign and integer: "1.5+2" is 150); blanks ignored, all-blank reads 0.
/// No implied decimals. False on anything else, "nan", "inf", or a value
/// beyond double range.
bool read_real_field(std::string_view field, double& value);

/// read_real_field's common case without its general conversion: a field
/// of one token (blanks around it only) whose value a double holds after
/// one correctly rounded operation. Sets the same value as read_real_field;
/// false, with value untouched, when the field needs the general reader.
bool read_plain_real_field(std::string_view field, double& value);

/// The plain number that text [first, last) begins with, in the same
/// grammar and with the same value: the end of its characters, or nullptr
/// (value untouched) when the text does not begin with one that the common
/// case converts. The caller decides whether the character after it may
/// end a number.
const char* scan_plain_real(const char* first, const char* last, double& value);

/// List-directed read of one integer value from a token (no separators).
bool read_list_int(std::string_view token, int32_t& value);

/// List-directed read of one real value from a token (no separators).
bool read_list_real(std::string_view token, double& value);

}  // namespace edit
