#include <cstdio>

#include "common/platform.h"
#include "tools/lib/field_generation.h"
#include "tools/nimbrel2/nimbrel2.h"

int main() {
  platform::open_closed_standard_descriptors();
  platform::set_flush_denormals_to_zero();
  // A write past a file-size limit fails and is reported, not fatal.
  platform::ignore_file_size_limit();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  nimbrel2::Options options;
  options.threads = tools::default_thread_count();
  return tools::run_tool(con, [&](tools::Console& c) { nimbrel2::nimbrel2(c, options); });
}
