#include "tools/lib/field_generation.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "common/platform.h"

// The vector paths need a compiler that builds code for a target other than
// its default one (GCC and clang on x86-64); a build may also leave them out.
#if defined(__x86_64__) && !defined(QJ_PORTABLE_VECTOR)
#define QJ_VECTOR_PATHS 1
#else
#define QJ_VECTOR_PATHS 0
#endif

namespace tools {
namespace {

// Coordinates up to this size cannot overflow in the kernel's offsets and
// rotation, so the averaging box bounds every source point that can pass.
constexpr double COORD_LIMIT = 1.0e300;
// Most target points in a unit of work handed to a thread; the units
// shrink towards the end of a pass so that every thread finishes together.
constexpr std::size_t CHUNK = 64;
// Entries of a thread's list of contributing source points reserved up front.
constexpr std::size_t LIST_RESERVE = 16384;
// Address space of a thread's stack, as the system gives it by default.
constexpr std::size_t STACK_BYTES = std::size_t{8} << 20;

bool bounded(const std::vector<double>& values) {
  for (double v : values)
    if (!(std::fabs(v) <= COORD_LIMIT)) return false;
  return true;
}

enum class Box { empty, bounded, unbounded };

// Half extents along x, y and z of a box around the target point outside
// which no source point passes the kernel's tests. Its slack covers the
// rounding of the kernel's rotation many times over, and underflow too.
Box averaging_box(const Kernel& k, const TargetPoints& tgt, std::size_t t, double ext[3]) {
  double s = 1.0;
  if (k.ma_type == 'x' || k.ma_type == 'g') {
    if (k.cut < 0.0) return Box::empty;
    s = std::sqrt(k.cut);
  }
  s = std::max(s, 1.0e-150);
  const double a1 = tgt.a_hmax[t], a2 = tgt.a_hmin[t], a3 = tgt.a_vert[t];
  const double amax = std::max({a1, a2, a3});
  // Rows of the rotation from (dx, dy, dz) to the three axes.
  const double rh[3] = {k.cd * k.cb, k.cd * k.sb, k.sd};
  const double rm[3] = {-k.cr * k.sb - k.sr * k.sd * k.cb, k.cr * k.cb - k.sr * k.sd * k.sb,
                        k.sr * k.cd};
  const double rn[3] = {k.sr * k.sb - k.cr * k.sd * k.cb, -k.cr * k.sd * k.sb - k.sr * k.cb,
                        k.cr * k.cd};
  const double slack = 1.0e-9 * s * amax + 1.0e-290;
  for (int i = 0; i < 3; ++i) {
    double e;
    if (k.ma_type == 'p') {
      // Only the box tests bound the power function.
      e = s * (a1 * std::fabs(rh[i]) + a2 * std::fabs(rm[i]) + a3 * std::fabs(rn[i]));
    } else {
      const double ph = a1 * rh[i], pm = a2 * rm[i], pn = a3 * rn[i];
      e = s * std::sqrt(ph * ph + pm * pm + pn * pn);
    }
    ext[i] = e * (1.0 + 1.0e-9) + slack;
    if (!(ext[i] <= DBL_MAX)) return Box::unbounded;
  }
  return Box::bounded;
}

int cell_of(const SourceGrid& g, int axis, double c) {
  const double f = (c - g.lo[axis]) * g.inv[axis];
  if (!(f >= 0.0)) return 0;
  if (f >= g.n[axis]) return g.n[axis] - 1;
  return static_cast<int>(f);
}

// Candidates screened at once on the stack.
constexpr std::size_t SCREEN = 256;

// The kernel's four tests of the exponential and gaussian functions on len
// candidates without a branch, so that they run side by side in vector
// registers: the same operations as kernel_weight(), so the same verdicts
// and the same D2. Puts the passing positions in pick, their D2 in d2.
[[gnu::always_inline]] inline std::size_t screen_body(const Kernel& k, const double* x,
                                                      const double* y, const double* z,
                                                      std::size_t len, double xt, double yt,
                                                      double zt, double* d2, uint32_t* pick) {
  uint32_t ok[SCREEN];
  const double cut = k.cut;
  for (std::size_t i = 0; i < len; ++i) {
    double ch, cm, cn;
    kernel_components(k, x[i] - xt, y[i] - yt, z[i] - zt, ch, cm, cn);
    const double ch2 = ch * ch, cm2 = cm * cm, cn2 = cn * cn;
    const double d = cn2 + (ch2 + cm2);
    d2[i] = d;
    ok[i] = static_cast<uint32_t>(!(ch2 > cut)) & static_cast<uint32_t>(!(cm2 > cut)) &
            static_cast<uint32_t>(!(cn2 > cut)) & static_cast<uint32_t>(!(d > cut));
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < len; ++i) {
    pick[n] = static_cast<uint32_t>(i);
    n += ok[i];
  }
  return n;
}

std::size_t screen_portable(const Kernel& k, const double* x, const double* y, const double* z,
                            std::size_t len, double xt, double yt, double zt, double* d2,
                            uint32_t* pick) {
  return screen_body(k, x, y, z, len, xt, yt, zt, d2, pick);
}

#if QJ_VECTOR_PATHS
[[gnu::target("avx2")]] std::size_t screen_avx2(const Kernel& k, const double* x, const double* y,
                                                const double* z, std::size_t len, double xt,
                                                double yt, double zt, double* d2, uint32_t* pick) {
  return screen_body(k, x, y, z, len, xt, yt, zt, d2, pick);
}

[[gnu::target("avx512f")]] std::size_t screen_avx512(const Kernel& k, const double* x,
                                                     const double* y, const double* z,
                                                     std::size_t len, double xt, double yt,
                                                     double zt, double* d2, uint32_t* pick) {
  return screen_body(k, x, y, z, len, xt, yt, zt, d2, pick);
}
#endif

std::size_t screen(VectorPath path, const Kernel& k, const double* x, const double* y,
                   const double* z, std::size_t len, double xt, double yt, double zt, double* d2,
                   uint32_t* pick) {
#if QJ_VECTOR_PATHS
  if (path == VectorPath::avx512) return screen_avx512(k, x, y, z, len, xt, yt, zt, d2, pick);
  if (path == VectorPath::avx2) return screen_avx2(k, x, y, z, len, xt, yt, zt, d2, pick);
#endif
  (void)path;
  return screen_portable(k, x, y, z, len, xt, yt, zt, d2, pick);
}

// The weight of a screened point from its D2, as kernel_weight() computes it.
inline double exp_weight(const Kernel& k, double d2) {
  return k.ma_type == 'x' ? std::exp(-std::sqrt(d2)) : std::exp(-d2);
}

using Scratch = EngineScratch;

void mark(Scratch& s, std::size_t j, double f, std::size_t& lo, std::size_t& hi) {
  s.weight_of[j] = f;
  const std::size_t wi = j >> 6, sw = j >> 12;
  s.bits[wi] |= uint64_t{1} << (j & 63);
  s.summary[sw] |= uint64_t{1} << (wi & 63);
  lo = std::min(lo, sw);
  hi = std::max(hi, sw);
}

// The source points that pass the kernel's tests, in source order, with their weights.
void collect(const FieldEngine& e, const Kernel& k, std::size_t t, Scratch& s) {
  const SourcePoints& src = *e.in.src;
  const TargetPoints& tgt = *e.in.tgt;
  const SourceGrid& g = e.grid;
  const double xt = tgt.x[t], yt = tgt.y[t], zt = tgt.z[t];
  s.count = 0;
  double ext[3];
  const Box box = g.usable ? averaging_box(k, tgt, t, ext) : Box::unbounded;
  if (box == Box::empty) return;
  const bool screened = k.ma_type == 'x' || k.ma_type == 'g';
  int c0[3] = {0, 0, 0}, c1[3] = {g.n[0] - 1, g.n[1] - 1, g.n[2] - 1};
  bool whole = true;
  if (box == Box::bounded) {
    const double centre[3] = {xt, yt, zt};
    for (int a = 0; a < 3; ++a) {
      const double reach = ext[a] * (1.0 + 1.0e-12);
      c0[a] = cell_of(g, a, std::nextafter(centre[a] - reach, -HUGE_VAL));
      c1[a] = cell_of(g, a, std::nextafter(centre[a] + reach, HUGE_VAL));
      if (c0[a] != 0 || c1[a] != g.n[a] - 1) whole = false;
    }
  }
  if (whole) {
    const std::size_t ns = src.size();
    s.examined += ns;
    s.tested += ns;
    s.idx.clear();
    s.wts.clear();
    if (screened) {
      for (std::size_t j0 = 0; j0 < ns; j0 += SCREEN) {
        double d2[SCREEN];
        uint32_t pick[SCREEN];
        const std::size_t np =
            screen(e.vector_path, k, src.x.data() + j0, src.y.data() + j0, src.z.data() + j0,
                   std::min(SCREEN, ns - j0), xt, yt, zt, d2, pick);
        for (std::size_t i = 0; i < np; ++i) {
          const std::size_t j = j0 + pick[i];
          s.idx.push_back(static_cast<uint32_t>(j));
          s.wts.push_back(exp_weight(k, d2[pick[i]]) * src.volume[j]);
        }
      }
    } else {
      for (std::size_t j = 0; j < ns; ++j) {
        double w;
        if (!kernel_weight(k, src.x[j] - xt, src.y[j] - yt, src.z[j] - zt, w)) continue;
        s.idx.push_back(static_cast<uint32_t>(j));
        s.wts.push_back(w * src.volume[j]);
      }
    }
    s.count = s.idx.size();
    s.passed += s.count;
    return;
  }
  std::size_t lo = SIZE_MAX, hi = 0, marked = 0;
  for (int cz = c0[2]; cz <= c1[2]; ++cz) {
    for (int cy = c0[1]; cy <= c1[1]; ++cy) {
      const std::size_t row = (static_cast<std::size_t>(cz) * g.n[1] + cy) * g.n[0];
      const uint32_t first = g.start[row + c0[0]], last = g.start[row + c1[0] + 1];
      s.examined += last - first;
      if (screened) {
        s.tested += last - first;
        for (uint32_t q0 = first; q0 < last; q0 += SCREEN) {
          const std::size_t len = std::min<std::size_t>(SCREEN, last - q0);
          double d2[SCREEN];
          uint32_t pick[SCREEN];
          const std::size_t np = screen(e.vector_path, k, g.x.data() + q0, g.y.data() + q0,
                                        g.z.data() + q0, len, xt, yt, zt, d2, pick);
          marked += np;
          for (std::size_t i = 0; i < np; ++i) {
            const std::size_t j = g.index[q0 + pick[i]];
            mark(s, j, exp_weight(k, d2[pick[i]]) * src.volume[j], lo, hi);
          }
        }
        continue;
      }
      for (uint32_t q = first; q < last; ++q) {
        const double dx = g.x[q] - xt;
        if (std::fabs(dx) > ext[0]) continue;
        const double dy = g.y[q] - yt;
        if (std::fabs(dy) > ext[1]) continue;
        const double dz = g.z[q] - zt;
        if (std::fabs(dz) > ext[2]) continue;
        ++s.tested;
        double w;
        if (!kernel_weight(k, dx, dy, dz, w)) continue;
        ++marked;
        const std::size_t j = g.index[q];
        mark(s, j, w * src.volume[j], lo, hi);
      }
    }
  }
  s.passed += marked;
  // The lists only grow, so that a target point writes them without checks.
  if (s.idx.size() < marked) {
    s.idx.resize(marked);
    s.wts.resize(marked);
  }
  uint32_t* idx = s.idx.data();
  double* wts = s.wts.data();
  for (std::size_t sw = lo; sw <= hi && lo != SIZE_MAX; ++sw) {
    uint64_t sm = s.summary[sw];
    s.summary[sw] = 0;
    while (sm) {
      const std::size_t wi = sw * 64 + std::countr_zero(sm);
      sm &= sm - 1;
      uint64_t bw = s.bits[wi];
      s.bits[wi] = 0;
      while (bw) {
        const std::size_t j = wi * 64 + std::countr_zero(bw);
        bw &= bw - 1;
        *idx++ = static_cast<uint32_t>(j);
        *wts++ = s.weight_of[j];
      }
    }
  }
  s.count = marked;
}

// The sums of the realizations side by side in vector registers of the
// target's own width: a vector type wider than the target's registers is
// lowered through the stack, with a store and a reload on every term.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Lanes8 __attribute__((vector_size(64)));

// The sums of L realizations at once, held in registers: W by W, then a
// register of four and one of two where the rest fills them, the last one
// or two alone, all in the same loop, and beside them the sum of the
// squared weights. Each sum adds its terms in the order of i, so every one
// gets the digits of the straightforward loop.
template <typename Vec, int L>
[[gnu::always_inline]] inline void sum_lanes(const uint32_t* idx, const double* wts,
                                             std::size_t count, const double* deviates,
                                             std::size_t stride, double* out, double& sumsq) {
  constexpr int W = sizeof(Vec) / sizeof(double);
  constexpr int V = L / W, R = L % W;
  constexpr bool H4 = W > 4 && R >= 4;           // sums in a four-double register
  constexpr bool H2 = W > 2 && R - 4 * H4 >= 2;  // sums in a two-double register
  constexpr int B4 = W * V, B2 = B4 + 4 * H4, B1 = B2 + 2 * H2, T = L - B1;
  Vec acc[V > 0 ? V : 1] = {};
  Lanes4 acc4 = {};
  Lanes2 acc2 = {};
  double tail[T > 0 ? T : 1] = {};
  double sq = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double f = wts[i];
    sq = sq + f * f;
    const double* row = deviates + static_cast<std::size_t>(idx[i]) * stride;
    for (int v = 0; v < V; ++v) {
      Vec d;
      __builtin_memcpy(&d, row + W * v, sizeof d);
      acc[v] = acc[v] + f * d;
    }
    if constexpr (H4) {
      Lanes4 d;
      __builtin_memcpy(&d, row + B4, sizeof d);
      acc4 = acc4 + f * d;
    }
    if constexpr (H2) {
      Lanes2 d;
      __builtin_memcpy(&d, row + B2, sizeof d);
      acc2 = acc2 + f * d;
    }
    for (int t = 0; t < T; ++t) tail[t] = tail[t] + f * row[B1 + t];
  }
  // Without the guards a compiler warns of a copy from the placeholder arrays.
  if constexpr (V > 0)
    for (int v = 0; v < V; ++v) __builtin_memcpy(out + W * v, &acc[v], sizeof acc[v]);
  if constexpr (H4) __builtin_memcpy(out + B4, &acc4, sizeof acc4);
  if constexpr (H2) __builtin_memcpy(out + B2, &acc2, sizeof acc2);
  if constexpr (T > 0)
    for (int t = 0; t < T; ++t) out[B1 + t] = tail[t];
  sumsq = sq;
}

// The last 1 to M realizations in one loop, so that all their sums advance
// side by side instead of one group after another.
template <typename Vec, int... L>
[[gnu::always_inline]] inline void sum_rest(std::integer_sequence<int, L...>, int rest,
                                            const uint32_t* idx, const double* wts,
                                            std::size_t count, const double* deviates,
                                            std::size_t stride, double* acc, double& sumsq) {
  ((rest == L + 1 ? sum_lanes<Vec, L + 1>(idx, wts, count, deviates, stride, acc, sumsq)
                  : void()),
   ...);
}

// Realizations in groups of M, then the rest in one group. M sums take
// M / W registers, leaving room for the weight, a row's term and the sum of
// squares in the target's register file.
template <typename Vec, int M>
[[gnu::always_inline]] inline void sum_all_lanes(const uint32_t* idx, const double* wts,
                                                 std::size_t count, const double* deviates, int n,
                                                 std::size_t stride, double* acc,
                                                 double& sumsq) {
  int r = 0;
  for (; n - r > M; r += M)
    sum_lanes<Vec, M>(idx, wts, count, deviates + r, stride, acc + r, sumsq);
  sum_rest<Vec>(std::make_integer_sequence<int, M>(), n - r, idx, wts, count, deviates + r,
                stride, acc + r, sumsq);
}

// Sixteen registers of two doubles (SSE2, and the 128-bit registers of
// other processors): 24 sums in 12 of them.
void sums_portable(const uint32_t* idx, const double* wts, std::size_t count,
                   const double* deviates, int n, std::size_t stride, double* acc,
                   double& sumsq) {
  sum_all_lanes<Lanes2, 24>(idx, wts, count, deviates, n, stride, acc, sumsq);
}

#if QJ_VECTOR_PATHS
// Sixteen registers of four doubles: 48 sums in 12 of them.
[[gnu::target("avx2")]] void sums_avx2(const uint32_t* idx, const double* wts, std::size_t count,
                                       const double* deviates, int n, std::size_t stride,
                                       double* acc, double& sumsq) {
  sum_all_lanes<Lanes4, 48>(idx, wts, count, deviates, n, stride, acc, sumsq);
}

// Thirty-two registers of eight doubles: 64 sums in 8 of them.
[[gnu::target("avx512f")]] void sums_avx512(const uint32_t* idx, const double* wts,
                                            std::size_t count, const double* deviates, int n,
                                            std::size_t stride, double* acc, double& sumsq) {
  sum_all_lanes<Lanes8, 64>(idx, wts, count, deviates, n, stride, acc, sumsq);
}
#endif

// Generates one target point; false when it is too far from every source point.
bool generate_target(FieldEngine& e, std::size_t t, const double* deviates, int n,
                     std::size_t stride, int r0, std::vector<double>& field, Scratch& s) {
  const TargetPoints& tgt = *e.in.tgt;
  if (tgt.var[t] < 0.0) return true;
  std::size_t failing = t;
  if (e.fail_at_target.load(std::memory_order_relaxed) == t &&
      e.fail_at_target.compare_exchange_strong(failing, SIZE_MAX))
    throw std::bad_alloc();
  const uint32_t* idx;
  const double* wts;
  std::size_t count;
  const bool kept = e.kept[t];
  Kernel k{};
  if (kept) {
    idx = e.kept_index[t].data();
    wts = e.kept_weight[t].data();
    count = e.kept_index[t].size();
  } else {
    k = make_kernel(tgt, t, e.in.avg);
    collect(e, k, t, s);
    idx = s.idx.data();
    wts = s.wts.data();
    count = s.count;
  }
  double sumsq;
  accumulate_sums(e.vector_path, idx, wts, count, deviates, n, stride, s.acc.data(), sumsq);
  if (kept) {
    sumsq = e.sumsq[t];
  } else {
    if (sumsq == 0.0) return false;
    if (!e.prepared[t]) {
      conditioned_moments(k, tgt, t, *e.in.cond, s.ratio, e.m[t], e.v[t]);
      e.sumsq[t] = sumsq;
      e.prepared[t] = 1;
    }
    const std::size_t bytes = count * (sizeof(uint32_t) + sizeof(double));
    if (e.keep && e.kept_bytes.fetch_add(bytes) + bytes <= e.keep_budget) {
      try {
        e.kept_index[t].assign(idx, idx + count);
        e.kept_weight[t].assign(wts, wts + count);
        e.kept[t] = 1;
      } catch (const std::bad_alloc&) {
        // Recomputed in the next pass instead.
        e.kept_index[t] = {};
        e.kept_weight[t] = {};
      }
    }
  }
  const double scale = std::sqrt(e.v[t] / sumsq);
  const std::size_t nt = tgt.size();
  for (int r = 0; r < n; ++r)
    field[static_cast<std::size_t>(r0 + r) * nt + t] =
        field_value(e.in.avg.domain, e.m[t], scale, s.acc[r]);
  return true;
}

// Everything a thread needs, so that it allocates nothing while it works.
bool make_scratch(Scratch& s, std::size_t ns, std::size_t ncond, int n) {
  try {
    s.bits.assign(ns / 64 + 1, 0);
    s.summary.assign(ns / 4096 + 1, 0);
    s.weight_of.assign(ns, 0.0);
    s.idx.reserve(std::min<std::size_t>(ns, LIST_RESERVE));
    s.wts.reserve(std::min<std::size_t>(ns, LIST_RESERVE));
    s.acc.assign(n, 0.0);
    s.ratio.reserve(ncond);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

void build_source_grid(const FieldInputs& in, SourceGrid& g) {
  const SourcePoints& src = *in.src;
  const TargetPoints& tgt = *in.tgt;
  g = SourceGrid{};
  const std::size_t ns = src.size(), nt = tgt.size();
  if (ns == 0 || ns > UINT32_MAX / 2) return;
  if (!bounded(src.x) || !bounded(src.y) || !bounded(src.z) || !bounded(tgt.x) || !bounded(tgt.y) ||
      !bounded(tgt.z))
    return;
  const std::vector<double>* coord[3] = {&src.x, &src.y, &src.z};
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const auto [mn, mx] = std::minmax_element(coord[a]->begin(), coord[a]->end());
    lo[a] = *mn;
    hi[a] = *mx;
  }
  // Cells of about half the typical averaging box, from a sample of targets.
  std::vector<double> sample[3];
  const std::size_t step = std::max<std::size_t>(1, nt / 512);
  for (std::size_t t = 0; t < nt; t += step) {
    if (tgt.var[t] < 0.0) continue;
    double ext[3];
    if (averaging_box(make_kernel(tgt, t, in.avg), tgt, t, ext) != Box::bounded) continue;
    for (int a = 0; a < 3; ++a) sample[a].push_back(ext[a]);
  }
  double cells[3];
  for (int a = 0; a < 3; ++a) {
    const double length = hi[a] - lo[a];
    cells[a] = 1.0;
    if (!(length > 0.0)) continue;
    double size = length;
    if (!sample[a].empty()) {
      auto mid = sample[a].begin() + sample[a].size() / 2;
      std::nth_element(sample[a].begin(), mid, sample[a].end());
      size = std::min(length, *mid / 2.0);
    }
    cells[a] = std::clamp(std::ceil(length / size), 1.0, 65536.0);
  }
  const double cap = std::max(64.0, 2.0 * static_cast<double>(ns));
  for (double total = cells[0] * cells[1] * cells[2]; total > cap;
       total = cells[0] * cells[1] * cells[2]) {
    const double shrink = std::cbrt(total / cap) * 1.01;
    for (double& c : cells) c = std::max(1.0, std::floor(c / shrink));
  }
  for (int a = 0; a < 3; ++a) {
    g.n[a] = static_cast<int>(cells[a]);
    g.lo[a] = lo[a];
    const double length = hi[a] - lo[a];
    g.inv[a] = length > 0.0 ? cells[a] / length : 0.0;
  }
  const std::size_t ncells = static_cast<std::size_t>(g.n[0]) * g.n[1] * g.n[2];
  std::vector<uint32_t> cell(ns);
  g.start.assign(ncells + 1, 0);
  for (std::size_t j = 0; j < ns; ++j) {
    cell[j] = static_cast<uint32_t>(
        (static_cast<std::size_t>(cell_of(g, 2, src.z[j])) * g.n[1] + cell_of(g, 1, src.y[j])) *
            g.n[0] +
        cell_of(g, 0, src.x[j]));
    ++g.start[cell[j] + 1];
  }
  for (std::size_t c = 0; c < ncells; ++c) g.start[c + 1] += g.start[c];
  g.index.resize(ns);
  g.x.resize(ns);
  g.y.resize(ns);
  g.z.resize(ns);
  std::vector<uint32_t> fill(g.start.begin(), g.start.end() - 1);
  for (std::size_t j = 0; j < ns; ++j) {
    const uint32_t q = fill[cell[j]]++;
    g.index[q] = static_cast<uint32_t>(j);
    g.x[q] = src.x[j];
    g.y[q] = src.y[j];
    g.z[q] = src.z[j];
  }
  g.usable = true;
}

const char* vector_path_unavailable(VectorPath path) {
  if (path == VectorPath::portable) return nullptr;
#if QJ_VECTOR_PATHS
  if (path == VectorPath::avx2 && !__builtin_cpu_supports("avx2"))
    return "this processor lacks AVX2";
  if (path == VectorPath::avx512 && !__builtin_cpu_supports("avx512f"))
    return "this processor lacks AVX-512";
  return nullptr;
#else
  return "this build has the portable vector path alone";
#endif
}

std::vector<VectorPath> runnable_vector_paths() {
  std::vector<VectorPath> paths;
  for (VectorPath path : ALL_VECTOR_PATHS)
    if (vector_path_unavailable(path) == nullptr) paths.push_back(path);
  return paths;
}

VectorPath default_vector_path() { return runnable_vector_paths().back(); }

const char* vector_path_name(VectorPath path) {
  switch (path) {
    case VectorPath::avx2:
      return "avx2";
    case VectorPath::avx512:
      return "avx512";
    default:
      return "portable";
  }
}

void accumulate_sums(VectorPath path, const uint32_t* idx, const double* wts, std::size_t count,
                     const double* deviates, int n, std::size_t stride, double* acc,
                     double& sumsq) {
#if QJ_VECTOR_PATHS
  if (path == VectorPath::avx512)
    return sums_avx512(idx, wts, count, deviates, n, stride, acc, sumsq);
  if (path == VectorPath::avx2) return sums_avx2(idx, wts, count, deviates, n, stride, acc, sumsq);
#endif
  (void)path;
  sums_portable(idx, wts, count, deviates, n, stride, acc, sumsq);
}

namespace {

// Bytes of working arrays one generating thread holds for ns source points.
std::size_t thread_bytes(std::size_t ns) {
  return ns * sizeof(double) + ns / 8 + ns / 512 + 64 +
         std::min<std::size_t>(ns, LIST_RESERVE) * (sizeof(uint32_t) + sizeof(double));
}

}  // namespace

void engine_start(FieldEngine& e, const FieldInputs& in, int threads, bool keep_weights,
                  std::size_t keep_budget, std::size_t memory_budget) {
  e.in = in;
  e.vector_path = default_vector_path();
  const std::size_t nt = in.tgt->size(), ns = in.src->size();
  e.m.assign(nt, 0.0);
  e.v.assign(nt, 0.0);
  e.sumsq.assign(nt, 0.0);
  e.prepared.assign(nt, 0);
  e.kept.assign(nt, 0);
  // The grid first (without it every target looks at every source), then
  // threads with up to half of what is left, then the kept weights.
  std::size_t budget = memory_budget;
  const std::size_t grid_bytes = ns * (4 * sizeof(uint32_t) + 3 * sizeof(double)) + 3 * ns;
  if (grid_bytes <= budget) {
    try {
      build_source_grid(in, e.grid);
    } catch (const std::bad_alloc&) {
      e.grid = SourceGrid{};
    }
    budget -= std::min(budget, grid_bytes);
  }
  const std::size_t per_thread = thread_bytes(ns) + STACK_BYTES;
  const std::size_t extra_threads = budget / 2 / per_thread;
  e.threads = static_cast<int>(std::clamp<std::size_t>(
      extra_threads + 1, 1, static_cast<std::size_t>(std::max(1, threads))));
  budget -= std::min(budget, static_cast<std::size_t>(e.threads - 1) * per_thread);
  e.keep = keep_weights;
  e.keep_budget = std::min(keep_budget, budget);
  e.kept_bytes = 0;
  e.kept_index.assign(keep_weights ? nt : 0, {});
  e.kept_weight.assign(keep_weights ? nt : 0, {});
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The next unit of target points: large at first, smaller towards the end.
bool take_targets(std::atomic<std::size_t>& next, std::size_t nt, std::size_t threads,
                  std::size_t& first, std::size_t& end) {
  std::size_t start = next.load(std::memory_order_relaxed);
  for (;;) {
    if (start >= nt) return false;
    const std::size_t size = std::clamp<std::size_t>((nt - start) / (4 * threads), 1, CHUNK);
    if (next.compare_exchange_weak(start, start + size, std::memory_order_relaxed)) {
      first = start;
      end = start + size;
      return true;
    }
  }
}

// Forgets the marks a collection cut short by a failed allocation left.
void clear_marks(Scratch& s) {
  std::fill(s.bits.begin(), s.bits.end(), 0);
  std::fill(s.summary.begin(), s.summary.end(), 0);
}

void add_counts(FieldEngine& e, const Scratch& s) {
  e.counts.examined += s.examined;
  e.counts.tested += s.tested;
  e.counts.passed += s.passed;
  e.counts.busy_seconds += s.busy_seconds;
}

}  // namespace

PassResult engine_pass(FieldEngine& e, const double* deviates, int n, std::size_t stride, int r0,
                       std::vector<double>& field,
                       const std::function<void(std::size_t)>& progress) {
  const auto pass_start = Clock::now();
  const std::size_t nt = e.in.tgt->size(), ns = e.in.src->size();
  // Working arrays made once for the run, on the calling thread.
  auto& scratch = e.scratch;
  for (int i = static_cast<int>(scratch.size()); i < e.threads; ++i) {
    auto s = std::make_unique<Scratch>();
    if (!make_scratch(*s, ns, e.in.cond->size(), n)) break;
    scratch.push_back(std::move(s));
  }
  if (scratch.empty()) throw std::bad_alloc();
  for (auto& s : scratch)
    if (s->acc.size() < static_cast<std::size_t>(n)) s->acc.resize(n);
  const std::size_t nthreads = scratch.size();
  std::vector<std::atomic<uint8_t>> done(nt);
  std::vector<uint8_t> too_far(nt, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false}, starved{false};

  // Returns after one unit when once is set, otherwise when the work is out.
  auto work = [&](Scratch& s, bool once) {
    const auto start = Clock::now();
    std::size_t first, end;
    while (!stop.load(std::memory_order_relaxed) && take_targets(next, nt, nthreads, first, end)) {
      for (std::size_t t = first; t < end; ++t) {
        try {
          if (!generate_target(e, t, deviates, n, stride, r0, field, s)) too_far[t] = 1;
        } catch (const std::bad_alloc&) {
          // Left to the calling thread, which finishes the pass alone.
          clear_marks(s);
          starved.store(true);
          stop.store(true);
          break;
        }
        done[t].store(1, std::memory_order_release);
      }
      if (once) break;
    }
    s.busy_seconds += seconds_between(start, Clock::now());
  };

  // Threads start with the caller's floating-point mode (denormals flushed).
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < nthreads; ++i) {
    try {
      workers.emplace_back(work, std::ref(*scratch[i]), false);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  auto finish_threads = [&]() {
    stop.store(true);
    for (auto& w : workers) w.join();
    workers.clear();
  };

  // The calling thread works too, and reports the finished targets in order.
  PassResult result;
  std::size_t frontier = 0;
  auto report = [&](bool alone) {
    while (frontier < nt) {
      if (!done[frontier].load(std::memory_order_acquire)) {
        if (!alone) return;
        if (!generate_target(e, frontier, deviates, n, stride, r0, field, *scratch[0]))
          too_far[frontier] = 1;
      }
      progress(frontier);
      if (too_far[frontier]) {
        result.too_far = true;
        result.target = frontier;
        frontier = nt;
        stop.store(true);
        return;
      }
      ++frontier;
    }
  };
  try {
    while (frontier < nt && !starved.load()) {
      if (next.load() < nt && !stop.load()) {
        work(*scratch[0], true);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      report(false);
    }
    finish_threads();
    if (frontier < nt) {
      // Memory ran out: one thread, its own working arrays and nothing kept.
      scratch.resize(1);
      e.threads = 1;
      clear_marks(*scratch[0]);
      e.keep = false;
      std::fill(e.kept.begin(), e.kept.end(), 0);
      for (auto& v : e.kept_index) v = {};
      for (auto& v : e.kept_weight) v = {};
      report(true);
    }
  } catch (...) {
    // The progress display could not be written, or memory is out in the
    // thread that finishes alone: stop the threads first.
    finish_threads();
    throw;
  }
  for (const auto& s : scratch) add_counts(e, *s);
  for (auto& s : scratch) s->examined = s->tested = s->passed = 0, s->busy_seconds = 0;
  e.counts.thread_seconds +=
      seconds_between(pass_start, Clock::now()) * static_cast<double>(nthreads);
  return result;
}

void shown_pass(Console& con, FieldEngine& e, int block, const double* deviates, int n,
                std::size_t stride, int r0, std::vector<double>& field) {
  const std::size_t nt = e.in.tgt->size();
  put_block_heading(con, block);
  Progress progress;
  start_progress(con, progress);
  const PassResult result = engine_pass(e, deviates, n, stride, r0, field, [&](std::size_t t) {
    show_progress(con, progress, t + 1, nt);
  });
  if (result.too_far) {
    set_too_far_message(con, result.target + 1);
    fatal_stop(con);
  }
}

void draw_rows(GeneratorState& g, std::size_t ns, int count, double* rows, std::size_t stride,
               int threads) {
  // Each part is a range of points, so no two threads write one row; it
  // jumps the generator to the first deviate of its range in each realization.
  const std::size_t parts =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), 1, ns / 4096 + 1);
  auto draw_part = [&](std::size_t part) {
    const std::size_t j0 = ns * part / parts, j1 = ns * (part + 1) / parts;
    for (int k = 0; k < count; ++k) {
      GeneratorState local = g;
      advance_generator(local, 2 * (static_cast<uint64_t>(k) * ns + j0));
      for (std::size_t j = j0; j < j1; ++j) rows[j * stride + k] = random_normal(local);
    }
  };
  std::vector<std::thread> workers;
  std::size_t part = 1;
  for (; part < parts; ++part) {
    try {
      workers.emplace_back(draw_part, part);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  for (std::size_t rest = part; rest < parts; ++rest) draw_part(rest);
  draw_part(0);
  for (auto& w : workers) w.join();
  advance_generator(g, 2 * static_cast<uint64_t>(count) * ns);
}

int default_thread_count() { return std::clamp(platform::usable_processor_count(), 1, 256); }

std::size_t extra_memory_budget() {
  // A quarter stays free for the allocator's own overhead and for the rest
  // of the system; a few MiB more for the program's output buffers.
  const unsigned long long left = platform::memory_allowance_bytes();
  const unsigned long long share = left / 4 * 3;
  const unsigned long long reserve = 16ull << 20;
  if (share <= reserve) return 0;
  return static_cast<std::size_t>(std::min<unsigned long long>(share - reserve, SIZE_MAX / 4));
}

}  // namespace tools
