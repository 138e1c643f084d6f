#include <cstdio>

#include "tools/plintar/plintar.h"

// Unlike the other tools, plintar keeps denormal results.
int main() {
  tools::prepare_tool_process();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  return tools::run_tool(con, plintar::plintar);
}
