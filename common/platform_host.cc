// The host's name and address.

#include "common/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace platform {

bool host_name(std::string& name) {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return false;
  // A name too long for buf may come back without a terminator, so the last byte is forced to NUL
  // before buf is read as a string.
  buf[sizeof buf - 1] = '\0';
  name = buf;
  return true;
}

// Takes just the first address found; dotted changes only on success.
bool host_address_text(const std::string& name, std::string& dotted) {
  addrinfo hints{};
  // Limits the lookup to IPv4, which the cast to sockaddr_in relies on.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool ok = false;
  if (found != nullptr) {
    char buf[INET_ADDRSTRLEN];
    const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf) != nullptr) {
      dotted = buf;
      ok = true;
    }
  }
  freeaddrinfo(found);
  return ok;
}

}  // namespace platform
