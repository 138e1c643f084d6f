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

// ---- Sockets -------------------------------------------------------------

}  // namespace platform
