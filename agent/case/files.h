// File units, opening, deletion and the agent's sleep.
#pragma once

#include <array>
#include <cstdio>
#include <string_view>

#include "agent/case/errors.h"

namespace qj {

// Fixed unit numbers.
inline constexpr int UNIT_BASE_CONTROL = 14;  // then "mundlev.tpl"
inline constexpr int UNIT_OBS_DATA = 29;
inline constexpr int UNIT_CONTROL = 30;
inline constexpr int UNIT_PROBE = 31;
inline constexpr int UNIT_MODEL_FILE = 35;  // templates, instructions, model output
inline constexpr int UNIT_MODEL_INPUT = 40;
inline constexpr int UNIT_TRANSFER = 41;
inline constexpr int UNIT_STARTER = 50;
inline constexpr int UNIT_PFL = 52;

/// At most one file connected to each unit number.
struct FileUnits {
  std::array<std::FILE*, 100> unit{};
};

/// Opens name (blank: err.current_file_name) on unit: mode 'r' an existing
/// file, 'w' a new one replacing an old one; a negative unit means a byte
/// stream on unit -unit. On failure fills err with message number (kind 1)
/// and returns 1; a failed deletion of the old file gives message 125 and 1,
/// with the unit still connected.
int open_file(FileUnits& units, ErrorBuffer& err, int unit, char mode, std::string_view name,
              int number);

/// Connects unit to the existing regular file name for reading as a byte
/// stream, the name resolved beneath the working folder; false when it
/// leads out of the folder or cannot be opened.
bool open_in_working_folder(FileUnits& units, int unit, std::string_view name);

/// The file connected to the unit, or nullptr.
std::FILE* unit_file(const FileUnits& units, int unit);

/// Closes the unit if it is connected; false when the close failed.
bool close_unit(FileUnits& units, int unit);

/// Fills err with message 125, the file that cannot be deleted.
void fail_deletion(ErrorBuffer& err, const std::string& name);

/// Deletes name, insisting for about a second; 0 when gone or never there,
/// 1 (message 125) when it is still there.
int delete_file(ErrorBuffer& err, std::string_view name);

/// Closes every unit of the fixed closing list that is still connected.
void close_all_files(FileUnits& units);

/// Sleeps max(10 n, 1) milliseconds; n in hundredths of a second.
void pause_hundredths(int n);

}  // namespace qj
