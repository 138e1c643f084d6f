// The agent's run loop: start-up against the manager, then one command at a
// time until the manager stops the agent.
#pragma once

#include <string>

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"
#include "agent/link/manager_link.h"

namespace qj {

/// What the main program hands to the run loop.
struct RunLoopArgs {
  std::string manager_address;  // "host:port" as typed
  int starter_flag = 0;         // set by the handshake
};

/// Serves the manager. 0 after the manager's stop command; 1 with the
/// message in err when the loop ends with a failure.
int agent_run_loop(CaseDef& case_def, ErrorBuffer& err, FileUnits& units, ManagerLink& link,
                   RunLoopArgs& args);

}  // namespace qj
