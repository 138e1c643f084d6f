/*
 * A stand-alone agent_main that ignores its arguments and returns 0.
 */
#include "agent/case/agent_main.h"

namespace qj {

int agent_main(int, char**) { return 0; }

}  // namespace qj
