// The platform layer: the only place that talks to the operating system's
// process, thread, signal, socket, file-opening, file-deletion, sleep and
// floating-point services.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// ---- Floating point -------------------------------------------------------

/// Flushes denormal results to zero and reads denormal operands as zero.
void set_flush_denormals_to_zero();

// ---- Memory --------------------------------------------------------------

/// Bytes of physical memory of the machine (0 when it cannot be told).
unsigned long long physical_memory_bytes();

/// Bytes of address space the process may hold at most (its ulimit -v), 0
/// when nothing limits it.
unsigned long long address_space_limit_bytes();

/// Bytes the process may still take: the least of what its address-space
/// and data-segment limits, its control group's limit and the system's
/// available memory leave (the largest value when nothing limits it).
unsigned long long memory_allowance_bytes();

/// Processors the process may run on (its affinity mask), at least 1.
int usable_processor_count();

// ---- Threads -------------------------------------------------------------

/// A thread on a small stack of its own, given back whole when it is joined:
/// an address-space limit counts a default stack (commonly 8 MiB) whether or
/// not it is touched, and the C library keeps the stacks of ended threads
/// for reuse, so that after a failure of many threads the memory they took
/// would still be missing.
class Thread {
 public:
  Thread();
  ~Thread();  // joins
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) = delete;

  /// Starts body on a stack of stack_bytes (rounded up to whole pages and to
  /// the system's least) below a guard page. False when the stack or the
  /// thread could not be had: nothing runs then. An exception that leaves
  /// body ends the program, as for std::thread.
  bool start(std::function<void()> body, std::size_t stack_bytes);

  /// Waits for the thread to end and frees its stack (nothing when none runs).
  void join();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Time ----------------------------------------------------------------

/// Sleeps for ms milliseconds (at least 1); a signal may cut it short.
void sleep_milliseconds(int ms);

// ---- Files ---------------------------------------------------------------

/// Opens /dev/null on whichever of the standard descriptors 0, 1 and 2 is
/// closed, so that no file or socket opened later takes its number and
/// receives the console's text. Every program calls it first.
void open_closed_standard_descriptors();

/// True when a file (or anything else) of that name exists.
bool file_exists(const std::string& name);

/// True when the name is a regular file.
bool is_regular_file(const std::string& name);

/// True when the name is a folder.
bool is_directory(const std::string& name);

/// Removes the file; true when it is gone afterwards.
bool remove_file(const std::string& name);

/// What tells one file from another: its device and inode.
struct FileId {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  auto operator<=>(const FileId&) const = default;
};

/// The identity of the file of that name, links followed (another spelling,
/// a hard link and a symbolic link give the file's own); false when it does
/// not exist.
bool file_id(const std::string& name, FileId& id);

// ---- Files beneath a folder ----------------------------------------------
// A name that the manager sends is resolved beneath a folder: each link on
// the way is followed while it stays inside (a relative link, or an
// absolute one into the folder), an absolute name is taken when it lies
// inside, and a name that leads out of the folder is refused.

/// Opens the existing regular file name, resolved beneath folder, for
/// reading; nullptr when the name leads out of the folder, is missing or is
/// not a regular file.
std::FILE* open_beneath_for_reading(const std::string& folder, const std::string& name);

/// A file written under a temporary name beside the file it is to replace.
struct Replacement {
  std::FILE* file = nullptr;  // the temporary file, open for writing
  int folder = -1;            // the folder of the final name
  std::string temporary;      // the temporary file's name in that folder
  std::string last_part;      // the final name's last part in that folder
};

/// Creates a temporary file beside name, which is resolved beneath folder;
/// its last part is replaced later, never followed as a link. When that
/// last part is a regular file the temporary file takes its permission bits
/// and sticky bit (not setuid or setgid); otherwise the default mode. False when
/// the name's folder lies outside or the file cannot be created there.
/// Should the process exit first, the temporary file is removed.
bool begin_replacement(const std::string& folder, const std::string& name, Replacement& r);

/// Closes the temporary file and renames it over the final name. False
/// when the writing or the rename failed: the temporary file is then
/// removed and the old file left as it was.
bool commit_replacement(Replacement& r);

/// Closes and removes the temporary file (nothing when none is open).
void abandon_replacement(Replacement& r);

/// With false, names are resolved by the part-by-part walk that kernels
/// without openat2 get (for tests of that walk).
void set_openat2_enabled(bool enabled);

// ---- Processes -----------------------------------------------------------

/// Writes to a pipe whose reader has gone fail instead of ending the
/// program (the console is a report, not the job); a model is still started
/// with SIGPIPE's default action.
void ignore_broken_pipes();

/// Writes past the file-size limit fail (EFBIG) instead of ending the
/// program, so that it can say which file it could not write; a model is
/// still started with SIGXFSZ's default action.
void ignore_file_size_limit();

/// From now until the program ends, holds the signals whose default action
/// ends a process and reads them in a thread of their own; see start_model
/// for what becomes of them. Which are held is settled here, by their
/// actions now: a handler installed later for a held one never runs. Called
/// by the program first; start_model and begin_replacement call it when it
/// has not been.
void hold_ending_signals();

/// A model run being watched.
struct ModelProcess {
  int pid = -1;                       // its shell; -1 once reaped
  int pid_fd = -1;                    // readable once the shell has ended (-1: polled)
  std::vector<int> earlier_children;  // the program's children before it: not the model's
  std::vector<int> killed;            // the processes of its tree that a kill met
};

/// Starts line through /bin/sh -c (the working folder first on its PATH) in
/// the program's own process group, so that it keeps the program's console:
/// console reads and Ctrl-C reach it as they reach the program. It starts
/// with nothing blocked and with the dispositions the program was given.
/// False when the shell could not be started.
///
/// The signals, from hold_ending_signals on:
/// - Held: HUP, INT, QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF, XCPU,
///   POLL, PWR and STKFLT (not a program fault's, nor SIGPIPE and SIGXFSZ,
///   nor the real-time ones), those at their default action: one the
///   program was started ignoring (nohup) stays ignored, one it catches
///   stays with its handler. A thread reads them wherever the program is.
/// - Ending: one from the terminal or from any process that a model did not
///   start kills the tree of the model being watched (between runs
///   nothing), removes the temporary files of replacements under way and
///   ends the program by that signal.
/// - Dropped: one sent by what a model started: its shell and everything
///   below it, what it left running after its run (an orphan the program,
///   their subreaper, adopted since its first model start, other than the
///   shell and the witness) and everything below that.
/// - Told: by parent links as they stand when the signal is read, which is
///   before any reap; of a sender reaped by its own parent, by the witness
///   (a child in the program's group with the signals held, recording each
///   one sent to the whole group with its sender): a group signal counts as
///   a model's, one to the program alone as from outside.
/// - Limits: an outside kill of the whole group whose sender has gone
///   counts as a model's; a signal to the program alone from a model's
///   helper already reaped counts as from outside; a kill typed in a
///   terminal a model left open counts as the model's; a process number
///   that a model's descendant takes over from a sender that has gone makes
///   its signal the model's; signals of one number that reach the group
///   before the witness reads the first are one; SIGSTOP stops the program
///   with its model; SIGKILL and a program fault's signal leave the model's
///   processes running and temporary files behind.
bool start_model(const std::string& line, ModelProcess& model);

/// Waits at most ms milliseconds (below 0: without limit) for the model's
/// shell to end; true when it has ended (it is then reaped). Returns as soon
/// as it ends.
bool wait_for_model(ModelProcess& model, int ms);

/// Kills the model's shell and every process it started, those that left
/// its group or session or were orphaned by a double fork included, and
/// reaps them.
void kill_model_tree(ModelProcess& model);

/// Ends the watch: a held signal that came meanwhile is acted on and adopted
/// orphans that have ended are reaped. Nothing kills what the model left
/// running.
void end_model(ModelProcess& model);

/// Runs line as a model without a time limit (start_model, waiting, then
/// end_model); its exit status is not looked at. False when the shell could
/// not be started.
bool run_shell_command(const std::string& line);

/// Whole seconds of a monotonic clock.
long long monotonic_seconds();

// ---- Sockets -------------------------------------------------------------

/// One resolved stream-socket address.
struct SocketAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  unsigned length = 0;  // bytes of storage in use
  std::array<unsigned char, 128> storage{};
};

/// Resolves host and port for stream sockets, IPv6 when ipv6 is set and IPv4
/// otherwise; an empty host asks for the passive (listening) form. True with
/// the first address found.
bool resolve_stream_address(const std::string& host, const std::string& port, bool ipv6,
                            SocketAddress& address);

/// A fresh close-on-exec stream socket for the address; -1 on failure.
int open_stream_socket(const SocketAddress& address);

/// Switches TCP keep-alive on; 0, or -1 on failure.
int set_keepalive(int socket);

/// One connection attempt; true when connected.
bool connect_socket(int socket, const SocketAddress& address);

/// Sends every byte (retrying short sends and EINTR, never raising SIGPIPE);
/// 0 when all were taken, -1 otherwise.
int send_all(int socket, const void* data, std::size_t bytes);

/// Receives exactly bytes bytes (retrying EINTR and would-block); 0 when all
/// arrived, -1 when the peer closed or the receive failed.
int recv_all(int socket, void* data, std::size_t bytes);

/// As recv_all, giving up after timeout_ms milliseconds without the whole
/// count: 0 all arrived, -1 closed or failed, -2 timed out.
int recv_all_within(int socket, void* data, std::size_t bytes, int timeout_ms);

/// Closes the socket (a negative one is passed over).
void close_socket(int socket);

/// A close-on-exec socket bound to port 0 of the loopback address (::1 when
/// ipv6), listening when listen_now is set; its port in port. -1 on failure.
int bind_loopback(bool ipv6, bool listen_now, int& port);

/// Starts listening on a bound socket; 0, or -1 on failure.
int listen_socket(int socket);

/// Accepts one connection within timeout_ms milliseconds; the close-on-exec
/// socket, or -1 on time-out or failure.
int accept_within(int socket, int timeout_ms);

/// Sends small writes at once instead of gathering them (no Nagle delay).
void set_no_delay(int socket);

/// The computer's name; false when it cannot be read.
bool host_name(std::string& name);

/// The dotted IPv4 text of the first address of a host name; false when
/// the name does not resolve to one.
bool host_address_text(const std::string& name, std::string& dotted);

/// The current folder; false when it cannot be read.
bool current_folder(std::string& folder);

/// Seeds the pause generator from the time in seconds and the process number.
void seed_random_pause();

/// A random draw in 0..mask (mask one less than a power of two).
int random_pause_milliseconds(int mask);

}  // namespace platform
