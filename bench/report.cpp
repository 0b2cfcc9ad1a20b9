// The benchmark's report: the CSV of every result, the Markdown table and the gnuplot charts.
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "cases.hpp"

namespace spk::bench {

namespace {

struct Summary {
  const Result* base = nullptr;
  const Result* base_fused = nullptr;
  const Result* fused = nullptr;
  const Result* separate = nullptr;
  const Result* best_peer = nullptr;   // by median
  const Result* best_peer_min = nullptr;
};

std::map<std::pair<std::string, std::string>, Summary> summarise(const std::vector<Result>& all) {
  std::map<std::pair<std::string, std::string>, Summary> s;
  for (const Result& r : all) {
    Summary& x = s[{r.matrix, r.kernel}];
    if (r.kind == Kind::Baseline) x.base = &r;
    else if (r.kind == Kind::FusedBaseline) x.base_fused = &r;
    else if (r.kind == Kind::Ours) (r.impl == "spkernels fused" ? x.fused : x.separate) = &r;
    else {
      if (!x.best_peer || r.med < x.best_peer->med) x.best_peer = &r;
      if (!x.best_peer_min || r.min < x.best_peer_min->min) x.best_peer_min = &r;
    }
  }
  return s;
}

}  // namespace

std::string csv(const std::vector<Result>& all, const Ceiling& ceil) {
  auto s = summarise(all);
  std::ostringstream o;
  o << "matrix,rows,stored,kernel,implementation,median_ms,min_ms,gb_per_s_median,"
       "fraction_of_value_index_ceiling,speedup_vs_baseline_median,speedup_vs_baseline_min,"
       "speedup_vs_best_peer_median,speedup_vs_best_peer_min,bits_vs_literal\n";
  for (const Result& r : all) {
    const Summary& x = s[{r.matrix, r.kernel}];
    const double gbs = r.med > 0 ? r.bytes / r.med * 1e-9 : 0;
    o << r.matrix << ',' << r.rows << ',' << r.stored << ',' << r.kernel << ",\"" << r.impl << "\","
      << fmt(r.med * 1e3, "%.6f") << ',' << fmt(r.min * 1e3, "%.6f") << ',' << fmt(gbs, "%.2f") << ','
      << fmt(gbs / ceil.value_index, "%.3f") << ','
      << (x.base ? fmt(x.base->med / r.med) : "") << ',' << (x.base ? fmt(x.base->min / r.min) : "") << ','
      << (x.best_peer ? fmt(x.best_peer->med / r.med) : "") << ','
      << (x.best_peer_min ? fmt(x.best_peer_min->min / r.min) : "") << ",\"" << r.bits << "\"\n";
  }
  return o.str();
}

std::string markdown(const std::vector<Result>& all, const Ceiling& ceil, const Options& opt) {
  auto s = summarise(all);
  std::ostringstream o;
  o << "# spkernels benchmark" << (opt.quick ? " (quick)" : "") << "\n\n";
  o << "Single core, one thread everywhere. Memory ceiling measured in the same run: read-only "
       "stream " << fmt(ceil.read_only, "%.1f") << " GB/s, 8-byte values + 4-byte indices "
    << fmt(ceil.value_index, "%.1f") << " GB/s.\n\n";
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
  std::vector<std::pair<std::string, std::string>> order;
  for (const Result& r : all)
    if (r.kind == Kind::Baseline) order.push_back({r.matrix, r.kernel});
  for (const auto& key : order) {
    const Summary& x = s[key];
    auto t = [](const Result* r) {
      return r ? fmt(r->med * 1e3, "%.3f") + " (" + fmt(r->min * 1e3, "%.3f") + ")" : std::string("—");
    };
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
  if (std::system("command -v gnuplot > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "spk_bench: gnuplot not found: no chart written\n");
    return;
  }
  // Ours and the baselines by name, the peers by the start of their names.
  const std::vector<std::string> columns = {"baseline", "baseline fused", "spkernels fused",
                                            "spkernels separate", "eigen", "cs", "librsb"};
  auto in_column = [](const Result& r, const std::string& c) {
    return r.kind == Kind::Peer ? r.impl.rfind(c, 0) == 0 : r.impl == c;
  };
  std::vector<std::string> matrices;
  for (const Result& r : all)
    if (r.kind == Kind::Baseline && std::find(matrices.begin(), matrices.end(), r.matrix) == matrices.end())
      matrices.push_back(r.matrix);
  std::ostringstream gp;
  gp << "set terminal pngcairo size 1600,900 font ',10'\nset style data histograms\n"
        "set style histogram clustered gap 1\nset style fill solid 0.9 border -1\n"
        "set boxwidth 0.9\nset xtics rotate by -35 nomirror\nset key top right\n"
        "set termoption noenhanced\nset yrange [0:*]\n"
        "set ylabel 'fraction of the value+index streaming ceiling (median)'\nset grid ytics\n";
  int charts_written = 0;
  for (const std::string& m : matrices) {
    if (m.find("lap2d") == std::string::npos && m.find("stencil") == std::string::npos &&
        m.find("random") == std::string::npos && m.find("rmat") == std::string::npos)
      continue;
    const std::string dat = dir + "/" + stem + "-" + m + ".dat";
    std::ostringstream d;
    d << "kernel";
    for (const auto& c : columns) d << "\t\"" << c << "\"";
    d << "\n";
    for (const char* k : kKernels) {
      bool any = false;
      std::ostringstream row;
      row << std::string(k).substr(0, std::string(k).size() - 7);
      for (const auto& c : columns) {
        double best = -1;
        for (const Result& r : all)
          if (r.matrix == m && r.kernel == k && r.med > 0 && in_column(r, c)) {
            const double f = r.bytes / r.med * 1e-9 / ceil.value_index;
            best = std::max(best, f);
            any = true;
          }
        row << '\t' << (best >= 0 ? fmt(best, "%.4f") : std::string("?"));
      }
      if (any) d << row.str() << "\n";
    }
    if (!write_atomically(dat, d.str())) continue;
    // Paths in the script are relative to the results folder, where gnuplot runs.
    gp << "set output '" << stem << "-" << m << ".png'\n"
       << "set title 'spkernels vs peers on " << m << " (one core)'\n"
       << "plot '" << stem << "-" << m << ".dat' using 2:xtic(1) title columnhead(2)";
    for (size_t c = 1; c < columns.size(); ++c) gp << ", '' using " << c + 2 << " title columnhead(" << c + 2 << ")";
    gp << "\n";
    ++charts_written;
  }
  const std::string script = dir + "/" + stem + ".gp";
  if (charts_written && write_atomically(script, gp.str()))
    if (std::system(("cd '" + dir + "' && gnuplot '" + stem + ".gp'").c_str()) != 0)
      std::fprintf(stderr, "spk_bench: gnuplot failed on %s\n", script.c_str());
}

}  // namespace spk::bench
