// Processes and signals: the model under its watch, and programs with
// their output in files.

#include "common/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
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

// The signals the agent itself chose to ignore: the model must not inherit
// that choice, and starts with their default actions.
std::mutex model_defaults_mutex;
sigset_t& model_defaults() {
  static sigset_t set = [] {
    sigset_t empty;
    sigemptyset(&empty);
    return empty;
  }();
  return set;
}

int spawn_shell(const std::string& line) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  // The model gets the dispositions the agent was given, not the ignores it
  // chose itself, and nothing blocked (the agent holds signals while it runs).
  sigset_t none, defaults;
  sigemptyset(&none);
  {
    std::lock_guard<std::mutex> lock(model_defaults_mutex);
    defaults = model_defaults();
  }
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

/// True when c, a child of the agent, is an orphan of the model's tree:
/// neither the model's shell nor a child the agent had before it.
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

/// Reaps adopted orphans that have ended, so that none is left a zombie.
void reap_adopted_orphans(int model_pid) {
  // Most runs leave nothing: look for an ended child before listing them.
  siginfo_t ended{};
  if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return;
  for (int c : child_processes()) {
    if (c != model_pid && !detail::is_program_started(c)) reap(c, false);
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

sigset_t signal_set(unsigned bits) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : detail::ENDING_SIGNALS) {
    if (bits & (1u << s)) sigaddset(&set, s);
  }
  return set;
}

unsigned signal_bits(const sigset_t& set) {
  unsigned bits = 0;
  for (int s : detail::ENDING_SIGNALS) {
    if (sigismember(&set, s)) bits |= 1u << s;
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

/// Ends the program by signal_number with its default action, so that its
/// parent sees how it ended; async-signal-safe. Should the signal be
/// blocked where it cannot be unblocked, the exit status tells the same.
[[noreturn]] void end_by_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);  // pending while blocked
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal_number);
}

/// A witness of what reaches the agent's process group: a child in the
/// group with the ending signals blocked, so that a signal sent to the
/// group stays pending in it, while one sent to the agent alone does not.
/// It tells a group signal apart once its sender has gone. It ends when the
/// agent does (its input is a pipe that only the agent writes).
struct GroupWitness {
  int pid = -1;
  int pipe = -1;  // the writing end
};
GroupWitness witness;

void stop_witness() {
  if (witness.pid > 0) {
    kill(witness.pid, SIGKILL);
    int status;
    retry_on_eintr([&] { return waitpid(witness.pid, &status, 0); });
    detail::forget_program(witness.pid);
  }
  if (witness.pipe >= 0) close(witness.pipe);
  witness = {};
}

/// The signals pending in the witness (bit n: signal n); false when there
/// is none or it cannot be read.
bool witnessed_signals(unsigned long long& pending) {
  if (witness.pid <= 0) return false;
  const std::string path = "/proc/" + std::to_string(witness.pid) + "/status";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  bool found = false;
  char line[256];
  while (!found && std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "ShdPnd:", 7) == 0) {
      pending = std::strtoull(line + 7, nullptr, 16) << 1;  // bit 0 is signal 1
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

/// Starts a witness with nothing pending, unless one is already there.
void ensure_witness(const sigset_t& held) {
  unsigned long long pending = 0;
  if (witnessed_signals(pending) && (pending & signal_bits(held)) == 0) return;
  stop_witness();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  pid_t pid = -1;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    if (posix_spawnattr_init(&attr) == 0) {
      posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawnattr_setsigmask(&attr, &held);
      posix_spawnattr_setsigdefault(&attr, &held);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      std::string cat = "/bin/cat";
      char* argv[] = {cat.data(), nullptr};
      if (posix_spawn(&pid, "/bin/cat", &actions, &attr, argv, environ) != 0) pid = -1;
      posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  close(ends[0]);
  if (pid <= 0) {
    close(ends[1]);
    return;
  }
  witness = {static_cast<int>(pid), ends[1]};
  // Not the model's: the model watch leaves it alone.
  detail::remember_program(witness.pid);
}

/// True when the signal was sent by a process of the model's tree: its
/// shell, a process the tree kill met, or one whose parent links lead to
/// the shell or to an orphan the agent adopted from it (one that has just
/// ended is still a zombie with its links). A sender whose links are gone
/// (reaped by a parent in the tree or outside it) counts as the model's
/// when the signal went to the whole group, as the model's own does.
bool sent_by_the_model(const ModelProcess& model, const signalfd_siginfo& info) {
  if (info.ssi_code != SI_USER && info.ssi_code != SI_QUEUE && info.ssi_code != SI_TKILL)
    return false;  // the kernel's: the terminal, a timer, a limit
  const int agent = static_cast<int>(getpid());
  int pid = static_cast<int>(info.ssi_pid);
  for (int depth = 0; depth < 4096 && pid > 1 && pid != agent; ++depth) {
    if (pid == model.pid || contains(model.killed, pid)) return true;
    const int parent = parent_of(pid);
    if (parent < 0) {
      unsigned long long pending = 0;
      return witnessed_signals(pending) && ((pending >> info.ssi_signo) & 1u) != 0;
    }
    if (parent == agent) return adopted_from_the_model(model, pid);
    pid = parent;
  }
  return false;
}

/// Reads the held signals that have arrived. One that the model sent is
/// dropped: it has reached the model's group as the model meant. Any other
/// kills the model's tree and then ends the agent by that signal, so that
/// its caller sees how it ended.
void act_on_held_signal(ModelProcess& model) {
  if (model.signal_fd < 0) return;
  for (;;) {
    signalfd_siginfo info;
    const ssize_t n = retry_on_eintr([&] { return read(model.signal_fd, &info, sizeof info); });
    if (n != static_cast<ssize_t>(sizeof info)) return;
    if (sent_by_the_model(model, info)) {
      // A witness that has seen a signal tells nothing more about it.
      if (witness.pid > 0) ensure_witness(signal_set(model.held_signals));
      continue;
    }
    kill_model_tree(model);
    end_by_signal(static_cast<int>(info.ssi_signo));
  }
}

/// Sets the signal to be ignored unless it already is; the model is then
/// started with its default action, as the agent was given it.
void ignore_for_the_agent_alone(int signal_number) {
  struct sigaction old;
  if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(signal_number, &ignore, nullptr) == 0) {
    std::lock_guard<std::mutex> lock(model_defaults_mutex);
    sigaddset(&model_defaults(), signal_number);
  }
}

/// The actions in place before clean_up_on_ending_signals took the signals.
struct sigaction actions_before[NSIG];
sigset_t cleaned_up_signals;
void (*ending_signal_cleanup)() = nullptr;

void clean_up_and_end(int signal_number) {
  if (ending_signal_cleanup) ending_signal_cleanup();
  end_by_signal(signal_number);
}

}  // namespace

namespace detail {

std::mutex programs_mutex;
std::vector<int> programs_started;

bool is_program_started(int pid) {
  std::lock_guard<std::mutex> lock(programs_mutex);
  return std::find(programs_started.begin(), programs_started.end(), pid) != programs_started.end();
}

void remember_program(int pid) {
  std::lock_guard<std::mutex> lock(programs_mutex);
  programs_started.push_back(pid);
}

void forget_program(int pid) {
  std::lock_guard<std::mutex> lock(programs_mutex);
  std::erase(programs_started, pid);
}

sigset_t blocked_signals() {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  return blocked;
}

sigset_t ending_signals_to_act_on(const sigset_t& blocked) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : ENDING_SIGNALS) {
    struct sigaction action;
    // Ignored (as under nohup) or caught, it does not end the program.
    if (sigaction(s, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) ||
        action.sa_handler != SIG_DFL)
      continue;
    if (sigismember(&blocked, s)) continue;
    sigaddset(&set, s);
  }
  return set;
}

void clean_up_on_ending_signals(const sigset_t& set, void (*cleanup)()) {
  if (cleanup == nullptr) {
    for (int s : ENDING_SIGNALS) {
      if (sigismember(&cleaned_up_signals, s)) sigaction(s, &actions_before[s], nullptr);
    }
    sigemptyset(&cleaned_up_signals);
    ending_signal_cleanup = nullptr;
    return;
  }
  ending_signal_cleanup = cleanup;
  struct sigaction action {};
  action.sa_handler = clean_up_and_end;
  // The others wait while one cleans up: the cleanup runs once.
  sigemptyset(&action.sa_mask);
  for (int s : ENDING_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : ENDING_SIGNALS) {
    if (!sigismember(&set, s) || sigismember(&cleaned_up_signals, s)) continue;
    if (sigaction(s, &action, &actions_before[s]) == 0) sigaddset(&cleaned_up_signals, s);
  }
}

EndingSignalsBlocked::EndingSignalsBlocked() {
  sigset_t all;
  sigemptyset(&all);
  for (int s : ENDING_SIGNALS) sigaddset(&all, s);
  sigprocmask(SIG_BLOCK, &all, &saved_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace detail

void ignore_broken_pipes() { ignore_for_the_agent_alone(SIGPIPE); }

void ignore_file_size_limit() { ignore_for_the_agent_alone(SIGXFSZ); }
bool start_model(const std::string& line, ModelProcess& model) {
  model = ModelProcess{};
#ifdef PR_SET_CHILD_SUBREAPER
  // Orphans of the model's tree come back to the agent instead of init, so
  // that a double-forked grandchild is still found by parent links.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  reap_adopted_orphans(-1);
  model.earlier_children = child_processes();
  model.held_signals = signal_bits(detail::ending_signals_to_act_on(detail::blocked_signals()));
  if (model.held_signals != 0) {
    const sigset_t held = signal_set(model.held_signals);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    model.signal_fd = signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without the descriptor the signals are not held at all.
    if (model.signal_fd < 0) {
      release_signals(model);
    } else {
      ensure_witness(held);
    }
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
    // The signals are read before the shell is reaped, so that a shell
    // that signalled its group and ended is still found as their sender.
    const bool ended = model.pid < 0 || has_ended(model.pid);
    act_on_held_signal(model);
    if (ended) {
      if (model.pid > 0) reap(model.pid, true);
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

}  // namespace platform
