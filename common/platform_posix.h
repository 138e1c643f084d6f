// Helpers shared by the POSIX files of the platform layer; nothing outside
// common/platform_*.cc includes this.
#pragma once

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

}  // namespace platform::detail
