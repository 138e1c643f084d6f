// The tools' large text outputs: many values formatted on several threads,
// chunk by chunk, and written in order, so that a CSV file costs little more
// than its binary form; and the realization names of a CSV header written in
// pieces, so that no count makes the header a single huge string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/lib/console.h"

namespace tools {

/// Appends the text of items [first, last) to text.
using FormatRange = std::function<void(std::size_t first, std::size_t last, std::string& text)>;

/// Items formatted together by one thread: a few hundred kilobytes of text.
inline constexpr std::size_t CHUNK_ITEMS = std::size_t{1} << 15;

/// Writes what out holds, then the text of items 0 to count - 1 in order,
/// formatting up to threads (at most 16) chunks of chunk_items items at once.
/// The bytes do not depend on threads or chunk_items. When a formatting
/// thread fails (its memory ran out), the rest is formatted on the caller's
/// thread alone, so that only what one thread needs can end the run with a
/// std::bad_alloc. A failed write stops the tool as OutputText does.
void write_in_order(OutputText& out, std::size_t count, int threads, const FormatRange& format,
                    std::size_t chunk_items = CHUNK_ITEMS);

/// Appends "sim1,sim2,...,simN" to out in pieces (no line end).
void put_realization_names(OutputText& out, int64_t n);

}  // namespace tools
