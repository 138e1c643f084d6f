#include "agent/case/files.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <tuple>

#include "agent/case/text.h"
#include "common/platform.h"

namespace qj {

namespace {

constexpr size_t FILE_NAME_LENGTH = 200;
constexpr int MESSAGE_CANNOT_DELETE = 125;

// Units that close_all_files looks at, in its order (repeats included).
constexpr int CLOSING_LIST[] = {90, 10, 14, 31, 35, 39, 40, 50, 51, 52, 53,
                                75, 75, 75, 80, 96, 90, 83, 84, 97, 15, 91};

constexpr int UNIT_COUNT = static_cast<int>(std::tuple_size_v<decltype(FileUnits::unit)>);

bool valid_unit(int unit) { return unit >= 0 && unit < UNIT_COUNT; }

// The name as the file routines use it: the whole name (a cut one would
// open another file), trailing blanks dropped.
std::string file_name_of(std::string_view name) { return std::string(trim_right(name)); }

// Insists on removing an existing file: three attempts, then a last one
// after which the file gets a second to disappear (another process may
// still hold it).
bool remove_insisting(const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (platform::remove_file(name)) return true;
  }
  platform::remove_file(name);
  pause_hundredths(100);
  return !platform::file_exists(name);
}

}  // namespace

int open_file(FileUnits& units, ErrorBuffer& err, int unit, char mode, std::string_view name,
              int number) {
  int status = 0;
  const std::string file =
      trimmed_length(name) == 0 ? file_name_of(err.current_file_name) : file_name_of(name);
  const bool stream = unit < 0;
  const int u = stream ? -unit : unit;
  const bool write = mode == 'w';

  if (write && platform::file_exists(file) && !remove_insisting(file)) {
    fail_deletion(err, file);
    status = 1;
  }

  std::FILE* f = nullptr;
  if (valid_unit(u) && !file.empty() && !platform::is_directory(file)) {
    close_unit(units, u);
    f = std::fopen(file.c_str(), write ? (stream ? "wb" : "w") : (stream ? "rb" : "r"));
  }
  if (f == nullptr) {
    message_with_location(err, number, LocationKind::name, file, 0, "");
    return 1;
  }
  units.unit[u] = f;
  return status;
}

bool open_in_working_folder(FileUnits& units, int unit, std::string_view name) {
  if (unit < 0) unit = -unit;
  if (!valid_unit(unit)) return false;
  close_unit(units, unit);
  units.unit[unit] = platform::open_beneath_for_reading(".", file_name_of(name));
  return units.unit[unit] != nullptr;
}

std::FILE* unit_file(const FileUnits& units, int unit) {
  if (unit < 0) unit = -unit;
  return valid_unit(unit) ? units.unit[unit] : nullptr;
}

bool close_unit(FileUnits& units, int unit) {
  if (unit < 0) unit = -unit;
  if (!valid_unit(unit) || units.unit[unit] == nullptr) return true;
  const bool closed = std::fclose(units.unit[unit]) == 0;
  units.unit[unit] = nullptr;
  return closed;
}

void fail_deletion(ErrorBuffer& err, const std::string& name) {
  err.current_file_name = name.substr(0, FILE_NAME_LENGTH);
  message_from_table(err, MESSAGE_CANNOT_DELETE, 1, &name, "");
}

int delete_file(ErrorBuffer& err, std::string_view name) {
  // The whole name: cut short it could name another file.
  const std::string file(trim_right(name));
  if (!platform::file_exists(file)) return 0;
  if (remove_insisting(file)) return 0;
  fail_deletion(err, file);
  return 1;
}

void close_all_files(FileUnits& units) {
  for (int unit : CLOSING_LIST) close_unit(units, unit);
}

void pause_hundredths(int n) {
  const int ms = n > INT_MAX / 10 ? INT_MAX : 10 * n;
  platform::sleep_milliseconds(ms < 1 ? 1 : ms);
}

}  // namespace qj
