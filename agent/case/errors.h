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

/// How print_message frames a message.
enum class MessageFrame : int {
  agent_stops,    // the agent ends: an empty line, star rules and a heading
  agent_goes_on,  // a model run failed and the agent serves on: dash rules
};

/// Prints text and context framed. Empties the context afterwards.
void print_message(ErrorBuffer& err, MessageFrame frame, std::FILE* out = stdout);

/// Fills err.text from message number with args (used trimmed) and sets the
/// context ("" for none; otherwise stored between double quotes).
void message_from_table(ErrorBuffer& err, int number, int nargs, const std::string* args,
                        std::string_view context);

/// The arguments that message_with_location takes, in order, from name, line
/// (as plain digits) and name2; "instruction" kinds show name, the
/// instruction line, as the context. A blank name of kind name, or a blank
/// name2, stands for err.current_file_name.
enum class LocationKind {
  none,                         // no arguments
  name,                         // name
  line_of_file,                 // line, name2
  name_at_line_of_file,         // name, line, name2
  instruction_at_line_of_file,  // line, name2; the instruction as context
  instruction,                  // no arguments; the instruction as context
  instruction_and_name2,        // name2; the instruction as context
  name_name2_current_file,      // name, name2, err.current_file_name
};

/// Builds the arguments by kind from name, line and name2, then calls
/// message_from_table.
void message_with_location(ErrorBuffer& err, int number, LocationKind kind, std::string_view name,
                           int line, std::string_view name2);

}  // namespace qj
