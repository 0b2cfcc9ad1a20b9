// spk_bench_threads: the parallel layer over threads. For every kernel on the large and the
// in-cache generated matrices it times our executor on plans for one and two threads, plan
// creation, the sequential kernel (the bundle's), the threaded peers (Eigen's OpenMP row-major
// product, librsb on two threads) and the two-core streaming ceiling, interleaved as in
// spk_bench. Every output of ours (the bundles and the executors, both schemes, also on plans
// split whatever their size at two and three threads) is compared bit for bit with the
// literal loop, so with each other. Writes threads.md and threads.csv (threads-quick.* with
// --quick).
//
// --compressed times the products on plans with the compressed layout (SPK_PLAN_COMPRESS) at one
// and two threads against the plain plan at two threads, the sequential kernel and the threaded
// peers, with the effective bandwidth (the bytes an uncompressed call reads over the time) and
// the compressed plan's creation; outputs checked as above (threads-compressed.md).
//
// --figures prints the plans' parallelism instead, for every matrix: plans made for 2 to 128
// threads, the chunks of the products and their balance, the levels of the solves and their
// schedules' gain, and the speed-up they allow, from the measured bandwidth and the cost of a
// parallel region and of a handoff between threads (threads-figures.md).
//
//   spk_bench_threads [--quick] [--check-only] [--figures | --compressed] [--rounds N] [--only TEXT]
//                     [--kernel TEXT] [--matrices DIR] [--bundles DIR] [--out DIR]
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <atomic>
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
  std::shared_ptr<PlanSlot> two;             // the timed two-thread executor's
  std::shared_ptr<PlanSlot> two_compressed;  // the timed compressed two-thread executor's
  Setup setup;
};

void add_executor(ThreadsCase& t, std::string name, spk_scheme scheme, int threads, unsigned flags,
                  bool timed) {
  auto slot = std::make_shared<PlanSlot>(scheme, threads, flags);
  t.slots.push_back(slot);
  t.tables.push_back(std::make_unique<Bundle>(executors(slot)));
  if (name == kTwoThreads) t.two = slot;
  if (name == kTwoCompressed) t.two_compressed = slot;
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
  const bool solve = is_solve(c.kernel);
  std::erase_if(c.impls, [check_only, solve](const Impl& im) {
    const bool threaded = im.name == "librsb" || (!solve && im.name.starts_with("eigen row-major"));
    return im.kind == Kind::Peer && (check_only || !threaded);
  });
}

// Plan creation, timed like any implementation: a new plan like the two-thread executor's.
void add_plan_creation(Case& c, const std::shared_ptr<PlanSlot>& slot,
                       const std::string& name = "plan creation") {
  Impl im;
  im.name = name;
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
    const std::string md =
        threads_markdown(all, one_core, two_cores, paths, opt) + "\n## Targets\n\n" +
        threads_targets(all, large, in_cache, two_cores, paths);
    if (!write_atomically(opt.out + "/" + stem + ".csv", csv(all, two_cores, kSequential)) ||
        !write_atomically(opt.out + "/" + stem + ".md", md))
      return 1;
    std::printf("wrote %s/%s.md and .csv\n", opt.out.c_str(), stem.c_str());
  }
  return failed ? 3 : 0;
}

// ---- Compressed mode -----------------------------------------------------------------------

// Ours in one case of the compressed mode: the sequential kernel, the plain plan at two threads
// and plans with the compressed layout at one and two threads, timed, in the separately rounded
// scheme; the fused scheme and plans compressed and split whatever their size, at two and
// three threads, for the bit check only.
void setup_compressed_case(ThreadsCase& t, const Bundle& fused, const Bundle& separate) {
  t.setup.baselines_timed = false;
  t.setup.threaded_peers = true;
  t.setup.ours.push_back({kSequential, &separate, false, true});
  t.setup.ours.push_back({"sequential fused", &fused, true, false});
  add_executor(t, kTwoThreads, SPK_SCHEME_SEPARATE, kThreads, 0, true);
  add_executor(t, kOneCompressed, SPK_SCHEME_SEPARATE, 1, SPK_PLAN_COMPRESS, true);
  add_executor(t, kTwoCompressed, SPK_SCHEME_SEPARATE, kThreads, SPK_PLAN_COMPRESS, true);
  add_executor(t, kTwoCompressed + " fused", SPK_SCHEME_FUSED, kThreads, SPK_PLAN_COMPRESS, false);
  for (int threads : {2, 3})
    for (spk_scheme scheme : {SPK_SCHEME_SEPARATE, SPK_SCHEME_FUSED})
      add_executor(t, "spk " + std::to_string(threads) + " threads compressed split" +
                          (scheme == SPK_SCHEME_FUSED ? " fused" : ""),
                   scheme, threads, SPK_PLAN_ALWAYS_PARALLEL | SPK_PLAN_COMPRESS, false);
}

// The products (the solves keep the plain layout) on plans with the compressed layout, against
// the plain plan at two threads, the sequential kernel and the threaded peers, all in one run;
// every output compared bit for bit with the literal loop. Writes threads-compressed.md and
// .csv (threads-compressed-quick.* with --quick).
int run_compressed(const Options& opt, const Bundle& fused, const Bundle& separate) {
  Ceiling two_cores;
  if (!opt.check_only) {
    two_cores = measure_ceiling(size_t(1) << 26, kThreads);
    std::printf("ceiling (values+indices): two cores %.1f GB/s\n", two_cores.value_index);
  }
  std::vector<Result> all;
  std::map<std::string, std::string> layouts;
  std::vector<std::string> large;
  bool failed = false;
  for (const MatrixSource& source : matrix_list(opt, kProgram)) {
    if (!opt.only.empty() && source.name.find(opt.only) == std::string::npos) continue;
    if (source.group == "real" && !opt.quick) continue;
    if (source.group == "large") large.push_back(source.name);
    Workspace w;
    if (!load_workspace(source, w, kProgram)) return 1;
    for (const char* k : kKernels) {
      if (!opt.kernel.empty() && std::string(k).find(opt.kernel) == std::string::npos) continue;
      if (is_solve(k)) continue;
      ThreadsCase t;
      setup_compressed_case(t, fused, separate);
      Buffers buf;
      Case c;
      if (!build_case(k, w, t.setup, buf, c)) continue;
      keep_threaded_peers(c, opt.check_only);
      add_plan_creation(c, t.two_compressed, kPlanCompressed);
      std::vector<Result> r = run_case(source.name, w.general.rows, w.general.stored(), c, opt, failed);
      const spk_plan* plan = t.two_compressed->plan;
      layouts[source.name + "/" + k] = spk_plan_layout(plan);
      std::printf("%s %s: %s\n", source.name.c_str(), k, spk_plan_layout(plan));
      if (!opt.check_only) print_results(r, Kind::Ours, kSequential);
      all.insert(all.end(), r.begin(), r.end());
    }
  }
  size_t ours = 0, ours_same = 0;
  for (const Result& r : all)
    if (r.kind != Kind::Peer && r.kind != Kind::Plan) ++ours, ours_same += r.identical;
  std::printf("bit check: %zu of %zu outputs of ours (sequential, plain and compressed plans, 1 to "
              "3 threads) identical to the literal loop\n", ours_same, ours);
  if (!opt.check_only) {
    mkdir(opt.out.c_str(), 0755);
    const std::string stem = opt.quick ? "threads-compressed-quick" : "threads-compressed";
    const std::string md = threads_compressed_markdown(all, two_cores, layouts, opt) +
                           "\n## Targets\n\n" + threads_compressed_targets(all, large);
    if (!write_atomically(opt.out + "/" + stem + ".csv", csv(all, two_cores, kSequential)) ||
        !write_atomically(opt.out + "/" + stem + ".md", md))
      return 1;
    std::printf("wrote %s/%s.md and .csv\n", opt.out.c_str(), stem.c_str());
  }
  return failed ? 3 : 0;
}

// ---- Figures mode --------------------------------------------------------------------------

const std::vector<int> kCores = {2, 8, 32, 128};

// A plan's split for P threads: its parts (the chunks of a product, the levels of a solve) and
// the speed-up the plan itself reports for that split (spk_plan_gain).
struct Split {
  bool own = false;  // the layer's own plan splits (else the figures are of a forced split)
  int32_t parts = 0;
  int64_t most_rows = 0;  // rows of the largest part
  double gain = 1;
};

Split split_of(const spk_plan* plan) {
  Split s;
  s.parts = spk_plan_parts(plan);
  for (int32_t i = 0; i < s.parts; ++i) {
    int64_t rows = 0, work = 0;
    if (spk_plan_part(plan, i, &rows, &work) != SPK_OK) throw std::runtime_error("spk_plan_part failed");
    s.most_rows = std::max(s.most_rows, rows);
  }
  s.gain = spk_plan_gain(plan);
  return s;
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

// One case's plans: for each core count a plan made for that many threads, the layer's own
// where it splits and one split whatever the size where it does not (what the layer would do
// on a larger operand of the same shape).
struct Planned {
  std::vector<Split> splits;  // one per kCores
  double seq_seconds = 0;     // one sequential call, best of a few
  double split_seconds = 0;   // one call split on two threads here, best of a few
  double bytes = 0;           // its compulsory traffic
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
  // A warm-up each; an executor's first call makes its plan, and with it the means to make
  // others. Timed: the sequential kernel, and the layer's own split where it splits, else the
  // split it was made to do.
  for (Impl& im : c.impls)
    if (im.kind == Kind::Ours) im.reset(), im.run();
  const bool own = spk_plan_path(t.two->plan) == SPK_PATH_PARALLEL;
  for (Impl& im : c.impls) {
    if (im.name == kSequential) out.seq_seconds = best_per_call(1, im.run);
    if (im.name == (own ? kTwoThreads : "split")) out.split_seconds = best_per_call(1, im.run);
  }
  for (int cores : kCores) {
    spk_plan* plan = t.two->create(cores, 0);
    const bool own = spk_plan_path(plan) == SPK_PATH_PARALLEL;
    if (!own) {
      spk_plan_destroy(plan);
      plan = t.two->create(cores, SPK_PLAN_ALWAYS_PARALLEL);
    }
    out.splits.push_back(split_of(plan));
    out.splits.back().own = own;
    spk_plan_destroy(plan);
  }
  return true;
}

std::string estimate(double s) { return fmt(s, s < 1 ? "%.2f" : s < 10 ? "%.1f" : "%.0f"); }

// The machine figures the estimates rest on.
struct Machine {
  Ceiling one, two;
  double per_core = 0;  // GB/s per core at two cores
  double fork = 0;      // one parallel region of two threads, seconds
  double handoff = 0;   // a flag set by one thread until another sees it, seconds
};

// Time of a call on `cores` cores given its time on one: the plan's gain (compute), the memory
// traffic at the machine's bandwidth when the operand does not fit in the cache, the parallel
// region's start growing with log2 of the cores, and for a solve one handoff per level (a
// block starts when another thread's flag says that what it reads is done; the levels are the
// longest such chain).
double speedup(const Planned& p, size_t at, const Machine& m, bool solve) {
  const int cores = kCores[at];
  const Split& s = p.splits[at];
  if (s.parts == 0) return 1;
  const double compute = p.seq_seconds / s.gain;
  const double memory = p.bytes > kCacheBytes ? p.bytes * 1e-9 / bandwidth(cores, m.per_core) : 0;
  const double sync = m.fork * std::log2(double(cores)) + (solve ? s.parts * m.handoff : 0);
  return p.seq_seconds / (std::max(compute, memory) + sync);
}

// One way of a flag passed back and forth between two threads, seconds.
double measure_handoff() {
  constexpr int kRounds = 20000;
  std::atomic<int> turn{0};
  double seconds = 0;
#pragma omp parallel num_threads(kThreads)
  {
    const int me = omp_get_thread_num();
#pragma omp barrier
    const double t0 = now();
    for (int round = 0; round < kRounds; ++round) {
      const int mine = 2 * round + me;
      while (turn.load(std::memory_order_acquire) != mine) {
      }
      turn.store(mine + 1, std::memory_order_release);
    }
    if (me == 0) seconds = (now() - t0) / (2.0 * kRounds);
  }
  return seconds;
}

// "a / b / c / d" of one figure per core count.
template <class Figure>
std::string per_cores(Figure figure) {
  std::string out;
  for (size_t at = 0; at < kCores.size(); ++at) out += (at ? " / " : "") + figure(at);
  return out;
}

// The kernels of the figures, each with the split it shows: the plain products by rows (rows),
// by columns (the stable transpose; the complex and the matrix products cut the same way) and
// symmetric (mirrors), then the solves, by rows before by columns.
std::vector<std::pair<std::string, std::string>> figure_kernels() {
  std::vector<std::pair<std::string, std::string>> kernels;
  const std::pair<spk_storage, const char*> products[] = {
      {SPK_STORAGE_ROWS, "rows"}, {SPK_STORAGE_COLUMNS, "transpose"}, {SPK_STORAGE_SYMMETRIC, "mirrors"}};
  for (const auto& [storage, split] : products)
    kernels.push_back({spk::kernel_name(plain_product(storage)), split});
  for (spk_storage storage : {SPK_STORAGE_ROWS, SPK_STORAGE_COLUMNS})
    for (const spk_kernel_desc& row : spk::kernel_rows)
      if (row.family == SPK_FAMILY_SOLVE && row.storage == storage)
        kernels.push_back({row.name, std::string(storage == SPK_STORAGE_ROWS ? "CSR " : "CSC ") +
                                         (row.triangle == SPK_TRIANGLE_LOWER ? "lower" : "upper")});
  return kernels;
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
  m.handoff = 1e9;
  for (int run = 0; run < 5; ++run) m.handoff = std::min(m.handoff, measure_handoff());
  std::ostringstream o, prod, solve;
  o << "CPU: " << cpu_description() << ".\n\n";
  o << "Measured here: streaming ceiling (values + indices) " << fmt(m.one.value_index, "%.1f")
    << " GB/s on one core, " << fmt(m.two.value_index, "%.1f") << " GB/s on two; a parallel region "
    << "of two threads " << fmt(m.fork * 1e6, "%.2f") << " us, a handoff between two threads "
    << fmt(m.handoff * 1e6, "%.3f") << " us. Assumed bandwidth at 8, 32, 128 cores: "
    << fmt(bandwidth(8, m.per_core), "%.0f") << ", " << fmt(bandwidth(32, m.per_core), "%.0f") << ", "
    << fmt(bandwidth(128, m.per_core), "%.0f")
    << " GB/s; the region's cost growing with log2 of the cores, a handoff per level.\n\n";
  prod << "| matrix | rows | stored | split | split by the layer at | chunks 2 / 8 / 32 / 128 | balance 2 / 8 / 32 / 128 | "
          "estimated speed-up 2 / 8 / 32 / 128 | measured, split on 2 |\n|---|---:|---:|---|---|---|---|---|---:|\n";
  solve << "| matrix | solve | split by the layer at | levels 2 / 8 / 32 / 128 | rows per level at 2 (mean / max) | "
           "schedule gain 2 / 8 / 32 / 128 | estimated speed-up 2 / 8 / 32 / 128 | measured, split on 2 |\n"
           "|---|---|---|---|---|---|---|---:|\n";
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
    for (const auto& [kernel, label] : figure_kernels()) {
      Planned p;
      if (!plan_case(kernel, w, separate, p)) continue;
      const bool is_solve = spk::bench::is_solve(kernel);
      std::string splits_at;
      for (size_t at = 0; at < kCores.size(); ++at)
        if (p.splits[at].own) splits_at += (splits_at.empty() ? "" : ", ") + std::to_string(kCores[at]);
      if (splits_at.empty()) splits_at = "none";
      const std::string parts = per_cores([&](size_t at) { return std::to_string(p.splits[at].parts); });
      const std::string speed = per_cores([&](size_t at) { return estimate(speedup(p, at, m, is_solve)); });
      const std::string measured = estimate(p.seq_seconds / p.split_seconds);
      if (!is_solve) {
        const std::string balance = per_cores(
            [&](size_t at) { return fmt(p.splits[at].gain / kCores[at], "%.2f"); });
        prod << "| " << source.name << " | " << w.general.rows << " | " << w.general.stored() << " | "
             << label << " | " << splits_at << " | " << parts << " | " << balance << " | " << speed << " | "
             << measured << " |\n";
        continue;
      }
      const Split& two = p.splits.front();
      const std::string gain = per_cores([&](size_t at) { return estimate(p.splits[at].gain); });
      solve << "| " << source.name << " | " << label << " | " << splits_at << " | " << parts << " | "
            << fmt(double(w.general.rows) / double(std::max(two.parts, 1)), "%.1f") << " / "
            << two.most_rows << " | " << gain << " | " << speed << " | " << measured << " |\n";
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
  if (opt.compressed) return run_compressed(opt, fused, separate);
  return run_timing(opt, fused, separate);
}
