// The platform layer: the only place that talks to the operating system's
// process, signal, socket, file-deletion, sleep and floating-point services.
#pragma once

#include <string>

namespace platform {

// ---- Floating point -------------------------------------------------------

/// Flushes denormal results to zero and reads denormal operands as zero.
void set_flush_denormals_to_zero();

// ---- Memory --------------------------------------------------------------

/// Bytes of physical memory of the machine (0 when it cannot be told).
unsigned long long physical_memory_bytes();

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

// ---- Sockets -------------------------------------------------------------

}  // namespace platform
