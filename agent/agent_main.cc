#include "agent/agent_main.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "agent/case/case_def.h"
#include "agent/case/control_reader.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"
#include "agent/case/text.h"
#include "agent/link/manager_link.h"
#include "agent/run/run_loop.h"
#include "common/platform.h"

namespace qj {

namespace {

constexpr std::string_view VERSION_TEXT = "17.6";
constexpr size_t COMMAND_LINE_LENGTH = 256;
constexpr size_t ARGUMENT_LENGTH = 150;
constexpr int MAX_ARGUMENTS = 10;
constexpr size_t PORT_TEXT_LENGTH = 15;
constexpr size_t ADDRESS_LENGTH = 200;

constexpr std::string_view USAGE_TEXT =
    "\n"
    " AGENT_QJ is run using the command: \n"
    "\n"
    " agent_qj vornfile /h vornhost:port\n"
    "\n"
    " where \n"
    "\n"
    "      vornfile is the name of a VORN control file,\n"
    "      vornhost is the ip address or hostname of a QJ suite program, and\n"
    "      vornport is the TCP/IP port opened by that program.\n";

// Console output goes out at once: a model run or a fatal message on
// standard error may follow any line.
void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// How the command line ended up.
enum class Parse { ok, usage, stop };

struct CommandLine {
  std::string control_file;
  std::string manager_address;
};

// The arguments laid out as one 256-column line: each trimmed and followed
// by a blank; the one after a /T switch goes between double quotes.
std::string rebuild_command_line(int argc, char** argv) {
  std::string line(COMMAND_LINE_LENGTH, ' ');
  size_t p = 0;
  std::string previous;
  const int n = std::min(argc - 1, MAX_ARGUMENTS);
  for (int i = 1; i <= n && p < COMMAND_LINE_LENGTH; ++i) {
    std::string arg(std::string_view(argv[i]).substr(0, ARGUMENT_LENGTH));
    const std::string given = arg;
    if (previous == "/T" || previous == "/t") {
      arg = "\"" + std::string(trim_right(arg)) + "\"";
      arg.resize(std::min(arg.size(), ARGUMENT_LENGTH));
    }
    previous = std::string(trim_right(given));
    const std::string piece = std::string(trim_right(arg)) + " ";
    const size_t room = COMMAND_LINE_LENGTH - p;
    line.replace(p, std::min(piece.size(), room), piece, 0, std::min(piece.size(), room));
    p += piece.size();
  }
  return line;
}

// Where the /h switch stands as a word of its own (its leading blank), or npos.
size_t find_h_switch(const std::string& line) {
  const size_t at = line.find(" /h ");
  return at != std::string::npos ? at : line.find(" /H ");
}

// The /qjstart word ahead of the /h switch is dropped.
void remove_qjstart(std::string& line) {
  const std::string lower = lowered(line);
  const size_t h = find_h_switch(line);
  for (size_t at = lower.find("/qjstart");
       at != std::string::npos && (h == std::string::npos || at < h);
       at = lower.find("/qjstart", at + 1)) {
    line.replace(at, 8, 8, ' ');
  }
}

bool has_switch(const std::string& line, std::string_view name) {
  const std::string lower = " " + std::string(name) + " ";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return line.find(lower) != std::string::npos || line.find(upper) != std::string::npos;
}

Parse parse_command_line(std::string line, CommandLine& cmd) {
  remove_qjstart(line);
  if (trimmed_length(line) == 0) return Parse::usage;
  strip_leading_blanks(line);
  line.resize(COMMAND_LINE_LENGTH, ' ');

  // A quoted control-file name.
  bool quoted = false;
  std::string quoted_name;
  if (line[0] == '"' || line[0] == '\'') {
    const size_t close = line.find(line[0], 1);
    if (close == std::string::npos || close == 1) return Parse::usage;
    quoted = true;
    quoted_name = line.substr(1, close - 1);
  }

  for (std::string_view sw : {"/s", "/i", "/ii", "/po", "/m", "/l", "/t", "/f"}) {
    if (has_switch(line, sw)) return Parse::usage;
  }
  const size_t h = find_h_switch(line);
  if (h == std::string::npos) return Parse::usage;

  // The address word after the switch.
  line.replace(h + 1, 2, 2, ' ');
  const size_t start = line.find_first_not_of(' ', h + 3);
  if (start == std::string::npos) return Parse::usage;
  size_t end = line.find(' ', start);
  if (end == std::string::npos) end = line.size();
  const std::string address = line.substr(start, end - start);
  if (address.find(':') == std::string::npos) return Parse::usage;
  cmd.manager_address = address.substr(0, ADDRESS_LENGTH);

  if (address[0] == ':') {
    const std::string port_text = address.substr(1, PORT_TEXT_LENGTH);
    int port = 0;
    if (text_to_int(port_text, port) != 0) {
      say("\n Cannot read port number from \"" + std::string(trim_right(port_text)) +
          "\" string.\n\n");
      return Parse::stop;
    }
    if (port <= 0) {
      say("\n Port number following \":\" must be positive.\n\n");
      return Parse::stop;
    }
    return Parse::usage;
  }

  say("\n Performing numerical speed test...\n");
  line.replace(start, end - start, end - start, ' ');
  if (line.find(" /") != std::string::npos) return Parse::usage;

  line.replace(h, line.size() - h, line.size() - h, ' ');
  cmd.control_file = quoted ? quoted_name : std::string(trim_right(line));

  lower_case(cmd.control_file);
  const std::string_view name = trim_right(cmd.control_file);
  const bool has_extension = name.size() >= 5 && name.substr(name.size() - 4) == ".vrn";
  cmd.control_file = std::string(name);
  if (!has_extension) cmd.control_file += ".vrn";
  return Parse::ok;
}

}  // namespace

int agent_main(int argc, char** argv) {
  platform::set_flush_denormals_to_zero();
  // A console whose reader has gone (a pipe into tee that died) must not end
  // the agent in the middle of a run: its writes just fail.
  platform::ignore_broken_pipes();
  // A file-size limit makes a write fail, which is reported with the file's
  // name, instead of ending the agent without a word.
  platform::ignore_file_size_limit();
  // From here on a signal that would end the agent is read by a thread of
  // its own: one from outside kills the model's processes and removes
  // pending temporary files first; one that a model's processes sent is
  // dropped.
  platform::hold_ending_signals();
  say("\n AGENT_QJ Version " + std::string(VERSION_TEXT) + ". Quillon.\n");

  CommandLine cmd;
  switch (parse_command_line(rebuild_command_line(argc, argv), cmd)) {
    case Parse::usage:
      say(USAGE_TEXT);
      return 1;
    case Parse::stop:
      return 1;
    case Parse::ok:
      break;
  }

  CaseDef case_def;
  ErrorBuffer err;
  FileUnits units;
  if (read_control_file(case_def, err, units, cmd.control_file) > 0) {
    print_message(err, MessageFrame::agent_stops);
    std::fflush(stdout);
    release_control_data(case_def);
    close_all_files(units);
    return 1;
  }

  ManagerLink link;
  RunLoopArgs args;
  args.manager_address = cmd.manager_address;
  args.starter_flag = 0;
  const int status = agent_run_loop(case_def, err, units, link, args);
  if (status > 0) print_message(err, MessageFrame::agent_stops);
  std::fflush(stdout);
  release_control_data(case_def);
  end_comms(link);
  close_all_files(units);
  return status == 0 ? 0 : 1;
}

}  // namespace qj
