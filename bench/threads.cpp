// spk_bench_threads: the parallel layer over threads. For every kernel on the large and the
// in-cache generated matrices it times our executor on plans for one and two threads, plan
// creation, the sequential kernel (the bundle's), the threaded peers (Eigen's OpenMP row-major
// product, librsb on two threads) and the two-core streaming ceiling, interleaved as in
// spk_bench. Every output of ours (the bundles and the executors, both schemes, also on plans
// split whatever their size at two and three threads) is compared bit for bit with the
// literal loop, so with each other. Writes threads.md and threads.csv (threads-quick.* with
// --quick).
//
// --figures prints the plans' parallelism instead, for every matrix: the chunks of the
// products and their balance at 2 to 128 threads, the level schedules of the solves, and the
// speed-up they allow, from the measured bandwidth and barrier cost (threads-figures.md).
//
//   spk_bench_threads [--quick] [--check-only] [--figures] [--rounds N] [--only TEXT]
//                     [--kernel TEXT] [--matrices DIR] [--bundles DIR] [--out DIR]
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cases.hpp"
#include "executors.hpp"
#include "harness.hpp"
#include "peers.hpp"
#include "report.hpp"

using namespace spk::bench;

namespace {

constexpr const char* kProgram = "spk_bench_threads";
constexpr int kThreads = 2;

// ---- Timing mode ---------------------------------------------------------------------------

// Everything a case of ours needs beside the bundles: a plan slot per executor entry.
struct ThreadsCase {
  std::vector<std::shared_ptr<PlanSlot>> slots;
  std::vector<std::unique_ptr<Bundle>> tables;
  std::shared_ptr<PlanSlot> two;  // the timed two-thread executor's
  Setup setup;
};

void add_executor(ThreadsCase& t, std::string name, spk_scheme scheme, int threads, unsigned flags,
                  bool timed) {
  auto slot = std::make_shared<PlanSlot>(scheme, threads, flags);
  t.slots.push_back(slot);
  t.tables.push_back(std::make_unique<Bundle>(executors(slot)));
  if (name == kTwoThreads) t.two = slot;
  t.setup.ours.push_back({std::move(name), t.tables.back().get(), scheme == SPK_SCHEME_FUSED, timed});
}

// Ours in one case: the sequential kernel and the executors at one and two threads, timed, in
// the separately rounded scheme; the fused ones and the plans split whatever their size, for
// the bit check only (three threads only on small operands: on two cores a third thread
// waits at every level of a deep schedule).
void setup_case(ThreadsCase& t, const Bundle& fused, const Bundle& separate, bool large) {
  t.setup.baselines_timed = false;
  t.setup.threaded_peers = true;
  t.setup.ours.push_back({kSequential, &separate, false, true});
  t.setup.ours.push_back({"sequential fused", &fused, true, false});
  add_executor(t, kOneThread, SPK_SCHEME_SEPARATE, 1, 0, true);
  add_executor(t, kTwoThreads, SPK_SCHEME_SEPARATE, kThreads, 0, true);
  add_executor(t, "spk 2 threads fused", SPK_SCHEME_FUSED, kThreads, 0, false);
  for (int threads : large ? std::vector<int>{2} : std::vector<int>{2, 3})
    for (spk_scheme scheme : {SPK_SCHEME_SEPARATE, SPK_SCHEME_FUSED})
      add_executor(t, "spk " + std::to_string(threads) + " threads split" +
                          (scheme == SPK_SCHEME_FUSED ? " fused" : ""),
                   scheme, threads, SPK_PLAN_ALWAYS_PARALLEL, false);
}

// The threaded peers only: Eigen's row-major products (its solves run on one thread) and
// librsb; none for a bit check.
void keep_threaded_peers(Case& c, bool check_only) {
  const bool solve = c.kernel.find("TriangSlv") != std::string::npos;
  std::erase_if(c.impls, [check_only, solve](const Impl& im) {
    const bool threaded = im.name == "librsb" || (!solve && im.name.starts_with("eigen row-major"));
    return im.kind == Kind::Peer && (check_only || !threaded);
  });
}

// Plan creation, timed like any implementation: a new plan like the two-thread executor's.
void add_plan_creation(Case& c, const std::shared_ptr<PlanSlot>& slot) {
  Impl im;
  im.name = "plan creation";
  im.kind = Kind::Plan;
  im.reset = [] {};
  im.run = [slot] { spk_plan_destroy(slot->make()); };
  c.impls.push_back(std::move(im));
}

int run_timing(const Options& opt, const Bundle& fused, const Bundle& separate) {
  Ceiling one_core, two_cores;
  if (!opt.check_only) {
    one_core = measure_ceiling(size_t(1) << 26, 1);
    two_cores = measure_ceiling(size_t(1) << 26, kThreads);
    std::printf("ceiling (values+indices): one core %.1f GB/s, two cores %.1f GB/s\n",
                one_core.value_index, two_cores.value_index);
  }
  std::vector<Result> all;
  std::map<std::string, std::string> paths;
  std::vector<std::string> large, in_cache;
  bool failed = false;
  for (const MatrixSource& source : matrix_list(opt, kProgram)) {
    if (!opt.only.empty() && source.name.find(opt.only) == std::string::npos) continue;
    if (source.group == "real" && !opt.quick) continue;  // timed: the generated matrices
    (source.group == "large" ? large : in_cache).push_back(source.name);
    Workspace w;
    if (!load_workspace(source, w, kProgram)) return 1;
    for (const char* k : kKernels) {
      if (!opt.kernel.empty() && std::string(k).find(opt.kernel) == std::string::npos) continue;
      ThreadsCase t;
      setup_case(t, fused, separate, source.group == "large");
      Buffers buf;
      Case c;
      if (!build_case(k, w, t.setup, buf, c)) continue;
      keep_threaded_peers(c, opt.check_only);
      add_plan_creation(c, t.two);
      std::vector<Result> r = run_case(source.name, w.general.rows, w.general.stored(), c, opt, failed);
      paths[source.name + "/" + k] =
          spk_plan_path(t.two->plan) == SPK_PATH_PARALLEL ? "parallel" : "sequential";
      if (!opt.check_only) print_results(r, Kind::Ours, kSequential);
      all.insert(all.end(), r.begin(), r.end());
    }
    if (!opt.check_only && source.group == "large") {
      keep_best(one_core, measure_ceiling(size_t(1) << 26, 1));
      keep_best(two_cores, measure_ceiling(size_t(1) << 26, kThreads));
    }
  }
  size_t ours = 0, ours_same = 0;
  for (const Result& r : all)
    if (r.kind != Kind::Peer && r.kind != Kind::Plan) ++ours, ours_same += r.identical;
  std::printf("bit check: %zu of %zu outputs of ours (sequential and executors, 1 to 3 threads) "
              "identical to the literal loop\n", ours_same, ours);
  if (!opt.check_only) {
    mkdir(opt.out.c_str(), 0755);
    const std::string stem = opt.quick ? "threads-quick" : "threads";
    const std::string md = threads_markdown(all, one_core, two_cores, paths, opt) +
                           "\n## Targets\n\n" + threads_targets(all, large, in_cache);
    if (!write_atomically(opt.out + "/" + stem + ".csv", csv(all, two_cores, kSequential)) ||
        !write_atomically(opt.out + "/" + stem + ".md", md))
      return 1;
    std::printf("wrote %s/%s.md and .csv\n", opt.out.c_str(), stem.c_str());
  }
  return failed ? 3 : 0;
}

// ---- Figures mode --------------------------------------------------------------------------

const std::vector<int> kCores = {2, 8, 32, 128};

// The parts of a plan: rows and work of each chunk or level.
struct Parts {
  std::vector<int64_t> rows, work;
  int64_t total = 0;
};

Parts parts_of(const spk_plan* plan) {
  Parts p;
  const int32_t n = spk_plan_parts(plan);
  for (int32_t i = 0; i < n; ++i) {
    int64_t rows = 0, work = 0;
    if (spk_plan_part(plan, i, &rows, &work) != SPK_OK) throw std::runtime_error("spk_plan_part failed");
    p.rows.push_back(rows);
    p.work.push_back(work);
    p.total += work;
  }
  return p;
}

// Products: the chunks taken one at a time, in order, by whichever of P threads is free first
// (the executors' dynamic schedule). Balance = total work / (P x the busiest thread's work).
double balance(const Parts& p, int threads) {
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> load;
  for (int t = 0; t < threads; ++t) load.push(0);
  int64_t busiest = 0;
  for (int64_t w : p.work) {
    const int64_t l = load.top() + w;
    load.pop();
    load.push(l);
    busiest = std::max(busiest, l);
  }
  return busiest > 0 ? double(p.total) / (double(threads) * double(busiest)) : 0;
}

// Solves: each level's rows split in P equal runs (the static schedule). The work of the
// longest run summed over the levels, as a fraction of all the work: 1 / the speed-up the
// schedule allows before barriers and memory.
double critical_fraction(const Parts& p, int threads) {
  double t = 0;
  for (size_t l = 0; l < p.rows.size(); ++l)
    t += std::ceil(double(p.rows[l]) / threads) * double(p.work[l]) / double(p.rows[l]);
  return p.total > 0 ? t / double(p.total) : 1;
}

// The best time of body() over `runs` runs of `count` calls, per call, in seconds (many short
// runs: on a shared machine some run is not interrupted).
template <class Body>
double best_per_call(int count, Body body, int runs = 5) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double t0 = now();
    for (int i = 0; i < count; ++i) body();
    best = std::min(best, (now() - t0) / count);
  }
  return best;
}

// The memory bandwidth assumed for a machine of P cores, in GB/s: the measured rate per core
// at two cores times P, up to what such machines deliver (two memory channels at 8 cores, one
// server socket of eight channels at 32, two sockets of twelve at 128).
double bandwidth(int cores, double per_core) {
  const double cap = cores <= 2 ? 1e9 : cores <= 8 ? 60 : cores <= 32 ? 180 : 600;
  return std::min(cores * per_core, cap);
}

// Operands beyond the last-level cache here (32 MiB) stream from memory.
constexpr double kCacheBytes = 32.0 * 1024 * 1024;

// The plan of one case: the layer's own, or where that one runs sequentially a plan split
// whatever the size (what the layer would do on a larger operand of the same shape).
struct Planned {
  std::string path;
  Parts parts;
  double seq_seconds = 0;  // one sequential call, best of a few
  double bytes = 0;        // its compulsory traffic
};

bool plan_case(const std::string& kernel, Workspace& w, const Bundle& separate, Planned& out) {
  ThreadsCase t;
  t.setup.baselines_timed = false;
  t.setup.ours.push_back({kSequential, &separate, false, true});
  add_executor(t, kTwoThreads, SPK_SCHEME_SEPARATE, kThreads, 0, false);
  add_executor(t, "split", SPK_SCHEME_SEPARATE, kThreads, SPK_PLAN_ALWAYS_PARALLEL, false);
  Buffers buf;
  Case c;
  if (!build_case(kernel, w, t.setup, buf, c)) return false;
  out.bytes = c.bytes;
  for (Impl& im : c.impls) {
    if (im.kind != Kind::Ours) continue;
    im.reset();
    if (im.name == kSequential) out.seq_seconds = best_per_call(1, im.run);
    else im.run();
  }
  const bool parallel = spk_plan_path(t.two->plan) == SPK_PATH_PARALLEL;
  out.path = parallel ? "parallel" : "sequential";
  out.parts = parts_of(parallel ? t.two->plan : t.slots.back()->plan);
  return true;
}

std::string estimate(double s) { return fmt(s, s < 1 ? "%.2f" : s < 10 ? "%.1f" : "%.0f"); }

// The machine figures the estimates rest on.
struct Machine {
  Ceiling one, two;
  double per_core = 0;  // GB/s per core at two cores
  double fork = 0;      // one parallel region of two threads, seconds
  double barrier = 0;   // one barrier of two threads, seconds
};

// Time of a call on `cores` cores given its time on one: the plan's share (compute), the
// memory traffic at the machine's bandwidth when the operand does not fit in the cache, and
// the parallel region's start and (solves) one barrier per level, both growing with log2 of
// the cores.
double speedup(const Planned& p, int cores, const Machine& m, bool solve) {
  const Parts& x = p.parts;
  if (x.work.empty()) return 1;
  const double log_cores = std::log2(double(cores));
  const double compute = solve ? p.seq_seconds * critical_fraction(x, cores)
                               : p.seq_seconds / (cores * balance(x, cores));
  const double memory = p.bytes > kCacheBytes ? p.bytes * 1e-9 / bandwidth(cores, m.per_core) : 0;
  const double sync = m.fork * log_cores + (solve ? double(x.rows.size()) * m.barrier * log_cores : 0);
  return p.seq_seconds / (std::max(compute, memory) + sync);
}

int run_figures(const Options& opt, const Bundle& separate) {
  Machine m;
  m.one = measure_ceiling(size_t(1) << 26, 1);
  m.two = measure_ceiling(size_t(1) << 26, kThreads);
  m.per_core = m.two.value_index / kThreads;
  m.fork = best_per_call(200, [] {
#pragma omp parallel num_threads(kThreads)
    { asm volatile("" ::: "memory"); }
  }, 50);
  m.barrier = best_per_call(1, [] {
#pragma omp parallel num_threads(kThreads)
    for (int i = 0; i < 1000; ++i) {
#pragma omp barrier
    }
  }, 50) / 1000;
  std::ostringstream o, prod, solve;
  o << "CPU: " << cpu_description() << ".\n\n";
  o << "Measured here: streaming ceiling (values + indices) " << fmt(m.one.value_index, "%.1f")
    << " GB/s on one core, " << fmt(m.two.value_index, "%.1f") << " GB/s on two; a parallel region "
    << "of two threads " << fmt(m.fork * 1e6, "%.2f") << " us, a barrier " << fmt(m.barrier * 1e6, "%.2f")
    << " us. Assumed bandwidth at 8, 32, 128 cores: " << fmt(bandwidth(8, m.per_core), "%.0f") << ", "
    << fmt(bandwidth(32, m.per_core), "%.0f") << ", " << fmt(bandwidth(128, m.per_core), "%.0f")
    << " GB/s; region and barrier costs growing with log2 of the cores.\n\n";
  prod << "| matrix | rows | stored | split | path | chunks | balance 2 / 8 / 32 / 128 | "
          "estimated speed-up 2 / 8 / 32 / 128 |\n|---|---:|---:|---|---|---:|---|---|\n";
  solve << "| matrix | solve | path | levels | rows per level (mean / max) | schedule alone 8 / 32 / 128 "
           "| estimated speed-up 2 / 8 / 32 / 128 |\n|---|---|---|---:|---|---|---|\n";
  Options all = opt;
  all.quick = false;
  for (const MatrixSource& source : matrix_list(all, kProgram)) {
    if (!opt.only.empty() && source.name.find(opt.only) == std::string::npos) continue;
    if (source.group == "in-cache") continue;
    Workspace w;
    if (!load_workspace(source, w, kProgram)) return 1;
    // The two splits of the products: rows (row-compressed) and the stable transpose
    // (column-compressed; the complex and the matrix products cut the same way); the
    // symmetric product's mirrors; and the four solves.
    const std::vector<std::pair<std::string, std::string>> kernels = {
        {"CSR_VecMult_CAB_double", "rows"},
        {"CSC_VecMult_CAB_double", "transpose"},
        {"CSRsymm_VecMult_CAB_double", "mirrors"},
        {"CSR_VecTriangSlvLD_CAB_double", "CSR lower"},
        {"CSR_VecTriangSlvUD_CAB_double", "CSR upper"},
        {"CSC_VecTriangSlvLD_CAB_double", "CSC lower"},
        {"CSC_VecTriangSlvUD_CAB_double", "CSC upper"}};
    for (const auto& [kernel, label] : kernels) {
      Planned p;
      if (!plan_case(kernel, w, separate, p)) continue;
      const Parts& x = p.parts;
      const bool is_solve = kernel.find("TriangSlv") != std::string::npos;
      std::string figures, speed;
      for (int cores : kCores) {
        const std::string sep = cores == kCores.back() ? "" : " / ";
        if (!is_solve) figures += fmt(balance(x, cores), "%.2f") + sep;
        else if (cores > 2) figures += estimate(1 / critical_fraction(x, cores)) + sep;
        speed += estimate(speedup(p, cores, m, is_solve)) + sep;
      }
      if (!is_solve) {
        prod << "| " << source.name << " | " << w.general.rows << " | " << w.general.stored() << " | "
             << label << " | " << p.path << " | " << x.work.size() << " | " << figures << " | " << speed
             << " |\n";
        continue;
      }
      int64_t most = 0;
      for (int64_t r : x.rows) most = std::max(most, r);
      solve << "| " << source.name << " | " << label << " | " << p.path << " | " << x.rows.size() << " | "
            << fmt(double(w.general.rows) / double(std::max<size_t>(x.rows.size(), 1)), "%.1f") << " / "
            << most << " | " << figures << " | " << speed << " |\n";
    }
  }
  o << "## Products\n\n" << prod.str() << "\n## Solves\n\n" << solve.str();
  std::printf("%s", o.str().c_str());
  mkdir(opt.out.c_str(), 0755);
  return write_atomically(opt.out + "/threads-figures.md", o.str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv, kProgram, true);
  const Bundle fused = load_bundle(opt.bundles + "/spkernels_powerpc.so", "fused");
  const Bundle separate = load_bundle(opt.bundles + "/spkernels_separate.so", "separate");
  try {
    peers::start(kThreads);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
  std::printf("CPU: %s\n", cpu_description().c_str());
  if (opt.figures) return run_figures(opt, separate);
  return run_timing(opt, fused, separate);
}
