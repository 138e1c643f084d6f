// The temporary folder of the tests, benchmarks and fuzz targets: made fresh
// under the system's temporary folder ($TMPDIR) and removed, with all it
// holds, when the object goes. Header-only and free of GoogleTest, so that
// any test binary, benchmark or fuzz target can include it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

/// What is left to read of the open file fd, up to its end or its first
/// error (a /proc file whose process was reaped after the open reads ESRCH);
/// closes fd. Plain read(2): a stream's buffer throws on a read error.
inline std::string read_rest(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return text;
}

/// The whole of file, byte for byte; "" when it cannot be opened, and what
/// was read before an error when the read fails.
inline std::string read_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? std::string() : read_rest(fd);
}

/// Makes text the whole of file.
inline void write_file(const std::filesystem::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

class TempFolder {
 public:
  /// make_current: the folder is the current folder while the object lives,
  /// so that relative names, and the messages that cite them, stay short.
  enum Current { keep_current, make_current };

  /// Throws std::filesystem::filesystem_error when the folder cannot be made
  /// or entered (GoogleTest reports it as the test's failure).
  explicit TempFolder(Current current = keep_current) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qj_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                              std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
    if (current == make_current) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  /// The folder, as an absolute path.
  const std::filesystem::path& path() const { return path_; }
  /// name (relative) inside the folder.
  std::filesystem::path path(std::string_view name) const { return path_ / name; }
  bool exists(std::string_view name) const { return std::filesystem::exists(path(name)); }
  void write(std::string_view name, std::string_view text) const { write_file(path(name), text); }
  std::string read(std::string_view name) const { return read_file(path(name)); }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the current folder before, with make_current
};

}  // namespace test_support
