// Moving-average generation: the engine that nimbrel1 runs against the
// straightforward loop, on a small case in full and on a large case (50 000
// targets from 50 000 sources, 100 realizations, exponential function,
// default threshold, anisotropy varying in space) on an even sample of its
// target points. Prints the times, whether the bytes agree and the speed-up.
//
//   nimbrel1_bench [--threads N]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform.h"
#include "tools/lib/field_generation.h"
#include "tools/lib/moving_average.h"
#include "tools/lib/random_normal.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Case {
  tools::SourcePoints src;
  tools::TargetPoints tgt;
  tools::ConditioningPoints cond;
  tools::FieldInputs in;
  std::vector<double> deviates;  // realization after realization, as drawn
  int nreal = 0;
};

// Points on jittered grids of nx x ny x nz cells over 1000 x 1000 x 100 m;
// axes, bearing, dip and rake vary smoothly over the domain.
void make_case(Case& c, int nx, int ny, int nz, int nreal) {
  tools::GeneratorState g;
  tools::seed_generator(g, 4711);
  const double dx = 1000.0 / nx, dy = 1000.0 / ny, dz = 100.0 / nz;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        c.src.x.push_back((i + tools::uniform_deviate(g)) * dx);
        c.src.y.push_back((j + tools::uniform_deviate(g)) * dy);
        c.src.z.push_back((k + tools::uniform_deviate(g)) * dz);
        c.src.volume.push_back(dx * dy * dz);
        const double x = (i + 0.5) * dx, y = (j + 0.5) * dy, z = (k + 0.5) * dz;
        c.tgt.x.push_back(x);
        c.tgt.y.push_back(y);
        c.tgt.z.push_back(z);
        c.tgt.mean.push_back(1.0 + z / 100.0);
        c.tgt.var.push_back(0.5 + 0.25 * std::sin(x / 300.0));
        c.tgt.a_hmax.push_back(1.6 * dx * (1.0 + 0.4 * std::sin(x / 170.0 + y / 230.0)));
        c.tgt.a_hmin.push_back(0.9 * dy * (1.0 + 0.3 * std::cos(y / 190.0)));
        c.tgt.a_vert.push_back(0.9 * dz * (1.0 + 0.3 * std::sin(z / 20.0 + x / 400.0)));
        c.tgt.bearing.push_back(90.0 - (40.0 + 50.0 * std::sin(y / 260.0)));
        c.tgt.dip.push_back(8.0 * std::sin(x / 310.0));
        c.tgt.rake.push_back(5.0 * std::cos(y / 270.0));
      }
  c.in.src = &c.src;
  c.in.tgt = &c.tgt;
  c.in.cond = &c.cond;
  c.in.avg.domain = 'n';
  c.in.avg.ma_type = 'x';
  c.in.avg.threshold = tools::DEFAULT_THRESHOLD;
  c.in.avg.cut = tools::cut_for('x', tools::DEFAULT_THRESHOLD);
  c.nreal = nreal;
  tools::GeneratorState d;
  tools::seed_generator(d, tools::DEFAULT_SEED);
  c.deviates.resize(c.src.size() * nreal);
  for (double& v : c.deviates) v = tools::random_normal(d);
}

// The straightforward loop over the chosen targets, block after block.
double run_plain(const Case& c, int nblock, const std::vector<std::size_t>& targets,
                 std::vector<double>& field) {
  const std::size_t ns = c.src.size();
  field.assign(c.tgt.size() * c.nreal, tools::FIELD_FILL);
  std::vector<double> blocksum, ratio;
  const auto start = Clock::now();
  for (int r0 = 0; r0 < c.nreal; r0 += nblock) {
    const int nb = std::min(nblock, c.nreal - r0);
    for (std::size_t t : targets)
      tools::generate_target_plain(c.in, t, c.deviates.data() + r0 * ns, nb, r0, field, blocksum,
                                   ratio);
  }
  return seconds_since(start);
}

// The engine as nimbrel1 runs it when the deviates of every block fit at once.
double run_engine(const Case& c, int threads, std::vector<double>& field) {
  const std::size_t ns = c.src.size();
  field.assign(c.tgt.size() * c.nreal, tools::FIELD_FILL);
  const auto start = Clock::now();
  std::vector<double> rows(ns * c.nreal);
  for (int k = 0; k < c.nreal; ++k)
    for (std::size_t j = 0; j < ns; ++j) rows[j * c.nreal + k] = c.deviates[k * ns + j];
  tools::FieldEngine e;
  tools::engine_start(e, c.in, threads, false);
  tools::engine_pass(e, rows.data(), c.nreal, c.nreal, 0, field, [](std::size_t) {});
  return seconds_since(start);
}

bool same_bytes(const Case& c, const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<std::size_t>& targets) {
  const std::size_t nt = c.tgt.size();
  for (int k = 0; k < c.nreal; ++k)
    for (std::size_t t : targets)
      if (std::memcmp(&a[k * nt + t], &b[k * nt + t], sizeof(double)) != 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::set_flush_denormals_to_zero();
  int threads = tools::default_thread_count();
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
  const int nblock = 5;
  std::printf("moving-average generation, %d threads, block size %d\n", threads, nblock);

  {
    Case c;
    make_case(c, 25, 25, 8, 20);
    std::vector<std::size_t> all(c.tgt.size());
    for (std::size_t t = 0; t < all.size(); ++t) all[t] = t;
    std::vector<double> plain, fast;
    const double tp = run_plain(c, nblock, all, plain);
    const double tf = run_engine(c, threads, fast);
    std::printf("small: %zu sources, %zu targets, %d realizations\n", c.src.size(), c.tgt.size(),
                c.nreal);
    std::printf("  straightforward loop %9.3f s\n  optimised            %9.3f s\n", tp, tf);
    std::printf("  same bytes: %s   speed-up %.1f x\n",
                same_bytes(c, plain, fast, all) ? "yes" : "NO", tp / tf);
  }
  {
    Case c;
    make_case(c, 50, 50, 20, 100);
    const std::size_t every = 100;
    std::vector<std::size_t> sample;
    for (std::size_t t = every / 2; t < c.tgt.size(); t += every) sample.push_back(t);
    std::vector<double> plain, fast;
    const double tf = run_engine(c, threads, fast);
    const double tp = run_plain(c, nblock, sample, plain) * c.tgt.size() / sample.size();
    std::printf("large: %zu sources, %zu targets, %d realizations\n", c.src.size(), c.tgt.size(),
                c.nreal);
    std::printf("  optimised            %9.3f s\n", tf);
    std::printf("  straightforward loop %9.3f s (from every %zuth target point)\n", tp, every);
    std::printf("  same bytes on those: %s   speed-up %.1f x\n",
                same_bytes(c, plain, fast, sample) ? "yes" : "NO", tp / tf);
  }
  return 0;
}
