// A small interpreter of run-time formats over the edit-descriptor fields of
// common/edit_format.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace edit {

/// One item of a run-time format's output list.
using Item = std::variant<int64_t, double, std::string_view>;

/// Applies a run-time format such as "(1X,'Cannot open ',A,'.')" or
/// "(/,' Speed index = ',1P,G12.5)" to items. Each record ends with '\n'
/// ('/' starts a new record). Returns false, with out unspecified, for a
/// malformed format or an item whose type does not fit its descriptor.
bool format(std::string& out, std::string_view fmt, std::span<const Item> items);

/// Convenience form: the records, or an empty string for a malformed format.
std::string format(std::string_view fmt, std::span<const Item> items = {});

}  // namespace edit
