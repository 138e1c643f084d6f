/*
 * Starts child programs with posix_spawn for the tests and follows them by process id until they
 * are reaped. start_program registers each started id with the platform layer, and wait_program
 * and kill_program take it off again once they have collected the exit status. process_stat and
 * ended_within look only at /proc and reap nothing, so a child they report as ended still needs
 * one of those two calls.
 */
#include "common/process_testing.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/platform_posix.h"
#include "common/temp_folder_testing.h"

extern char** environ;

namespace test_support {

using platform::detail::retry_on_eintr;

int signal_number(Signal signal) {
  switch (signal) {
    case Signal::hang_up:
      return SIGHUP;
    case Signal::interrupt:
      return SIGINT;
    case Signal::quit:
      return SIGQUIT;
    case Signal::terminate:
      return SIGTERM;
    case Signal::user1:
      return SIGUSR1;
    case Signal::user2:
      return SIGUSR2;
    case Signal::alarm:
      return SIGALRM;
    case Signal::virtual_alarm:
      return SIGVTALRM;
    case Signal::profiling:
      return SIGPROF;
    case Signal::cpu_limit:
      return SIGXCPU;
    case Signal::poll:
      return SIGPOLL;
    case Signal::power:
      return SIGPWR;
    case Signal::stack_fault:
#ifdef SIGSTKFLT
      return SIGSTKFLT;
#else
      return 0;
#endif
    case Signal::kill:
      return SIGKILL;
  }
  return 0;
}

// A pid of 0 or below is refused because kill would take it for a group or for every process it
// may signal. The number must be positive too: kill with signal 0 only probes the target, and
// would report success with nothing sent.
bool send_signal(int pid, Signal signal, bool whole_group) {
  const int number = signal_number(signal);
  return pid > 0 && number > 0 && kill(whole_group ? -pid : pid, number) == 0;
}

int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& out_file, const std::string& err_file, bool own_group,
                  int* output_pipe, int closed_descriptor) {
  if (argv.empty()) return -1;
  int pipe_ends[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of the started program, apart from the copy that dup2 makes on
  // descriptor 1.
  if (output_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  pid_t pid = -1;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    if (posix_spawnattr_init(&attr) == 0) {
      const int flags = O_WRONLY | O_CREAT | O_TRUNC;
      // The child carries out these actions in the order they are added. The output files are
      // opened before the change of folder, so a relative out_file is resolved from the caller's
      // folder, but a relative argv[0] from dir. A closed descriptor takes precedence over the
      // pipe.
      const bool files_ok =
          (closed_descriptor == 1 ? posix_spawn_file_actions_addclose(&actions, 1)
           : output_pipe          ? posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1)
                         : posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), flags,
                                                            0644)) == 0 &&
          (closed_descriptor == 2 ? posix_spawn_file_actions_addclose(&actions, 2)
                                  : posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                                                     flags, 0644)) == 0 &&
          (dir.empty() || posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) == 0);
      // Every signal with its default action and none blocked, whatever the
      // test runner left ignored; in a group of its own when asked, as a
      // shell with job control starts a command.
      sigset_t none, all;
      sigemptyset(&none);
      sigfillset(&all);
      posix_spawnattr_setsigmask(&attr, &none);
      posix_spawnattr_setsigdefault(&attr, &all);
      // Group 0 means a group numbered as the child itself, which is what send_signal relies on
      // for whole_group. It has no effect unless POSIX_SPAWN_SETPGROUP is among the flags.
      posix_spawnattr_setpgroup(&attr, 0);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                          (own_group ? POSIX_SPAWN_SETPGROUP : 0));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      // posix_spawn takes args[0] as a path and does not search PATH. After a failure the content
      // of pid is unspecified, hence the reset.
      if (files_ok && posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0)
        pid = -1;
      posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  if (output_pipe) {
    // The reader gets end of file only once every writing end is closed, so the parent's own must
    // go.
    close(pipe_ends[1]);
    if (pid > 0) {
      *output_pipe = pipe_ends[0];
    } else {
      close(pipe_ends[0]);
    }
  }
  if (pid <= 0) return -1;
  platform::detail::remember_program(static_cast<int>(pid));
  return static_cast<int>(pid);
}

// The process is looked at before the clock, so a timeout of 0 still collects one that has already
// ended. After a timeout it keeps running and stays registered.
bool wait_program(int pid, int timeout_ms, int& exit_code) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = retry_on_eintr([&] { return waitpid(pid, &status, WNOHANG); });
    if (r == pid) {
      platform::detail::forget_program(pid);
      // Exit code 3 gives 3; an end by SIGKILL, number 9, gives 137.
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform::sleep_milliseconds(5);
  }
}

// The wait has no timeout, since SIGKILL can't be caught or ignored. Pass only an id that has not
// been reaped: after that the system may give the number to another process.
void kill_program(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  retry_on_eintr([&] { return waitpid(pid, &status, 0); });
  platform::detail::forget_program(pid);
}

void close_pipe(int fd) {
  if (fd >= 0) close(fd);
}

ProcessStat process_stat(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name may hold blanks and parentheses: the fields after the last
  // ')' are the state and then the parent.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  ProcessStat found;
  // In "7 (sh) S 1" the last ')' is at 5, the state at 7 and the parent from 9. An empty or cut
  // text returns the defaults, whose state 0 means gone.
  if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
    return found;
  found.state = stat[close + 2];
  found.parent = std::atoi(stat.c_str() + close + 4);
  found.name = stat.substr(open + 1, close - open - 1);
  return found;
}

bool ended_within(int pid, int timeout_ms) {
  for (int waited = 0;; waited += 20) {
    const char state = process_stat(pid).state;
    if (state == 0 || state == 'Z') return true;
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
