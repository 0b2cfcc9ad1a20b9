// The benchmark harness: options, the clock, the streaming ceiling, bit comparison and the
// interleaved timing of one case.
#include "harness.hpp"

#include <time.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace spk::bench {

// ---- Options -------------------------------------------------------------------------------

namespace {

// Prefixed to the error messages of run_case and write_atomically; parse replaces it with the
// caller's program name.
const char* g_program = "spk_bench";

// Exits with status 2 after printing the message and the usage line; the figure and compressed
// options appear in the usage line only when allow_figures is set.
[[noreturn]] void usage_error(const char* program, bool allow_figures, const std::string& message) {
  std::fprintf(stderr,
               "%s: %s\nusage: %s [--quick] [--check-only]%s [--rounds N] [--only TEXT] "
               "[--kernel TEXT] [--matrices DIR] [--bundles DIR] [--out DIR]\n",
               program, message.c_str(), program,
               allow_figures ? " [--figures | --compressed]" : "");
  std::exit(2);
}

}  // namespace

Options parse(int argc, char** argv, const char* program, bool allow_figures) {
  g_program = program;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference, so taking a value advances the loop past it; an option given last
    // with no value ends the program through usage_error.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(program, allow_figures, "option " + a + " needs a value");
      return argv[++i];
    };
    // --figures and --compressed without allow_figures fall through to the unknown-argument
    // branch.
    if (a == "--quick") o.quick = true;
    else if (a == "--check-only") o.check_only = true;
    else if (a == "--figures" && allow_figures) o.figures = true;
    else if (a == "--compressed" && allow_figures) o.compressed = true;
    else if (a == "--rounds") {
      const std::string v = value();
      char* end = nullptr;
      const long r = std::strtol(v.c_str(), &end, 10);
      // The empty check rejects an empty string, whose strtol result would be 0; a non-zero *end
      // rejects trailing text such as "3x"; "0" and "1001" fail the range.
      if (v.empty() || *end || r < 1 || r > 1000)
        usage_error(program, allow_figures,
                    "--rounds takes a whole number from 1 to 1000, not '" + v + "'");
      o.rounds = int(r);
    } else if (a == "--only") o.only = value();
    else if (a == "--kernel") o.kernel = value();
    else if (a == "--matrices") o.matrices = value();
    else if (a == "--bundles") o.bundles = value();
    else if (a == "--out") o.out = value();
    else usage_error(program, allow_figures, "unknown argument '" + a + "'");
  }
  // Checked after the loop, so the two modes are rejected in either order.
  if (o.figures && o.compressed)
    usage_error(program, allow_figures, "--figures and --compressed are two different modes");
  return o;
}

// ---- Timing --------------------------------------------------------------------------------

double now() {
  timespec t;
  // A monotonic clock: a change to the wall clock does not move it, so differences of two calls
  // are durations.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
  // v is a copy, so sorting leaves the caller's samples alone; with an even count the two middle
  // values are averaged, e.g. {1, 2, 3, 4} gives 2.5.
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// The sums are integer ones, which the compiler may vectorise and reorder: the loops must be
// bound by memory alone, not by a chain of floating-point additions (a ceiling that a kernel
// can beat is no ceiling). Each thread reads its own part of every array, and each part as
// four streams at once, its quarters side by side: a kernel reads several arrays at a time,
// and one stream alone leaves bandwidth unused.
Ceiling measure_ceiling(size_t words, int threads) {
  // Static, so the arrays are filled once and reused while words stays the same; a different size
  // refills them.
  static std::vector<uint64_t> x;
  static std::vector<uint32_t> idx;
  if (x.size() != words) {
    x.assign(words, 1);
    idx.assign(words, 1);
    for (size_t t = 0; t < words; ++t) x[t] = t & 7, idx[t] = uint32_t(t & 15);
  }
  Ceiling c;
  // The sums go into a volatile sink so that the reading loops cannot be dropped as unused.
  volatile uint64_t sink = 0;
  // Elements past 4 * q * threads are never read: with 1000 words on 3 threads, part is 333, q is
  // 83 and 996 words are read.
  const size_t part = words / size_t(threads), q = part / 4;
  // The first of the calling thread's four streams in an array.
  auto first = [part](const auto* data) {
#ifdef _OPENMP
    return data + size_t(omp_get_thread_num()) * part;
#else
    return data;
#endif
  };
  // Five passes, each rate keeping its fastest, so one slow pass does not lower the ceiling.
  for (int pass = 0; pass < 5; ++pass) {
    uint64_t words_sum = 0;
    double t0 = now();
#pragma omp parallel num_threads(threads) reduction(+ : words_sum)
    {
      const uint64_t *x0 = first(x.data()), *x1 = x0 + q, *x2 = x1 + q, *x3 = x2 + q;
      for (size_t t = 0; t < q; ++t) words_sum += x0[t] + x1[t] + x2[t] + x3[t];
    }
    double t1 = now();
    sink = sink + words_sum;
    // Bytes read are 8 per word over 4 * q * threads words; bytes per second times 1e-9 gives
    // GB/s.
    c.read_only = std::max(c.read_only, 8.0 * double(4 * q * threads) / (t1 - t0) * 1e-9);
    uint64_t values_sum = 0, index_sum = 0;
    t0 = now();
#pragma omp parallel num_threads(threads) reduction(+ : values_sum, index_sum)
    {
      const uint64_t *x0 = first(x.data()), *x1 = x0 + q, *x2 = x1 + q, *x3 = x2 + q;
      const uint32_t *i0 = first(idx.data()), *i1 = i0 + q, *i2 = i1 + q, *i3 = i2 + q;
      for (size_t t = 0; t < q; ++t) {
        values_sum += x0[t] + x1[t] + x2[t] + x3[t];
        index_sum += i0[t] + i1[t] + i2[t] + i3[t];
      }
    }
    t1 = now();
    sink = sink + values_sum + index_sum;
    // 12 bytes per element: an 8-byte value and a 4-byte index.
    c.value_index = std::max(c.value_index, 12.0 * double(4 * q * threads) / (t1 - t0) * 1e-9);
  }
  return c;
}

void keep_best(Ceiling& c, const Ceiling& again) {
  c.read_only = std::max(c.read_only, again.read_only);
  c.value_index = std::max(c.value_index, again.value_index);
}

// ---- Bit comparison ------------------------------------------------------------------------

bool same_bits(double a, double b) {
  // Any two NaNs match whatever their payloads; otherwise the bits must agree, so +0 and -0
  // differ.
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::string compare(const Vec& got, const Vec& want, bool& identical) {
  if (got.size() != want.size()) {
    identical = false;
    return "length differs";
  }
  size_t differ = 0;
  double worst = 0;
  for (size_t t = 0; t < got.size(); ++t)
    if (!same_bits(got[t], want[t])) {
      ++differ;
      // The floor keeps a zero reference value from dividing by zero.
      const double scale = std::max(std::fabs(want[t]), 1e-300);
      const double rel = std::fabs(got[t] - want[t]) / scale;
      // A NaN ratio, as when only one side is NaN, counts as an infinite error.
      worst = std::max(worst, std::isnan(rel) ? INFINITY : rel);
    }
  identical = differ == 0;
  if (identical) return "identical";
  char text[96];
  std::snprintf(text, sizeof text, "%zu of %zu differ, max rel %.1e", differ, got.size(), worst);
  return text;
}

// ---- Running a case ------------------------------------------------------------------------

std::vector<Result> run_case(const std::string& matrix, int64_t rows, int64_t stored, Case& c,
                             const Options& o, bool& failed) {
  std::vector<Result> results;
  const double target = o.quick ? 1e-3 : 4e-3;  // seconds per sample
  std::vector<int> reps(c.impls.size(), 1);
  std::vector<std::string> bits(c.impls.size());
  std::vector<bool> ident(c.impls.size(), true);
  double round_cost = 0;
  // Warm-up and check: each implementation once, from its starting state.
  for (size_t t = 0; t < c.impls.size(); ++t) {
    Impl& im = c.impls[t];
    // Reset first, so that entries which accumulate into their output all start from the same
    // state.
    im.reset();
    const double t0 = now();
    im.run();
    const double dt = std::max(now() - t0, 1e-7);
    // The floor on dt keeps the division finite; reps fills one sample: a 2e-5 s call with the
    // 4e-3 s target gives 200 repetitions.
    reps[t] = std::clamp(int(target / dt), 1, 100000);
    // The estimated seconds of one timed round, used below to choose how many rounds fit the
    // budget.
    if (im.timed) round_cost += dt * reps[t];
    if (!im.output) {
      bits[t] = "—";
      continue;
    }
    const Vec out = im.output();
    // The baseline is the separately rounded literal loop: its output is the reference.
    if (im.kind == Kind::Baseline) c.ref_separate = out;
    bool same = true;
    // Peers are always held to the separately rounded reference; other fused entries to ref_fused,
    // which the case must have filled.
    const Vec& want = im.kind != Kind::Peer && im.fused ? c.ref_fused : c.ref_separate;
    bits[t] = compare(out, want, same);
    ident[t] = same;
    // A peer's difference is only recorded in its bits text; only the other kinds fail the run.
    if (im.kind != Kind::Peer && !same) {
      failed = true;
      std::fprintf(stderr, "%s: MISMATCH %s on %s, %s: %s\n", g_program, c.kernel.c_str(), matrix.c_str(),
                   im.name.c_str(), bits[t].c_str());
    }
  }
  std::vector<std::vector<double>> samples(c.impls.size());
  if (!o.check_only) {
    const int wanted = o.rounds ? o.rounds : (o.quick ? 3 : 7);
    const double budget = o.quick ? 0.3 : 4.0;  // seconds of timing per case
    // Without --rounds, as many rounds as fit the budget, clamped to between 3 and wanted: a 0.5 s
    // round with the 4 s budget gives 8, clamped to 7.
    const int rounds = o.rounds ? o.rounds : std::clamp(int(budget / std::max(round_cost, 1e-9)), 3, wanted);
    for (int r = 0; r < rounds; ++r)
      for (size_t s = 0; s < c.impls.size(); ++s) {
        // Round r starts at entry r modulo the count, so no entry always runs first or right after
        // the same neighbour.
        const size_t t = (s + size_t(r)) % c.impls.size();
        Impl& im = c.impls[t];
        if (!im.timed) continue;
        const double t0 = now();
        for (int k = 0; k < reps[t]; ++k) im.run();
        // The sample is the time per call, averaged over the repetitions.
        samples[t].push_back((now() - t0) / reps[t]);
      }
  }
  for (size_t t = 0; t < c.impls.size(); ++t) {
    Result r;
    r.matrix = matrix;
    r.kernel = c.kernel;
    r.impl = c.impls[t].name;
    r.kind = c.impls[t].kind;
    r.fused = c.impls[t].fused;
    r.rows = rows;
    r.stored = stored;
    r.bytes = c.bytes;
    r.bits = bits[t];
    r.identical = ident[t];
    // Untimed entries and check-only runs keep med and min at 0, which print_results skips.
    if (!samples[t].empty()) {
      r.med = median(samples[t]);
      r.min = *std::min_element(samples[t].begin(), samples[t].end());
    }
    results.push_back(r);
  }
  return results;
}

void print_results(const std::vector<Result>& r, Kind reference, const std::string& reference_impl) {
  const Result* base = nullptr;
  for (const Result& x : r)
    if (x.kind == reference && (reference_impl.empty() || x.impl == reference_impl)) base = &x;
  for (const Result& x : r)
    if (x.med > 0)
      std::printf("  %-32s %-26s %9.3f ms (min %9.3f)  x%.2f  %s\n", x.kernel.c_str(), x.impl.c_str(),
                  x.med * 1e3, x.min * 1e3, base ? base->med / x.med : 0.0, x.bits.c_str());
  std::fflush(stdout);
}

// ---- Files ---------------------------------------------------------------------------------

bool write_atomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    // The inner scope closes the stream before the rename, so the text is flushed into the
    // temporary file first.
    std::ofstream f(tmp, std::ios::binary);
    if (!(f << text)) {
      std::fprintf(stderr, "%s: cannot write %s\n", g_program, tmp.c_str());
      return false;
    }
  }
  // Until the rename, path keeps its earlier contents; a failed write leaves only the .tmp file.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot rename %s to %s\n", g_program, tmp.c_str(), path.c_str());
    return false;
  }
  return true;
}

std::string fmt(double x, const char* f) {
  // The negated comparison also turns NaN into an empty string.
  if (!(x > 0) || !std::isfinite(x)) return "";
  char b[64];
  std::snprintf(b, sizeof b, f, x);
  return b;
}

}  // namespace spk::bench
