#include "tools/lib/moving_average.h"

namespace tools {

double cut_for(char ma_type, double threshold) {
  if (threshold == 0.0) return CUT_UNLIMITED;
  switch (ma_type) {
    case 'x': {
      const double l = std::log(threshold);
      return l * l;
    }
    case 'g':
      return -std::log(threshold);
    default:
      return 1.0;
  }
}

Kernel make_kernel(const TargetPoints& tgt, std::size_t t, const Averaging& avg) {
  const double b = tgt.bearing[t] * DEG_TO_RAD;
  const double dp = tgt.dip[t] * DEG_TO_RAD;
  const double r = tgt.rake[t] * DEG_TO_RAD;
  Kernel k;
  k.cb = std::cos(b);
  k.sb = std::sin(b);
  k.cd = std::cos(dp);
  k.sd = std::sin(dp);
  k.cr = std::cos(r);
  k.sr = std::sin(r);
  k.ihx = 1.0 / tgt.a_hmax[t];
  k.ihn = 1.0 / tgt.a_hmin[t];
  k.iv = 1.0 / tgt.a_vert[t];
  k.ma_type = avg.ma_type;
  k.power = avg.power;
  k.cut = avg.cut;
  return k;
}

void conditioned_moments(const Kernel& k, const TargetPoints& tgt, std::size_t t,
                         const ConditioningPoints& cond, std::vector<double>& ratio, double& m,
                         double& v) {
  m = tgt.mean[t];
  v = tgt.var[t];
  const std::size_t ncond = cond.size();
  if (ncond == 0) return;
  ratio.assign(ncond, CUT_UNLIMITED);
  double wmax = -1.0e300;
  std::size_t inside = 0;
  for (std::size_t c = 0; c < ncond; ++c) {
    double w;
    if (!kernel_weight(k, cond.x[c] - tgt.x[t], cond.y[c] - tgt.y[t], cond.z[c] - tgt.z[t], w))
      continue;
    ++inside;
    if (w > wmax) wmax = w;
    if (w <= 1.0e-30) w = 1.0e-30;
    ratio[c] = (1.0 - w) / w;
  }
  if (inside == 0) return;
  double sq = 0.0, sqd = 0.0;
  for (std::size_t c = 0; c < ncond; ++c) {
    const double q = ratio[c] <= 0.0 ? 1.0e30 : 1.0 / ratio[c];
    sq = sq + q;
    sqd = sqd + q * (cond.value[c] - tgt.mean[t]);
  }
  m = tgt.mean[t] + sqd / sq;
  v = tgt.var[t] * (1.0 - wmax);
  if (v < 0.0) v = 0.0;
}

bool generate_target_plain(const FieldInputs& in, std::size_t t, const double* deviates, int nb,
                           int r0, std::vector<double>& field, std::vector<double>& blocksum,
                           std::vector<double>& ratio) {
  const SourcePoints& src = *in.src;
  const TargetPoints& tgt = *in.tgt;
  if (tgt.var[t] < 0.0) return true;
  const Kernel k = make_kernel(tgt, t, in.avg);
  const std::size_t ns = src.size(), nt = tgt.size();
  blocksum.assign(nb, 0.0);
  double sumsq = 0.0;
  for (std::size_t j = 0; j < ns; ++j) {
    double w;
    if (!kernel_weight(k, src.x[j] - tgt.x[t], src.y[j] - tgt.y[t], src.z[j] - tgt.z[t], w))
      continue;
    const double f = w * src.volume[j];
    for (int b = 0; b < nb; ++b) blocksum[b] = blocksum[b] + f * deviates[b * ns + j];
    sumsq = sumsq + f * f;
  }
  if (sumsq == 0.0) return false;
  double m, v;
  conditioned_moments(k, tgt, t, *in.cond, ratio, m, v);
  const double scale = std::sqrt(v / sumsq);
  for (int b = 0; b < nb; ++b)
    field[static_cast<std::size_t>(r0 + b) * nt + t] = field_value(in.avg.domain, m, scale, blocksum[b]);
  return true;
}

}  // namespace tools
