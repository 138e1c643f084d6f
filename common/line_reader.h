// The one line reader of the suite.
#pragma once

#include <cstdio>
#include <string>

namespace edit {

/// Reads the next line of file into line, without its line end. A CR right
/// before the line end is dropped, so files written on Windows read the
/// same. A last line without a line end is still a line. Returns false at
/// the end of the file (line is then empty) and on a read error; ferror()
/// tells the two apart.
bool read_line(std::FILE* file, std::string& line);

}  // namespace edit
