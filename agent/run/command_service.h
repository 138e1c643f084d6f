// Serves one command of the manager: a run request (with a super-parameter
// update in SVD-assisted cases), a file upload or download, or the stop.
#pragma once

#include <cstdio>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"
#include "agent/link/manager_link.h"
#include "agent/link/protocol.h"
#include "agent/svda/svda_data.h"

namespace qj {

/// What receive_command leaves for the run loop. ready: a run request
/// (parameters, manager_npar values and run_info filled), or the stop.
enum class CommandStatus {
  ready,
  transfer_done,  // a file transfer was served: the manager's next command follows
  failed,         // the message is in err, and the run loop ends with status 1
};

/// Waits for the next command and serves it. Returns false for the stop
/// command.
bool receive_command(ManagerLink& link, const CaseDef& case_def, SvdaData& svda, ErrorBuffer& err,
                     FileUnits& units, std::vector<double>& parameters, CommandStatus& status,
                     RunInfo& run_info, std::FILE* out = stdout);

}  // namespace qj
