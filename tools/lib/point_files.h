// Source, target and conditioning point files of the field generators, the
// question that opens an input file, and nimbrel1's reader of the
// independent deviates that sorvik writes (binary or text IID files).
//
// The readers return false with the fatal message in con.defn.message_text;
// the tool prints it and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/console.h"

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

/// Asks for an existing input file until one opens: a blank answer is asked
/// again, or means no file when blank_means_none. On success name is the
/// extracted name and unit the open unit.
FileAnswer ask_input_file(Console& con, std::string_view prompt, bool blank_means_none,
                          std::string& name, int& unit);

/// Reads and checks a point file, closes its unit and reports the count.
bool read_source_points(Console& con, int unit, const std::string& name, SourcePoints& points);
/// As read_source_points; the bearings are then replaced by 90 - bearing.
bool read_target_points(Console& con, int unit, const std::string& name, TargetPoints& points);
bool read_conditioning_points(Console& con, int unit, const std::string& name,
                              ConditioningPoints& points);

/// The source-point question of the generators; false on a step back.
bool ask_source_file(Console& con, SourcePoints& src);

/// The target-point question; a step back releases the source points and
/// returns false.
bool ask_target_file(Console& con, SourcePoints& src, TargetPoints& tgt);

/// The optional conditioning-point question (a blank answer means none); a
/// step back releases the target points and returns false.
bool ask_conditioning_file(Console& con, TargetPoints& tgt, ConditioningPoints& cond);

/// True when a file name ends in ".bin", in any case.
bool names_binary_form(std::string_view name);

/// An open IID file of realizations of deviates at points.
struct IidFile {
  int unit = 0;  ///< 0 while there is none
  std::string name;
  bool binary = false;
  int32_t nreal = 0;    ///< realizations in the file
  int32_t npoints = 0;  ///< points of each realization
  // Read position: values of the last realization not yet passed over, and
  // in the text form the rest of the current line.
  std::size_t pending = 0;
  std::string line;
  std::size_t column = 0;
  bool in_line = false;
};

/// Reads the header of the IID file just opened and checks that it holds
/// deviates for at least nsource points.
bool read_iid_header(Console& con, IidFile& iid, std::size_t nsource);

/// Reads the next realization's first nsource deviates into values[j * stride]
/// and passes over the rest of the realization's values when next called.
bool read_iid_realization(Console& con, IidFile& iid, std::size_t nsource, double* values,
                          std::size_t stride);

/// Closes the IID file and reports it read.
void close_iid(Console& con, IidFile& iid);

/// Writes realizations in the binary form that read_iid_header reads: the
/// counts as 32-bit little-endian integers, then the npoints values of each
/// realization in turn as little-endian doubles (values[k * npoints + p]).
bool write_binary_realizations(std::FILE* file, int32_t nreal, int32_t npoints,
                               const double* values);

}  // namespace tools
