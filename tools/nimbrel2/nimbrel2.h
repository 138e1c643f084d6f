// nimbrel2: computes one realization of a 3D field at target points by an
// anisotropic moving average of deviates at source points that it reads from
// a text column, and writes one value per target point to a text file.
#pragma once

#include "tools/lib/console.h"

namespace nimbrel2 {

/// How the generation uses the machine; no option changes an output byte.
struct Options {
  int threads = 1;
};

/// The whole dialogue and the run that follows it; ends by returning (normal
/// end) or by a tools::Stop.
void nimbrel2(tools::Console& con, const Options& options);

}  // namespace nimbrel2
