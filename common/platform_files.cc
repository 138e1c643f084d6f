// Files: the standard descriptors kept taken, tests by name, names resolved
// beneath a folder, and files replaced whole through a temporary beside them.

#include "common/platform.h"

#include <fcntl.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform_posix.h"

namespace platform {

void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, those below it being open; left
    // open across exec, so that a model gets it too.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > 2) close(opened);
  }
}

bool file_exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_file(const std::string& name) {
  if (unlink(name.c_str()) == 0) return true;
  return !file_exists(name);
}

bool file_id(const std::string& name, FileId& id) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

// ---- Files beneath a folder -------------------------------------------------

namespace {

bool openat2_enabled = true;

// As many links as the kernel follows in one name.
constexpr int MAX_LINKS = 40;

/// A folder open for resolving names beneath it, with its real path (the
/// prefix of an absolute name or link that leads into it).
struct Root {
  int fd = -1;
  std::string path;
  ~Root() {
    if (fd >= 0) close(fd);
  }
};

bool open_root(const std::string& folder, Root& root) {
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  root.path = real;
  std::free(real);
  root.fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return root.fd >= 0;
}

/// The name relative to the root; false for an absolute name outside it.
bool relative_to(const Root& root, std::string_view name, std::string& relative) {
  if (name.empty() || name.front() != '/') {
    relative = name;
    return true;
  }
  std::string_view rest = name;
  if (root.path != "/") {
    const std::string_view prefix = root.path;
    if (!name.starts_with(prefix)) return false;
    rest.remove_prefix(prefix.size());
    if (!rest.empty() && rest.front() != '/') return false;
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  relative = rest.empty() ? "." : std::string(rest);
  return true;
}

/// Puts the parts of path, in their order, in front of parts.
void push_front_parts(std::string_view path, std::deque<std::string>& parts) {
  std::vector<std::string> found;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    found.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

/// The target of the link open (O_PATH) as fd.
bool read_link(int fd, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = readlinkat(fd, "", buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    if (buf.size() > (1u << 16)) {
      errno = ENAMETOOLONG;
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

/// Opens path beneath the root with flags, one part at a time: no part is
/// followed by the kernel, each link is read and its target walked in its
/// place, and ".." never climbs above the root.
int walk_beneath(const Root& root, const std::string& path, int flags) {
  std::vector<int> folders{root.fd};  // where the walk stands; the root is not ours
  auto close_folders = [&](size_t keep) {
    while (folders.size() > keep) {
      close(folders.back());
      folders.pop_back();
    }
  };
  auto finish = [&](int fd) {
    const int saved = errno;
    close_folders(1);
    errno = saved;
    return fd;
  };
  auto refuse = [&](int error) {
    errno = error;
    return finish(-1);
  };
  std::deque<std::string> parts;
  push_front_parts(path, parts);
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (folders.size() == 1) return refuse(EXDEV);
      close_folders(folders.size() - 1);
      continue;
    }
    const int fd = openat(folders.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return finish(-1);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return finish(-1);
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target, relative;
      const bool read = read_link(fd, target);
      close(fd);
      if (!read) return finish(-1);
      if (++links > MAX_LINKS) return refuse(ELOOP);
      if (!relative_to(root, target, relative)) return refuse(EXDEV);
      if (!target.empty() && target.front() == '/')
        close_folders(1);  // into the folder: from its top
      push_front_parts(relative, parts);
      continue;
    }
    if (parts.empty()) {
      close(fd);
      // Opened again without following: a link put there meanwhile is
      // refused, not followed.
      return finish(openat(folders.back(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return refuse(ENOTDIR);
    }
    folders.push_back(fd);
  }
  return finish(openat(folders.back(), ".", flags | O_CLOEXEC));
}

/// Opens the relative path beneath the root with flags; -1 when it leads
/// out of the root or cannot be opened.
int open_beneath(const Root& root, const std::string& relative, int flags) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  if (openat2_enabled) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    int tries = 0;
    // EAGAIN: a rename elsewhere raced with a "..", and the kernel asks again.
    do {
      fd = syscall(SYS_openat2, root.fd, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR) && ++tries < 100);
    if (fd >= 0) return static_cast<int>(fd);
    // EXDEV may be an absolute link back into the folder, which the walk
    // follows; ENOSYS (or EPERM from a filter) means no openat2 here.
    if (errno != EXDEV && errno != ENOSYS && errno != EPERM) return -1;
  }
#endif
  return walk_beneath(root, relative, flags);
}

}  // namespace

void set_openat2_enabled(bool enabled) { openat2_enabled = enabled; }

std::FILE* open_beneath_for_reading(const std::string& folder, const std::string& name) {
  Root root;
  std::string relative;
  // A NUL would end the name early and open another file.
  if (name.find('\0') != std::string::npos || !open_root(folder, root) ||
      !relative_to(root, name, relative)) {
    return nullptr;
  }
  // Without blocking, so that a FIFO of that name cannot hold the agent up.
  const int fd = open_beneath(root, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  std::FILE* file = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
    file = fdopen(fd, "rb");
  }
  if (file == nullptr) close(fd);
  return file;
}

bool begin_replacement(const std::string& folder, const std::string& name, Replacement& r) {
  abandon_replacement(r);
  Root root;
  std::string relative;
  if (name.find('\0') != std::string::npos || !open_root(folder, root) ||
      !relative_to(root, name, relative)) {
    return false;
  }
  const size_t slash = relative.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : relative.substr(0, slash + 1);
  const std::string last = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return false;
  const int dir = open_beneath(root, parent, O_PATH | O_DIRECTORY);
  if (dir < 0) return false;
  // A regular file that is replaced hands on its permissions (an executable
  // model stays executable); a new name or a link gets the default. Setuid
  // and setgid are not handed on to contents that another wrote, as a
  // write into the file would clear them.
  struct stat old;
  const bool keep_mode = fstatat(dir, last.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(old.st_mode);

  static unsigned serial = 0;
  static const bool registered = std::atexit(detail::remove_pending_files) == 0;
  // An ending signal removes the temporary file too.
  hold_ending_signals();
  for (int attempt = 0; registered && attempt < 100; ++attempt) {
    std::string temporary =
        ".qj-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
    // The file is listed as it is created: nothing that removes pending
    // files can come between, and the listing cannot fail.
    const std::lock_guard<std::mutex> lock(detail::watch_mutex());
    detail::reserve_pending_file();
    detail::PendingFile entry{dir, temporary};
    // Readable by nobody else until it has the replaced file's mode: the
    // default mode of a new file could let others read what is written.
    const int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          keep_mode ? 0600 : 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    detail::add_pending_file(std::move(entry));
    // Best effort: where the file system keeps no modes the file is still
    // written.
    if (keep_mode) (void)fchmod(fd, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX));
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      close(fd);
      unlinkat(dir, temporary.c_str(), 0);
      detail::forget_pending_file(dir, temporary);
      break;
    }
    r.file = file;
    r.folder = dir;
    r.temporary = std::move(temporary);
    r.last_part = last;
    return true;
  }
  close(dir);
  return false;
}

bool commit_replacement(Replacement& r) {
  if (r.file == nullptr) return false;
  const bool written = std::ferror(r.file) == 0;
  // The close writes what is still buffered: a full disk may show only here.
  const bool closed = std::fclose(r.file) == 0;
  r.file = nullptr;
  const bool renamed = written && closed &&
                       renameat(r.folder, r.temporary.c_str(), r.folder, r.last_part.c_str()) == 0;
  {
    const std::lock_guard<std::mutex> lock(detail::watch_mutex());
    if (!renamed) unlinkat(r.folder, r.temporary.c_str(), 0);
    detail::forget_pending_file(r.folder, r.temporary);
  }
  close(r.folder);
  r = {};
  return renamed;
}

void abandon_replacement(Replacement& r) {
  if (r.file == nullptr) return;
  std::fclose(r.file);
  {
    const std::lock_guard<std::mutex> lock(detail::watch_mutex());
    unlinkat(r.folder, r.temporary.c_str(), 0);
    detail::forget_pending_file(r.folder, r.temporary);
  }
  close(r.folder);
  r = {};
}

bool current_folder(std::string& folder) {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      folder = buf.data();
      return true;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform
