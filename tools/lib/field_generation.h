// Fast moving-average generation: the same digits as the straightforward
// loop of generate_target_plain(), computed with a grid over the source
// points, weights kept between passes, the realizations' sums side by side
// in vector registers and target points on all cores.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tools/lib/moving_average.h"
#include "tools/lib/random_normal.h"

namespace tools {

/// Source points bucketed in a uniform grid, each bucket in source order.
struct SourceGrid {
  bool usable = false;  ///< false: every source is a candidate of every target
  int n[3] = {1, 1, 1};
  double lo[3] = {0, 0, 0};
  double inv[3] = {0, 0, 0};    ///< cells per unit length on each axis
  std::vector<uint32_t> start;  ///< first entry of each cell, and the end
  std::vector<uint32_t> index;  ///< source numbers, cell after cell
  std::vector<double> x, y, z;  ///< their coordinates, in the same order
};

/// Builds the grid, its cells sized after the targets' averaging boxes.
void build_source_grid(const FieldInputs& in, SourceGrid& grid);

/// The instruction set of the kernel's screening and the per-realization
/// sums: the same digits on every path.
enum class VectorPath { portable, avx2, avx512 };

/// Every path, the portable one first.
inline constexpr VectorPath ALL_VECTOR_PATHS[] = {VectorPath::portable, VectorPath::avx2,
                                                  VectorPath::avx512};

/// Why this build on this processor cannot run path; nullptr when it can.
const char* vector_path_unavailable(VectorPath path);

/// The paths this build can run on this processor, the portable one first.
std::vector<VectorPath> runnable_vector_paths();

/// The widest runnable path: the portable one alone when the build leaves
/// the others out (QJ_PORTABLE_VECTOR).
VectorPath default_vector_path();

const char* vector_path_name(VectorPath path);

/// acc[r] = sum over i of wts[i] * deviates[idx[i] * stride + r], for r < n
/// (n >= 1), and sumsq = sum over i of wts[i] squared, each sum taken in
/// the order of i.
void accumulate_sums(VectorPath path, const uint32_t* idx, const double* wts, std::size_t count,
                     const double* deviates, int n, std::size_t stride, double* acc,
                     double& sumsq);

/// What the passes of a run did, for measurements.
struct EngineCounts {
  std::atomic<uint64_t> examined{0};  ///< source points looked at inside the grid cells
  std::atomic<uint64_t> tested{0};    ///< of those, the ones the kernel's tests ran on
  std::atomic<uint64_t> passed{0};    ///< of those, passed the tests: exp ran, a weight counts
  double busy_seconds = 0;            ///< threads' time on target points
  double thread_seconds = 0;          ///< threads x wall-clock time of the passes
};

/// Working arrays of one generating thread.
struct EngineScratch {
  std::vector<uint64_t> bits, summary;  ///< marks of contributing sources, and of marked words
  std::vector<double> weight_of;        ///< weight of each marked source
  std::vector<uint32_t> idx;            ///< contributing sources in order (the first count)
  std::vector<double> wts;              ///< their weights
  std::size_t count = 0;
  std::vector<double> acc, ratio;
  uint64_t examined = 0, tested = 0, passed = 0;
  double busy_seconds = 0;
};

/// The state of a fast generation that lives for a run.
struct FieldEngine {
  FieldInputs in;
  int threads = 1;
  VectorPath vector_path = VectorPath::portable;
  SourceGrid grid;
  /// Per target point, from the first pass: conditioned moments, sum of squared weights.
  std::vector<double> m, v, sumsq;
  std::vector<uint8_t> prepared;
  /// Weights kept for the later passes while the budget allows.
  bool keep = false;
  std::size_t keep_budget = 0;  ///< bytes
  std::atomic<std::size_t> kept_bytes{0};
  std::vector<std::vector<uint32_t>> kept_index;
  std::vector<std::vector<double>> kept_weight;
  std::vector<uint8_t> kept;
  /// Tests: the target point whose generation fails as if memory were out.
  std::atomic<std::size_t> fail_at_target{SIZE_MAX};
  /// One per thread, kept from pass to pass.
  std::vector<std::unique_ptr<EngineScratch>> scratch;
  EngineCounts counts;
};

/// Bytes of weights that a run may keep between passes.
inline constexpr std::size_t WEIGHT_KEEP_BUDGET = std::size_t{1} << 30;

/// Starts a run over the points of in (which must outlive the engine);
/// keep_weights when more than one pass will follow. memory_budget bounds
/// the bytes of the engine's own buffers (grid, per-thread working arrays,
/// kept weights); the threads and the kept weights shrink to fit it.
void engine_start(FieldEngine& e, const FieldInputs& in, int threads, bool keep_weights,
                  std::size_t keep_budget = WEIGHT_KEEP_BUDGET,
                  std::size_t memory_budget = SIZE_MAX);


struct PassResult {
  bool too_far = false;
  std::size_t target = 0;  ///< zero-based number of the first target point too far
};

/// Generates realizations r0 .. r0 + n - 1 of every target point from the
/// pass's deviates, deviates[j * stride + k] for source j and realization
/// r0 + k (stride >= n), into field[(r0 + k) * ntarget + t]. progress(t) runs on the calling
/// thread for every target point in order (zero-based) once it is done; the
/// pass stops after the progress call of the first target point too far.
/// When memory runs out the pass goes on in one thread without kept weights.
PassResult engine_pass(FieldEngine& e, const double* deviates, int n, std::size_t stride, int r0,
                       std::vector<double>& field,
                       const std::function<void(std::size_t)>& progress);

/// engine_pass for the realizations of block number block as the console
/// shows it: the block heading, the progress line of its target points and,
/// when a target point is too far from every source point, the fatal stop.
void shown_pass(Console& con, FieldEngine& e, int block, const double* deviates, int n,
                std::size_t stride, int r0, std::vector<double>& field);

/// Draws count realizations of ns deviates each, realization after
/// realization and point by point as that many random_normal() calls would,
/// into rows[j * stride + k] for point j and realization k < count; on up to
/// threads threads, with the same values.
void draw_rows(GeneratorState& g, std::size_t ns, int count, double* rows, std::size_t stride,
               int threads);

/// The number of cores to generate on: those the process may run on.
int default_thread_count();

/// Bytes the generation's extra buffers may take: a share of what the
/// process may still allocate (its limits, its control group, the system).
std::size_t extra_memory_budget();

}  // namespace tools
