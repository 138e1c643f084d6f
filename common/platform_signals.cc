// Signals: the ending signals held from the hold on and read by a thread of
// their own, the witness that tells a group signal from one to the program
// alone, the pending temporary files removed at an ending signal or exit,
// and the end by a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/platform_posix.h"

namespace platform {

namespace {

using detail::retry_on_eintr;

/// What the witness sends: a signal it saw, or (number 0) the end of its
/// answer to the question with that serial.
struct Record {
  std::int32_t number;
  std::int32_t sender;
  std::uint32_t serial;
};

/// A child in the program's process group, forked without exec, with the
/// held signals blocked and read through a descriptor of its own. A signal
/// sent to the whole group reaches it too, one sent to the program alone
/// does not, so it tells the two apart once the sender has gone. It answers
/// a question (a serial) with the group signals it saw since its last
/// answer, then the serial, having read everything pending first.
struct Witness {
  int pid = -1;
  int channel = -1;    // the program's end of the socket pair
  bool alive = false;  // false once it failed to answer: the reader replaces it
  std::uint32_t serial = 0;
  std::string partial;  // the bytes of a record not yet whole
};

/// The group signals a witness keeps between two questions, and those the
/// program keeps unmatched: beyond them the oldest go first.
constexpr std::size_t WITNESS_RECORDS = 1024;
constexpr std::size_t KEPT_RECORDS = 4096;

/// How long the witness may take to answer: it only reads and writes.
constexpr int WITNESS_ANSWER_MS = 5000;

/// The stack of the thread that reads the held signals.
constexpr std::size_t READER_STACK_BYTES = 512 * 1024;

struct Hold {
  sigset_t signals;  // the held signals
  int signal_fd = -1;
  Witness witness;
  std::deque<Record> group_signals;  // seen by the witness, not yet matched
  std::vector<detail::PendingFile> pending;
  Thread reader;
};

/// Never destroyed: the reader thread outlives every exit handler.
Hold& hold() {
  static Hold* const h = [] {
    auto* made = new Hold;
    sigemptyset(&made->signals);
    return made;
  }();
  return *h;
}

// The signals the program ignores for itself alone; the model starts with
// their default actions.
std::mutex model_defaults_mutex;
sigset_t& model_defaults() {
  static sigset_t set = [] {
    sigset_t empty;
    sigemptyset(&empty);
    return empty;
  }();
  return set;
}

/// Sets the signal to be ignored unless it already is; the model is then
/// started with its default action, as the program was given it.
void ignore_for_the_program_alone(int signal_number) {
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

/// The ending signals that are the program's to act on, those at their
/// default action and not blocked: not those it was started ignoring (as
/// under nohup), nor those it catches or blocks, which stay as they are.
sigset_t ending_signals_to_act_on() {
  sigset_t blocked, set;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  sigemptyset(&set);
  for (int s : detail::ENDING_SIGNALS) {
    struct sigaction action;
    if (sigaction(s, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) ||
        action.sa_handler != SIG_DFL || sigismember(&blocked, s))
      continue;
    sigaddset(&set, s);
  }
  return set;
}

/// Ends the program by signal_number with its default action, so that its
/// parent sees how it ended. Should the signal be blocked where it cannot be
/// unblocked, the exit status tells the same.
[[noreturn]] void end_by_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);  // this thread's, pending while blocked here
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal_number);
}

void remove_pending_files_locked() {
  for (const detail::PendingFile& p : hold().pending) unlinkat(p.folder, p.name.c_str(), 0);
}

// ---- The witness -----------------------------------------------------------
// Its side runs in a child forked from a program that may have other
// threads: system calls only, no allocation, and the end by _exit alone, so
// that none of the program's exit handlers (which remove its pending
// temporary files) runs there.

/// Closes every descriptor but keep: the manager's socket, the program's
/// files and its console are not the witness's.
void close_all_but(int keep) {
#ifdef SYS_close_range
  if ((keep == 0 || syscall(SYS_close_range, 0u, static_cast<unsigned>(keep - 1), 0u) == 0) &&
      syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0)
    return;
#endif
  rlimit limit{};
  const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? std::min<rlim_t>(limit.rlim_cur, 1u << 20)
                         : 1u << 16;
  for (rlim_t fd = 0; fd < top; ++fd) {
    if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
  }
}

/// Reads what is pending on the witness's signal descriptor into seen,
/// keeping the newest WITNESS_RECORDS of the signals a process sent.
void witness_reads(int signal_fd, Record* seen, std::size_t& count) {
  for (;;) {
    signalfd_siginfo info;
    const ssize_t n = read(signal_fd, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) return;
    // A group signal is a process's kill(): the terminal's and the
    // kernel's tell nothing of a sender.
    if (info.ssi_code != SI_USER) continue;
    if (count == WITNESS_RECORDS) {
      std::memmove(seen, seen + 1, (WITNESS_RECORDS - 1) * sizeof *seen);
      --count;
    }
    seen[count++] = {static_cast<std::int32_t>(info.ssi_signo),
                     static_cast<std::int32_t>(info.ssi_pid), 0};
  }
}

bool write_whole(int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = send(fd, p, bytes, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

/// It ends when its channel hangs up: with the program, however that ends.
[[noreturn]] void witness_main(int channel, const sigset_t& held) {
  close_all_but(channel);
  // A handler of the program's must not run in its copy.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action;
    if (sigaction(s, nullptr, &action) != 0) continue;
    if ((action.sa_flags & SA_SIGINFO) ||
        (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(s, &ignore, nullptr);
    }
  }
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  const int signal_fd = signalfd(-1, &held, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd < 0) _exit(1);
  Record seen[WITNESS_RECORDS];
  std::size_t count = 0;
  for (;;) {
    pollfd watched[2] = {{signal_fd, POLLIN, 0}, {channel, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0 && errno != EINTR) _exit(1);
    witness_reads(signal_fd, seen, count);
    if (watched[1].revents == 0) continue;
    std::uint32_t serial;
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof serial)) {
      const ssize_t n = read(channel, reinterpret_cast<char*>(&serial) + got, sizeof serial - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(0);  // the program has gone
      got += n;
    }
    // Everything that reached the group before the question is answered.
    witness_reads(signal_fd, seen, count);
    const Record end{0, 0, serial};
    if (!write_whole(channel, seen, count * sizeof *seen) ||
        !write_whole(channel, &end, sizeof end))
      _exit(0);
    count = 0;
  }
}

/// Locked: starts a witness, unless the process can take no more.
void start_witness() {
  Hold& h = hold();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) witness_main(ends[1], h.signals);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return;
  }
  h.witness = {static_cast<int>(pid), ends[0], true, 0, {}};
  // Not the model's: the model watch leaves it alone.
  detail::remember_program(h.witness.pid);
}

void keep_record(const Record& r) {
  std::deque<Record>& kept = hold().group_signals;
  if (kept.size() == KEPT_RECORDS) kept.pop_front();
  kept.push_back(r);
}

/// Locked: takes in what the witness has sent, up to the end of the answer
/// to serial (0: whatever is there, without waiting). False when the
/// witness has gone or did not answer in time; it is then marked for
/// replacement.
bool take_witness_records(std::uint32_t serial) {
  Witness& w = hold().witness;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(WITNESS_ANSWER_MS);
  for (;;) {
    char buffer[64 * sizeof(Record)];
    const ssize_t n =
        retry_on_eintr([&] { return recv(w.channel, buffer, sizeof buffer, MSG_DONTWAIT); });
    if (n > 0) {
      w.partial.append(buffer, static_cast<std::size_t>(n));
      std::size_t used = 0;
      bool answered = false;
      for (; w.partial.size() - used >= sizeof(Record); used += sizeof(Record)) {
        Record r;
        std::memcpy(&r, w.partial.data() + used, sizeof r);
        if (r.number != 0) {
          keep_record(r);
        } else if (serial != 0 && r.serial == serial) {
          answered = true;
        }
      }
      w.partial.erase(0, used);
      if (answered) return true;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    if (serial == 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{w.channel, POLLIN, 0};
    retry_on_eintr([&] { return poll(&watched, 1, static_cast<int>(left.count())); });
  }
  // Gone, or stuck: killed, so that the reader, woken by the hang-up,
  // starts another.
  w.alive = false;
  if (w.pid > 0) kill(w.pid, SIGKILL);
  return false;
}

/// Locked: ends the witness (if any) and reaps it.
void stop_witness() {
  Witness& w = hold().witness;
  if (w.pid > 0) {
    kill(w.pid, SIGKILL);
    int status;
    retry_on_eintr([&] { return waitpid(w.pid, &status, 0); });
    detail::forget_program(w.pid);
  }
  if (w.channel >= 0) close(w.channel);
  w = {};
}

/// Locked: replaces the witness when it has gone or was given up, and takes
/// in anything it sent unasked (the rest of an answer that came late).
void tend_witness() {
  Witness& w = hold().witness;
  if (w.channel >= 0 && w.alive) {
    pollfd watched{w.channel, POLLIN, 0};
    const int ready = retry_on_eintr([&] { return poll(&watched, 1, 0); });
    if (ready == 0) return;
    if ((watched.revents & POLLIN) && take_witness_records(0) && !(watched.revents & POLLHUP))
      return;
  }
  stop_witness();
  start_witness();
}

/// The body of the thread that reads the held signals, wherever the rest
/// of the program is: a wait for the manager, a write to a stalled console,
/// a pause.
void read_held_signals() {
  Hold& h = hold();
  for (;;) {
    // Only this thread changes the witness's channel.
    pollfd watched[2] = {{h.signal_fd, POLLIN, 0}, {h.witness.channel, POLLIN, 0}};
    const nfds_t n = h.witness.channel >= 0 ? 2 : 1;
    // With no witness (none could be started), another try at each signal.
    poll(watched, n, -1);
    std::lock_guard<std::mutex> lock(detail::watch_mutex());
    tend_witness();
    detail::act_on_held_signals();
  }
}

}  // namespace

namespace detail {

std::mutex& watch_mutex() {
  static std::mutex* const m = new std::mutex;
  return *m;
}

sigset_t model_signal_defaults() {
  std::lock_guard<std::mutex> lock(model_defaults_mutex);
  return model_defaults();
}

void act_on_held_signals() {
  const int fd = hold().signal_fd;
  if (fd < 0) return;
  for (;;) {
    signalfd_siginfo info;
    const ssize_t n = retry_on_eintr([&] { return read(fd, &info, sizeof info); });
    if (n != static_cast<ssize_t>(sizeof info)) return;
    const HeldSignal signal{static_cast<int>(info.ssi_signo), info.ssi_code,
                            static_cast<int>(info.ssi_pid)};
    // It has reached the model's processes as the model meant.
    if (sent_by_what_a_model_started(signal)) continue;
    kill_watched_model_tree();
    remove_pending_files_locked();
    end_by_signal(signal.number);
  }
}

bool witnessed_group_signal(const HeldSignal& signal) {
  auto matched = [&] {
    std::deque<Record>& kept = hold().group_signals;
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const Record& r) {
      return r.number == signal.number && r.sender == signal.sender;
    });
    if (it == kept.end()) return false;
    kept.erase(it);
    return true;
  };
  if (matched()) return true;
  Witness& w = hold().witness;
  if (!w.alive) return false;
  if (++w.serial == 0) ++w.serial;  // 0 asks nothing
  const std::uint32_t serial = w.serial;
  if (!write_whole(w.channel, &serial, sizeof serial)) {
    w.alive = false;
    return false;
  }
  return take_witness_records(serial) && matched();
}

int witness_pid() { return hold().witness.pid; }

void reserve_pending_file() {
  std::vector<PendingFile>& pending = hold().pending;
  pending.reserve(pending.size() + 1);
}

void add_pending_file(PendingFile&& file) noexcept { hold().pending.push_back(std::move(file)); }

void forget_pending_file(int folder, const std::string& name) {
  std::erase_if(hold().pending,
                [&](const PendingFile& p) { return p.folder == folder && p.name == name; });
}

void remove_pending_files() {
  std::lock_guard<std::mutex> lock(watch_mutex());
  remove_pending_files_locked();
}

}  // namespace detail

void ignore_broken_pipes() { ignore_for_the_program_alone(SIGPIPE); }

void ignore_file_size_limit() { ignore_for_the_program_alone(SIGXFSZ); }

void hold_ending_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    Hold& h = hold();
    const sigset_t held = ending_signals_to_act_on();
    if (sigisemptyset(&held)) return;
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    h.signal_fd = signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
    bool reading = false;
    if (h.signal_fd >= 0) {
      std::lock_guard<std::mutex> lock(detail::watch_mutex());
      h.signals = held;
      start_witness();
    }
    if (h.signal_fd >= 0) reading = h.reader.start(read_held_signals, READER_STACK_BYTES);
    if (reading) return;
    // Without a reader the signals are not held at all: one that came
    // meanwhile takes its default action now.
    {
      std::lock_guard<std::mutex> lock(detail::watch_mutex());
      stop_witness();
      if (h.signal_fd >= 0) close(h.signal_fd);
      h.signal_fd = -1;
    }
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
  });
}

}  // namespace platform
