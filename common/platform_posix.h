// Helpers shared by the POSIX files of the platform layer; nothing outside
// common/platform_*.cc and the tests' process control includes this.
#pragma once

#include <signal.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace platform::detail {

/// Calls f again for as long as a signal interrupts it (a result below 0
/// with errno EINTR); returns its first other result.
template <typename F>
auto retry_on_eintr(F f) {
  for (;;) {
    const auto result = f();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

/// The signals whose default action ends a process and that no program
/// fault raises: from the hold on, those at their default action are held
/// and read by a thread of their own (platform_signals.cc).
inline constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

/// The lock of all that a held signal is decided on and acted on: the model
/// watch (its shell, the kill of its tree, every reap of a child), the
/// witness and the pending temporary files. Never destroyed. The functions
/// below marked "locked" expect their caller to hold it.
std::mutex& watch_mutex();

// ---- Held signals (platform_signals.cc) -----------------------------------

/// A held signal as read, with how it was sent.
struct HeldSignal {
  int number = 0;
  int code = 0;    // SI_USER for kill(), SI_KERNEL for the terminal's, ...
  int sender = 0;  // the sending process, for a process's signal
};

/// Locked: reads every held signal that has come. One that a model's
/// process sent is dropped; any other kills the watched model's tree,
/// removes the pending temporary files and ends the program by that signal.
void act_on_held_signals();

/// Locked: true when the witness saw signal go to the whole process group,
/// from its sender (it asks the witness when it has no such record yet).
bool witnessed_group_signal(const HeldSignal& signal);

/// Locked: the witness's process, -1 when there is none.
int witness_pid();

/// The signals that a model starts with at their default action: those the
/// program ignores for itself alone (SIGPIPE, SIGXFSZ).
sigset_t model_signal_defaults();

/// A temporary file to remove should the program end before it is put in
/// place.
struct PendingFile {
  int folder = -1;
  std::string name;
};

/// Locked: room for one more pending file, made before the file is created,
/// so that nothing can fail between its creation and its listing.
void reserve_pending_file();

/// Locked: lists a pending file in the room reserve_pending_file made.
void add_pending_file(PendingFile&& file) noexcept;

/// Locked: takes a pending file off the list (it was put in place or removed).
void forget_pending_file(int folder, const std::string& name);

/// Removes every pending file (takes the lock itself: for the exit handler).
void remove_pending_files();

// ---- The model watch (platform_model.cc) ----------------------------------

/// Locked: true when the signal's sender is a process that a model started:
/// the watched model's shell or a process of its tree that a kill met, an
/// orphan the program adopted since its first model start (a model's
/// leftover), anything below them by parent links, or, once its sender has
/// gone, a signal the witness saw go to the whole group.
bool sent_by_what_a_model_started(const HeldSignal& signal);

/// Locked: kills the tree of the model being watched, if one is.
void kill_watched_model_tree();

/// The registry of programs started other than models (the tests'
/// programs, the witness): the model watch leaves them alone until they are
/// forgotten, once reaped.
bool is_program_started(int pid);
void remember_program(int pid);
void forget_program(int pid);

}  // namespace platform::detail
