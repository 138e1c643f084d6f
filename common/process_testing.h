// Process control for the tests: programs started with their output in
// files (the fake manager starts agent_qj so), waited for, signalled and
// killed. The model watch of the platform layer leaves such programs alone.
#pragma once

#include <string>
#include <vector>

namespace test_support {

/// Signals a test sends: those whose default action ends a process and
/// that no program fault raises, and SIGKILL.
enum class Signal {
  hang_up,
  interrupt,
  quit,
  terminate,
  user1,
  user2,
  alarm,
  virtual_alarm,
  profiling,
  cpu_limit,
  poll,
  power,
  stack_fault,
  kill
};

/// The signal's number, as an exit status of 128 + the number reports it;
/// 0 for one this machine lacks.
int signal_number(Signal signal);

/// Sends the signal to process pid, or to the process group it leads when
/// whole_group is set; false when it could not be sent.
bool send_signal(int pid, Signal signal, bool whole_group = false);

/// Starts program argv[0] with its arguments in folder dir (empty: the
/// current one), every signal with its default action, its standard output
/// and error written to out_file and err_file (created or replaced). With
/// own_group it leads a new process group; with output_pipe its standard
/// output goes into a pipe instead, whose reading end is put there (closed
/// with close_pipe). With closed_descriptor 1 or 2 that one is closed
/// instead, as a starter that leaves it closed does. The process id, or -1.
int start_program(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& out_file, const std::string& err_file, bool own_group = false,
                  int* output_pipe = nullptr, int closed_descriptor = -1);

/// Waits at most timeout_ms milliseconds for process pid to end. True, with
/// its exit status in exit_code (128 + the signal number when a signal ended
/// it), once it has ended and been reaped.
bool wait_program(int pid, int timeout_ms, int& exit_code);

/// Kills process pid and reaps it.
void kill_program(int pid);

/// Closes a pipe end (a negative one is passed over).
void close_pipe(int fd);

/// What /proc tells of process pid: its state letter ('Z' for a zombie, 0
/// once it has gone), its parent and its command name.
struct ProcessStat {
  char state = 0;
  int parent = -1;
  std::string name;
};
ProcessStat process_stat(int pid);

/// True once process pid has ended (gone, or a zombie not yet reaped),
/// looked at every 20 ms for at most timeout_ms milliseconds.
bool ended_within(int pid, int timeout_ms);

}  // namespace test_support
