// Source, target and conditioning point files of the field generators, and
// nimbrel1's reader of the independent deviates that sorvik writes.
#pragma once

#include <cstddef>
#include <vector>

namespace tools {

/// Points at which independent standard normal deviates sit.
struct SourcePoints {
  std::vector<double> x, y, z, volume;
  std::size_t size() const { return x.size(); }
};

/// Points at which the field is wanted, each with its own moments and
/// averaging function. bearing holds 90 - the bearing read, in degrees.
struct TargetPoints {
  std::vector<double> x, y, z, mean, var, a_hmax, a_hmin, a_vert, bearing, dip, rake;
  std::size_t size() const { return x.size(); }
};

/// Points that carry measured values.
struct ConditioningPoints {
  std::vector<double> x, y, z, value;
  std::size_t size() const { return x.size(); }
};

}  // namespace tools
