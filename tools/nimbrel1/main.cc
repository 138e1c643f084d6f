/*
 * Prepares the process, ties the console to standard input and output, and exits with the status
 * run_tool() returns.
 */
#include <cstdio>

#include "common/platform.h"
#include "tools/nimbrel1/nimbrel1.h"

int main() {
  tools::prepare_tool_process();
  platform::set_flush_denormals_to_zero();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  nimbrel1::Options options;
  options.threads = tools::default_thread_count();
  return tools::run_tool(con, [&](tools::Console& c) { nimbrel1::nimbrel1(c, options); });
}
