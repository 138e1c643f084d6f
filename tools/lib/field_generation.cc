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

namespace tools {
namespace {

// Coordinates up to this size cannot overflow in the kernel's offsets and
// rotation, so the averaging box bounds every source point that can pass.
constexpr double COORD_LIMIT = 1.0e300;
// Target points per unit of work handed to a thread.
constexpr std::size_t CHUNK = 16;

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

// Working arrays of one thread.
struct Scratch {
  std::vector<uint64_t> bits, summary;
  std::vector<double> weight_of;
  std::vector<uint32_t> idx;
  std::vector<double> wts;
  std::vector<double> acc, ratio;
};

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
  s.idx.clear();
  s.wts.clear();
  double ext[3];
  const Box box = g.usable ? averaging_box(k, tgt, t, ext) : Box::unbounded;
  if (box == Box::empty) return;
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
    for (std::size_t j = 0; j < ns; ++j) {
      double w;
      if (!kernel_weight(k, src.x[j] - xt, src.y[j] - yt, src.z[j] - zt, w)) continue;
      s.idx.push_back(static_cast<uint32_t>(j));
      s.wts.push_back(w * src.volume[j]);
    }
    return;
  }
  std::size_t lo = SIZE_MAX, hi = 0;
  for (int cz = c0[2]; cz <= c1[2]; ++cz) {
    for (int cy = c0[1]; cy <= c1[1]; ++cy) {
      const std::size_t row = (static_cast<std::size_t>(cz) * g.n[1] + cy) * g.n[0];
      const uint32_t first = g.start[row + c0[0]], last = g.start[row + c1[0] + 1];
      for (uint32_t q = first; q < last; ++q) {
        const double dx = g.x[q] - xt;
        if (std::fabs(dx) > ext[0]) continue;
        const double dy = g.y[q] - yt;
        if (std::fabs(dy) > ext[1]) continue;
        const double dz = g.z[q] - zt;
        if (std::fabs(dz) > ext[2]) continue;
        double w;
        if (!kernel_weight(k, dx, dy, dz, w)) continue;
        const std::size_t j = g.index[q];
        mark(s, j, w * src.volume[j], lo, hi);
      }
    }
  }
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
        s.idx.push_back(static_cast<uint32_t>(j));
        s.wts.push_back(s.weight_of[j]);
      }
    }
  }
}

// Adds up the weighted deviates of all realizations of the pass.
void accumulate(const uint32_t* idx, const double* wts, std::size_t count, const double* deviates,
                int n, std::size_t stride, double* __restrict acc) {
  for (int r = 0; r < n; ++r) acc[r] = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double f = wts[i];
    const double* __restrict row = deviates + idx[i] * stride;
    for (int r = 0; r < n; ++r) acc[r] = acc[r] + f * row[r];
  }
}

double sum_of_squares(const double* wts, std::size_t count) {
  double sumsq = 0.0;
  for (std::size_t i = 0; i < count; ++i) sumsq = sumsq + wts[i] * wts[i];
  return sumsq;
}

// Generates one target point; false when it is too far from every source point.
bool generate_target(FieldEngine& e, std::size_t t, const double* deviates, int n,
                     std::size_t stride, int r0, std::vector<double>& field, Scratch& s) {
  const TargetPoints& tgt = *e.in.tgt;
  if (tgt.var[t] < 0.0) return true;
  const uint32_t* idx;
  const double* wts;
  std::size_t count;
  double sumsq;
  if (e.kept[t]) {
    idx = e.kept_index[t].data();
    wts = e.kept_weight[t].data();
    count = e.kept_index[t].size();
    sumsq = e.sumsq[t];
  } else {
    const Kernel k = make_kernel(tgt, t, e.in.avg);
    collect(e, k, t, s);
    idx = s.idx.data();
    wts = s.wts.data();
    count = s.idx.size();
    sumsq = sum_of_squares(wts, count);
    if (sumsq == 0.0) return false;
    if (!e.prepared[t]) {
      conditioned_moments(k, tgt, t, *e.in.cond, s.ratio, e.m[t], e.v[t]);
      e.sumsq[t] = sumsq;
      e.prepared[t] = 1;
    }
    const std::size_t bytes = count * (sizeof(uint32_t) + sizeof(double));
    if (e.keep && e.kept_bytes.fetch_add(bytes) + bytes <= e.keep_budget) {
      try {
        e.kept_index[t].assign(s.idx.begin(), s.idx.end());
        e.kept_weight[t].assign(s.wts.begin(), s.wts.end());
        e.kept[t] = 1;
      } catch (const std::bad_alloc&) {
        // Recomputed in the next pass instead.
        e.kept_index[t] = {};
        e.kept_weight[t] = {};
      }
    }
  }
  accumulate(idx, wts, count, deviates, n, stride, s.acc.data());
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
    s.idx.reserve(ns);
    s.wts.reserve(ns);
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

void engine_start(FieldEngine& e, const FieldInputs& in, int threads, bool keep_weights,
                  std::size_t keep_budget) {
  e.in = in;
  e.threads = std::max(1, threads);
  build_source_grid(in, e.grid);
  const std::size_t nt = in.tgt->size();
  e.m.assign(nt, 0.0);
  e.v.assign(nt, 0.0);
  e.sumsq.assign(nt, 0.0);
  e.prepared.assign(nt, 0);
  e.keep = keep_weights;
  e.keep_budget = keep_budget;
  e.kept_bytes = 0;
  e.kept_index.assign(keep_weights ? nt : 0, {});
  e.kept_weight.assign(keep_weights ? nt : 0, {});
  e.kept.assign(nt, 0);
}

PassResult engine_pass(FieldEngine& e, const double* deviates, int n, std::size_t stride, int r0,
                       std::vector<double>& field,
                       const std::function<void(std::size_t)>& progress) {
  const std::size_t nt = e.in.tgt->size(), ns = e.in.src->size();
  const std::size_t nchunks = (nt + CHUNK - 1) / CHUNK;
  // Each thread holds about 21 bytes per source point; keep them within 2 GiB.
  const std::size_t per_thread = ns * 21 + 4096;
  const int threads = static_cast<int>(std::clamp<std::size_t>(
      (std::size_t{2} << 30) / per_thread, 1, static_cast<std::size_t>(e.threads)));
  std::vector<std::unique_ptr<Scratch>> scratch;
  for (int i = 0; i < threads; ++i) {
    auto s = std::make_unique<Scratch>();
    if (!make_scratch(*s, ns, e.in.cond->size(), n)) break;
    scratch.push_back(std::move(s));
  }
  if (scratch.empty()) throw std::bad_alloc();
  std::vector<std::atomic<uint8_t>> done(nchunks);
  std::vector<uint8_t> too_far(nt, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};

  auto work = [&](Scratch& s, bool once) {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t c = next.fetch_add(1);
      if (c >= nchunks) return;
      const std::size_t end = std::min(nt, (c + 1) * CHUNK);
      for (std::size_t t = c * CHUNK; t < end; ++t)
        if (!generate_target(e, t, deviates, n, stride, r0, field, s)) too_far[t] = 1;
      done[c].store(1, std::memory_order_release);
      if (once) return;
    }
  };

  // Threads start with the caller's floating-point mode (denormals flushed).
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < scratch.size(); ++i) {
    try {
      workers.emplace_back(work, std::ref(*scratch[i]), false);
    } catch (const std::system_error&) {
      break;
    }
  }

  // The calling thread works too, and reports the finished targets in order.
  PassResult result;
  std::size_t frontier = 0;
  auto report = [&]() {
    while (frontier < nt) {
      const std::size_t c = frontier / CHUNK;
      if (!done[c].load(std::memory_order_acquire)) return;
      const std::size_t end = std::min(nt, (c + 1) * CHUNK);
      for (; frontier < end; ++frontier) {
        progress(frontier);
        if (too_far[frontier]) {
          result.too_far = true;
          result.target = frontier;
          stop.store(true);
          frontier = nt;
          return;
        }
      }
    }
  };
  try {
    while (frontier < nt) {
      if (next.load() < nchunks && !stop.load()) {
        work(*scratch[0], true);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      report();
    }
  } catch (...) {
    // The progress display could not be written: stop the threads first.
    stop.store(true);
    for (auto& w : workers) w.join();
    throw;
  }
  stop.store(true);
  for (auto& w : workers) w.join();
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

int default_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

}  // namespace tools
