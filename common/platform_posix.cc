#include "common/platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

extern char** environ;

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace platform {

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

int spawn_shell(const std::string& line, bool new_group) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  if (new_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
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
  for (;;) {
    int status;
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return true;  // ECHILD: nothing left to wait for
  }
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

std::vector<int> descendants_of(int pid) {
  std::multimap<int, int> children = children_by_parent();
  std::vector<int> found;
  std::vector<int> todo{pid};
  while (!todo.empty()) {
    int p = todo.back();
    todo.pop_back();
    auto range = children.equal_range(p);
    for (auto it = range.first; it != range.second; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

}  // namespace

bool run_shell_command(const std::string& line) {
  int pid = spawn_shell(line, false);
  if (pid < 0) return false;
  reap(pid, true);
  return true;
}

int start_process_group(const std::string& line) { return spawn_shell(line, true); }

bool wait_for_process(int pid, int ms) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    close(fd);
    return reap(pid, false);
  }
  // Without pidfd: look often enough that an ended model is seen at once.
  const long long deadline_ms = static_cast<long long>(ms);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (reap(pid, false)) return true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= deadline_ms) return false;
    timespec t{0, 2000000};
    nanosleep(&t, nullptr);
  }
}

void kill_process_tree(int pid) {
  // Stop the tree first so that nothing in it can start new processes while
  // it is being killed; a second look catches what was born meanwhile.
  std::vector<int> tree;
  for (int pass = 0; pass < 2; ++pass) {
    kill(-pid, SIGSTOP);
    tree = descendants_of(pid);
    for (int p : tree) kill(p, SIGSTOP);
  }
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  for (int p : tree) kill(p, SIGKILL);
  reap(pid, true);
}

long long monotonic_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec;
}

// Programs with their output in files (the test support starts agent_qj so).

int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& out_file, const std::string& err_file) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  bool ok = posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), flags, 0644) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), flags, 0644) == 0 &&
            (dir.empty() || posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) == 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (ok && posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return ok ? static_cast<int>(pid) : -1;
}

bool wait_program(int pid, int timeout_ms, int& exit_code) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleep_milliseconds(5);
  }
}

void kill_program(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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
    ssize_t n = send(socket, p, bytes, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

int recv_all(int socket, void* data, std::size_t bytes) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    ssize_t n = recv(socket, p, bytes, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return -1;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

int recv_all_within(int socket, void* data, std::size_t bytes, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return -2;
    pollfd pfd{socket, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return -2;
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
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return -1;
    pollfd pfd{socket, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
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
