// The platform layer: the only place that talks to the operating system's
// process, signal, socket, file-deletion, sleep and floating-point services.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// ---- Floating point -------------------------------------------------------

/// Flushes denormal results to zero and reads denormal operands as zero.
void set_flush_denormals_to_zero();

// ---- Memory --------------------------------------------------------------

/// Bytes of physical memory of the machine (0 when it cannot be told).
unsigned long long physical_memory_bytes();

/// Bytes the process may still take: the least of what its address-space
/// and data-segment limits, its control group's limit and the system's
/// available memory leave (the largest value when nothing limits it).
unsigned long long memory_allowance_bytes();

/// Processors the process may run on (its affinity mask), at least 1.
int usable_processor_count();

// ---- Time ----------------------------------------------------------------

/// Sleeps for ms milliseconds (at least 1); a signal may cut it short.
void sleep_milliseconds(int ms);

// ---- Files ---------------------------------------------------------------

/// True when a file (or anything else) of that name exists.
bool file_exists(const std::string& name);

/// True when the name is a regular file.
bool is_regular_file(const std::string& name);

/// True when the name is a folder.
bool is_directory(const std::string& name);

/// Removes the file; true when it is gone afterwards.
bool remove_file(const std::string& name);

// ---- Processes -----------------------------------------------------------

/// Runs line through /bin/sh -c and waits for it to end; its exit status is
/// not looked at. The working folder comes first on the PATH it sees.
/// False when the shell could not be started.
bool run_shell_command(const std::string& line);

/// Starts line through /bin/sh -c as the leader of a new process group (the
/// working folder first on its PATH). The process number, or -1 when it
/// could not be started.
int start_process_group(const std::string& line);

/// Waits at most ms milliseconds for the process to end; true when it has
/// ended (it is then reaped). Returns as soon as it ends.
bool wait_for_process(int pid, int ms);

/// Kills the process, its process group and every descendant that left the
/// group, then reaps the process.
void kill_process_tree(int pid);

/// Whole seconds of a monotonic clock.
long long monotonic_seconds();

// Programs with their output in files (the test support starts agent_qj so).

/// Starts program argv[0] with its arguments in folder dir (empty: the
/// current one), its standard output and error written to out_file and
/// err_file (created or replaced). The process id, or -1.
int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& out_file, const std::string& err_file);

/// Waits at most timeout_ms milliseconds for process pid to end. True, with
/// its exit status in exit_code (128 + the signal number when a signal ended
/// it), once it has ended and been reaped.
bool wait_program(int pid, int timeout_ms, int& exit_code);

/// Kills process pid and reaps it.
void kill_program(int pid);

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
