// Floating-point mode, machine counts, the clock and pauses.

#include "common/platform.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace platform {

// Changes the calling thread's control register; on other architectures it does nothing.
void set_flush_denormals_to_zero() {
#if defined(__x86_64__) || defined(__i386__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  // Flush-to-zero covers results; this second mode covers denormal inputs.
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (1UL << 24);  // FZ
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

// Returns 0 when either figure is unavailable. Both factors are widened first, so the product
// cannot overflow a 32-bit long.
unsigned long long physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

namespace {

// As the largest value, it drops out of every std::min in memory_allowance_bytes.
constexpr unsigned long long NO_LIMIT = std::numeric_limits<unsigned long long>::max();

// The soft limit on resource; NO_LIMIT when there is none.
unsigned long long soft_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return NO_LIMIT;
  return limit.rlim_cur;
}

// The number after key in a /proc file of "key value kB" lines, in bytes.
unsigned long long proc_kib_value(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The key must open the line, colon included.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream words(line.substr(key.size()));
    unsigned long long kib = 0;
    // "VmSize: 2048 kB" gives 2048 * 1024 = 2097152.
    if (words >> kib) return kib * 1024;
  }
  return NO_LIMIT;
}

// The first number in a file; NO_LIMIT when there is none (or "max").
unsigned long long file_number(const char* file) {
  std::ifstream in(file);
  unsigned long long value = 0;
  if (in >> value) return value;
  return NO_LIMIT;
}

// With a cap of 1000, 400 held leaves 600, and 1200 held leaves 0 instead of wrapping round. An
// unknown held leaves the whole cap.
unsigned long long left_under(int resource, unsigned long long held) {
  const unsigned long long cap = soft_limit(resource);
  if (cap == NO_LIMIT) return NO_LIMIT;
  return held == NO_LIMIT ? cap : (cap > held ? cap - held : 0);
}

// A missing limit file counts as no limit; a missing usage file leaves the whole cap.
unsigned long long left_in_cgroup(const char* max_file, const char* usage_file) {
  const unsigned long long cap = file_number(max_file);
  if (cap == NO_LIMIT) return NO_LIMIT;
  const unsigned long long used = file_number(usage_file);
  if (used == NO_LIMIT) return cap;
  return cap > used ? cap - used : 0;
}

}  // namespace

// Here 0 means no limit, unlike NO_LIMIT in the helpers.
unsigned long long address_space_limit_bytes() {
  const unsigned long long limit = soft_limit(RLIMIT_AS);
  return limit == NO_LIMIT ? 0 : limit;
}

// The tightest of the process limits, both cgroup layouts and the machine's available memory;
// NO_LIMIT when none can be read.
unsigned long long memory_allowance_bytes() {
  unsigned long long left = NO_LIMIT;
  left = std::min(left, left_under(RLIMIT_AS, proc_kib_value("/proc/self/status", "VmSize:")));
  left = std::min(left, left_under(RLIMIT_DATA, proc_kib_value("/proc/self/status", "VmData:")));
  left =
      std::min(left, left_in_cgroup("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"));
  left = std::min(left, left_in_cgroup("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                                       "/sys/fs/cgroup/memory/memory.usage_in_bytes"));
  left = std::min(left, proc_kib_value("/proc/meminfo", "MemAvailable:"));
  return left;
}

// The affinity mask comes first, since the process may be confined to fewer processors than are
// online. The result is at least 1.
int usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void sleep_milliseconds(int ms) {
  if (ms < 1) ms = 1;
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal can cut the pause short; the remainder is not slept.
  nanosleep(&t, nullptr);
}

// Whole seconds from an arbitrary start, so only differences mean anything.
long long monotonic_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec;
}

// Mixing in the process id gives processes started within the same second different seeds.
void seed_random_pause() {
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()));
}

// For a mask of 0 or more the result lies between 0 and mask: rand() 5 with mask 2047 gives 1029,
// with mask 1023 gives 5.
int random_pause_milliseconds(int mask) {
  // Unsigned: rand() may be close enough to INT_MAX for the sum to overflow.
  return static_cast<int>((static_cast<unsigned>(std::rand()) + 1024u) & static_cast<unsigned>(mask));
}

}  // namespace platform
