#include <cstdio>

#include "common/platform.h"
#include "tools/nimbrel1/nimbrel1.h"

int main() {
  platform::open_closed_standard_descriptors();
  platform::set_flush_denormals_to_zero();
  // A write past a file-size limit fails and is reported, not fatal.
  platform::ignore_file_size_limit();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  nimbrel1::Options options;
  options.threads = tools::default_thread_count();
  return tools::run_tool(con, [&](tools::Console& c) { nimbrel1::nimbrel1(c, options); });
}
