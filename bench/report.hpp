// The benchmark's report: a CSV of every result, a Markdown table and gnuplot charts, for
// spk_bench (one core, ours against the literal loops and the peers) and for
// spk_bench_threads (our executors over threads against the sequential kernel and the
// threaded peers).
#ifndef SPK_BENCH_REPORT_HPP
#define SPK_BENCH_REPORT_HPP

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace spk::bench {

// Every result, with its speed-ups over the literal loop or (when reference names one) the
// implementation of that name, and over the case's fastest peer.
std::string csv(const std::vector<Result>& all, const Ceiling& ceil, const std::string& reference = "");

// The CPU the run timed, as Linux reports it: model name, vendor, family and model, and the
// data and unified caches of the first core.
std::string cpu_description();

// spk_bench
// Which implementation slow_cases compares with which, always in the same scheme: ours with the
// literal loop inlined into the benchmark (the floor the targets name), the literal loop built
// as a module with the inlined one (what the exported form costs by itself), ours with that
// module (schedule against loop, compiled and reached alike).
enum class Against { OursAgainstInlined, ModuleAgainstInlined, OursAgainstModule };

// Per kernel, the (matrix, scheme) cases whose median ran below 0.97x the reference, those
// among them with at least 10^4 stored entries, those below 0.9x, and those below 0.97x by
// minimum.
std::string slow_cases(const std::vector<Result>& all, Against against = Against::OursAgainstInlined);

// The standing targets of one kernel's cases (or of all kernels' together), ours against the
// inlined literal loop beside the control (the literal module against it), same scheme, by
// median: the geometric mean of the ratios >= 1.0; fewer cases below 0.97x than the control
// (or none); no case with >= 10^4 stored entries below the control's lowest ratio.
struct StandingTarget {
  std::string kernel;  // or "all kernels"
  int cases = 0;
  double geomean = 0;
  int below = 0, control_below = 0;
  double control_low = 0;  // 0: the control has no case of this kernel
  std::vector<std::pair<std::string, double>> large_below;  // "matrix scheme", ratio
  bool geomean_met = false, fewer_met = false, large_met = false;
};
// One per kernel with a case, then all kernels.
std::vector<StandingTarget> standing_targets(const std::vector<Result>& all);
std::string standing_targets_markdown(const std::vector<Result>& all);
std::string markdown(const std::vector<Result>& all, const Ceiling& ceil, const Options& opt);
// One chart per generated matrix, written to dir/stem-<matrix>.png when gnuplot is present.
void charts(const std::vector<Result>& all, const Ceiling& ceil, const std::string& dir,
            const std::string& stem);

// spk_bench_threads: the names of our implementations in its cases.
inline const std::string kSequential = "sequential", kOneThread = "spk 1 thread",
                         kTwoThreads = "spk 2 threads";
// ... and in the cases of its compressed mode (plans made with SPK_PLAN_COMPRESS).
inline const std::string kOneCompressed = "spk 1 thread compressed",
                         kTwoCompressed = "spk 2 threads compressed",
                         kPlanCompressed = "plan creation compressed";
// The table of every case (paths: "matrix/kernel" -> the two-thread plan's path).
std::string threads_markdown(const std::vector<Result>& all, const Ceiling& one_core,
                             const Ceiling& two_cores, const std::map<std::string, std::string>& paths,
                             const Options& opt);

// A target over threads: how many of its cases met it by the medians and by the minimums, and
// the cases the medians missed, with their figures.
struct TargetCount {
  std::string text;
  int met = 0, met_min = 0, total = 0;
  std::string misses;
};
// The products (the matrix product aside) on the large lap2d and stencil27 matrices, which
// stream from memory: the bytes a call must read over the two-thread executor's time, as a
// fraction of the two-core value-and-index ceiling, by the median and by the minimum.
inline constexpr double kCeilingTarget = 0.9;
struct CeilingFigure {
  std::string kernel, matrix;
  double fraction = 0, fraction_min = 0;
  bool met = false;  // by the median, >= kCeilingTarget
};
std::vector<CeilingFigure> ceiling_figures(const std::vector<Result>& all,
                                           const std::vector<std::string>& large,
                                           const Ceiling& two_cores);
// The targets on the large and the in-cache matrices (paths: as for threads_markdown; a solve
// counts where its two-thread plan splits, the path "parallel").
std::vector<TargetCount> threads_target_counts(const std::vector<Result>& all,
                                               const std::vector<std::string>& large,
                                               const std::vector<std::string>& in_cache,
                                               const Ceiling& two_cores,
                                               const std::map<std::string, std::string>& paths);
// Those targets, met or not, and the products' fractions of the ceiling.
std::string threads_targets(const std::vector<Result>& all, const std::vector<std::string>& large,
                            const std::vector<std::string>& in_cache, const Ceiling& two_cores,
                            const std::map<std::string, std::string>& paths);

// The compressed mode's table (layouts: "matrix/kernel" -> the compressed two-thread plan's
// layout) and its targets on the large matrices.
std::string threads_compressed_markdown(const std::vector<Result>& all, const Ceiling& two_cores,
                                        const std::map<std::string, std::string>& layouts,
                                        const Options& opt);
std::string threads_compressed_targets(const std::vector<Result>& all,
                                       const std::vector<std::string>& large);

}  // namespace spk::bench

#endif  // SPK_BENCH_REPORT_HPP
