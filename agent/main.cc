/*
 * Hands control to agent_main, whose result becomes the process's exit status.
 */
#include "agent/agent_main.h"
#include "common/platform.h"

int main(int argc, char** argv) {
  platform::open_closed_standard_descriptors();
  return qj::agent_main(argc, argv);
}
