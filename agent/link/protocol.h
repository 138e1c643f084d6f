// The agent's side of the run-management protocol: start-up and handshake,
// the result block, and the typed sends and receives that the command
// service builds on. Every protocol error ends the process through the
// socket layer's fatal frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/link/manager_link.h"
#include "agent/link/tcp_link.h"

namespace qj {

/// The version text both ends must send byte for byte, blank-padded to 8.
inline constexpr std::string_view PROTOCOL_VERSION = "17.6    ";
inline constexpr int VERSION_FIELD = 8;
inline constexpr int PFL_TEXT_LENGTH = 256;
/// Every file name of a transfer command travels in a field of this size.
inline constexpr int NAME_FIELD = 256;
/// File contents travel in blocks of this many bytes.
inline constexpr int TRANSFER_BLOCK = 2000;

// Command words: -100000000 and below upload, from -99999999 up to but not
// including -99999980 download, -99999980 to 0 stop, 2 a run request with a
// super-parameter update, 1 and 3 upwards a plain run request.
inline constexpr int32_t CMD_UPLOAD_LAST = -100000000;
inline constexpr int32_t CMD_DOWNLOAD_FIRST = -99999999;
inline constexpr int32_t CMD_STOP_FIRST = -99999980;
inline constexpr int32_t CMD_RUN_SVDA_UPDATE = 2;

enum class CommandKind { upload_files, download_files, stop, run, run_svda_update };

/// What a command word asks for.
CommandKind command_kind(int32_t word);

/// The file count n of an upload word (-(word) - 99999999).
int64_t upload_file_count(int32_t word);

/// The file count n of a download word (word + 99999998, -1 to 17).
int64_t download_file_count(int32_t word);

/// The manager's greeting after the hello.
struct GreetingBlock {
  std::string version;  // the 8 bytes as received
  int32_t manager_npar = 0;
  int32_t manager_nobs = 0;
  int32_t run_time_limit = 0;  // seconds; below 1 no limit
  int32_t manager_svda = 0;
  int32_t starter_flag = 0;
};

/// The four words that follow the parameter values of every run request.
struct RunInfo {
  int32_t model_command_index = 0;  // 1-based
  int32_t reref_mode = 0;           // -1, 0 or 1
  int32_t missing_output_ok = 0;
  int32_t pfl_flag = 0;  // non-zero: a pfl text follows later in the request
};

/// Opens the link to "host:port" (trailing blanks dropped) and sends the
/// hello; the agent serves as node 0 whatever node number the manager gives.
void start_comms(ManagerLink& link, std::string_view address, int node_count,
                 const LinkSettings& settings = {});

/// Receives the greeting, keeps the manager's counts in the link and checks
/// the version.
void agent_handshake(ManagerLink& link, GreetingBlock& greeting);

/// Sends the result block: manager_npar parameter values, then manager_nobs
/// outputs (zeros stand in for values a too-short array lacks).
void send_run_results(ManagerLink& link, std::span<const double> parameters,
                      std::span<const double> outputs);

/// Receives n characters into the start of text; nothing for n below 1. An n
/// larger than the text stops the program.
void zul_get_string(ManagerLink& link, std::span<char> text, int n);

// ---- Typed items for the command service; each is skipped while the link
// is not set up. Numbers are reversed when the byte orders differ, texts never.

/// The next command word.
int32_t receive_command_word(ManagerLink& link);

/// values.size() doubles.
void receive_doubles(ManagerLink& link, std::span<double> values);

/// values.size() int32 values.
void receive_ints(ManagerLink& link, std::span<int32_t> values);

/// The four words of a run request, in one receive.
void receive_run_info(ManagerLink& link, RunInfo& info);

/// n names of NAME_FIELD bytes each (blank-padded as sent), in one receive
/// of one-byte items; a negative n ends the process as an invalid count.
void receive_names(ManagerLink& link, int n, std::vector<std::string>& names);

/// bytes.size() bytes as one-byte items (a transfer block, a text).
void receive_bytes(ManagerLink& link, std::span<char> bytes);

/// values.size() int32 values.
void send_ints(ManagerLink& link, std::span<const int32_t> values);

/// bytes.size() bytes as one-byte items.
void send_bytes(ManagerLink& link, std::span<const char> bytes);

}  // namespace qj
