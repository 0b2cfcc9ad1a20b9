// The benchmark harness shared by spk_bench and spk_bench_threads: options, the clock, the
// streaming ceiling, bit comparison and the interleaved timing of one case.
#ifndef SPK_BENCH_HARNESS_HPP
#define SPK_BENCH_HARNESS_HPP

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace spk::bench {

using Vec = std::vector<double>;

// ---- Options -------------------------------------------------------------------------------

struct Options {
  bool quick = false, check_only = false;
  bool figures = false;  // spk_bench_threads: print the plans' parallelism instead of timing
  bool compressed = false;  // spk_bench_threads: compressed plans against plain ones and peers
  int rounds = 0;        // 0: the mode's default
  std::string only, kernel;
  std::string matrices = SPK_BENCH_MATRICES_DIR, bundles = SPK_BENCH_BUNDLE_DIR,
              out = SPK_BENCH_RESULTS_DIR;
};

// Parses the command line of `program`; --figures and --compressed only where allow_figures.
Options parse(int argc, char** argv, const char* program, bool allow_figures = false);

// ---- Timing --------------------------------------------------------------------------------

double now();
double median(std::vector<double> v);

// The memory ceiling: a read-only stream of 8-byte words, and a stream of 8-byte values with
// 4-byte indices, over arrays far larger than the last-level cache, read by `threads` threads
// (each its own part). Best of several passes, in GB/s.
struct Ceiling {
  double read_only = 0, value_index = 0;
};
Ceiling measure_ceiling(size_t words, int threads = 1);
// Keeps the best of both rates.
void keep_best(Ceiling& c, const Ceiling& again);

// ---- Bit comparison ------------------------------------------------------------------------

bool same_bits(double a, double b);
// "identical", or how many elements differ and by how much at most; sets identical.
std::string compare(const Vec& got, const Vec& want, bool& identical);

// ---- Cases ---------------------------------------------------------------------------------

// Baseline: the literal loop, separately rounded, the reference of every bit comparison;
// FusedBaseline: the same loop under the fused scheme. Ours: a kernel of this library (a
// bundle's, or an executor of the parallel layer); Plan: plan creation, which has no output.
// LiteralModule: the literal loop compiled and loaded as the bundles are (bench/literal_module.cpp).
enum class Kind { Baseline, FusedBaseline, Ours, LiteralModule, Peer, Plan };

struct Impl {
  std::string name;
  Kind kind;
  bool fused = false;           // which literal scheme an Ours entry must match
  bool timed = true;            // false: run once, for the bit check only
  std::function<void()> reset;  // restores the output (C = a A B + C accumulates)
  std::function<void()> run;
  std::function<Vec()> output;  // empty for Kind::Plan
};

struct Case {
  std::string kernel;
  double bytes = 0;  // compulsory traffic of one call
  Vec ref_separate, ref_fused;
  std::vector<Impl> impls;
};

struct Result {
  std::string matrix, kernel, impl;
  Kind kind;
  bool fused = false;  // the rounding scheme of an Ours or LiteralModule entry
  int64_t rows, stored;
  double med = 0, min = 0, bytes = 0;
  std::string bits;
  bool identical = true;
};

// Runs every implementation once from its starting state and compares its output with the
// literal loop in its scheme (a mismatch of ours sets failed and is printed); then, unless
// check-only, times the timed ones in interleaved rounds, each round in a rotated order.
std::vector<Result> run_case(const std::string& matrix, int64_t rows, int64_t stored, Case& c,
                             const Options& o, bool& failed);

// Prints one line per timed implementation, with its speed-up over `reference`'s median.
void print_results(const std::vector<Result>& r, Kind reference, const std::string& reference_impl);

// ---- Files ---------------------------------------------------------------------------------

bool write_atomically(const std::string& path, const std::string& text);
// x with printf format f, or "" when x is not a positive finite number.
std::string fmt(double x, const char* f = "%.3f");

}  // namespace spk::bench

#endif  // SPK_BENCH_HARNESS_HPP
