// sorvik: draws independent standard normal deviates for a number of points
// and realizations, optionally combined into one factor-weighted column,
// and writes them to a CSV file and/or an IID file (binary or text).
#pragma once

#include "tools/lib/console.h"

namespace sorvik {

/// The whole dialogue and the run that follows it; ends by returning (normal
/// end) or by a tools::Stop.
void sorvik(tools::Console& con);

}  // namespace sorvik
