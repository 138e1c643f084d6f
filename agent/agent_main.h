// The entry point of agent_qj.
#pragma once

namespace qj {

/// Runs the agent with the process arguments; returns the exit status.
int agent_main(int argc, char** argv);

}  // namespace qj
