// The agent's message buffers, the framed message printer and the numbered
// message table.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qj {

/// What a failing routine leaves behind for the one place that prints it.
struct ErrorBuffer {
  std::string text;               // ERROR_TEXT, trimmed, at most 1500 characters
  std::string context;            // ERROR_CONTEXT: "\"...\"" or empty
  std::string current_file_name;  // CURRENT_FILE_NAME
};

/// Prints text and context framed: flag 0, the agent stops (star rules and
/// heading); any other flag, a model run failed and the agent goes on (dash
/// rules). Empties the context afterwards.
void print_message(ErrorBuffer& err, int flag, std::FILE* out = stdout);

/// Fills err.text from message number with args (used trimmed) and sets the
/// context ("" for none; otherwise stored between double quotes).
void message_from_table(ErrorBuffer& err, int number, int nargs, const std::string* args,
                        std::string_view context);

/// Builds the arguments by kind (0..7) from name, line and name2, then calls
/// message_from_table.
void message_with_location(ErrorBuffer& err, int number, int kind, std::string_view name,
                           int line, std::string_view name2);

}  // namespace qj
