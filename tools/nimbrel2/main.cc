/*
 * Starts the nimbrel2 dialogue on standard input and output, with the default thread count, and
 * returns run_tool's result as exit status.
 */
#include <cstdio>

#include "common/platform.h"
#include "tools/lib/field_generation.h"
#include "tools/nimbrel2/nimbrel2.h"

int main() {
  tools::prepare_tool_process();
  platform::set_flush_denormals_to_zero();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  nimbrel2::Options options;
  options.threads = tools::default_thread_count();
  return tools::run_tool(con, [&](tools::Console& c) { nimbrel2::nimbrel2(c, options); });
}
