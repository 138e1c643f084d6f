// Creating tables whose sizes come from a control file or from the manager.
#pragma once

#include <new>
#include <stdexcept>

#include "common/platform.h"

namespace qj {

/// True when bytes fit in the machine's memory and in the process's address
/// space limit (each where it can be told).
inline bool fits_in_memory(unsigned long long bytes) {
  const unsigned long long memory = platform::physical_memory_bytes();
  const unsigned long long limit = platform::address_space_limit_bytes();
  return (memory == 0 || bytes <= memory) && (limit == 0 || bytes <= limit);
}

/// Runs create, which sizes tables of about bytes in all. A size larger
/// than the machine could hold is refused before anything is touched, so
/// that it ends with a message rather than an out-of-memory kill. False
/// when refused or when an allocation failed.
template <typename F>
bool allocate_within_memory(unsigned long long bytes, F create) {
  if (!fits_in_memory(bytes)) return false;
  try {
    create();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace qj
