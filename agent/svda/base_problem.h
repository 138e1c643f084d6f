// The base problem of an SVD-assisted case, read from its base control file at start-up.
#pragma once

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"
#include "agent/svda/svda_data.h"

namespace qj {

/// Reads the base parameters and the base model's file pairs from the base
/// control file named in the case. 0 on success; 1 with the message in err.
int read_base_problem(SvdaData& svda, const CaseDef& case_def, ErrorBuffer& err,
                      FileUnits& units, int scaling);

}  // namespace qj
