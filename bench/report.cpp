// The benchmark's report: the CSV of every result, the Markdown table and the gnuplot charts.
#include "report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "cases.hpp"

namespace spk::bench {

namespace {

// The results of one (matrix, kernel) case sorted by role. Each member points into the vector
// given to summarise, so that vector must stay unchanged while a Summary is in use; a null member
// means the case has no result in that role.
struct Summary {
  const Result* base = nullptr;
  const Result* base_fused = nullptr;
  const Result* fused = nullptr;
  const Result* separate = nullptr;
  const Result* module_fused = nullptr;  // the literal loop built as a module
  const Result* module_separate = nullptr;
  const Result* best_peer = nullptr;   // by median
  // The peer with the lowest minimum time, which need not be the one with the lowest median.
  const Result* best_peer_min = nullptr;
};

// base: the reference of the ratios, the literal loop or (when reference names one) the
// implementation of that name.
std::map<std::pair<std::string, std::string>, Summary> summarise(const std::vector<Result>& all,
                                                                 const std::string& reference = "") {
  // Indexing with operator[] creates an empty Summary the first time a (matrix, kernel) pair is
  // seen, so every case present in `all` gets an entry.
  std::map<std::pair<std::string, std::string>, Summary> s;
  for (const Result& r : all) {
    Summary& x = s[{r.matrix, r.kernel}];
    // With no reference name, the literal loop's result is the base; otherwise the result whose
    // implementation name equals the reference is the base, whatever its kind.
    if (reference.empty() ? r.kind == Kind::Baseline : r.impl == reference) x.base = &r;
    // Baselines and the reference itself take no other role, so a named reference never also
    // counts as a peer or as one of ours.
    if (r.kind == Kind::Baseline || r.impl == reference) continue;
    // Where several results share a role, the later one in `all` overwrites the earlier.
    if (r.kind == Kind::FusedBaseline) x.base_fused = &r;
    else if (r.kind == Kind::Ours) (r.fused ? x.fused : x.separate) = &r;
    else if (r.kind == Kind::LiteralModule) (r.fused ? x.module_fused : x.module_separate) = &r;
    else if (r.kind == Kind::Peer && r.med > 0) {
      // Only peers with a positive median compete. The strict comparison keeps the first of equal
      // medians.
      if (!x.best_peer || r.med < x.best_peer->med) x.best_peer = &r;
      // Chosen independently of best_peer, so the two ratio columns may compare against different
      // peers.
      if (!x.best_peer_min || r.min < x.best_peer_min->min) x.best_peer_min = &r;
    }
  }
  return s;
}

}  // namespace

std::string csv(const std::vector<Result>& all, const Ceiling& ceil, const std::string& reference) {
  // Non-const because the loop below reads it through operator[]; every key it asks for was
  // already made by summarise.
  auto s = summarise(all, reference);
  // The reference's name goes into the speed-up column headers, e.g. speedup_vs_baseline_median
  // when no reference is given.
  const std::string ref = reference.empty() ? "baseline" : reference;
  std::ostringstream o;
  o << "matrix,rows,stored,kernel,implementation,median_ms,min_ms,gb_per_s_median,"
       "fraction_of_value_index_ceiling,speedup_vs_" << ref << "_median,speedup_vs_" << ref << "_min,"
       "speedup_vs_best_peer_median,speedup_vs_best_peer_min,bits_vs_literal\n";
  // One row per result, in the order of `all`; ratios are the reference's (or best peer's) time
  // over this result's, so above 1 means this result is faster.
  for (const Result& r : all) {
    const Summary& x = s[{r.matrix, r.kernel}];
    // Times are in seconds (they print as milliseconds after ×1e3). Example: 6e7 bytes in 0.005 s
    // gives 12 GB/s; with a 15 GB/s ceiling the next column shows 0.800.
    const double gbs = r.med > 0 ? r.bytes / r.med * 1e-9 : 0;
    // The implementation and bits fields are wrapped in double quotes, so a comma inside them
    // stays within one CSV field.
    o << r.matrix << ',' << r.rows << ',' << r.stored << ',' << r.kernel << ",\"" << r.impl << "\","
      << fmt(r.med * 1e3, "%.6f") << ',' << fmt(r.min * 1e3, "%.6f") << ',' << fmt(gbs, "%.2f") << ','
      << fmt(gbs / ceil.value_index, "%.3f") << ','
      << (x.base ? fmt(x.base->med / r.med) : "") << ',' << (x.base ? fmt(x.base->min / r.min) : "") << ','
      << (x.best_peer ? fmt(x.best_peer->med / r.med) : "") << ','
      << (x.best_peer_min ? fmt(x.best_peer_min->min / r.min) : "") << ",\"" << r.bits << "\"\n";
  }
  return o.str();
}

// The CPU the run timed, as Linux reports it: model name, vendor, family and model, and the
// data and unified caches of the first core.
std::string cpu_description() {
  // Linux's processor list, one blank-line-separated block per logical CPU.
  std::ifstream info("/proc/cpuinfo");
  std::string line, model = "unknown CPU", vendor, family, number;
  // The text after the colon and the space that follows it.
  auto value = [&line] { return line.substr(std::min(line.find(':') + 2, line.size())); };
  // Stops at the first blank line, so only the first CPU's block is read; fields it lacks stay
  // empty, and the model stays "unknown CPU".
  while (std::getline(info, line) && !line.empty()) {  // the first core's entry
    // rfind(prefix, 0) == 0 is a starts-with test.
    if (line.rfind("model name", 0) == 0) model = value();
    else if (line.rfind("vendor_id", 0) == 0) vendor = value();
    else if (line.rfind("cpu family", 0) == 0) family = value();
    else if (line.rfind("model\t", 0) == 0) number = value();
  }
  std::string out = model + " (" + vendor + ", family " + family + ", model " + number + ")";
  // Walks cpu0's cache indices 0 to 7 in order.
  for (int index = 0; index < 8; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    std::string level, type, size;
    std::ifstream l(dir + "level"), t(dir + "type"), z(dir + "size");
    // Stops at the first index whose level, type or size cannot be read, taking it as the end of
    // the list.
    if (!(l >> level) || !(t >> type) || !(z >> size)) break;
    // Instruction caches are left out. A data cache gets a "d" after its level and a unified one
    // does not, e.g. ", L1d 48K, L2 2048K".
    if (type != "Instruction") out += ", L" + level + (type == "Data" ? "d " : " ") + size;
  }
  return out;
}

namespace {

// The (contender, reference) pairs of one case that a count compares: fused, then separate.
std::array<std::pair<const Result*, const Result*>, 2> compared(const Summary& x, Against against) {
  // Each pair is (contender, reference); a missing member on either side makes count_cases skip
  // that scheme.
  switch (against) {
    case Against::OursAgainstInlined:
      return {{{x.fused, x.base_fused}, {x.separate, x.base}}};
    case Against::ModuleAgainstInlined:
      return {{{x.module_fused, x.base_fused}, {x.module_separate, x.base}}};
    case Against::OursAgainstModule:
      break;
  }
  // Reached for OursAgainstModule: ours measured against the literal loop built as a module.
  return {{{x.fused, x.module_fused}, {x.separate, x.module_separate}}};
}

// What a count finds in one pool of cases (a kernel's, or all kernels'): a case is a (matrix,
// scheme) pair, its ratio the reference's median over the contender's.
struct Count {
  // cases counts every compared pair; below, below_large and below_90 are counted by medians,
  // below_min by minimums.
  int cases = 0, below = 0, below_large = 0, below_90 = 0, below_min = 0;
  std::string worst;
  // Starts high enough that the first real ratio replaces it; worst names the case that set the
  // current low.
  double low = 9;
  double log_sum = 0;  // of the ratios: their geometric mean is exp(log_sum / cases)
  std::vector<std::pair<std::string, double>> large;  // the cases with >= 10^4 stored entries
};

// The pool key under which every kernel's cases are counted together.
const std::string kAllKernels = "all kernels";

// Example: ratio 0.95 with 20000 stored entries raises cases, below and below_large, but not
// below_90. It adds ln 0.95 ≈ −0.0513 to log_sum and appends the case to large.
void add_case(Count& c, const std::string& name, double ratio, double ratio_min, int64_t stored) {
  ++c.cases;
  c.below += ratio < 0.97;
  c.below_large += ratio < 0.97 && stored >= 10000;
  c.below_90 += ratio < 0.9;
  c.below_min += ratio_min < 0.97;
  c.log_sum += std::log(ratio);
  if (stored >= 10000) c.large.push_back({name, ratio});
  // The strict comparison keeps the first case reaching the lowest ratio as the worst.
  if (ratio < c.low) c.low = ratio, c.worst = name;
}

// Per kernel, and over all kernels under kAllKernels: every case the comparison applies to.
std::map<std::string, Count> count_cases(const std::vector<Result>& all, Against against) {
  // Entries are created only after a case passes the checks below, so every Count returned has at
  // least one case.
  std::map<std::string, Count> by_kernel;
  Count total;
  // summarise with no reference, so base and base_fused are the literal loop inlined.
  for (const auto& [key, x] : summarise(all))
    for (const auto& [ours, base] : compared(x, against)) {
      // The !(med > 0) tests reject zero and NaN medians as well as negative ones, keeping every
      // ratio and its logarithm finite.
      if (!ours || !base || !(ours->med > 0) || !(base->med > 0)) continue;
      // The kernel is the pool's key, so the case name carries only the matrix and the scheme.
      const std::string name = key.first + (ours->fused ? " fused" : " separate");
      // Each case goes into its kernel's pool and into the total.
      for (Count* c : {&by_kernel[key.second], &total})
        add_case(*c, name, base->med / ours->med, base->min / ours->min, ours->stored);
    }
  // The total appears only when some case was counted; as a map key it is ordered among the kernel
  // names like any other key.
  if (total.cases) by_kernel[kAllKernels] = total;
  return by_kernel;
}

}  // namespace

// Per kernel, the (matrix, bundle) cases whose median ran below 0.97x the literal loop of the
// same scheme (the fused bundle against the fused literal loop), those among them with at
// least 10^4 stored entries, those below 0.9x, and those below 0.97x by minimum (on a shared
// machine the minimums show what the medians' noise hides).
std::string slow_cases(const std::vector<Result>& all, Against against) {
  // One table row per pool, in map key order.
  std::ostringstream o;
  o << "| kernel | cases | below 0.97x | of them >= 10^4 entries | below 0.9x | lowest | below 0.97x by minimum |\n"
       "|---|---:|---:|---:|---:|---|---:|\n";
  for (const auto& [k, c] : count_cases(all, against))
    o << "| " << k << " | " << c.cases << " | " << c.below << " | " << c.below_large << " | " << c.below_90
      << " | " << fmt(c.low, "%.2f") << " " << c.worst << " | " << c.below_min << " |\n";
  return o.str();
}

// The standing targets of one pool of ours against the control's pool of the same kernels.
StandingTarget standing_target(const std::string& kernel, const Count& ours, const Count* control) {
  // ours must come from count_cases, which guarantees cases ≥ 1, so the division below is defined.
  StandingTarget t;
  t.kernel = kernel;
  t.cases = ours.cases;
  // Example: ratios 1.10 and 0.95 give ln sum ≈ 0.0953 − 0.0513 = 0.0440; halved this is 0.0220,
  // and exp of that is a geometric mean of about 1.022.
  t.geomean = std::exp(ours.log_sum / ours.cases);
  t.below = ours.below;
  // Without a control pool both figures are 0. No ratio falls below 0, so large_below stays empty,
  // but large_met below still comes out false.
  t.control_below = control ? control->below : 0;
  t.control_low = control ? control->low : 0;
  if (control)
    for (const auto& [name, ratio] : ours.large)
      if (ratio < t.control_low) t.large_below.push_back({name, ratio});
  t.geomean_met = t.geomean >= 1.0;
  // Nothing below 0.97x is as few as there can be, whatever the control shows.
  t.fewer_met = t.below < t.control_below || t.below == 0;
  // Cannot be met without a control, even when large_below is empty.
  t.large_met = control && t.large_below.empty();
  return t;
}

// Ours is inlined bundles against inlined literal loops; the control is the module-built literal
// loop against the same inlined loop.
std::vector<StandingTarget> standing_targets(const std::vector<Result>& all) {
  const auto ours = count_cases(all, Against::OursAgainstInlined);
  const auto control = count_cases(all, Against::ModuleAgainstInlined);
  std::vector<StandingTarget> out;
  auto add = [&](const std::string& kernel) {
    // A kernel may have no control pool when no module results exist for it; standing_target then
    // gets null.
    const auto c = control.find(kernel);
    const Count* pool = c == control.end() ? nullptr : &c->second;
    // at() cannot throw here, since every kernel name passed in is a key of ours.
    out.push_back(standing_target(kernel, ours.at(kernel), pool));
  };
  // Single kernels come first, in key order, and the all-kernels pool comes last.
  for (const auto& [kernel, count] : ours)
    if (kernel != kAllKernels) add(kernel);
  if (ours.count(kAllKernels)) add(kAllKernels);
  return out;
}

std::string standing_targets_markdown(const std::vector<Result>& all) {
  auto yes = [](bool met) { return met ? "yes" : "no"; };
  std::ostringstream o;
  o << "Each row applies three rules to its pool of cases (a case: a matrix and a scheme; "
       "ratio: the literal loop's median over ours, the fused bundle against the fused literal "
       "loop). The control is the literal loop built as a module against the same loop "
       "inlined, in the same run.\n\n"
       "- the geometric mean of the ratios >= 1.0;\n"
       "- fewer cases of ours below 0.97x than of the control (or none of ours);\n"
       "- no case of ours with >= 10^4 stored entries below the control's lowest ratio "
       "(the cases below it are named).\n\n";
  o << "| kernel | cases | geometric mean | >= 1.0 | below 0.97x: ours / control | fewer | "
       "control's lowest | ours >= 10^4 entries below it | none |\n"
       "|---|---:|---:|---|---:|---|---:|---|---|\n";
  for (const StandingTarget& t : standing_targets(all)) {
    std::string names;
    for (const auto& [name, ratio] : t.large_below)
      names += (names.empty() ? "" : ", ") + name + " " + fmt(ratio, "%.3f");
    o << "| " << t.kernel << " | " << t.cases << " | " << fmt(t.geomean, "%.3f") << " | "
      << yes(t.geomean_met) << " | " << t.below << " / " << t.control_below << " | "
      << yes(t.fewer_met) << " | "
      << (t.control_low > 0 ? fmt(t.control_low, "%.3f") : "no control") << " | "
      << (names.empty() ? "—" : names) << " | " << yes(t.large_met) << " |\n";
  }
  return o.str();
}

std::string markdown(const std::vector<Result>& all, const Ceiling& ceil, const Options& opt) {
  // Ratios here are always against the literal loop, whatever reference the CSV uses.
  auto s = summarise(all);
  std::ostringstream o;
  o << "# spkernels benchmark" << (opt.quick ? " (quick)" : "") << "\n\n";
  o << "Single core, one thread everywhere. Memory ceiling measured in the same run: read-only "
       "stream " << fmt(ceil.read_only, "%.1f") << " GB/s, 8-byte values + 4-byte indices "
    << fmt(ceil.value_index, "%.1f") << " GB/s.\n\n";
  o << "CPU: " << cpu_description() << ".\n\n";
  o << "## Standing targets\n\n" << standing_targets_markdown(all) << "\n## Cases\n\n";
  o << "Cases below the literal loop of the same scheme, by median:\n\n" << slow_cases(all) << "\n";
  o << "The same count for the literal loop itself compiled as an exported function of a module "
       "built like the bundles and called through a pointer, as ours is (`literal module` in the "
       "CSV), against the same loop inlined into the benchmark: what that form costs by itself.\n\n"
    << slow_cases(all, Against::ModuleAgainstInlined) << "\n";
  o << "Ours against that module, same scheme: schedule against loop, compiled and reached "
       "alike.\n\n"
    << slow_cases(all, Against::OursAgainstModule) << "\n";
  o << "Times are milliseconds per call, median (minimum) over interleaved rounds. Speed-ups are "
       "medians: baseline time / our time, best peer time / our time; `fused/base fused` "
       "compares the fused bundle with the literal loop under the same fused scheme. `ceiling` "
       "is our fused bundle's compulsory traffic rate as a fraction of the value-and-index "
       "ceiling. `bits`: ours compared with the literal loop in the same scheme, the best peer "
       "with the separately rounded literal loop.\n\n";
  o << "| matrix | kernel | baseline | ours fused | ours separate | best peer | fused/base | "
       "fused/base fused | fused/peer | separate/base | ceiling | bits (ours; peer) |\n";
  o << "|---|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---|\n";
  for (const auto& [key, x] : s) (void)key, (void)x;
  // Rows follow the order in which literal-loop results appear in `all`, not the map's order; a
  // case with no Baseline result gets no row.
  std::vector<std::pair<std::string, std::string>> order;
  for (const Result& r : all)
    if (r.kind == Kind::Baseline) order.push_back({r.matrix, r.kernel});
  for (const auto& key : order) {
    const Summary& x = s[key];
    // Median, with the minimum in brackets, in milliseconds, or a dash when the role is empty.
    auto t = [](const Result* r) {
      return r ? fmt(r->med * 1e3, "%.3f") + " (" + fmt(r->min * 1e3, "%.3f") + ")" : std::string("—");
    };
    // Only the roles present count: a missing fused, separate or base-fused result does not turn
    // the row to DIFFER.
    const bool ours_ok = (!x.fused || x.fused->identical) && (!x.separate || x.separate->identical) &&
                         (!x.base_fused || x.base_fused->identical);
    o << "| " << key.first << " | " << key.second << " | " << t(x.base) << " | " << t(x.fused) << " | "
      << t(x.separate) << " | " << (x.best_peer ? x.best_peer->impl + " " + t(x.best_peer) : "—") << " | "
      << (x.base && x.fused ? fmt(x.base->med / x.fused->med, "%.2f") : "") << " | "
      << (x.base_fused && x.fused ? fmt(x.base_fused->med / x.fused->med, "%.2f") : "") << " | "
      << (x.best_peer && x.fused ? fmt(x.best_peer->med / x.fused->med, "%.2f") : "") << " | "
      << (x.base && x.separate ? fmt(x.base->med / x.separate->med, "%.2f") : "") << " | "
      << (x.fused ? fmt(x.fused->bytes / x.fused->med * 1e-9 / ceil.value_index, "%.2f") : "") << " | "
      << (ours_ok ? "identical" : "DIFFER") << "; " << (x.best_peer ? x.best_peer->bits : "—") << " |\n";
  }
  o << "\nEvery peer's bit comparison is in the CSV.\n";
  return o.str();
}

// One chart per large or in-cache generated matrix: each kernel's throughput as a fraction
// of the value-and-index ceiling, ours beside the peers.
void charts(const std::vector<Result>& all, const Ceiling& ceil, const std::string& dir,
            const std::string& stem) {
  // The shell's exit status tells whether gnuplot is on the PATH; without it, neither data files
  // nor a script are written.
  if (std::system("command -v gnuplot > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "spk_bench: gnuplot not found: no chart written\n");
    return;
  }
  // Ours and the baselines by name, the peers by the start of their names.
  const std::vector<std::string> columns = {"baseline", "baseline fused", "spkernels fused",
                                            "spkernels separate", "eigen", "cs", "librsb"};
  // Peers match a column by name prefix, so every variant of one library shares a column; ours and
  // the baselines need an exact name.
  auto in_column = [](const Result& r, const std::string& c) {
    return r.kind == Kind::Peer ? r.impl.rfind(c, 0) == 0 : r.impl == c;
  };
  // Matrices in the order their first literal-loop result appears, each taken once.
  std::vector<std::string> matrices;
  for (const Result& r : all)
    if (r.kind == Kind::Baseline && std::find(matrices.begin(), matrices.end(), r.matrix) == matrices.end())
      matrices.push_back(r.matrix);
  std::ostringstream gp;
  // The script preamble shared by every chart. noenhanced stops gnuplot from reading underscores
  // in names as subscripts.
  gp << "set terminal pngcairo size 1600,900 font ',10'\nset style data histograms\n"
        "set style histogram clustered gap 1\nset style fill solid 0.9 border -1\n"
        "set boxwidth 0.9\nset xtics rotate by -35 nomirror\nset key top right\n"
        "set termoption noenhanced\nset yrange [0:*]\n"
        "set ylabel 'fraction of the value+index streaming ceiling (median)'\nset grid ytics\n";
  int charts_written = 0;
  for (const std::string& m : matrices) {
    // Only matrices whose names contain one of these four words are charted.
    if (m.find("lap2d") == std::string::npos && m.find("stencil") == std::string::npos &&
        m.find("random") == std::string::npos && m.find("rmat") == std::string::npos)
      continue;
    const std::string dat = dir + "/" + stem + "-" + m + ".dat";
    std::ostringstream d;
    d << "kernel";
    // Headers are quoted so that columnhead gives titles that contain spaces.
    for (const auto& c : columns) d << "\t\"" << c << "\"";
    d << "\n";
    for (const char* k : kKernels) {
      bool any = false;
      std::ostringstream row;
      // Drops the last seven characters, the "_double" ending that short_name also removes.
      row << std::string(k).substr(0, std::string(k).size() - 7);
      for (const auto& c : columns) {
        // −1 marks an empty column, printed as "?". Among several results in one column, e.g. two
        // variants of one peer, the highest fraction is kept.
        double best = -1;
        for (const Result& r : all)
          if (r.matrix == m && r.kernel == k && r.med > 0 && in_column(r, c)) {
            const double f = r.bytes / r.med * 1e-9 / ceil.value_index;
            best = std::max(best, f);
            any = true;
          }
        row << '\t' << (best >= 0 ? fmt(best, "%.4f") : std::string("?"));
      }
      // A kernel with no result in any column for this matrix gets no row.
      if (any) d << row.str() << "\n";
    }
    // A matrix whose data file cannot be written gets no plot command and is not counted.
    if (!write_atomically(dat, d.str())) continue;
    // Paths in the script are relative to the results folder, where gnuplot runs.
    gp << "set output '" << stem << "-" << m << ".png'\n"
       << "set title 'spkernels vs peers on " << m << " (one core)'\n"
       << "plot '" << stem << "-" << m << ".dat' using 2:xtic(1) title columnhead(2)";
    // Field 1 holds the kernel name, so column c plots field c + 2; '' reuses the previous data
    // file.
    for (size_t c = 1; c < columns.size(); ++c) gp << ", '' using " << c + 2 << " title columnhead(" << c + 2 << ")";
    gp << "\n";
    ++charts_written;
  }
  const std::string script = dir + "/" + stem + ".gp";
  // gnuplot runs only when at least one chart was added; the cd makes the script's relative paths
  // resolve inside the results folder.
  if (charts_written && write_atomically(script, gp.str()))
    if (std::system(("cd '" + dir + "' && gnuplot '" + stem + ".gp'").c_str()) != 0)
      std::fprintf(stderr, "spk_bench: gnuplot failed on %s\n", script.c_str());
}

}  // namespace spk::bench

// ---- spk_bench_threads ---------------------------------------------------------------------

namespace spk::bench {

namespace {

// The results of one case by role.
struct ThreadsRow {
  // seq, one and two are the sequential kernel and the executor on one and two threads; plan is
  // plan creation; peer is the fastest threaded peer.
  const Result *seq = nullptr, *one = nullptr, *two = nullptr, *plan = nullptr, *peer = nullptr;
  bool ours_identical = true;
};

// Roles are assigned by implementation name first, then by kind; a later result with the same name
// overwrites an earlier one.
std::map<std::pair<std::string, std::string>, ThreadsRow> threads_rows(const std::vector<Result>& all) {
  std::map<std::pair<std::string, std::string>, ThreadsRow> rows;
  for (const Result& r : all) {
    ThreadsRow& x = rows[{r.matrix, r.kernel}];
    if (r.impl == kSequential) x.seq = &r;
    else if (r.impl == kOneThread) x.one = &r;
    else if (r.impl == kTwoThreads) x.two = &r;
    else if (r.kind == Kind::Plan) x.plan = &r;
    else if (r.kind == Kind::Peer && r.med > 0 && (!x.peer || r.med < x.peer->med)) x.peer = &r;
    // Every result of ours, plan creation included, must be identical for the row to read
    // identical.
    if (r.kind != Kind::Peer) x.ours_identical = x.ours_identical && r.identical;
  }
  return rows;
}

// A missing side gives 0, which the tables render as a dash and which a check counts as a miss.
double ratio(const Result* num, const Result* den, bool minimum = false) {
  if (!num || !den) return 0;
  return minimum ? num->min / den->min : num->med / den->med;
}

}  // namespace

std::string threads_markdown(const std::vector<Result>& all, const Ceiling& one_core,
                             const Ceiling& two_cores, const std::map<std::string, std::string>& paths,
                             const Options& opt) {
  auto rows = threads_rows(all);
  // Rows follow the order of the sequential results in `all`.
  std::vector<std::pair<std::string, std::string>> order;
  for (const Result& r : all)
    if (r.impl == kSequential) order.push_back({r.matrix, r.kernel});
  std::ostringstream o;
  o << "# spkernels parallel layer over threads" << (opt.quick ? " (quick)" : "") << "\n\n";
  o << "Streaming ceiling measured in the same run (8-byte values + 4-byte indices): one core "
    << fmt(one_core.value_index, "%.1f") << " GB/s, two cores " << fmt(two_cores.value_index, "%.1f")
    << " GB/s (read-only " << fmt(one_core.read_only, "%.1f") << " and " << fmt(two_cores.read_only, "%.1f")
    << " GB/s). CPU: " << cpu_description() << ".\n\n";
  o << "Separately rounded scheme. Times are milliseconds per call, median (minimum) over "
       "interleaved rounds. `sequential` is the bundle's kernel; `1 thr` and `2 thr` our executor "
       "on a plan for one and two threads (the plan's own choice of path); `plan` one "
       "spk_plan_create, as a multiple of one sequential call. Ratios are medians (minimums). "
       "`ceiling`: the two-thread executor's compulsory traffic as a fraction of the two-core "
       "ceiling. `bits`: every output of ours (sequential and executors, both schemes, one to "
       "three threads) against the literal loop.\n\n";
  o << "| matrix | kernel | path | sequential | 1 thr | 2 thr | 2 thr / seq | 2 thr / 1 thr | "
       "best threaded peer | 2 thr / peer | plan / seq call | ceiling | bits |\n";
  o << "|---|---|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---|\n";
  auto t = [](const Result* r) {
    return r && r->med > 0 ? fmt(r->med * 1e3, "%.3f") + " (" + fmt(r->min * 1e3, "%.3f") + ")"
                           : std::string("—");
  };
  auto x2 = [](double med, double min) {
    return med > 0 ? fmt(med, "%.2f") + " (" + fmt(min, "%.2f") + ")" : std::string("—");
  };
  for (const auto& key : order) {
    const ThreadsRow& x = rows[key];
    // Paths are keyed "matrix/kernel"; a case without an entry shows a dash.
    const auto path = paths.find(key.first + "/" + key.second);
    o << "| " << key.first << " | " << key.second << " | "
      << (path != paths.end() ? path->second : "—") << " | " << t(x.seq) << " | " << t(x.one)
      << " | " << t(x.two) << " | " << x2(ratio(x.seq, x.two), ratio(x.seq, x.two, true)) << " | "
      << x2(ratio(x.one, x.two), ratio(x.one, x.two, true)) << " | "
      << (x.peer ? x.peer->impl + " " + t(x.peer) : "—") << " | "
      << x2(ratio(x.peer, x.two), ratio(x.peer, x.two, true)) << " | "
      << x2(ratio(x.plan, x.seq), ratio(x.plan, x.seq, true)) << " | "
      << (x.two && x.two->med > 0 ? fmt(x.two->bytes / x.two->med * 1e-9 / two_cores.value_index, "%.2f") : "")
      << " | " << (x.ours_identical ? "identical" : "DIFFER") << " |\n";
  }
  return o.str();
}

namespace {

bool member(const std::vector<std::string>& v, const std::string& m) {
  return std::find(v.begin(), v.end(), m) != v.end();
}

// The large matrices a product streams from memory at the bandwidth's pace.
bool bandwidth_bound(const std::vector<std::string>& large, const std::string& matrix) {
  // Large matrices whose names start with lap2d or stencil27.
  return member(large, matrix) && (matrix.starts_with("lap2d") || matrix.starts_with("stencil27"));
}

// A case of the target: at_least, the ratio must reach bound, else stay within it. Met by the
// medians; by the minimums too, the times least disturbed on a shared machine.
void check(TargetCount& tg, const std::string& what, bool at_least, double bound, double med,
           double min) {
  // Example: at least 1.15 with median 1.20 and minimum 1.10 counts as met by the median but not
  // by the minimum; only a miss by the median is named in misses, e.g. "lap2d spmv 1.100".
  auto ok = [&](double v) { return at_least ? v >= bound : v <= bound; };
  ++tg.total;
  tg.met += ok(med);
  tg.met_min += ok(min);
  if (!ok(med)) tg.misses += (tg.misses.empty() ? "" : ", ") + what + " " + fmt(med, "%.3f");
}

std::string short_name(const std::string& matrix, const std::string& kernel) {
  // Relies on the kernel name ending in the seven characters of "_double".
  return matrix + " " + kernel.substr(0, kernel.size() - 7);  // without "_double"
}

}  // namespace

std::vector<CeilingFigure> ceiling_figures(const std::vector<Result>& all,
                                           const std::vector<std::string>& large,
                                           const Ceiling& two_cores) {
  std::vector<CeilingFigure> out;
  // Only vector products on large lap2d or stencil27 matrices that have a positive two-thread
  // median.
  for (const auto& [key, x] : threads_rows(all)) {
    if (!x.two || !(x.two->med > 0) || !is_vector_product(key.second) ||
        !bandwidth_bound(large, key.first))
      continue;
    CeilingFigure f{key.second, key.first};
    // The fractions are computed only when the two-core ceiling is positive.
    if (two_cores.value_index > 0) {
      f.fraction = x.two->bytes / x.two->med * 1e-9 / two_cores.value_index;
      f.fraction_min = x.two->bytes / x.two->min * 1e-9 / two_cores.value_index;
    }
    // Met by the median fraction; the minimum's fraction is reported beside it.
    f.met = f.fraction >= kCeilingTarget;
    out.push_back(f);
  }
  return out;
}

std::vector<TargetCount> threads_target_counts(const std::vector<Result>& all,
                                               const std::vector<std::string>& large,
                                               const std::vector<std::string>& in_cache,
                                               const Ceiling& two_cores,
                                               const std::map<std::string, std::string>& paths) {
  // Six targets, each counting met cases by medians and by minimums, and naming the cases the
  // medians miss.
  TargetCount prod_ceiling{"products but the matrix product, lap2d and stencil27 (large): "
                           "2 threads >= " + fmt(kCeilingTarget, "%.1f") +
                           " of the two-core streaming ceiling"},
      prod_peer{"products, large: 2 threads >= 1.15x the best threaded peer"},
      solves{"solves, large, where the two-thread plan splits: 2 threads >= 1.4x the sequential "
             "kernel"},
      plan_prod{"plan creation, products, large: <= 3 sequential calls"},
      plan_solve{"plan creation, solves, large: <= 10 sequential calls"},
      cache{"in-cache: 2 threads >= 0.95x the sequential kernel"};
  for (const CeilingFigure& f : ceiling_figures(all, large, two_cores))
    check(prod_ceiling, short_name(f.matrix, f.kernel), true, kCeilingTarget, f.fraction,
          f.fraction_min);
  for (const auto& [key, x] : threads_rows(all)) {
    // A case needs both a sequential and a two-thread result, with a positive sequential median.
    if (!x.seq || !x.two || x.seq->med <= 0) continue;
    const std::string name = short_name(key.first, key.second);
    const double speed = ratio(x.seq, x.two), speed_min = ratio(x.seq, x.two, true);
    // Plan creation over one sequential call, e.g. 0.012 s against 0.005 s gives 2.4, which meets
    // the product bound of 3.
    const double plan = ratio(x.plan, x.seq), plan_min = ratio(x.plan, x.seq, true);
    // A matrix named in both lists counts only as large.
    if (member(large, key.first)) {
      if (!is_solve(key.second)) {
        if (x.peer) check(prod_peer, name, true, 1.15, ratio(x.peer, x.two), ratio(x.peer, x.two, true));
        if (x.plan) check(plan_prod, name, false, 3, plan, plan_min);
      } else {
        const auto path = paths.find(key.first + "/" + key.second);
        // Solves are held to the speed-up only where the two-thread plan chose the parallel path.
        if (path != paths.end() && path->second == "parallel")
          check(solves, name, true, 1.4, speed, speed_min);
        if (x.plan) check(plan_solve, name, false, 10, plan, plan_min);
      }
    } else if (member(in_cache, key.first)) {
      check(cache, name, true, 0.95, speed, speed_min);
    }
  }
  // The order in which threads_targets prints the rows.
  return {prod_ceiling, prod_peer, solves, plan_prod, plan_solve, cache};
}

std::string threads_targets(const std::vector<Result>& all, const std::vector<std::string>& large,
                            const std::vector<std::string>& in_cache, const Ceiling& two_cores,
                            const std::map<std::string, std::string>& paths) {
  std::ostringstream o;
  o << "| target | met (medians) | met (minimums) | not met by the medians (ratio) |\n|---|---:|---:|---|\n";
  for (const TargetCount& tg : threads_target_counts(all, large, in_cache, two_cores, paths))
    o << "| " << tg.text << " | " << tg.met << " of " << tg.total << " | " << tg.met_min
      << " of " << tg.total << " | " << (tg.misses.empty() ? "—" : tg.misses) << " |\n";
  o << "\nThe products against the two-core ceiling: the bytes a call must read over the "
       "two-thread executor's median time, as a fraction of the value-and-index ceiling "
       "measured in this run (by the minimum in brackets).\n\n"
       "| kernel | matrix | fraction | met |\n|---|---|---:|---|\n";
  // Recomputed here to list each product's own fraction, the same figures the first target
  // counted.
  const auto figures = ceiling_figures(all, large, two_cores);
  for (const CeilingFigure& f : figures)
    o << "| " << f.kernel << " | " << f.matrix << " | " << fmt(f.fraction, "%.3f") << " ("
      << fmt(f.fraction_min, "%.3f") << ") | " << (f.met ? "yes" : "no") << " |\n";
  // A placeholder row keeps the table from being empty.
  if (figures.empty()) o << "| — | no large lap2d or stencil27 matrix in this run | | |\n";
  return o.str();
}

}  // namespace spk::bench

// ---- spk_bench_threads --compressed ---------------------------------------------------------

namespace spk::bench {

namespace {

// The results of one case of the compressed mode by role.
struct CompressedRow {
  // plain is the two-thread executor on a plan in the plain layout; one, two and plan come from
  // plans made with compression.
  const Result *seq = nullptr, *plain = nullptr, *one = nullptr, *two = nullptr, *plan = nullptr,
               *peer = nullptr;
  bool ours_identical = true;
};

std::map<std::pair<std::string, std::string>, CompressedRow> compressed_rows(
    const std::vector<Result>& all) {
  std::map<std::pair<std::string, std::string>, CompressedRow> rows;
  for (const Result& r : all) {
    CompressedRow& x = rows[{r.matrix, r.kernel}];
    if (r.impl == kSequential) x.seq = &r;
    else if (r.impl == kTwoThreads) x.plain = &r;
    else if (r.impl == kOneCompressed) x.one = &r;
    else if (r.impl == kTwoCompressed) x.two = &r;
    else if (r.impl == kPlanCompressed) x.plan = &r;
    else if (r.kind == Kind::Peer && r.med > 0 && (!x.peer || r.med < x.peer->med)) x.peer = &r;
    // As in threads_rows, any non-peer result that is not identical turns the row to DIFFER.
    if (r.kind != Kind::Peer) x.ours_identical = x.ours_identical && r.identical;
  }
  return rows;
}

// The effective bandwidth of a call: the bytes an uncompressed call reads over its time, GB/s.
std::string effective(const Result* r) {
  // Uses the bytes an uncompressed call reads, so for the same time a plan that reads fewer bytes
  // shows the same figure; only a shorter time raises it.
  return r && r->med > 0 ? fmt(r->bytes / r->med * 1e-9, "%.1f") : std::string("—");
}

}  // namespace

std::string threads_compressed_markdown(const std::vector<Result>& all, const Ceiling& two_cores,
                                        const std::map<std::string, std::string>& layouts,
                                        const Options& opt) {
  auto rows = compressed_rows(all);
  std::vector<std::pair<std::string, std::string>> order;
  for (const Result& r : all)
    if (r.impl == kSequential) order.push_back({r.matrix, r.kernel});
  std::ostringstream o;
  o << "# spkernels compressed plans" << (opt.quick ? " (quick)" : "") << "\n\n";
  o << "Two-core streaming ceiling measured in the same run (8-byte values + 4-byte indices): "
    << fmt(two_cores.value_index, "%.1f") << " GB/s. CPU: " << cpu_description() << ".\n\n";
  o << "Separately rounded scheme. Times are milliseconds per call, median (minimum) over "
       "interleaved rounds. `sequential` is the bundle's kernel; `plain 2` our executor on a plan "
       "for two threads in the plain layout; `c1` and `c2` on plans made with SPK_PLAN_COMPRESS "
       "for one and two threads (the layout each chose is in `layout`: where compression does "
       "not pay they run the plain one). Ratios are medians (minimums). `GB/s`: the bytes an "
       "uncompressed call reads over c2's time (the ceiling reads 12 bytes per value and "
       "index). `plan`: one compressed spk_plan_create, as a multiple of one sequential call. "
       "`bits`: every output of ours (sequential, plain and compressed plans, both schemes, "
       "two and three threads split whatever the size) against the literal loop.\n\n";
  o << "| matrix | kernel | layout | sequential | plain 2 | c1 | c2 | c2 / plain 2 | c2 / peer "
       "| c1 / seq | GB/s at c2 | plan / seq call | bits |\n";
  o << "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
  auto t = [](const Result* r) {
    return r && r->med > 0 ? fmt(r->med * 1e3, "%.3f") + " (" + fmt(r->min * 1e3, "%.3f") + ")"
                           : std::string("—");
  };
  auto x2 = [](double med, double min) {
    return med > 0 ? fmt(med, "%.2f") + " (" + fmt(min, "%.2f") + ")" : std::string("—");
  };
  // Unlike ratio, a missing or non-positive median on either side gives a dash rather than a
  // number.
  auto r2 = [&](const Result* num, const Result* den) {
    if (!num || !den || num->med <= 0 || den->med <= 0) return std::string("—");
    return x2(num->med / den->med, num->min / den->min);
  };
  for (const auto& key : order) {
    const CompressedRow& x = rows[key];
    const auto layout = layouts.find(key.first + "/" + key.second);
    o << "| " << key.first << " | " << key.second << " | "
      << (layout != layouts.end() ? layout->second : "—") << " | " << t(x.seq) << " | "
      << t(x.plain) << " | " << t(x.one) << " | " << t(x.two) << " | " << r2(x.plain, x.two)
      << " | " << (x.peer ? x.peer->impl + " " + r2(x.peer, x.two) : "—") << " | "
      << r2(x.seq, x.one) << " | " << effective(x.two) << " | " << r2(x.plan, x.seq) << " | "
      << (x.ours_identical ? "identical" : "DIFFER") << " |\n";
  }
  return o.str();
}

std::string threads_compressed_targets(const std::vector<Result>& all,
                                       const std::vector<std::string>& large) {
  // Kept local: the same fields as TargetCount, but checked from pairs of results.
  struct Target {
    std::string text;
    int met = 0, met_min = 0, total = 0;
    std::string misses;
  };
  Target plain{"lap2d, stencil27, rmat: compressed 2 threads >= 1.15x the plain plan at 2 threads"},
      peer{"lap2d, stencil27, rmat: compressed 2 threads >= 1.15x the best threaded peer"},
      one{"large: compressed 1 thread >= 1.1x the sequential kernel"},
      plan{"large: compressed plan creation <= 5 sequential calls"};
  auto check = [](Target& tg, const std::string& what, bool at_least, double bound,
                  const Result* num, const Result* den) {
    // A case missing either side is skipped entirely and does not add to the total.
    if (!num || !den || num->med <= 0 || den->med <= 0) return;
    const double med = num->med / den->med, min = num->min / den->min;
    auto ok = [&](double v) { return at_least ? v >= bound : v <= bound; };
    ++tg.total;
    tg.met += ok(med);
    tg.met_min += ok(min);
    if (!ok(med)) tg.misses += (tg.misses.empty() ? "" : ", ") + what + " " + fmt(med, "%.3f");
  };
  for (const auto& [key, x] : compressed_rows(all)) {
    // Only large matrices are checked against these targets.
    if (std::find(large.begin(), large.end(), key.first) == large.end()) continue;
    const std::string name = key.first + " " + key.second.substr(0, key.second.size() - 7);
    // The comparisons with the plain plan and with the peer apply only to these three families.
    const bool named = key.first.starts_with("lap2d") || key.first.starts_with("stencil27") ||
                       key.first.starts_with("rmat");
    if (named) {
      check(plain, name, true, 1.15, x.plain, x.two);
      check(peer, name, true, 1.15, x.peer, x.two);
    }
    check(one, name, true, 1.1, x.seq, x.one);
    // At-most bound: plan creation over one sequential call must not exceed 5.
    check(plan, name, false, 5, x.plan, x.seq);
  }
  std::ostringstream o;
  o << "| target | met (medians) | met (minimums) | not met by the medians (ratio) |\n"
       "|---|---:|---:|---|\n";
  for (const Target* tg : {&plain, &peer, &one, &plan})
    o << "| " << tg->text << " | " << tg->met << " of " << tg->total << " | " << tg->met_min
      << " of " << tg->total << " | " << (tg->misses.empty() ? "—" : tg->misses) << " |\n";
  return o.str();
}

}  // namespace spk::bench
