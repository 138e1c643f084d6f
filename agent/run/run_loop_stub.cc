// Temporary stand-in until the run loop and the manager link land.
#include "agent/run/run_loop.h"

namespace qj {

int agent_run_loop(CaseDef&, ErrorBuffer&, FileUnits&, ManagerLink&, RunLoopArgs&) { return 1; }

void end_comms(ManagerLink&) {}

}  // namespace qj
