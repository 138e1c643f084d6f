// The model watch: a model's shell started in the program's own process
// group, waited for, killed with every process it started, and what a model
// started told apart from the rest when a held signal comes.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/platform_posix.h"

extern char** environ;

namespace platform {

namespace {

using detail::retry_on_eintr;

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

/// What the held signals are decided on, under the watch's lock.
struct Watch {
  ModelProcess* model = nullptr;     // the run being watched
  bool model_started = false;        // since the first model start
  std::vector<int> children_before;  // the children at the first model start: never a model's
};

Watch& watch() {
  static Watch* const w = new Watch;  // read by the signal reader until the end
  return *w;
}

// Children started by start_program and not yet reaped, and the witness:
// neither a model nor adopted, so the model watch leaves them alone. Never
// destroyed: the signal reader may look during the exit.
struct Programs {
  std::mutex mutex;
  std::vector<int> started;
};
Programs& programs() {
  static Programs* const p = new Programs;
  return *p;
}

int spawn_shell(const std::string& line) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  // The model gets the dispositions the program was given, not the ignores
  // it chose itself, and nothing blocked (the program holds the ending
  // signals).
  sigset_t none;
  sigemptyset(&none);
  const sigset_t defaults = detail::model_signal_defaults();
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ModelEnvironment env;
  std::string shell = "/bin/sh", dash_c = "-c", command = line;
  char* argv[] = {shell.data(), dash_c.data(), command.data(), nullptr};
  pid_t pid = -1;
  // Output of the program that is still buffered must come before the model's.
  std::fflush(nullptr);
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, env.pointers.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

/// True when pid has ended (or is no child to wait for); it is not reaped.
bool has_ended(int pid) {
  siginfo_t info{};
  const int r = retry_on_eintr(
      [&] { return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); });
  return r != 0 || info.si_pid != 0;
}

/// Reaps pid; true when it has ended.
bool reap(int pid, bool block) {
  int status;
  const pid_t r = retry_on_eintr([&] { return waitpid(pid, &status, block ? 0 : WNOHANG); });
  return r != 0;  // pid, or ECHILD: nothing left to wait for
}

/// The parent of process pid by its /proc entry (a zombie's too); -1 when
/// it has gone or is being reaped.
int parent_of(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may hold blanks and parentheses: the fields after
  // the last ')' are the state and then the parent.
  char* close = std::strrchr(buf, ')');
  if (!close) return -1;
  char state;
  int ppid;
  if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return -1;
  // Being reaped, it has lost its parent link.
  return ppid == 0 && (state == 'Z' || state == 'X') ? -1 : ppid;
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
    const int ppid = parent_of(pid);
    if (ppid >= 0) children.emplace(ppid, static_cast<int>(pid));
  }
  closedir(proc);
  return children;
}

/// The program's own children: from each thread's list when the kernel
/// keeps one, from every process's parent link otherwise.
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

/// True when c, a child of the program, is an orphan of the model's tree:
/// neither the model's shell nor a child the program had before it.
bool adopted_from_the_model(const ModelProcess& model, int c) {
  return c != model.pid && !contains(model.earlier_children, c) && !detail::is_program_started(c);
}

/// The model's processes: its shell, the orphans adopted since it started,
/// and everything below them by parent links.
std::vector<int> model_tree(const ModelProcess& model) {
  const std::multimap<int, int> children = children_by_parent();
  std::vector<int> tree;
  if (model.pid > 0) tree.push_back(model.pid);
  auto own = children.equal_range(static_cast<int>(getpid()));
  for (auto it = own.first; it != own.second; ++it) {
    if (adopted_from_the_model(model, it->second)) tree.push_back(it->second);
  }
  for (size_t i = 0; i < tree.size(); ++i) {
    auto range = children.equal_range(tree[i]);
    for (auto it = range.first; it != range.second; ++it) tree.push_back(it->second);
  }
  return tree;
}

/// Locked: reaps the adopted orphans that have ended, so that none is left
/// a zombie; the held signals are read first, while their parent links
/// still tell who sent them.
void reap_adopted_orphans(int model_pid) {
  // Most runs leave nothing: look for an ended child before listing them.
  siginfo_t any{};
  if (waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) != 0 || any.si_pid == 0) return;
  std::vector<int> ended;
  for (int c : child_processes()) {
    if (c != model_pid && !detail::is_program_started(c) && has_ended(c)) ended.push_back(c);
  }
  detail::act_on_held_signals();
  Watch& w = watch();
  for (int c : ended) {
    reap(c, false);
    // Its number may come back as a model's process.
    std::erase(w.children_before, c);
  }
}

/// True when the killed process has been reaped here, or is gone.
bool reaped_or_gone(int pid) {
  int status;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) return true;
  if (r == 0 || errno == EINTR) return false;
  // Not a child (yet): a killed process whose parent was killed too comes
  // to the program, its subreaper, once the parent has gone.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

/// Locked: kills the model's tree (see kill_model_tree).
void kill_tree(ModelProcess& model) {
  // Stop the tree first so that nothing in it can start new processes while
  // it is being killed; look again until a look finds nothing new (what a
  // process forked before it was stopped, or what an exit handed to the
  // program as subreaper).
  std::vector<int> tree;
  for (int pass = 0; pass < 100; ++pass) {
    bool grew = false;
    for (int p : model_tree(model)) {
      if (contains(tree, p)) continue;
      kill(p, SIGSTOP);
      tree.push_back(p);
      // Known as the model's once reaped, should a signal of theirs be read later.
      if (!contains(model.killed, p)) model.killed.push_back(p);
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

/// Locked: true when c, a child of the program other than the watched
/// shell, was left by a model: adopted since the first model start, and
/// neither a child it had before nor a program it started itself.
bool left_by_a_model(int c) {
  const Watch& w = watch();
  return w.model_started && !contains(w.children_before, c) && !detail::is_program_started(c);
}

}  // namespace

namespace detail {

bool is_program_started(int pid) {
  Programs& p = programs();
  std::lock_guard<std::mutex> lock(p.mutex);
  return contains(p.started, pid);
}

void remember_program(int pid) {
  Programs& p = programs();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.started.push_back(pid);
}

void forget_program(int pid) {
  Programs& p = programs();
  std::lock_guard<std::mutex> lock(p.mutex);
  std::erase(p.started, pid);
}

bool sent_by_what_a_model_started(const HeldSignal& signal) {
  const Watch& w = watch();
  // Before the first model start nothing is a model's; and the kernel's
  // signals (the terminal's, a timer's, a limit's) are nobody's.
  if (!w.model_started ||
      (signal.code != SI_USER && signal.code != SI_QUEUE && signal.code != SI_TKILL))
    return false;
  const int program = static_cast<int>(getpid());
  int pid = signal.sender;
  for (int depth = 0; depth < 4096 && pid > 1 && pid != program; ++depth) {
    if (w.model && (pid == w.model->pid || contains(w.model->killed, pid))) return true;
    // A process that has just ended is still a zombie with its links.
    const int parent = parent_of(pid);
    // Gone, reaped by a parent below the program or outside it: a signal
    // it sent to the whole group counts as the model's, as the model's own
    // does.
    if (parent < 0) return witnessed_group_signal(signal);
    if (parent == program) return left_by_a_model(pid);
    pid = parent;
  }
  return false;
}

void kill_watched_model_tree() {
  if (watch().model) kill_tree(*watch().model);
}

}  // namespace detail

bool start_model(const std::string& line, ModelProcess& model) {
  model = ModelProcess{};
  hold_ending_signals();
  std::lock_guard<std::mutex> lock(detail::watch_mutex());
  Watch& w = watch();
  if (!w.model_started) {
#ifdef PR_SET_CHILD_SUBREAPER
    // Orphans of a model's tree come back to the program instead of init,
    // so that a double-forked grandchild is still found by parent links.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    w.children_before = child_processes();
    w.model_started = true;
  }
  reap_adopted_orphans(-1);
  model.earlier_children = child_processes();
  model.pid = spawn_shell(line);
  if (model.pid < 0) return false;
  model.pid_fd = static_cast<int>(syscall(SYS_pidfd_open, model.pid, 0));
  w.model = &model;
  return true;
}

bool wait_for_model(ModelProcess& model, int ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(detail::watch_mutex());
      // The signals are read before the shell is reaped, so that a shell
      // that signalled and ended is still found as their sender.
      const bool ended = model.pid < 0 || has_ended(model.pid);
      detail::act_on_held_signals();
      if (ended) {
        if (model.pid > 0) reap(model.pid, true);
        model.pid = -1;
        return true;
      }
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
    pollfd watched{model.pid_fd, POLLIN, 0};
    poll(&watched, model.pid_fd >= 0 ? 1 : 0, timeout);  // an interrupted poll just looks again
  }
}

void kill_model_tree(ModelProcess& model) {
  std::lock_guard<std::mutex> lock(detail::watch_mutex());
  kill_tree(model);
}

void end_model(ModelProcess& model) {
  std::lock_guard<std::mutex> lock(detail::watch_mutex());
  detail::act_on_held_signals();
  if (model.pid_fd >= 0) close(model.pid_fd);
  model.pid_fd = -1;
  Watch& w = watch();
  if (w.model == &model) w.model = nullptr;
  reap_adopted_orphans(model.pid);
}

bool run_shell_command(const std::string& line) {
  ModelProcess model;
  if (!start_model(line, model)) return false;
  wait_for_model(model, -1);
  end_model(model);
  return true;
}

}  // namespace platform
