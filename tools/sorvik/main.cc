#include <cstdio>

#include "common/platform.h"
#include "tools/sorvik/sorvik.h"

int main() {
  platform::open_closed_standard_descriptors();
  platform::set_flush_denormals_to_zero();
  // A write past a file-size limit fails and is reported, not fatal.
  platform::ignore_file_size_limit();
  tools::Console con;
  con.in = stdin;
  con.out = stdout;
  return tools::run_tool(con, sorvik::sorvik);
}
