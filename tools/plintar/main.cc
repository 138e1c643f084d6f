#include <cstdio>

#include "common/platform.h"
#include "tools/plintar/plintar.h"

// Unlike the other tools, plintar keeps denormal results.
int main() {
  platform::open_closed_standard_descriptors();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  return tools::run_tool(con, plintar::plintar);
}
