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

/// Status of a served file transfer.
inline constexpr int TRANSFER_DONE = -99999999;

/// Waits for the next command and serves it. Returns false for the stop
/// command. status: 0 for a run request (parameters, manager_npar values,
/// and run_info filled) or the stop; TRANSFER_DONE after a transfer; 1 with
/// the message in err when the run loop must end.
bool receive_command(ManagerLink& link, const CaseDef& case_def, SvdaData& svda,
                     ErrorBuffer& err, FileUnits& units, std::vector<double>& parameters,
                     int& status, RunInfo& run_info, std::FILE* out = stdout);

}  // namespace qj
