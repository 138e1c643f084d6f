// Helpers shared by the POSIX files of the platform layer; nothing outside
// common/platform_*.cc includes this.
#pragma once

#include <signal.h>

#include <cerrno>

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
/// fault raises. While a model runs they are held, so that the agent can
/// kill the model's tree first; while a file is being replaced they remove
/// its temporary first.
inline constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

/// The ending signals that are the agent's to act on, those at their
/// default action: not those it was started ignoring (as under nohup), nor
/// those it catches or blocks (those in blocked), which stay as they are.
sigset_t ending_signals_to_act_on(const sigset_t& blocked);

/// The signals blocked now.
sigset_t blocked_signals();

/// From now on an ending signal in set first calls cleanup (which must be
/// async-signal-safe) and then ends the program by that signal; with
/// nullptr, the signals get back the actions they had before.
void clean_up_on_ending_signals(const sigset_t& set, void (*cleanup)());

/// Blocks every ending signal for its lifetime, so that data a cleanup
/// reads is never seen half changed.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked();
  ~EndingSignalsBlocked();
  /// The signals blocked before.
  const sigset_t& before() const { return saved_; }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

/// The registry of programs started other than models (the tests'
/// programs, the witness): the model watch leaves them alone until they are
/// forgotten, once reaped.
bool is_program_started(int pid);
void remember_program(int pid);
void forget_program(int pid);

}  // namespace platform::detail
