#include "common/platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

extern char** environ;

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace platform {

namespace {

/// Calls f again for as long as a signal interrupts it (a result below 0
/// with errno EINTR); returns its first other result.
template <typename F>
auto retry_on_eintr(F f) {
  for (;;) {
    const auto result = f();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

using Clock = std::chrono::steady_clock;

/// Waits for input on socket until deadline, again after a signal with the
/// time then left: above 0 when input is there, 0 at the deadline, below 0
/// on an error.
int poll_input_until(int socket, Clock::time_point deadline) {
  pollfd pfd{socket, POLLIN, 0};
  return retry_on_eintr([&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
  });
}

}  // namespace

void set_flush_denormals_to_zero() {
#if defined(__x86_64__) || defined(__i386__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (1UL << 24);  // FZ
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

unsigned long long physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

namespace {

constexpr unsigned long long NO_LIMIT = std::numeric_limits<unsigned long long>::max();

// The number after key in a /proc file of "key value kB" lines, in bytes.
unsigned long long proc_kib_value(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream words(line.substr(key.size()));
    unsigned long long kib = 0;
    if (words >> kib) return kib * 1024;
  }
  return NO_LIMIT;
}

// The first number in a file; NO_LIMIT when there is none (or "max").
unsigned long long file_number(const char* file) {
  std::ifstream in(file);
  unsigned long long value = 0;
  if (in >> value) return value;
  return NO_LIMIT;
}

unsigned long long left_under(int resource, unsigned long long held) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return NO_LIMIT;
  const unsigned long long cap = limit.rlim_cur;
  return held == NO_LIMIT ? cap : (cap > held ? cap - held : 0);
}

unsigned long long left_in_cgroup(const char* max_file, const char* usage_file) {
  const unsigned long long cap = file_number(max_file);
  if (cap == NO_LIMIT) return NO_LIMIT;
  const unsigned long long used = file_number(usage_file);
  if (used == NO_LIMIT) return cap;
  return cap > used ? cap - used : 0;
}

}  // namespace

unsigned long long memory_allowance_bytes() {
  unsigned long long left = NO_LIMIT;
  left = std::min(left, left_under(RLIMIT_AS, proc_kib_value("/proc/self/status", "VmSize:")));
  left = std::min(left, left_under(RLIMIT_DATA, proc_kib_value("/proc/self/status", "VmData:")));
  left =
      std::min(left, left_in_cgroup("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"));
  left = std::min(left, left_in_cgroup("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                                       "/sys/fs/cgroup/memory/memory.usage_in_bytes"));
  left = std::min(left, proc_kib_value("/proc/meminfo", "MemAvailable:"));
  return left;
}

int usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void sleep_milliseconds(int ms) {
  if (ms < 1) ms = 1;
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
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

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

/// Temporary files to remove should the process exit before they are put
/// in place. Never destroyed, so that it outlives every exit handler.
struct PendingFile {
  int folder;
  std::string name;
};
std::vector<PendingFile>& pending_files() {
  static auto* pending = new std::vector<PendingFile>;
  return *pending;
}

void remove_pending_files() {
  for (const PendingFile& p : pending_files()) unlinkat(p.folder, p.name.c_str(), 0);
}

void forget_pending_file(const Replacement& r) {
  std::vector<PendingFile>& pending = pending_files();
  std::erase_if(
      pending, [&](const PendingFile& p) { return p.folder == r.folder && p.name == r.temporary; });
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

  static unsigned serial = 0;
  static const bool registered = std::atexit(remove_pending_files) == 0;
  for (int attempt = 0; registered && attempt < 100; ++attempt) {
    std::string temporary =
        ".qj-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
    const int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      close(fd);
      unlinkat(dir, temporary.c_str(), 0);
      break;
    }
    pending_files().push_back({dir, temporary});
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
  if (!renamed) unlinkat(r.folder, r.temporary.c_str(), 0);
  forget_pending_file(r);
  close(r.folder);
  r = {};
  return renamed;
}

void abandon_replacement(Replacement& r) {
  if (r.file == nullptr) return;
  std::fclose(r.file);
  unlinkat(r.folder, r.temporary.c_str(), 0);
  forget_pending_file(r);
  close(r.folder);
  r = {};
}

// ---- Processes -------------------------------------------------------------

namespace {

/// The environment with the working folder first on PATH, so that a model
/// command names a program of the working folder as it would on a system
/// whose command interpreter looks there first.
struct ModelEnvironment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;

  ModelEnvironment() {
    std::string cwd = ".";
    if (char* dir = getcwd(nullptr, 0)) {
      cwd = dir;
      std::free(dir);
    }
    bool have_path = false;
    for (char** e = environ; e && *e; ++e) {
      if (std::strncmp(*e, "PATH=", 5) == 0) {
        entries.push_back("PATH=" + cwd + ":" + (*e + 5));
        have_path = true;
      } else {
        entries.emplace_back(*e);
      }
    }
    if (!have_path) entries.push_back("PATH=" + cwd + ":/usr/local/bin:/usr/bin:/bin");
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

// Set when the agent itself chose to ignore SIGPIPE: the model must not
// inherit that choice.
bool agent_ignores_broken_pipes = false;

// Children started by start_program and not yet reaped: neither a model nor
// adopted, so the model watch leaves them alone.
std::mutex programs_mutex;
std::vector<int> programs_started;

bool is_program_started(int pid) {
  std::lock_guard<std::mutex> lock(programs_mutex);
  return std::find(programs_started.begin(), programs_started.end(), pid) != programs_started.end();
}

void forget_program(int pid) {
  std::lock_guard<std::mutex> lock(programs_mutex);
  std::erase(programs_started, pid);
}

int spawn_shell(const std::string& line) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  // The model gets the dispositions the agent was given, not its own SIGPIPE
  // ignore, and nothing blocked (the agent holds signals while it runs).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  if (agent_ignores_broken_pipes) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ModelEnvironment env;
  std::string shell = "/bin/sh", dash_c = "-c", command = line;
  char* argv[] = {shell.data(), dash_c.data(), command.data(), nullptr};
  pid_t pid = -1;
  // Output of the agent that is still buffered must come before the model's.
  std::fflush(nullptr);
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, env.pointers.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

/// Reaps pid; true when it has ended.
bool reap(int pid, bool block) {
  int status;
  const pid_t r = retry_on_eintr([&] { return waitpid(pid, &status, block ? 0 : WNOHANG); });
  return r != 0;  // pid, or ECHILD: nothing left to wait for
}

/// Parent links of every process on the machine.
std::multimap<int, int> children_by_parent() {
  std::multimap<int, int> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* d = readdir(proc)) {
    char* end;
    long pid = std::strtol(d->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string path = std::string("/proc/") + d->d_name + "/stat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: the fields after
    // the last ')' are the state and then the parent.
    char* close = std::strrchr(buf, ')');
    if (!close) continue;
    char state;
    int ppid;
    if (std::sscanf(close + 1, " %c %d", &state, &ppid) == 2) children.emplace(ppid, static_cast<int>(pid));
  }
  closedir(proc);
  return children;
}

/// The agent's own children: from each thread's list when the kernel keeps
/// one, from every process's parent link otherwise.
std::vector<int> child_processes() {
  std::vector<int> found;
  bool listed = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* t = readdir(tasks)) {
      if (t->d_name[0] == '.') continue;
      const std::string path = std::string("/proc/self/task/") + t->d_name + "/children";
      std::FILE* f = std::fopen(path.c_str(), "r");
      if (!f) continue;
      listed = true;
      for (int pid; std::fscanf(f, "%d", &pid) == 1;) found.push_back(pid);
      std::fclose(f);
    }
    closedir(tasks);
  }
  if (!listed) {
    const std::multimap<int, int> children = children_by_parent();
    auto range = children.equal_range(static_cast<int>(getpid()));
    for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  }
  return found;
}

bool contains(const std::vector<int>& pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

/// The model's processes: its shell, the orphans adopted since it started,
/// and everything below them by parent links.
std::vector<int> model_tree(const ModelProcess& model) {
  const std::multimap<int, int> children = children_by_parent();
  std::vector<int> tree;
  if (model.pid > 0) tree.push_back(model.pid);
  auto own = children.equal_range(static_cast<int>(getpid()));
  for (auto it = own.first; it != own.second; ++it) {
    const int c = it->second;
    if (c != model.pid && !contains(model.earlier_children, c) && !is_program_started(c))
      tree.push_back(c);
  }
  for (size_t i = 0; i < tree.size(); ++i) {
    auto range = children.equal_range(tree[i]);
    for (auto it = range.first; it != range.second; ++it) tree.push_back(it->second);
  }
  return tree;
}

/// Reaps adopted orphans that have ended, so that none is left a zombie.
void reap_adopted_orphans(int model_pid) {
  // Most runs leave nothing: look for an ended child before listing them.
  siginfo_t ended{};
  if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return;
  for (int c : child_processes()) {
    if (c != model_pid && !is_program_started(c)) reap(c, false);
  }
}

/// True when the killed process has been reaped here, or is gone.
bool reaped_or_gone(int pid) {
  int status;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) return true;
  if (r == 0 || errno == EINTR) return false;
  // Not a child (yet): a killed process whose parent was killed too comes
  // to the agent, its subreaper, once the parent has gone.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// The signals that end the agent; while a model runs they are held, so
// that the agent can kill the model's tree first.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t signal_set(unsigned bits) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : ENDING_SIGNALS) {
    if (bits & (1u << s)) sigaddset(&set, s);
  }
  return set;
}

/// Bits of the ending signals to hold: not those the agent was started
/// ignoring (as under nohup) or blocking, which stay as they are.
unsigned signals_to_hold() {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  unsigned bits = 0;
  for (int s : ENDING_SIGNALS) {
    struct sigaction action;
    if (sigaction(s, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    if (sigismember(&blocked, s)) continue;
    bits |= 1u << s;
  }
  return bits;
}

void release_signals(ModelProcess& model) {
  if (model.signal_fd >= 0) close(model.signal_fd);
  model.signal_fd = -1;
  const sigset_t held = signal_set(model.held_signals);
  model.held_signals = 0;
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

/// A held signal that has arrived kills the model's tree and then ends the
/// agent by that signal, so that its caller sees how it ended.
void act_on_held_signal(ModelProcess& model) {
  if (model.signal_fd < 0) return;
  signalfd_siginfo info;
  const ssize_t n = retry_on_eintr([&] { return read(model.signal_fd, &info, sizeof info); });
  if (n != static_cast<ssize_t>(sizeof info)) return;
  const int signal_number = static_cast<int>(info.ssi_signo);
  kill_model_tree(model);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);  // pending until released
  release_signals(model);
  _exit(128 + signal_number);
}

}  // namespace

void ignore_broken_pipes() {
  struct sigaction old;
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) == 0) agent_ignores_broken_pipes = true;
}

bool start_model(const std::string& line, ModelProcess& model) {
  model = ModelProcess{};
#ifdef PR_SET_CHILD_SUBREAPER
  // Orphans of the model's tree come back to the agent instead of init, so
  // that a double-forked grandchild is still found by parent links.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  reap_adopted_orphans(-1);
  model.earlier_children = child_processes();
  model.held_signals = signals_to_hold();
  if (model.held_signals != 0) {
    const sigset_t held = signal_set(model.held_signals);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    model.signal_fd = signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without the descriptor the signals are not held at all.
    if (model.signal_fd < 0) release_signals(model);
  }
  model.pid = spawn_shell(line);
  if (model.pid < 0) {
    release_signals(model);
    return false;
  }
  model.pid_fd = static_cast<int>(syscall(SYS_pidfd_open, model.pid, 0));
  return true;
}

bool wait_for_model(ModelProcess& model, int ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  for (;;) {
    act_on_held_signal(model);
    if (model.pid < 0) return true;
    if (reap(model.pid, false)) {
      model.pid = -1;
      return true;
    }
    int timeout = -1;
    if (ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    // Without a process descriptor: look often enough that an ended model
    // is seen at once.
    if (model.pid_fd < 0 && (timeout < 0 || timeout > 2)) timeout = 2;
    pollfd watched[2];
    nfds_t n = 0;
    if (model.signal_fd >= 0) watched[n++] = {model.signal_fd, POLLIN, 0};
    if (model.pid_fd >= 0) watched[n++] = {model.pid_fd, POLLIN, 0};
    poll(watched, n, timeout);  // an interrupted poll just looks again
  }
}

void kill_model_tree(ModelProcess& model) {
  // Stop the tree first so that nothing in it can start new processes while
  // it is being killed; look again until a look finds nothing new (what a
  // process forked before it was stopped, or what an exit handed to the
  // agent as subreaper).
  std::vector<int> tree;
  for (int pass = 0; pass < 100; ++pass) {
    bool grew = false;
    for (int p : model_tree(model)) {
      if (contains(tree, p)) continue;
      kill(p, SIGSTOP);
      tree.push_back(p);
      grew = true;
    }
    if (!grew) break;
  }
  std::vector<int> killed;
  for (int p : tree) {
    if (kill(p, SIGKILL) == 0 || p == model.pid) killed.push_back(p);
  }
  // A process stuck in the kernel may take its time; what is left after the
  // deadline is reaped with the adopted orphans of a later run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!killed.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(killed, reaped_or_gone);
    if (!killed.empty()) sleep_milliseconds(1);
  }
  if (model.pid > 0 && !contains(killed, model.pid)) model.pid = -1;
}

void end_model(ModelProcess& model) {
  act_on_held_signal(model);
  if (model.pid_fd >= 0) close(model.pid_fd);
  model.pid_fd = -1;
  release_signals(model);
  reap_adopted_orphans(model.pid);
}

bool run_shell_command(const std::string& line) {
  ModelProcess model;
  if (!start_model(line, model)) return false;
  wait_for_model(model, -1);
  end_model(model);
  return true;
}

long long monotonic_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec;
}

int signal_number(Signal signal) {
  switch (signal) {
    case Signal::hang_up:
      return SIGHUP;
    case Signal::interrupt:
      return SIGINT;
    case Signal::terminate:
      return SIGTERM;
    case Signal::kill:
      return SIGKILL;
  }
  return 0;
}

bool send_signal(int pid, Signal signal, bool whole_group) {
  return pid > 0 && kill(whole_group ? -pid : pid, signal_number(signal)) == 0;
}

// Programs with their output in files (the test support starts agent_qj so).

int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& out_file, const std::string& err_file, bool own_group,
                  int* output_pipe) {
  if (argv.empty()) return -1;
  int pipe_ends[2] = {-1, -1};
  if (output_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  pid_t pid = -1;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    if (posix_spawnattr_init(&attr) == 0) {
      const int flags = O_WRONLY | O_CREAT | O_TRUNC;
      const bool files_ok =
          (output_pipe ? posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1)
                       : posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), flags,
                                                          0644)) == 0 &&
          posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), flags, 0644) == 0 &&
          (dir.empty() || posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) == 0);
      // Every signal with its default action and none blocked, whatever the
      // test runner left ignored; in a group of its own when asked, as a
      // shell with job control starts a command.
      sigset_t none, all;
      sigemptyset(&none);
      sigfillset(&all);
      posix_spawnattr_setsigmask(&attr, &none);
      posix_spawnattr_setsigdefault(&attr, &all);
      posix_spawnattr_setpgroup(&attr, 0);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                          (own_group ? POSIX_SPAWN_SETPGROUP : 0));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      if (files_ok && posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0)
        pid = -1;
      posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  if (output_pipe) {
    close(pipe_ends[1]);
    if (pid > 0) {
      *output_pipe = pipe_ends[0];
    } else {
      close(pipe_ends[0]);
    }
  }
  if (pid <= 0) return -1;
  std::lock_guard<std::mutex> lock(programs_mutex);
  programs_started.push_back(pid);
  return static_cast<int>(pid);
}

bool wait_program(int pid, int timeout_ms, int& exit_code) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = retry_on_eintr([&] { return waitpid(pid, &status, WNOHANG); });
    if (r == pid) {
      forget_program(pid);
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleep_milliseconds(5);
  }
}

void kill_program(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  retry_on_eintr([&] { return waitpid(pid, &status, 0); });
  forget_program(pid);
}

void close_pipe(int fd) {
  if (fd >= 0) close(fd);
}

// ---- Sockets -------------------------------------------------------------

bool resolve_stream_address(const std::string& host, const std::string& port, bool ipv6,
                            SocketAddress& address) {
  addrinfo hints{};
  hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (host.empty()) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0)
    return false;
  bool ok = found != nullptr && found->ai_addrlen <= address.storage.size();
  if (ok) {
    address.family = found->ai_family;
    address.socktype = found->ai_socktype;
    address.protocol = found->ai_protocol;
    address.length = static_cast<unsigned>(found->ai_addrlen);
    std::memcpy(address.storage.data(), found->ai_addr, found->ai_addrlen);
  }
  freeaddrinfo(found);
  return ok;
}

int open_stream_socket(const SocketAddress& address) {
  int s = socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  return s < 0 ? -1 : s;
}

int set_keepalive(int socket) {
  int on = 1;
  return setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 ? 0 : -1;
}

bool connect_socket(int socket, const SocketAddress& address) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  // An interrupted connect goes on in the background; the attempt counts as
  // failed and the caller retries on a fresh socket.
  return connect(socket, sa, static_cast<socklen_t>(address.length)) == 0;
}

int send_all(int socket, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = retry_on_eintr([&] { return send(socket, p, bytes, MSG_NOSIGNAL); });
    if (n <= 0) return -1;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

int recv_all(int socket, void* data, std::size_t bytes) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = retry_on_eintr([&] { return recv(socket, p, bytes, 0); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return -1;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

int recv_all_within(int socket, void* data, std::size_t bytes, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const int r = poll_input_until(socket, deadline);
    if (r < 0) return -1;
    if (r == 0) return -2;
    // Nothing to read after all: back to the poll, which keeps to the deadline.
    ssize_t n = recv(socket, p, bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return -1;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

void close_socket(int socket) {
  if (socket >= 0) close(socket);
}

int bind_loopback(bool ipv6, bool listen_now, int& port) {
  int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
      (listen_now && listen(s, 16) != 0)) {
    close(s);
    return -1;
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return s;
}

int listen_socket(int socket) { return listen(socket, 16) == 0 ? 0 : -1; }

int accept_within(int socket, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (poll_input_until(socket, deadline) <= 0) return -1;
    // No connection after all: back to the poll, which keeps to the deadline.
    int c = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return -1;
  }
}

void set_no_delay(int socket) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool host_name(std::string& name) {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return false;
  buf[sizeof buf - 1] = '\0';
  name = buf;
  return true;
}

bool host_address_text(const std::string& name, std::string& dotted) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool ok = false;
  if (found != nullptr) {
    char buf[INET_ADDRSTRLEN];
    const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf) != nullptr) {
      dotted = buf;
      ok = true;
    }
  }
  freeaddrinfo(found);
  return ok;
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

void seed_random_pause() {
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()));
}

int random_pause_milliseconds(int mask) {
  // Unsigned: rand() may be close enough to INT_MAX for the sum to overflow.
  return static_cast<int>((static_cast<unsigned>(std::rand()) + 1024u) & static_cast<unsigned>(mask));
}

}  // namespace platform
