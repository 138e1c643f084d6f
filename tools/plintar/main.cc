#include <cstdio>

#include "common/platform.h"
#include "tools/plintar/plintar.h"

// Unlike the other tools, plintar keeps denormal results.
int main() {
  platform::open_closed_standard_descriptors();
  // A write past a file-size limit fails and is reported, not fatal.
  platform::ignore_file_size_limit();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  return tools::run_tool(con, plintar::plintar);
}
