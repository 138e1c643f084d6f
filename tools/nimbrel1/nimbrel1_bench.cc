// Moving-average generation: the engine that nimbrel1 runs against the
// straightforward loop. The case of a modeller (30 000 targets with
// anisotropy varying in space, 30 000 sources, 100 conditioning points, 20
// realizations, log domain, exponential function, default threshold and
// block size) and one twice as large in each count; the straightforward
// loop runs on an even sample of the target points and is extrapolated.
// Each engine run is repeated on every vector path the processor has (or
// the one named), on all cores and held to one core, and its best and
// median shown, with the pairs of target and source points that reach exp
// and the fraction of the threads' time spent on target points. Last,
// nimbrel1 itself on 2 000 000 sources, 200 targets and 60 realizations
// with block size 1, unlimited and under an address-space limit of
// 600 000 KiB: the bytes of both runs and their peak memory beside the
// program's own arrays.
//
// --smoke runs every part once on small cases, in seconds, and checks the
// bytes; the status is non-zero when a run differs or fails.
//
//   nimbrel1_bench [--threads N] [--repeat N] [--path NAME] [--no-large] [--smoke]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/temp_folder_testing.h"
#include "tools/lib/field_generation.h"
#include "tools/lib/moving_average.h"
#include "tools/lib/random_normal.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Case {
  tools::SourcePoints src;
  tools::TargetPoints tgt;
  tools::ConditioningPoints cond;
  tools::FieldInputs in;
  int nreal = 0;
};

// Cells of a jittered grid of about n points over 1000 x 1000 x 100 m.
void grid_shape(std::size_t n, int& nx, int& ny, int& nz) {
  nz = std::max(1, static_cast<int>(std::lround(std::cbrt(n / 100.0))));
  nx = ny = std::max(1, static_cast<int>(std::lround(std::sqrt(n / static_cast<double>(nz)))));
}

// Sources and targets on two jittered grids; axes sized after the source
// spacing, and axes, bearing, dip and rake vary smoothly over the domain.
void make_case(Case& c, std::size_t ntarget, std::size_t nsource, std::size_t ncond, int nreal,
               char domain) {
  tools::GeneratorState g;
  tools::seed_generator(g, 4711);
  int sx, sy, sz;
  grid_shape(nsource, sx, sy, sz);
  const double dx = 1000.0 / sx, dy = 1000.0 / sy, dz = 100.0 / sz;
  for (std::size_t j = 0; j < nsource; ++j) {
    const std::size_t i = j % sx, k = j / sx % sy, l = j / (static_cast<std::size_t>(sx) * sy) % sz;
    c.src.x.push_back((i + tools::uniform_deviate(g)) * dx);
    c.src.y.push_back((k + tools::uniform_deviate(g)) * dy);
    c.src.z.push_back((l + tools::uniform_deviate(g)) * dz);
    c.src.volume.push_back(dx * dy * dz);
  }
  int tx, ty, tz;
  grid_shape(ntarget, tx, ty, tz);
  for (std::size_t t = 0; t < ntarget; ++t) {
    const std::size_t i = t % tx, k = t / tx % ty, l = t / (static_cast<std::size_t>(tx) * ty) % tz;
    const double x = (i + tools::uniform_deviate(g)) * 1000.0 / tx;
    const double y = (k + tools::uniform_deviate(g)) * 1000.0 / ty;
    const double z = (l + tools::uniform_deviate(g)) * 100.0 / tz;
    c.tgt.x.push_back(x);
    c.tgt.y.push_back(y);
    c.tgt.z.push_back(z);
    c.tgt.mean.push_back(2.0 + z / 100.0);
    c.tgt.var.push_back(0.5 + 0.25 * std::sin(x / 300.0));
    c.tgt.a_hmax.push_back(1.6 * dx * (1.0 + 0.4 * std::sin(x / 170.0 + y / 230.0)));
    c.tgt.a_hmin.push_back(0.9 * dy * (1.0 + 0.3 * std::cos(y / 190.0)));
    c.tgt.a_vert.push_back(0.9 * dz * (1.0 + 0.3 * std::sin(z / 20.0 + x / 400.0)));
    c.tgt.bearing.push_back(90.0 - (40.0 + 50.0 * std::sin(y / 260.0)));
    c.tgt.dip.push_back(8.0 * std::sin(x / 310.0));
    c.tgt.rake.push_back(5.0 * std::cos(y / 270.0));
  }
  for (std::size_t q = 0; q < ncond; ++q) {
    c.cond.x.push_back(1000.0 * tools::uniform_deviate(g));
    c.cond.y.push_back(1000.0 * tools::uniform_deviate(g));
    c.cond.z.push_back(100.0 * tools::uniform_deviate(g));
    c.cond.value.push_back(2.0 + tools::uniform_deviate(g));
  }
  if (domain == 'l') {
    for (double& m : c.tgt.mean) m = std::log10(m);
    for (double& v : c.cond.value) v = std::log10(v);
  }
  c.in.src = &c.src;
  c.in.tgt = &c.tgt;
  c.in.cond = &c.cond;
  c.in.avg.domain = domain;
  c.in.avg.ma_type = 'x';
  c.in.avg.threshold = tools::DEFAULT_THRESHOLD;
  c.in.avg.cut = tools::cut_for('x', tools::DEFAULT_THRESHOLD);
  c.nreal = nreal;
}

// The deviates realization after realization, as nimbrel1 draws them.
std::vector<double> draw_deviates(const Case& c) {
  tools::GeneratorState d;
  tools::seed_generator(d, tools::DEFAULT_SEED);
  std::vector<double> deviates(c.src.size() * c.nreal);
  for (double& v : deviates) v = tools::random_normal(d);
  return deviates;
}

// The straightforward loop over the chosen targets, block after block.
double run_plain(const Case& c, const std::vector<double>& deviates, int nblock,
                 const std::vector<std::size_t>& targets, std::vector<double>& field) {
  const std::size_t ns = c.src.size();
  field.assign(c.tgt.size() * c.nreal, tools::FIELD_FILL);
  std::vector<double> blocksum, ratio;
  const auto start = Clock::now();
  for (int r0 = 0; r0 < c.nreal; r0 += nblock) {
    const int nb = std::min(nblock, c.nreal - r0);
    for (std::size_t t : targets)
      tools::generate_target_plain(c.in, t, deviates.data() + r0 * ns, nb, r0, field, blocksum,
                                   ratio);
  }
  return seconds_since(start);
}

struct EngineRun {
  double seconds = 0;
  uint64_t examined = 0, tested = 0, passed = 0;
  double busy = 0;  // fraction of the threads' time on target points
};

// The engine as nimbrel1 runs it when the deviates of every block fit at
// once: the deviates drawn into rows, one pass.
EngineRun run_engine(const Case& c, int threads, tools::VectorPath path,
                     std::vector<double>& field) {
  const std::size_t ns = c.src.size();
  field.assign(c.tgt.size() * c.nreal, tools::FIELD_FILL);
  const auto start = Clock::now();
  std::vector<double> rows(ns * c.nreal);
  tools::GeneratorState d;
  tools::seed_generator(d, tools::DEFAULT_SEED);
  tools::FieldEngine e;
  tools::engine_start(e, c.in, threads, false);
  e.vector_path = path;
  tools::draw_rows(d, ns, c.nreal, rows.data(), c.nreal, e.threads);
  tools::engine_pass(e, rows.data(), c.nreal, c.nreal, 0, field, [](std::size_t) {});
  EngineRun r;
  r.seconds = seconds_since(start);
  r.examined = e.counts.examined;
  r.tested = e.counts.tested;
  r.passed = e.counts.passed;
  r.busy = e.counts.busy_seconds / e.counts.thread_seconds;
  return r;
}

bool same_bytes(const Case& c, const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<std::size_t>& targets) {
  const std::size_t nt = c.tgt.size();
  for (int k = 0; k < c.nreal; ++k)
    for (std::size_t t : targets)
      if (std::memcmp(&a[k * nt + t], &b[k * nt + t], sizeof(double)) != 0) return false;
  return true;
}

bool hold_to_processors(const cpu_set_t& set) {
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

struct Options {
  int threads = 1;
  int repeat = 5;
  bool large = true;
  bool smoke = false;
  std::vector<tools::VectorPath> paths;
};

// Times of repeated runs of one path, and whether each gave the loop's bytes.
struct Timings {
  std::vector<double> seconds;
  EngineRun last;
  bool same = true;
};

void time_runs(const Case& c, int threads, tools::VectorPath path, int repeat,
               const std::vector<double>& plain, const std::vector<std::size_t>& sample,
               Timings& t) {
  std::vector<double> fast;
  for (int i = 0; i < repeat; ++i) {
    t.last = run_engine(c, threads, path, fast);
    t.seconds.push_back(t.last.seconds);
    t.same = t.same && same_bytes(c, plain, fast, sample);
  }
}

void print_timings(const char* where, const Timings& t, double plain_seconds, double goal) {
  const double best = *std::min_element(t.seconds.begin(), t.seconds.end());
  char beside[32] = "";
  if (goal > 0) std::snprintf(beside, sizeof beside, "  (goal %.0f x)", goal);
  std::printf("    %-10s best %8.3f s %6.1f x  median %8.3f s %6.1f x of %zu%s%s\n", where, best,
              plain_seconds / best, median(t.seconds), plain_seconds / median(t.seconds),
              t.seconds.size(), beside, t.same ? "" : "  BYTES DIFFER");
}

// False when a path's bytes differ from the straightforward loop's.
bool field_case(const char* name, std::size_t ntarget, std::size_t nsource, std::size_t ncond,
                int nreal, double goal_all, double goal_one, const Options& o) {
  Case c;
  make_case(c, ntarget, nsource, ncond, nreal, 'l');
  const std::vector<double> deviates = draw_deviates(c);
  const std::size_t every = o.smoke ? 7 : 100;
  std::vector<std::size_t> sample;
  for (std::size_t t = every / 2; t < c.tgt.size(); t += every) sample.push_back(t);
  std::vector<double> plain;
  const double tp = run_plain(c, deviates, 5, sample, plain) * c.tgt.size() / sample.size();
  const double pairs = static_cast<double>(c.tgt.size()) * c.src.size();
  std::printf("%s: %zu targets, %zu sources, %zu conditioning points, %d realizations\n", name,
              c.tgt.size(), c.src.size(), c.cond.size(), c.nreal);
  std::printf("  straightforward loop %9.3f s (from every %zuth target point)\n", tp, every);
  bool all_same = true;
  for (tools::VectorPath path : o.paths) {
    Timings all, one;
    time_runs(c, o.threads, path, o.repeat, plain, sample, all);
    cpu_set_t saved, first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    if (sched_getaffinity(0, sizeof saved, &saved) == 0 && hold_to_processors(first)) {
      time_runs(c, tools::default_thread_count(), path, std::max(1, o.repeat / 2), plain, sample,
                one);
      hold_to_processors(saved);
    }
    const EngineRun& last = all.last;
    std::printf("  vector path %s\n", tools::vector_path_name(path));
    char where[32];
    std::snprintf(where, sizeof where, "%d threads", o.threads);
    print_timings(where, all, tp, goal_all);
    if (!one.seconds.empty()) print_timings("one core", one, tp, goal_one);
    std::printf(
        "    busy-core fraction %.2f; pairs of %.3g: %.3g in the cells, %.3g tested,"
        " %.3g reach exp and pass (%.2f tested per passing pair)\n",
        last.busy, pairs, static_cast<double>(last.examined), static_cast<double>(last.tested),
        static_cast<double>(last.passed),
        static_cast<double>(last.tested) / static_cast<double>(std::max<uint64_t>(1, last.passed)));
    const bool same = all.same && one.same && last.passed > 0;
    std::printf("    same bytes on the sample: %s\n", same ? "yes" : "NO");
    all_same = all_same && same;
  }
  return all_same;
}

// ---- nimbrel1 itself on many sources under an address-space limit ----------------

struct ToolRun {
  bool ok = false;
  double seconds = 0;
  long peak_kib = -1;
  std::string bin;
};

ToolRun run_nimbrel1(const test_support::TempFolder& dir, const std::string& limit) {
  ToolRun r;
  std::filesystem::remove(dir.path("out.bin"));
  const bool timed = std::filesystem::exists("/usr/bin/time");
  const std::string tool = std::string(QJ_NIMBREL1_PATH);
  std::string line = "cd '" + dir.path().string() + "' && ";
  if (timed) line += "/usr/bin/time -f %M -o peak.txt ";
  line += "/bin/sh -c '" + limit + "exec \"" + tool + "\" < answers.txt > transcript.txt 2>&1'";
  const auto start = Clock::now();
  platform::run_shell_command(line);
  r.seconds = seconds_since(start);
  r.bin = dir.read("out.bin");
  r.ok = !r.bin.empty();
  if (timed) r.peak_kib = std::atol(dir.read("peak.txt").c_str());
  return r;
}

// False when a run fails or the two runs' bytes differ.
bool large_source_case(std::size_t ns, std::size_t nt, int nreal) {
  const int nblock = 1;
  Case c;
  make_case(c, nt, ns, 0, nreal, 'n');
  const test_support::TempFolder dir;
  {
    std::ofstream src(dir.path("src.dat"));
    src << "x y z volume\n";
    char buf[128];
    for (std::size_t j = 0; j < ns; ++j) {
      std::snprintf(buf, sizeof buf, "%.6f %.6f %.6f %.3f\n", c.src.x[j], c.src.y[j], c.src.z[j],
                    c.src.volume[j]);
      src << buf;
    }
    std::ofstream tgt(dir.path("tgt.dat"));
    tgt << "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n";
    for (std::size_t t = 0; t < nt; ++t) {
      std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %.3f %.3f %.4f %.4f %.4f %.3f %.3f %.3f\n",
                    c.tgt.x[t], c.tgt.y[t], c.tgt.z[t], c.tgt.mean[t], c.tgt.var[t],
                    c.tgt.a_hmax[t], c.tgt.a_hmin[t], c.tgt.a_vert[t], 90.0 - c.tgt.bearing[t],
                    c.tgt.dip[t], c.tgt.rake[t]);
      tgt << buf;
    }
    std::ofstream(dir.path("answers.txt")) << "src.dat\ntgt.dat\n\n\nn\nx\n"
                                           << nreal << "\n\nout.bin\n\n"
                                           << nblock << "\n\n";
  }
  // Points as read, the field and one block of deviates.
  const double own =
      (4.0 * ns + 11.0 * nt + static_cast<double>(nt) * nreal + ns * nblock) * 8 / (1 << 20);
  const ToolRun unlimited = run_nimbrel1(dir, "");
  const ToolRun limited = run_nimbrel1(dir, "ulimit -v 600000; ");
  std::printf("nimbrel1: %zu sources, %zu targets, %d realizations, block size %d\n", ns, nt, nreal,
              nblock);
  std::printf("  program's own arrays %7.0f MiB\n", own);
  for (const ToolRun* r : {&unlimited, &limited}) {
    const std::string peak =
        r->peak_kib < 0 ? "   n/a (no /usr/bin/time)" : std::to_string(r->peak_kib / 1024) + " MiB";
    std::printf("  %-20s %7.1f s  peak %s  %s\n",
                r == &unlimited ? "unlimited" : "ulimit -v 600000", r->seconds, peak.c_str(),
                r->ok ? "completed" : "FAILED");
  }
  const bool same = unlimited.ok && limited.ok && unlimited.bin == limited.bin;
  std::printf("  same bytes: %s\n", same ? "yes" : "NO");
  return same;
}

bool parse_path(const char* name, tools::VectorPath& path) {
  for (tools::VectorPath p : tools::ALL_VECTOR_PATHS)
    if (std::strcmp(name, tools::vector_path_name(p)) == 0) {
      path = p;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::set_flush_denormals_to_zero();
  Options o;
  o.threads = tools::default_thread_count();
  const std::vector<tools::VectorPath> runnable = tools::runnable_vector_paths();
  for (int i = 1; i < argc; ++i) {
    tools::VectorPath path;
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      o.threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      o.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--path") == 0 && i + 1 < argc && parse_path(argv[++i], path)) {
      if (std::find(runnable.begin(), runnable.end(), path) == runnable.end()) {
        std::fprintf(stderr, "nimbrel1_bench: this processor or build lacks the %s path\n",
                     argv[i]);
        return 2;
      }
      o.paths.push_back(path);
    } else if (std::strcmp(argv[i], "--no-large") == 0) {
      o.large = false;
    } else if (std::strcmp(argv[i], "--smoke") == 0) {
      o.smoke = true;
    } else {
      std::fprintf(stderr,
                   "usage: nimbrel1_bench [--threads N] [--repeat N] [--path portable|avx2|avx512]"
                   " [--no-large] [--smoke]\n");
      return 2;
    }
  }
  if (o.paths.empty()) o.paths = runnable;
  std::string names;
  for (tools::VectorPath p : o.paths) names += std::string(" ") + tools::vector_path_name(p);
  std::printf("moving-average generation, %d threads, vector paths%s (default %s)\n", o.threads,
              names.c_str(), tools::vector_path_name(tools::default_vector_path()));
  bool ok = true;
  if (o.smoke) {
    // Every part once, small: 67 realizations fill a group of sums and part
    // of the next on every path (groups of 24, 48 and 64).
    o.repeat = 1;
    ok = field_case("smoke case", 1500, 1500, 10, 67, 0, 0, o) && ok;
    ok = large_source_case(20000, 20, 6) && ok;
  } else {
    std::printf("(a shared machine depresses the figures: best and median of repeated runs)\n");
    ok = field_case("modeller's case", 30000, 30000, 100, 20, 100, 10, o) && ok;
    ok = field_case("twice as large", 60000, 60000, 200, 40, 150, 12, o) && ok;
    if (o.large) ok = large_source_case(2000000, 200, 60) && ok;
  }
  if (!ok) std::fprintf(stderr, "nimbrel1_bench: a run failed or its bytes differ\n");
  return ok ? 0 : 1;
}
