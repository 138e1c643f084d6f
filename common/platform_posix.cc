#include "common/platform.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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

}  // namespace platform
