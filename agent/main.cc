#include "agent/agent_main.h"

int main(int argc, char** argv) { return qj::agent_main(argc, argv); }
