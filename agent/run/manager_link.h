// The agent's end of the link with the manager.
#pragma once

#include <string>

namespace qj {

/// State of the connection for the whole run.
struct ManagerLink {
  int socket = -1;          // -1 while no link is open
  bool swap_bytes = false;  // the manager's byte order differs from ours
  int node_number = 0;
};

/// Closes the link if it is open.
void end_comms(ManagerLink& link);

}  // namespace qj
