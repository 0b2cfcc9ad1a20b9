// The benchmark's report: a CSV of every result, a Markdown table and gnuplot charts, for
// spk_bench (one core, ours against the literal loops and the peers) and for
// spk_bench_threads (our executors over threads against the sequential kernel and the
// threaded peers).
#ifndef SPK_BENCH_REPORT_HPP
#define SPK_BENCH_REPORT_HPP

#include <string>
#include <vector>

#include "harness.hpp"

namespace spk::bench {

// spk_bench
std::string csv(const std::vector<Result>& all, const Ceiling& ceil);
std::string markdown(const std::vector<Result>& all, const Ceiling& ceil, const Options& opt);
// One chart per generated matrix, written to dir/stem-<matrix>.png when gnuplot is present.
void charts(const std::vector<Result>& all, const Ceiling& ceil, const std::string& dir,
            const std::string& stem);

}  // namespace spk::bench

#endif  // SPK_BENCH_REPORT_HPP
