// The agent's end of the link with the manager.
#pragma once

#include <string>

namespace qj {

/// State of the connection for the whole run.
struct ManagerLink {
  int socket = -1;          // -1 while no link is open
  bool swap_bytes = false;  // the manager's byte order differs from ours
  int node_number = 0;      // kept as the manager sent it
  int links_in_use = 0;     // 1 while the link is open; valid nodes are 0..links_in_use-1
  std::string identity;     // the identity text of the hello, prefix of fatal protocol messages
  float speed_seconds = 0;  // CPU seconds of the speed test, sent in the hello

  // Set by the protocol layer.
  bool comms_tcp = false;  // every protocol send and receive is skipped while false
  int node_count = 0;
  int manager_npar = 0;  // values in every run request and result block
  int manager_nobs = 0;  // outputs in every result block
};

/// Closes the link if it is open.
void end_comms(ManagerLink& link);

}  // namespace qj
