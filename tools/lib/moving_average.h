// Moving-average generation of a random field at target points: the
// averaging functions, the cut-off, conditioning and the weighted sum of
// the deviates at the source points. The order of every floating-point
// operation is fixed, so that any way of running the sums (blocks, threads,
// skipped sources) gives the same digits.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "tools/lib/console.h"
#include "tools/lib/point_files.h"

namespace tools {

inline constexpr double DEFAULT_THRESHOLD = 1.0e-5;
/// Cut-off when the threshold is 0, and the ratio of a conditioning point outside.
inline constexpr double CUT_UNLIMITED = 1.0e30;
/// What a target point that is skipped (negative variance) holds.
inline constexpr double FIELD_FILL = 1.1e31;
/// The single-precision value of pi, widened, over 180.
inline constexpr double DEG_TO_RAD = 3.1415927410125732 / 180.0;
/// Largest exponent of 10 in the log domain.
inline constexpr double LOG_CAP = 100.0;

/// The user's choices that hold for the whole generation.
struct Averaging {
  char domain = 'n';   ///< 'n' natural, 'l' base-10 logarithm
  char ma_type = 'x';  ///< 's' spherical, 'x' exponential, 'g' gaussian, 'p' power
  double power = 1.0;  ///< exponent of the power function
  double threshold = DEFAULT_THRESHOLD;
  double cut = 0.0;  ///< from cut_for()
};

/// The cut-off compared with squared normalised distances.
double cut_for(char ma_type, double threshold);

/// One target point's averaging function: rotation and inverse axis lengths.
struct Kernel {
  double cb, sb, cd, sd, cr, sr;
  double ihx, ihn, iv;
  char ma_type;
  double power;
  double cut;
};

Kernel make_kernel(const TargetPoints& tgt, std::size_t t, const Averaging& avg);

/// The offset (dx, dy, dz) from the target point along the averaging
/// function's axes, in units of their lengths: major, minor, third.
[[gnu::always_inline]] inline void kernel_components(const Kernel& k, double dx, double dy,
                                                     double dz, double& ch, double& cm,
                                                     double& cn) {
  const double u = k.cb * dx + k.sb * dy;
  const double v = k.cb * dy - k.sb * dx;
  const double p = k.cd * dz - k.sd * u;
  const double h = k.sd * dz + k.cd * u;
  const double m = k.cr * v + k.sr * p;
  const double n = k.cr * p - k.sr * v;
  ch = h * k.ihx;
  cm = m * k.ihn;
  cn = n * k.iv;
}

/// The averaging function w at the offset (dx, dy, dz) from the target point;
/// false when the point is excluded. The cheap tests come before sqrt and exp.
inline bool kernel_weight(const Kernel& k, double dx, double dy, double dz, double& w) {
  double ch, cm, cn;
  kernel_components(k, dx, dy, dz, ch, cm, cn);
  switch (k.ma_type) {
    case 'x':
    case 'g': {
      const double ch2 = ch * ch, cm2 = cm * cm, cn2 = cn * cn;
      if (ch2 > k.cut || cm2 > k.cut || cn2 > k.cut) return false;
      const double d2 = cn2 + (ch2 + cm2);
      if (d2 > k.cut) return false;
      w = k.ma_type == 'x' ? std::exp(-std::sqrt(d2)) : std::exp(-d2);
      return true;
    }
    case 's': {
      if (std::fabs(ch) > 1.0 || std::fabs(cm) > 1.0 || std::fabs(cn) > 1.0) return false;
      const double d = std::sqrt((ch * ch + cm * cm) + cn * cn);
      if (d > 1.0) return false;
      w = (1.0 - 1.5 * d) + 0.5 * (d * d) * d;
      return true;
    }
    default: {  // 'p'
      if (std::fabs(ch) > 1.0 || std::fabs(cm) > 1.0 || std::fabs(cn) > 1.0) return false;
      const double d = std::sqrt((ch * ch + cm * cm) + cn * cn);
      w = 1.0 - std::pow(d, k.power);
      return !(w < 0.0);
    }
  }
}

/// The mean m and variance v at target point t, pulled towards the
/// conditioning values; ratio is scratch of cond.size() elements.
void conditioned_moments(const Kernel& k, const TargetPoints& tgt, std::size_t t,
                         const ConditioningPoints& cond, std::vector<double>& ratio, double& m,
                         double& v);

/// One realization's field value from its weighted sum; scale is sqrt(V / SUMSQ).
inline double field_value(char domain, double m, double scale, double blocksum) {
  double x = scale * blocksum + m;
  if (domain != 'l') return x;
  if (x > LOG_CAP) x = LOG_CAP;
  return std::pow(10.0, x);
}

/// What the generation reads; the points are not owned.
struct FieldInputs {
  const SourcePoints* src = nullptr;
  const TargetPoints* tgt = nullptr;
  const ConditioningPoints* cond = nullptr;  ///< may be empty
  Averaging avg;
};

/// The straightforward generation of target point t (zero-based) for nb
/// realizations: deviate of source j in realization k at
/// deviates[k * nsource + j], result into field[(r0 + k) * ntarget + t].
/// False when no source point contributes (the point is too far); a point
/// with negative variance is left as it is.
bool generate_target_plain(const FieldInputs& in, std::size_t t, const double* deviates, int nb,
                           int r0, std::vector<double>& field, std::vector<double>& blocksum,
                           std::vector<double>& ratio);

// ---- The questions that set the generation up ------------------------------------

enum class Answer { ok, escape, fatal };

/// The means and values as read, for the undo of the log transform.
struct LogUndo {
  std::vector<double> mean, value;
};

/// The domain question; in the log domain the means and conditioning values
/// become their base-10 logarithms (fatal when one is not positive).
Answer ask_domain(Console& con, TargetPoints& tgt, ConditioningPoints& cond, Averaging& avg,
                  LogUndo& undo);

/// Restores the means and values as read when the domain is the log domain.
void undo_domain(TargetPoints& tgt, ConditioningPoints& cond, const Averaging& avg, LogUndo& undo);

/// The averaging-function question (ok or escape).
Answer ask_averaging_function(Console& con, Averaging& avg);

/// The threshold question with the program's prompt; sets threshold and cut.
Answer ask_threshold(Console& con, std::string_view prompt, Averaging& avg);

// ---- Progress display of a block --------------------------------------------------

/// "(/,' - undertaking spatial averaging for array block ',A,'...')"
void put_block_heading(Console& con, int block);

struct Progress {
  int appended = 0;  ///< numbers on the current line
};

/// Opens the block's progress line.
void start_progress(Console& con, Progress& progress);

/// Shows target point t (from 1) of ntarget when it is a multiple of 5000.
void show_progress(Console& con, Progress& progress, std::size_t t, std::size_t ntarget);

/// Sets the fatal message for target point t (from 1).
void set_too_far_message(Console& con, std::size_t t);

}  // namespace tools
