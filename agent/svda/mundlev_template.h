// The super-parameter template "mundlev.tpl", rewritten after every update.
#pragma once

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/svda/svda_data.h"

namespace qj {

/// Rewrites "mundlev.tpl" from the latest update. 0 on success; 1 with the
/// message in err.
int write_mundlev_template(SvdaData& svda, const CaseDef& case_def, ErrorBuffer& err, int scaling);

}  // namespace qj
