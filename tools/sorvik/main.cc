/*
 * Runs the sorvik dialogue on standard input and output and returns run_tool's status.
 */
#include <cstdio>

#include "common/platform.h"
#include "tools/sorvik/sorvik.h"

int main() {
  tools::prepare_tool_process();
  platform::set_flush_denormals_to_zero();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  return tools::run_tool(con, sorvik::sorvik);
}
