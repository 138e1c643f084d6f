/*
 * Checks the fast field generation against the plain loop, byte for byte. Seeded helpers make one
 * set of points and one array of deviates; run_plain() and run_engine() each build a field from
 * them, and the tests compare the two with memcmp, along with the order of the progress calls. The
 * engine's path runs from engine_start() through passes in ascending order of realizations, with
 * settings under test changed in between. Other tests hold the sum kernels, the choice of vector
 * path, a simulated memory failure and the threaded drawing of deviates to the same standard.
 * Tests share only the constant configurations, so each can run alone.
 */
#include "tools/lib/field_generation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tools {
namespace {

// One generation case. The table below fills it by position, so a field added or moved here shifts
// the meaning of every row there.
struct Config {
  const char* name;
  char ma_type;
  double threshold;
  double power;
  char domain;
  std::size_t ns, nt, ncond;
  double axis_lo, axis_hi;  // range of the axis lengths
  bool flat;                // every point at z = 0
  bool on_grid;             // sources on a grid, targets on the same nodes
};

// The points and the inputs that refer to them. After make_points(), in holds pointers to src, tgt
// and cond of this same object, so a copy would still point at the original, and the object must
// outlive any engine started on it.
struct Points {
  SourcePoints src;
  TargetPoints tgt;
  ConditioningPoints cond;
  FieldInputs in;
};

// Fills p, which must come in empty because points are appended. All values come from one
// generator in sequence, so adding, dropping or reordering a draw changes every value after it.
void make_points(const Config& c, unsigned seed, Points& p) {
  std::mt19937_64 rng(seed);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  // With flat set, uni(0, zmax) has a range of zero width and yields z = 0.
  const double zmax = c.flat ? 0.0 : 20.0;
  for (std::size_t j = 0; j < c.ns; ++j) {
    if (c.on_grid) {
      // Nodes 5 apart, 20 by 20 to a layer: j = 423 gives column 3, row 1, layer 1, that is (15,
      // 5, 5).
      p.src.x.push_back(static_cast<double>(j % 20) * 5.0);
      p.src.y.push_back(static_cast<double>(j / 20 % 20) * 5.0);
      p.src.z.push_back(c.flat ? 0.0 : static_cast<double>(j / 400) * 5.0);
    } else {
      p.src.x.push_back(uni(0, 100));
      p.src.y.push_back(uni(0, 100));
      p.src.z.push_back(uni(0, zmax));
    }
    p.src.volume.push_back(uni(0.5, 2.0));
  }
  for (std::size_t t = 0; t < c.nt; ++t) {
    if (c.on_grid) {
      // Each target lies exactly on a source, at distance zero. Steps of 7 scatter them over the
      // grid and wrap at the end: with 2000 sources, t = 286 gives 2002 % 2000 = 2. As 7 and 2000
      // have no common factor, 300 targets land on 300 different sources.
      const std::size_t j = (t * 7) % c.ns;
      p.tgt.x.push_back(p.src.x[j]);
      p.tgt.y.push_back(p.src.y[j]);
      p.tgt.z.push_back(p.src.z[j]);
    } else {
      p.tgt.x.push_back(uni(0, 100));
      p.tgt.y.push_back(uni(0, 100));
      p.tgt.z.push_back(uni(0, zmax));
    }
    p.tgt.mean.push_back(uni(0.1, 3.0));
    // Mixes negative and zero variances among the positive ones: t = 5 and 16 get -1, t = 4 and 17
    // get 0. Where both tests hold, as at t = 82, the negative one wins.
    p.tgt.var.push_back(t % 11 == 5 ? -1.0 : (t % 13 == 4 ? 0.0 : uni(0.1, 2.0)));
    p.tgt.a_hmax.push_back(uni(c.axis_lo, c.axis_hi));
    // The three axes are drawn independently, so the divisors set only their ranges, not their
    // order: for 3 to 15, a_hmax may be 3 while a_hmin reaches 7.5.
    p.tgt.a_hmin.push_back(uni(c.axis_lo, c.axis_hi) / 2);
    p.tgt.a_vert.push_back(uni(c.axis_lo, c.axis_hi) / 4);
    p.tgt.bearing.push_back(90.0 - uni(-360, 360));
    p.tgt.dip.push_back(uni(-180, 180));
    p.tgt.rake.push_back(uni(-90, 90));
  }
  for (std::size_t q = 0; q < c.ncond; ++q) {
    // Some on target points, the rest anywhere.
    const bool on = q % 3 == 0 && q < c.nt;
    // Points 0, 3, 6 and so on copy the coordinates of the target with the same number, which
    // gives the exact coincidence that random positions would hardly produce.
    p.cond.x.push_back(on ? p.tgt.x[q] : uni(0, 100));
    p.cond.y.push_back(on ? p.tgt.y[q] : uni(0, 100));
    p.cond.z.push_back(on ? p.tgt.z[q] : uni(0, zmax));
    p.cond.value.push_back(uni(0.1, 3.0));
  }
  p.in.src = &p.src;
  p.in.tgt = &p.tgt;
  p.in.cond = &p.cond;
  p.in.avg.domain = c.domain;
  p.in.avg.ma_type = c.ma_type;
  p.in.avg.power = c.power;
  p.in.avg.threshold = c.threshold;
  // The cut is derived from type and threshold, so a test that changes either one afterwards has
  // to compute it again.
  p.in.avg.cut = cut_for(c.ma_type, c.threshold);
}

// deviates[k * ns + j]: realization k, source j.
std::vector<double> deviates_of(std::size_t ns, int nreal, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> d(ns * nreal);
  for (double& v : d) v = normal(rng);
  return d;
}

struct Outcome {
  std::vector<double> field;
  // Zero-based number of the first target too far from the sources, or -1 when the run completed.
  long too_far = -1;
  // Targets in the order of the progress calls, over all passes; run_plain() leaves it empty.
  std::vector<std::size_t> reported;
};

// The straightforward loop, block after block.
Outcome run_plain(const Points& p, const std::vector<double>& dev, int nreal, int nblock) {
  Outcome o;
  const std::size_t ns = p.src.size(), nt = p.tgt.size();
  // Both runners start from the same fill value, so an entry that only one of them writes can show
  // up in the comparison.
  o.field.assign(nt * nreal, FIELD_FILL);
  std::vector<double> blocksum, ratio;
  for (int r0 = 0; r0 < nreal; r0 += nblock) {
    const int nb = std::min(nblock, nreal - r0);
    for (std::size_t t = 0; t < nt; ++t) {
      // The plain loop reads the deviates realization after realization, so a block simply starts
      // r0 rows of ns further on.
      if (!generate_target_plain(p.in, t, dev.data() + r0 * ns, nb, r0, o.field, blocksum, ratio)) {
        o.too_far = static_cast<long>(t);
        return o;
      }
    }
  }
  return o;
}

// Generates from the same deviates as run_plain(), npass realizations at a time, and returns a
// field in the same layout. On a target too far it returns at once, with the later passes not run.
Outcome run_engine(const Points& p, const std::vector<double>& dev, int nreal, int npass,
                   int threads, std::size_t budget, VectorPath path = default_vector_path(),
                   std::size_t memory = SIZE_MAX) {
  Outcome o;
  const std::size_t ns = p.src.size(), nt = p.tgt.size();
  o.field.assign(nt * nreal, FIELD_FILL);
  FieldEngine e;
  // Weights are worth keeping only when a second pass follows: npass 7 of 7 realizations asks for
  // none, npass 3 does.
  engine_start(e, p.in, threads, npass < nreal, budget, memory);
  // Set after engine_start() and before the first pass, so that the path under test replaces
  // whatever the start has chosen.
  e.vector_path = path;
  for (int r0 = 0; r0 < nreal; r0 += npass) {
    const int n = std::min(npass, nreal - r0);
    std::vector<double> rows(ns * n);
    // Turns the deviates around, since the engine wants the realizations of one source side by
    // side. With ns = 700, r0 = 3 and n = 3, source 2 in realization 4 moves from dev[2802] to
    // rows[7]. A shorter last pass also gets a smaller stride.
    for (int k = 0; k < n; ++k)
      for (std::size_t j = 0; j < ns; ++j) rows[j * n + k] = dev[(r0 + k) * ns + j];
    const PassResult r = engine_pass(e, rows.data(), n, n, r0, o.field,
                                     [&](std::size_t t) { o.reported.push_back(t); });
    if (r.too_far) {
      o.too_far = static_cast<long>(r.target);
      return o;
    }
  }
  return o;
}

// Other tests pick rows by index, so a new row belongs at the end; inserting one earlier would
// silently change which cases they run.
const Config kConfigs[] = {
    {"exponential default threshold", 'x', 1.0e-5, 1, 'n', 700, 300, 0, 3, 15, false, false},
    {"exponential log domain conditioned", 'x', 1.0e-5, 1, 'l', 600, 250, 25, 3, 15, false, false},
    {"gaussian", 'g', 1.0e-5, 1, 'n', 1500, 200, 10, 10, 30, false, false},
    {"spherical", 's', 1.0e-5, 1, 'n', 800, 200, 10, 10, 40, false, false},
    {"power 0.5", 'p', 1.0e-5, 0.5, 'l', 800, 200, 10, 10, 40, false, false},
    {"power 2 flat", 'p', 1.0e-5, 2.0, 'n', 600, 200, 0, 10, 40, true, false},
    {"exponential flat", 'x', 1.0e-2, 1, 'n', 600, 200, 6, 2, 10, true, false},
    {"threshold 0 takes every source", 'x', 0.0, 1, 'n', 300, 100, 4, 1, 5, false, false},
    {"spherical on a grid", 's', 1.0e-5, 1, 'n', 2000, 300, 9, 5, 15, false, true},
    {"threshold 1 on a grid", 'x', 1.0, 1, 'n', 2000, 300, 0, 5, 15, false, true},
    {"strong anisotropy", 'x', 1.0e-4, 1, 'n', 900, 200, 0, 0.01, 60, false, false},
};

TEST(EngineMatchesPlainLoop, AnyPassSizeThreadCountAndWeightBudget) {
  // Each run varies pass size, threads and the two memory limits. The budget of 20000 bytes is
  // meant to run out: at 12 bytes for an index and its weight it holds at most 1666 pairs, while
  // 300 sources on 100 targets can make 30000.
  struct Run {
    int npass, threads;
    std::size_t budget;
    std::size_t memory = SIZE_MAX;
  } runs[] = {{7, 1, WEIGHT_KEEP_BUDGET},
              {7, 4, 0},
              {3, 3, 20000},
              {7, 8, WEIGHT_KEEP_BUDGET},
              // No memory for extras: one thread, no grid, nothing kept.
              {2, 8, WEIGHT_KEEP_BUDGET, 0},
              // Room for the grid and a few threads only.
              {3, 8, WEIGHT_KEEP_BUDGET, 200000}};
  const int nreal = 7;
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.name);
    Points p;
    make_points(c, 17, p);
    const std::vector<double> dev = deviates_of(p.src.size(), nreal, 5);
    // Blocks of 2 differ from most pass sizes below, so the comparison also shows that the
    // grouping of realizations leaves no trace in the digits.
    const Outcome plain = run_plain(p, dev, nreal, 2);
    EXPECT_EQ(plain.too_far, -1);
    for (const Run& r : runs) {
      SCOPED_TRACE("pass " + std::to_string(r.npass) + " threads " + std::to_string(r.threads));
      const Outcome fast =
          run_engine(p, dev, nreal, r.npass, r.threads, r.budget, default_vector_path(), r.memory);
      EXPECT_EQ(fast.too_far, plain.too_far);
      // Has to stop the test on a mismatch, because memcmp below reads the plain field's length
      // from both arrays.
      ASSERT_EQ(fast.field.size(), plain.field.size());
      // Comparing bytes is stricter than comparing values: a difference in the last bit or in the
      // sign of a zero fails.
      EXPECT_EQ(
          std::memcmp(fast.field.data(), plain.field.data(), plain.field.size() * sizeof(double)),
          0);
      // Passes are rounded up: 7 realizations by 3 make (7 + 3 - 1) / 3 = 3 passes, each reporting
      // every target once and in order.
      ASSERT_EQ(fast.reported.size(), p.tgt.size() * ((nreal + r.npass - 1) / r.npass));
      for (std::size_t i = 0; i < fast.reported.size(); ++i)
        ASSERT_EQ(fast.reported[i], i % p.tgt.size());
    }
  }
}

TEST(EngineMatchesPlainLoop, StopsAtTheFirstTargetTooFar) {
  const Config small_axes = {"", 'x', 1.0e-5, 1, 'n', 400, 900, 0, 0.05, 0.5, false, false};
  const Config gauss_above_one = {"", 'g', 1.5, 1, 'n', 50, 40, 0, 5, 10, false, false};
  for (const Config& c : {small_axes, gauss_above_one}) {
    Points p;
    make_points(c, 3, p);
    const std::vector<double> dev = deviates_of(p.src.size(), 2, 1);
    const Outcome plain = run_plain(p, dev, 2, 1);
    // Makes sure the case really reaches the stop; the expected count below is also built from
    // this number.
    ASSERT_GE(plain.too_far, 0);
    for (int threads : {1, 6}) {
      const Outcome fast = run_engine(p, dev, 2, 2, threads, WEIGHT_KEEP_BUDGET);
      EXPECT_EQ(fast.too_far, plain.too_far);
      // The target too far is itself reported before the pass stops, so a stop at target 12 means
      // 13 calls, 0 to 12, even if other threads were already working on later targets.
      ASSERT_EQ(fast.reported.size(), static_cast<std::size_t>(plain.too_far) + 1);
      for (std::size_t i = 0; i < fast.reported.size(); ++i) EXPECT_EQ(fast.reported[i], i);
    }
  }
}

// Each vector path of the field engine, by name; a path this build or this
// processor cannot run is skipped with the reason.
class VectorPaths : public ::testing::TestWithParam<VectorPath> {
 protected:
  void SetUp() override {
    // Skipping in SetUp() keeps the test body from running, so instructions the processor lacks
    // are not executed.
    if (const char* why = vector_path_unavailable(GetParam())) GTEST_SKIP() << why;
  }
};

// The sums as the straightforward loop takes them: realization by
// realization, term after term in the order of i.
void plain_sums(const std::vector<uint32_t>& idx, const std::vector<double>& wts,
                const std::vector<double>& dev, int n, std::size_t stride, double* acc) {
  // acc has n + 1 slots: the first n take the realizations' sums and the last the sum of squared
  // weights.
  for (int r = 0; r <= n; ++r) acc[r] = 0.0;
  for (std::size_t i = 0; i < idx.size(); ++i) {
    for (int r = 0; r < n; ++r) acc[r] = acc[r] + wts[i] * dev[idx[i] * stride + r];
    acc[n] = acc[n] + wts[i] * wts[i];
  }
}

// Every vector path of the sums gives the portable path's digits, and both
// the straightforward loop's, for any number of realizations (full and
// partial register groups of every path's width) and row stride.
TEST_P(VectorPaths, MatchThePortablePath) {
  const VectorPath path = GetParam();
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  const std::size_t rows = 500;
  // Counts on and around multiples of 4 and 8, the doubles in an AVX2 and an AVX-512 register: 33
  // leaves one realization over for both widths.
  for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20, 23, 24, 25, 31, 32, 33, 47, 48, 49, 63,
                64, 65, 70, 97, 130}) {
    // The wider stride puts three unused columns after each row. They hold random deviates too, so
    // a kernel that steps by n instead of stride gets different sums.
    for (std::size_t stride : {static_cast<std::size_t>(n), static_cast<std::size_t>(n) + 3}) {
      std::vector<double> dev(rows * stride);
      for (double& d : dev) d = normal(rng);
      // Weights over many magnitudes, tiny ones included, so that any
      // change in the order of the additions shows in the last bits.
      std::vector<uint32_t> idx;
      std::vector<double> wts;
      for (uint32_t j = 0; j < rows; ++j) {
        // Leaves out about a third of the rows, so the indices ascend with gaps and a kernel
        // cannot get by with reading rows in succession.
        if (rng() % 3 == 0) continue;
        idx.push_back(j);
        wts.push_back(std::ldexp(normal(rng), static_cast<int>(rng() % 60) - 30));
      }
      std::vector<double> plain(n + 1), portable(n + 1), vector(n + 1);
      plain_sums(idx, wts, dev, n, stride, plain.data());
      // The sum of squares goes into slot n, right behind the n sums, so one memcmp over n + 1
      // doubles covers both results.
      accumulate_sums(VectorPath::portable, idx.data(), wts.data(), idx.size(), dev.data(), n,
                      stride, portable.data(), portable[n]);
      accumulate_sums(path, idx.data(), wts.data(), idx.size(), dev.data(), n, stride,
                      vector.data(), vector[n]);
      ASSERT_EQ(std::memcmp(portable.data(), vector.data(), (n + 1) * sizeof(double)), 0)
          << "n " << n << " stride " << stride;
      ASSERT_EQ(std::memcmp(plain.data(), vector.data(), (n + 1) * sizeof(double)), 0)
          << "n " << n << " stride " << stride;
    }
  }
}

// The whole generation on each vector path gives the straightforward loop's bytes.
TEST_P(VectorPaths, EngineOnEveryPathMatchesThePlainLoop) {
  const VectorPath path = GetParam();
  for (const Config& c : {kConfigs[1], kConfigs[2], kConfigs[3], kConfigs[4], kConfigs[7],
                          kConfigs[9], kConfigs[10]}) {
    SCOPED_TRACE(c.name);
    Points p;
    make_points(c, 17, p);
    // More realizations than the widest path holds in one group of sums.
    const int nreal = 70;
    const std::vector<double> dev = deviates_of(p.src.size(), nreal, 9);
    const Outcome plain = run_plain(p, dev, nreal, 5);
    ASSERT_EQ(plain.too_far, -1);
    // One pass of 70; 37 and 33; three of 20 and one of 10; seven of 9 and one of 7. Only the
    // first runs without asking for kept weights.
    for (int npass : {70, 37, 20, 9}) {
      const Outcome fast = run_engine(p, dev, nreal, npass, 3, WEIGHT_KEEP_BUDGET, path);
      ASSERT_EQ(fast.field.size(), plain.field.size());
      EXPECT_EQ(
          std::memcmp(fast.field.data(), plain.field.data(), plain.field.size() * sizeof(double)),
          0)
          << "pass " << npass;
    }
  }
}

// The shipped programs run the widest path the processor has.
TEST(VectorPathChoice, TheWidestRunnablePathIsTheDefault) {
  const std::vector<VectorPath> runnable = runnable_vector_paths();
  ASSERT_FALSE(runnable.empty());
  EXPECT_EQ(runnable.front(), VectorPath::portable);
  // Relies on the list running from the narrowest path to the widest, so that its last entry is
  // the default.
  EXPECT_EQ(default_vector_path(), runnable.back());
  for (VectorPath path : ALL_VECTOR_PATHS) {
    const bool listed = std::find(runnable.begin(), runnable.end(), path) != runnable.end();
    EXPECT_EQ(listed, vector_path_unavailable(path) == nullptr) << vector_path_name(path);
  }
}

// Instantiates every path, runnable or not, so that an unavailable one appears as skipped. The
// names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Path, VectorPaths, ::testing::ValuesIn(ALL_VECTOR_PATHS),
                         [](const ::testing::TestParamInfo<VectorPath>& info) {
                           return std::string(vector_path_name(info.param));
                         });

// Memory running out in the middle of a pass: the pass goes on in one
// thread without kept weights, and the bytes and the progress stay.
TEST(EngineMatchesPlainLoop, MemoryRunningOutMidPassChangesNothing) {
  Points p;
  make_points(kConfigs[1], 17, p);
  const int nreal = 7, npass = 3;
  const std::vector<double> dev = deviates_of(p.src.size(), nreal, 5);
  const Outcome plain = run_plain(p, dev, nreal, 2);
  const std::size_t ns = p.src.size(), nt = p.tgt.size();
  // The first, a middle and the last target: 0, 125 and 249 of 250. Each starts a fresh engine,
  // since a failure changes the engine's state.
  for (std::size_t fail_at : {std::size_t{0}, nt / 2, nt - 1}) {
    SCOPED_TRACE("fails at " + std::to_string(fail_at));
    std::vector<double> field(nt * nreal, FIELD_FILL);
    std::vector<std::size_t> reported;
    FieldEngine e;
    engine_start(e, p.in, 6, true, WEIGHT_KEEP_BUDGET);
    for (int r0 = 0; r0 < nreal; r0 += npass) {
      const int n = std::min(npass, nreal - r0);
      // The second pass starves, after the first kept its weights.
      if (r0 == npass) e.fail_at_target = fail_at;
      std::vector<double> rows(ns * n);
      for (int k = 0; k < n; ++k)
        for (std::size_t j = 0; j < ns; ++j) rows[j * n + k] = dev[(r0 + k) * ns + j];
      engine_pass(e, rows.data(), n, n, r0, field, [&](std::size_t t) { reported.push_back(t); });
    }
    // The engine started with 6 threads, so 1 shows that the failure was really met and that the
    // fallback lasts to the end of the run.
    EXPECT_EQ(e.threads, 1);
    EXPECT_EQ(std::memcmp(field.data(), plain.field.data(), field.size() * sizeof(double)), 0);
    // Passes of 3, 3 and 1 realizations. The pass that fails must neither repeat nor drop a
    // progress call when it goes on in one thread.
    ASSERT_EQ(reported.size(), nt * 3);
    for (std::size_t i = 0; i < reported.size(); ++i) ASSERT_EQ(reported[i], i % nt);
  }
}

// Deviates drawn on threads are those of random_normal() called in a row,
// and the generator ends where the calls would leave it.
TEST(DrawRows, SameDeviatesAsDrawingInARow) {
  for (std::size_t ns : {std::size_t{1}, std::size_t{5000}, std::size_t{9001}}) {
    for (int count : {1, 3}) {
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(ns) + " points, " + std::to_string(count) + " realizations, " +
                     std::to_string(threads) + " threads");
        // Two columns beyond the drawn ones stay zero in both arrays, so comparing whole rows also
        // catches a write past count.
        const std::size_t stride = count + 2;
        GeneratorState in_a_row, drawn;
        seed_generator(in_a_row, 4711);
        seed_generator(drawn, 4711);
        std::vector<double> expected(ns * stride, 0.0), rows(ns * stride, 0.0);
        // Realization outside, point inside: this is the order in which the generator is used up,
        // though the values are stored point by point.
        for (int k = 0; k < count; ++k)
          for (std::size_t j = 0; j < ns; ++j) expected[j * stride + k] = random_normal(in_a_row);
        draw_rows(drawn, ns, count, rows.data(), stride, threads);
        EXPECT_EQ(std::memcmp(rows.data(), expected.data(), rows.size() * sizeof(double)), 0);
        // Equal state means that whatever is drawn next also agrees, not just these rows.
        EXPECT_EQ(drawn.s1, in_a_row.s1);
        EXPECT_EQ(drawn.s2, in_a_row.s2);
      }
    }
  }
}

}  // namespace
}  // namespace tools
