#include "agent/run/run_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/case/text.h"
#include "agent/link/protocol.h"
#include "agent/model/case_files.h"
#include "agent/model/instructions.h"
#include "agent/model/model_runner.h"
#include "agent/model/output_reader.h"
#include "agent/model/templates.h"
#include "agent/run/command_service.h"
#include "agent/svda/base_problem.h"
#include "common/edit_format.h"

namespace qj {
namespace {

constexpr double FAIL_MODEL_INPUT = -1.01e296;
constexpr double FAIL_INSTRUCTION_ERROR = -1.01e297;
constexpr double FAIL_REREF_OFF = -1.1e298;
constexpr double FAIL_COMMAND_RANGE = -1.01e299;
constexpr double FAIL_OUTPUT_UNREADABLE = -1.01e300;

constexpr char STOP_FILE[] = "vorn.stp";
constexpr char PFL_FILE[] = "vorn####.pfl";
constexpr int RELOADS_ON_UNREFERENCED = 2;

const std::string RULE = " " + std::string(78, '-') + "\n";

/// Everything the loop keeps for the run.
struct RunState {
  TemplateState templates;
  InstructionStore store;
  InstructionCounts counts;
  ReaderCaches caches;
  ModelRunState model;
  SvdaData svda;
  GreetingBlock greeting;
  std::vector<double> run_parameters;
  std::vector<double> run_outputs;
  RunInfo run_info;
  int run_counter = 0;
  bool caches_filled = false;
  bool templates_scanned = false;
};

int fail(ErrorBuffer& err, const char* text) {
  err.text = text;
  err.context.clear();
  return 1;
}

/// Scans the instruction files and loads them, sizing the store and the
/// line-advance cache from the scan.
int load_instructions(RunState& s, const CaseDef& case_def, ErrorBuffer& err, FileUnits& units) {
  s.store = InstructionStore();
  if (scan_instructions(case_def, s.store, s.counts, err, units) != 0) return 1;
  if (s.counts.line_advance_count == 0) s.counts.line_advance_count = 1;
  try {
    s.caches.line_advance.assign(static_cast<size_t>(s.counts.line_advance_count), 0);
    s.store.text.reserve(static_cast<size_t>(std::max(s.counts.instruction_char_count, 0)));
    s.store.line_start.reserve(static_cast<size_t>(std::max(s.counts.instruction_line_count, 0)));
  } catch (const std::exception&) {
    return fail(err, "Failure in allocation of template/instruction arrays.");
  }
  return load_instruction_files(case_def, s.store, s.counts, err, units);
}

/// Reads a binary stream item of n values; false at its end.
template <typename T>
bool read_items(std::FILE* file, T* data, size_t n) {
  return std::fread(data, sizeof(T), n, file) == n;
}

/// The caches from a starter file, used only when they hold what a first
/// pass of the loaded instructions would store, so that every run reads
/// and reports what the text says. False when the file cannot be used.
bool read_starter_file(RunState& s, const CaseDef& case_def, FileUnits& units, ErrorBuffer& err,
                       const std::string& name) {
  if (open_file(units, err, -UNIT_STARTER, 'r', name, 25) != 0) return false;
  std::FILE* file = unit_file(units, UNIT_STARTER);
  int32_t header[3];
  if (!read_items(file, header, 3)) return false;
  if (header[0] != case_def.npar || header[1] != case_def.nobs ||
      header[2] != s.counts.line_advance_count) {
    return false;
  }
  const size_t nobs = static_cast<size_t>(std::max(case_def.nobs, 0));
  double scratch;
  for (int32_t i = 0; i < header[0] + header[1]; ++i) {
    if (!read_items(file, &scratch, 1)) return false;
  }
  std::vector<int32_t> first(nobs), last(nobs), index(nobs),
      advance(static_cast<size_t>(header[2]));
  if (!read_items(file, first.data(), nobs) || !read_items(file, last.data(), nobs) ||
      !read_items(file, index.data(), nobs) || !read_items(file, advance.data(), advance.size())) {
    return false;
  }
  s.caches.obsref_first_col.assign(first.begin(), first.end());
  s.caches.obsref_last_col.assign(last.begin(), last.end());
  s.caches.obsref_index.assign(index.begin(), index.end());
  s.caches.line_advance.assign(advance.begin(), advance.end());
  return caches_fit_instructions(s.store, s.caches, case_def);
}

std::string starter_file_name(const CaseDef& case_def) {
  std::string_view name = trim_right(case_def.control_file_name);
  std::string base = name.size() > 3 ? std::string(name.substr(0, name.size() - 3)) : "";
  return base + "qj";
}

void write_pfl_file(std::string_view text) {
  std::FILE* file = std::fopen(PFL_FILE, "w");
  if (file == nullptr) return;
  std::string_view trimmed = trim_right(text);
  std::string line = " ";
  if (trimmed.find(' ') != std::string_view::npos) {
    line += '"';
    line += trimmed;
    line += '"';
  } else {
    line += trimmed;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void send_failure(ManagerLink& link, RunState& s, double code) {
  std::fill(s.run_outputs.begin(), s.run_outputs.end(), code);
  send_run_results(link, s.run_parameters, s.run_outputs);
}

/// The template scan, made once: after a starter file or at the first run
/// request. 1 when it fails, after the manager was sent FAIL_MODEL_INPUT.
int scan_templates_once(RunState& s, const CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                        ManagerLink& link) {
  if (s.templates_scanned) return 0;
  if (scan_templates(case_def, s.templates, err, units) != 0) {
    send_failure(link, s, FAIL_MODEL_INPUT);
    return 1;
  }
  s.templates_scanned = true;
  return 0;
}

/// One run request. 0: wait for the next command; 1 (with a message) the
/// loop ends, 2 the loop ends after a failure the manager has been told of.
int serve_run_request(RunState& s, const CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                      ManagerLink& link, int& status, std::FILE* out) {
  ++s.run_counter;
  if (s.run_counter == 1 && scan_templates_once(s, case_def, err, units, link) != 0) return 1;
  // A model file that is a file of the case would destroy it: refused
  // before anything is written or deleted, as the write or the deletion
  // that would destroy it fails.
  switch (find_model_file_clash(case_def, err)) {
    case ModelFileClash::model_input:
      send_failure(link, s, FAIL_MODEL_INPUT);
      return 1;
    case ModelFileClash::model_output:
      return 1;
    case ModelFileClash::none:
      break;
  }
  if (write_model_input_files(case_def, s.templates, s.run_parameters, err, units) != 0) {
    send_failure(link, s, FAIL_MODEL_INPUT);
    return 1;
  }
  for (int i = 0; i < case_def.ninstruct; ++i) {
    if (delete_file(err, trim_right(case_def.model_output_file[i])) != 0) return 1;
  }
  if (s.run_info.pfl_flag != 0) {
    std::string pfl(PFL_TEXT_LENGTH, ' ');
    zul_get_string(link, pfl, PFL_TEXT_LENGTH);
    write_pfl_file(pfl);
  }

  const int command = s.run_info.model_command_index;
  if (command < 1 || command > case_def.nmodcmd) {
    send_failure(link, s, FAIL_COMMAND_RANGE);
    std::fprintf(out,
                 "\n%s The VORN_QJ manager has asked this agent to use model command number %s.\n"
                 " This command is out of range in current VORN control file.\n%s",
                 RULE.c_str(), int_to_text(command, 10).c_str(), RULE.c_str());
    status = 1;
    return 0;
  }
  if (s.run_info.reref_mode != 0 && case_def.obsreref == 0) {
    send_failure(link, s, FAIL_REREF_OFF);
    std::fprintf(out,
                 "\n%s The VORN_QJ manager has activated observation re-referencing.\n"
                 " However it is not activated for this agent.\n%s",
                 RULE.c_str(), RULE.c_str());
    status = 1;
    return 0;
  }

  run_model_command(s.model, case_def, command, s.run_info.reref_mode,
                    s.greeting.run_time_limit, out);

  // Until a run has succeeded or a starter file has filled the caches,
  // every read is a first pass.
  const bool first_pass = !s.caches_filled;
  int result = read_model_output_files(s.store, case_def, s.caches, s.run_outputs,
                                       s.run_info.missing_output_ok, first_pass, err, units, out);
  for (int reload = 0; result == READ_UNREFERENCED && reload < RELOADS_ON_UNREFERENCED; ++reload) {
    if (load_instructions(s, case_def, err, units) != 0) return 1;
    result = read_model_output_files(s.store, case_def, s.caches, s.run_outputs,
                                     s.run_info.missing_output_ok, first_pass, err, units, out);
  }
  if (result == READ_UNREFERENCED) result = READ_INSTRUCTION_ERROR;

  if (result == READ_OK) {
    std::fputs(" Model run complete.\n", out);
    s.caches_filled = true;
    send_run_results(link, s.run_parameters, s.run_outputs);
    return 0;
  }
  std::fputs("\n Problem encountered:-\n", out);
  print_message(err, MessageFrame::agent_goes_on, out);
  send_failure(link, s,
               result == READ_INSTRUCTION_ERROR ? FAIL_INSTRUCTION_ERROR : FAIL_OUTPUT_UNREADABLE);
  status = 1;
  return 0;
}

/// The work arrays of the run, each group in one allocation whose failure
/// names the group.
int allocate_work_arrays(RunState& s, const CaseDef& case_def, ErrorBuffer& err) {
  try {
    s.templates.template_marker.assign(static_cast<size_t>(case_def.ntemplate), ' ');
  } catch (const std::exception&) {
    return fail(err, "Failure in allocation of \"del\" arrays.");
  }
  try {
    s.run_parameters.assign(static_cast<size_t>(case_def.npar_total), 0.0);
  } catch (const std::exception&) {
    return fail(err, "Failure in allocation of parameter arrays.");
  }
  try {
    s.run_outputs.assign(static_cast<size_t>(case_def.nobs), 0.0);
    size_reader_caches(s.caches, case_def.nobs, 1);
  } catch (const std::exception&) {
    return fail(err, "Failure in allocation of observation arrays.");
  }
  return 0;
}

/// One line of the mismatch notice: the agent's value and the manager's.
std::string mismatch_line(const char* what, int agent, int manager) {
  std::string line = std::string(" ") + what + ": Agent=";
  edit::put_list_int(line, agent);
  line += "  VORN_QJ manager=";
  edit::put_list_int(line, manager);
  return line + '\n';
}

/// The manager must describe the same problem as the control file: the
/// counts, then SVD assist. 1 with the notice on console and the message.
int check_manager_counts(const GreetingBlock& greeting, const CaseDef& case_def, ErrorBuffer& err,
                         std::FILE* out) {
  if (greeting.manager_npar != case_def.npar_total || greeting.manager_nobs != case_def.nobs) {
    const std::string notice = "\n" +
                               mismatch_line("NPAR", case_def.npar_total, greeting.manager_npar) +
                               mismatch_line("NOBS", case_def.nobs, greeting.manager_nobs);
    std::fputs(notice.c_str(), out);
    return fail(err, "Parameter/observation count mismatch between manager and agent.");
  }
  if (greeting.manager_svda != case_def.svda_active) {
    const std::string notice =
        "\n" + mismatch_line("SVDA", case_def.svda_active, greeting.manager_svda);
    std::fputs(notice.c_str(), out);
    return fail(err, "SVD-Assist mismatch between manager and agent.");
  }
  return 0;
}

/// Fills the caches from the starter file that the manager left, then
/// makes the template scan. A file that cannot be used is passed over with
/// a notice. 1 when the scan fails (the manager has been told).
int use_starter_file(RunState& s, const CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                     ManagerLink& link, std::FILE* out) {
  const std::string name = starter_file_name(case_def);
  std::fprintf(out, "\n Reading QJ starter file %s ...\n", name.c_str());
  const bool ok = read_starter_file(s, case_def, units, err, name);
  close_unit(units, UNIT_STARTER);
  if (!ok) {
    // A starter file is only a speed-up: without it the first run fills
    // the caches itself.
    size_reader_caches(s.caches, case_def.nobs, s.counts.line_advance_count);
    err.text.clear();
    err.context.clear();
    std::fputs(
        " Unable to read QJ starter file. Error recovery may lengthen first model run \n"
        " on this agent if observation numbers are large.\n\n",
        out);
    return 0;
  }
  std::fputs(" Starter file read ok.\n", out);
  s.caches_filled = true;
  s.run_counter = 1;
  // No request has set the parameters yet: a failure block carries zeros.
  return scan_templates_once(s, case_def, err, units, link);
}

/// Serves the manager's commands until it stops the agent (0) or a
/// failure ends the loop (its status).
int serve_commands(RunState& s, const CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
                   ManagerLink& link, std::FILE* out) {
  CommandStatus command = CommandStatus::ready;
  int status = 0;
  for (;;) {
    std::fflush(out);
    if (!receive_command(link, case_def, s.svda, err, units, s.run_parameters, command, s.run_info,
                         out)) {
      std::fputs("\n Execution of agent terminated by QJ manager.\n\n", out);
      return 0;
    }
    if (command == CommandStatus::transfer_done) continue;
    if (command == CommandStatus::failed) return 1;
    if (serve_run_request(s, case_def, err, units, link, status, out) != 0) return 1;
  }
}

int run_loop(RunState& s, CaseDef& case_def, ErrorBuffer& err, FileUnits& units,
             ManagerLink& link, RunLoopArgs& args, std::FILE* out) {
  release_manager_tables(case_def);
  if (delete_file(err, STOP_FILE) != 0) return 1;
  if (case_def.svda_active == 1 &&
      read_base_problem(s.svda, case_def, err, units, case_def.svda_scaladj) != 0) {
    return 1;
  }
  if (allocate_work_arrays(s, case_def, err) != 0) return 1;
  if (load_instructions(s, case_def, err, units) != 0) return 1;
  start_comms(link, trim_right(args.manager_address), 2);
  agent_handshake(link, s.greeting);
  args.starter_flag = s.greeting.starter_flag;
  if (check_manager_counts(s.greeting, case_def, err, out) != 0) return 1;
  s.run_counter = 0;
  if (s.greeting.starter_flag != 0 && use_starter_file(s, case_def, err, units, link, out) != 0) {
    return 1;
  }
  return serve_commands(s, case_def, err, units, link, out);
}

}  // namespace

int agent_run_loop(CaseDef& case_def, ErrorBuffer& err, FileUnits& units, ManagerLink& link,
                   RunLoopArgs& args) {
  RunState state;
  int status = run_loop(state, case_def, err, units, link, args, stdout);
  std::fflush(stdout);
  free_svda_arrays(state.svda);
  return status;
}

}  // namespace qj
