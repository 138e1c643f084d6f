// nimbrel1: generates realizations of a 3D random field at target points by
// an anisotropic moving average of deviates at source points, drawn or read
// from an IID file, and writes them to a CSV and/or a binary file.
#pragma once

#include <cstddef>

#include "tools/lib/console.h"
#include "tools/lib/field_generation.h"

namespace nimbrel1 {

/// How the generation uses the machine; no option changes an output byte.
struct Options {
  int threads = 1;
  /// Bytes of deviates held at once: as many blocks as fit, and as the
  /// memory the process may use allows, go through the source points
  /// together (at least one block).
  std::size_t deviate_budget = std::size_t{512} << 20;
  /// Bytes of weights kept between passes, at most (less when memory is short).
  std::size_t weight_budget = tools::WEIGHT_KEEP_BUDGET;
};

/// The whole dialogue and the run that follows it; ends by returning (normal
/// end) or by a tools::Stop.
void nimbrel1(tools::Console& con, const Options& options);

}  // namespace nimbrel1
