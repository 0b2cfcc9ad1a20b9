// spk_bench: times the thirteen kernels of the fused and the separately rounded bundle against
// the plain literal loop (the baseline) and against Eigen, CXSparse and librsb, in one run,
// with the single-core memory ceiling measured alongside. Implementations are interleaved
// round-robin, each round in a rotated order, after a warm-up call that also compares every
// output with the literal loop bit for bit. Writes a Markdown table, a CSV and gnuplot charts.
// The harness, the cases and the report are shared with spk_bench_threads (harness.hpp,
// cases.hpp, report.hpp).
//
//   spk_bench [--quick] [--check-only] [--rounds N] [--only TEXT] [--kernel TEXT]
//             [--matrices DIR] [--bundles DIR] [--out DIR]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cases.hpp"
#include "harness.hpp"
#include "peers.hpp"
#include "report.hpp"

using namespace spk::bench;

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv, "spk_bench");
  // librsb runs on OpenMP, which reads its thread count when the library loads: start over
  // with one thread fixed in the environment.
  const char* threads = std::getenv("OMP_NUM_THREADS");
  if (!threads || std::string(threads) != "1") {
    setenv("OMP_NUM_THREADS", "1", 1);
    setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "spk_bench: cannot restart with OMP_NUM_THREADS=1: %s\n", std::strerror(errno));
    return 1;
  }
  const Bundle fused = load_bundle(opt.bundles + "/spkernels_powerpc.so", "fused");
  const Bundle separate = load_bundle(opt.bundles + "/spkernels_separate.so", "separate");
  const Bundle literal_fused = load_bundle(SPK_BENCH_LITERAL_DIR "/literal_fused.so", "literal fused");
  const Bundle literal = load_bundle(SPK_BENCH_LITERAL_DIR "/literal_separate.so", "literal separate");
  try {
    peers::start(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "spk_bench: %s\n", e.what());
    return 1;
  }
  std::printf("CPU: %s\n", cpu_description().c_str());
  Setup setup;
  setup.ours = {{"spkernels fused", &fused, true}, {"spkernels separate", &separate, false}};
  setup.literal_modules = {{"literal module fused", &literal_fused, true},
                           {"literal module separate", &literal, false}};
  Ceiling ceil;
  if (!opt.check_only) {
    ceil = measure_ceiling(size_t(1) << 26);  // 512 MiB of doubles
    std::printf("ceiling: read-only %.1f GB/s, values+indices %.1f GB/s\n", ceil.read_only, ceil.value_index);
  }
  std::vector<Result> all;
  bool failed = false;
  for (const MatrixSource& source : matrix_list(opt, "spk_bench")) {
    if (!opt.only.empty() && source.name.find(opt.only) == std::string::npos) continue;
    Workspace w;
    if (!load_workspace(source, w, "spk_bench")) return 1;
    for (const char* k : kKernels) {
      if (!opt.kernel.empty() && std::string(k).find(opt.kernel) == std::string::npos) continue;
      Buffers buf;
      Case c;
      if (!build_case(k, w, setup, buf, c)) continue;
      std::vector<Result> r = run_case(source.name, w.general.rows, w.general.stored(), c, opt, failed);
      if (!opt.check_only) print_results(r, Kind::Baseline, "");
      all.insert(all.end(), r.begin(), r.end());
    }
    if (!opt.check_only && source.group == "large") keep_best(ceil, measure_ceiling(size_t(1) << 26));
  }
  size_t ours = 0, ours_same = 0;
  for (const Result& r : all)
    if (r.kind != Kind::Peer) ++ours, ours_same += r.identical;
  std::printf("bit check: %zu of %zu baseline, literal module and spkernels outputs identical to the literal loop\n",
              ours_same, ours);
  if (!opt.check_only) {
    mkdir(opt.out.c_str(), 0755);
    const std::string stem = opt.quick ? "bench-quick" : "bench";
    const bool ok = write_atomically(opt.out + "/" + stem + ".csv", csv(all, ceil)) &&
                    write_atomically(opt.out + "/" + stem + ".md", markdown(all, ceil, opt));
    if (!ok) return 1;
    charts(all, ceil, opt.out, stem);
    std::printf("cases below the literal loop of the same scheme, by median:\n%s", slow_cases(all).c_str());
    std::printf("the same count for the literal loop built as a module:\n%s",
                slow_cases(all, Against::ModuleAgainstInlined).c_str());
    std::printf("standing targets:\n%s", standing_targets_markdown(all).c_str());
    std::printf("wrote %s/%s.md, .csv and charts\n", opt.out.c_str(), stem.c_str());
  }
  return failed ? 3 : 0;
}
