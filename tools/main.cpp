// spk_host: loads spkernels bundles the way the host does (dlopen, mexVersion, lookups by
// name) and runs their kernels on Matrix Market files or generated matrices, checking every
// result against a long double recomputation.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bundle.hpp"
#include "errors.hpp"
#include "generators.hpp"
#include "matrix_market.hpp"
#include "runners.hpp"
#include "solve.hpp"

#ifndef SPK_HOST_BUNDLE_DIR
#error "SPK_HOST_BUNDLE_DIR must name the directory of the build's bundles"
#endif
#ifndef SPK_HOST_BUNDLES
#error "SPK_HOST_BUNDLES must list the file names of the build's bundles, comma-separated"
#endif

namespace spk::host {
namespace {

// Exit statuses of the checking modes. main also returns kBadInput for any exception that reaches
// it, in any mode.
constexpr int kPassed = 0, kFailed = 1, kBadInput = 2;

// usage() finds @BUNDLE_DIR@, @KERNELS@ and @MATRIX_KERNEL@ and replaces them.
// std::string::replace throws std::out_of_range when find returns npos, so each placeholder must
// stay in this text.
const char* const kUsage = R"(Usage: spk_host [OPTIONS]
       spk_host solve --method cg|bicgstab|gmres (--mtx FILE | --laplace2d N) [OPTIONS]

Loads spkernels bundles with dlopen, as the host would, reports each bundle's version tag
(from mexVersion) and build, and runs its kernels, checking every result against the same
computation in long double.

With no --kernel: the main job. Loads every bundle this build made (or those given with
--bundle), reports each, and runs every kernel it exports on generated matrices, one line
per kernel with its check.

  --bundle PATH      bundle to load; repeat it for the main job. With --kernel the default
                     is the PowerPC build, spkernels_powerpc.so in the bundle directory.
  --bundle-dir DIR   directory of this build's bundles (default: @BUNDLE_DIR@)
  --scheme S         with --kernel and no --bundle: use the first of this build's bundles
                     whose rounding, probed with one call, is S (fused or separate)
  --list             only report the bundles: tag, build, rounding and which of the
                     thirteen kernel names each can look up
  --kernel NAME      run one kernel on one matrix, given by one of:
    --mtx FILE         a Matrix Market coordinate file (real, integer, pattern or complex;
                       general, symmetric, skew-symmetric or hermitian), plain or gzipped
    --laplace2d N      the 5-point Laplacian of an N x N grid (order N*N, symmetric)
    --random R[xC]     a random R x C matrix (R x R when C is left out) with values in
                       [-1, 1]; a square one also stores its whole diagonal
      --density D      share of the positions off the diagonal that are stored (0.01)
      --complex        with random imaginary parts
      --symmetric      symmetric (mirrored unchanged, never conjugated)
  --columns K        columns of the dense B and C of @MATRIX_KERNEL@ (4); B is laid
                     out with the column stride of C, the rows of A
  --repeat R         timed calls; the median is reported (11)
  --seed S           seed of the random matrix and of the dense operands (1)
  --threads N        also run the parallel layer's executor (libspkernels_parallel) on a
                     plan for N threads under the bundle's rounding, time it, and check that
                     every call gives the bits of the bundle's sequential kernel
  --help             this text

What each kernel is given:
  products           A as stored (CSC: by columns; CSR: by rows), a random dense input;
                     the scaled kernels take a = 0.75 and a random C to add to
  CSRsymm_*          the diagonal and upper triangle, by rows, of a symmetric matrix; a
                     hermitian, skew-symmetric or general matrix is refused
  complex kernels    a complex matrix, or a real one with zero imaginary parts stored;
                     the real kernels refuse a complex matrix
  solves             the lower (..LD..) or upper (..UD..) triangle with its diagonal, placed
                     first in each CSC lower / CSR upper vector and last in each CSC upper /
                     CSR lower vector, and a random right-hand side; a matrix that is not
                     square or whose triangle lacks a nonzero diagonal entry is refused
The check: every element of a product is within gamma_k * sum|a||b| of the long double
result (k: its terms plus the roundings of a term); every row of a solve has a residual
within gamma_(k+1) * (|B| + |A||C|), and the relative residual ||A*C - B|| / (||A||*||C||)
is printed. Repeated calls must write identical bits.

Kernels:@KERNELS@

solve: solves A x = b from x = 0 with a Krylov solver of libspkernels_krylov, A held by rows
(--mtx FILE or --laplace2d N), and prints the residual norm after each iteration (each
restart cycle of GMRES; for long runs one in k and the last, as a line says), the outcome,
and "sha256 <digest> of x's <n> doubles, little-endian": the SHA-256 of x's IEEE bits, each
element's 8 bytes least significant first. Every thread count and every machine prints the
same digest for the same input.
  --method M         cg, bicgstab or gmres
  --rhs ones|FILE    b: all ones (the default), or a Matrix Market array file of one column
  --precond P        none (the default) or jacobi
  --rtol R, --atol A stop once ||r|| <= max(R * ||b||, A) (defaults 1e-5 and 0)
  --maxiter N        iterations at most (GMRES: restart cycles); default 10 n
  --restart M        GMRES: Arnoldi steps per cycle (20)
  --threads N        threads of every product, dot and update (default: OpenMP's)
  --scheme S         fused (the default) or separate rounding
  --every K          print every K-th iteration (default: at most about 100 lines)
Exit status of solve: 0 converged, 1 not converged (maxiter reached or a breakdown), 2 for
bad input.

Exit status: 0 when every check passed, 1 when a check failed, 2 for bad input (a bundle
that does not load, an unknown kernel or option, a malformed file, a matrix the kernel
cannot take), with a one-line message on stderr.
)";

// Filled by parse() from the command line and cross-checked there before run() acts on it. run
// holds the kernel-run settings, and solve_options holds those of solve mode.
struct Options {
  std::vector<std::string> bundles;
  std::string bundle_dir = SPK_HOST_BUNDLE_DIR;
  bool list = false;
  bool help = false;
  std::optional<std::string> kernel;
  std::optional<std::string> scheme;
  std::optional<std::string> mtx;
  std::optional<std::int64_t> laplace;
  std::optional<RandomShape> random;
  std::optional<double> density;
  bool complex = false;
  bool symmetric = false;
  RunOptions run;
  bool solve = false;
  SolveOptions solve_options;
  std::vector<std::string> given;  // every option, as named
};

// A finite number at least 0.
double parse_nonnegative(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // For empty text, strtod leaves end at the '\0', hence the explicit empty test. The upper bound
  // is the largest finite double, and NaN fails both comparisons, so infinities and NaN are
  // refused.
  if (text.empty() || *end != '\0' || !(d >= 0.0 && d <= 1.7976931348623157e308))
    throw InputError("option " + option + ": '" + text + "' is not a finite number, at least 0");
  return d;
}

// Exact string match against each name, used both for option names and for method values.
bool among(const std::string& option, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (option == name) return true;
  return false;
}

// The options of each mode: those of the other one are refused, by name.
void check_solve_mode(const Options& o) {
  // In solve mode, options in neither list, such as --kernel or --bundle, are refused. The shared
  // ones pass in both modes.
  for (const std::string& option : o.given) {
    const bool solve_only = among(option, {"--method", "--rhs", "--precond", "--rtol", "--atol",
                                           "--maxiter", "--restart", "--every"});
    const bool shared = among(option, {"--mtx", "--laplace2d", "--threads", "--scheme", "--help",
                                       "-h"});
    if (o.solve && !solve_only && !shared)
      throw InputError("option " + option + " does not apply to 'spk_host solve' (see --help)");
    if (!o.solve && solve_only)
      throw InputError("option " + option + " applies only to 'spk_host solve' (see --help)");
  }
  if (!o.solve) return;
  const SolveOptions& s = o.solve_options;
  // Help is answered before the method and matrix are required, so 'spk_host solve --help' prints
  // the usage.
  if (o.help) return;
  if (s.method.empty()) throw InputError("solve needs --method cg, bicgstab or gmres");
  if (!o.mtx && !o.laplace) throw InputError("solve needs a matrix: --mtx FILE or --laplace2d N");
  // o.given holds names with any '=value' stripped, so --restart=30 is found here too.
  const bool restart_given =
      std::find(o.given.begin(), o.given.end(), "--restart") != o.given.end();
  if (restart_given && s.method != "gmres")
    throw InputError("option --restart applies only to --method gmres, not " + s.method);
}

template <class Int>
Int parse_int(const std::string& option, const std::string& text, Int least, Int most) {
  Int value{};
  // from_chars accepts no leading whitespace or '+', refuses '-' for an unsigned Int, and reports
  // an out-of-range value as an error rather than wrapping. The end test refuses trailing text
  // such as '12x'.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least ||
      value > most)
    throw InputError("option " + option + ": '" + text + "' is not an integer in " +
                     std::to_string(least) + ".." + std::to_string(most));
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  // argv[0] is skipped. 'solve' switches the mode only as the first argument; anywhere else it is
  // an unexpected argument.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Counts matrix options, repeats included, so --mtx given twice is refused just like two
  // different sources.
  int sources = 0;
  if (!args.empty() && args.front() == "solve") {
    o.solve = true;
    args.erase(args.begin());
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inline_value;
    // Only long options split at '=': '--seed=5' gives option '--seed' and value '5'. A short
    // '-h=1' stays whole and is refused as unknown.
    if (option.rfind("--", 0) == 0) {
      const std::size_t eq = option.find('=');
      if (eq != std::string::npos) {
        inline_value = option.substr(eq + 1);
        option.resize(eq);
      }
    }
    // Takes the inline value if there was one; otherwise it consumes the next argument by
    // advancing i, so the loop skips that argument.
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw InputError("option " + option + " needs a value");
      return args[++i];
    };
    // Called by options that take no value, to refuse an inline '=value'.
    auto flag = [&] {
      if (inline_value) throw InputError("option " + option + " takes no value");
    };
    constexpr std::int64_t kInt32 = 2147483647;
    // Recorded by name, without the value, before dispatch, for check_solve_mode and the --restart
    // test.
    if (option.rfind("-", 0) == 0) o.given.push_back(option);
    if (option == "--help" || option == "-h") {
      flag();
      o.help = true;
    } else if (option == "--list") {
      flag();
      o.list = true;
    } else if (option == "--bundle") {
      o.bundles.push_back(value());
    } else if (option == "--bundle-dir") {
      o.bundle_dir = value();
    } else if (option == "--scheme") {
      o.scheme = value();
      if (*o.scheme != "fused" && *o.scheme != "separate") {
        throw InputError("option --scheme: '" + *o.scheme + "' is neither fused nor separate");
      }
    } else if (option == "--kernel") {
      if (o.kernel) throw InputError("option --kernel given twice");
      o.kernel = value();
    } else if (option == "--mtx") {
      o.mtx = value();
      ++sources;
    } else if (option == "--laplace2d") {
      o.laplace = parse_int<std::int64_t>(option, value(), 0, 20724);
      ++sources;
    } else if (option == "--random") {
      const std::string text = value();
      // R or RxC: without an 'x' the matrix is square. '500x' leaves an empty column count, which
      // parse_int refuses.
      const std::size_t x = text.find('x');
      RandomShape shape;
      shape.rows = parse_int<std::int64_t>(option, text.substr(0, x), 0, kInt32);
      shape.cols = x == std::string::npos
                       ? shape.rows
                       : parse_int<std::int64_t>(option, text.substr(x + 1), 0, kInt32);
      o.random = shape;
      ++sources;
    } else if (option == "--density") {
      const std::string text = value();
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(d >= 0.0 && d <= 1.0)) {
        throw InputError("option --density: '" + text + "' is not a number in 0..1");
      }
      o.density = d;
    } else if (option == "--complex") {
      flag();
      o.complex = true;
    } else if (option == "--symmetric") {
      flag();
      o.symmetric = true;
    } else if (option == "--columns") {
      o.run.columns = parse_int<int>(option, value(), 1, 1 << 20);
    } else if (option == "--repeat") {
      o.run.repeat = parse_int<int>(option, value(), 1, 1000000);
    } else if (option == "--threads") {
      o.run.threads = parse_int<int>(option, value(), 1, 1024);
    } else if (option == "--seed") {
      o.run.seed = parse_int<std::uint64_t>(option, value(), 0, ~std::uint64_t{0});
    } else if (option == "--method") {
      o.solve_options.method = value();
      if (!among(o.solve_options.method, {"cg", "bicgstab", "gmres"}))
        throw InputError("option --method: '" + o.solve_options.method +
                         "' is not cg, bicgstab or gmres");
    } else if (option == "--rhs") {
      o.solve_options.rhs = value();
    } else if (option == "--precond") {
      const std::string p = value();
      if (p != "none" && p != "jacobi")
        throw InputError("option --precond: '" + p + "' is neither none nor jacobi");
      // Only none and jacobi get past the test above, so a bool carries the choice.
      o.solve_options.jacobi = p == "jacobi";
    } else if (option == "--rtol") {
      o.solve_options.rtol = parse_nonnegative(option, value());
    } else if (option == "--atol") {
      o.solve_options.atol = parse_nonnegative(option, value());
    } else if (option == "--maxiter") {
      o.solve_options.maxiter = parse_int<std::int64_t>(option, value(), 1, INT64_MAX);
    } else if (option == "--restart") {
      o.solve_options.restart = parse_int<std::int32_t>(option, value(), 1, 1 << 20);
    } else if (option == "--every") {
      o.solve_options.every = parse_int<std::int64_t>(option, value(), 1, INT64_MAX);
    } else if (option.rfind("-", 0) == 0) {
      throw InputError("unknown option '" + option + "' (see --help)");
    } else {
      throw InputError("unexpected argument '" + option + "' (see --help)");
    }
  }
  // Checked once all arguments are read, since sources counts across the whole command line.
  if (sources > 1) throw InputError("give one matrix: --mtx, --laplace2d or --random, not several");
  check_solve_mode(o);
  // Solve mode ends here. It takes the thread count and scheme from the shared options, with fused
  // unless --scheme says separate, and it skips the kernel-mode checks below.
  if (o.solve) {
    o.solve_options.threads = o.run.threads;
    o.solve_options.separate = o.scheme && *o.scheme == "separate";
    return o;
  }
  // From here on this is kernel mode: a matrix and --kernel must come together, and the options
  // that shape --random need --random.
  if (sources == 1 && !o.kernel)
    throw InputError("a matrix (--mtx, --laplace2d, --random) needs --kernel NAME");
  if (o.kernel && sources == 0)
    throw InputError("--kernel needs a matrix: --mtx FILE, --laplace2d N or --random R[xC]");
  if (!o.random && (o.density || o.complex || o.symmetric))
    throw InputError("--density, --complex and --symmetric apply only to --random");
  if (o.list && o.kernel) throw InputError("--list and --kernel do not go together");
  if (o.scheme && !o.kernel) throw InputError("--scheme applies only with --kernel");
  // --scheme chooses among this build's default bundles, so an explicit --bundle would leave it
  // nothing to choose from.
  if (o.scheme && !o.bundles.empty())
    throw InputError(
        "give --bundle or --scheme, not both: --scheme picks one of this build's bundles");
  if (o.random) {
    // Density is set only when given; otherwise RandomShape's own default stays. The random matrix
    // shares the seed of the dense operands.
    if (o.density) o.random->density = *o.density;
    o.random->complex = o.complex;
    o.random->symmetric = o.symmetric;
    o.random->seed = o.run.seed;
  }
  return o;
}

// Splits the comma list of file names and prefixes each with bundle_dir. Empty pieces are skipped,
// so 'a.so,,b.so' gives two paths.
std::vector<std::string> default_bundles(const Options& o) {
  std::vector<std::string> paths;
  std::string names = SPK_HOST_BUNDLES;
  std::size_t start = 0;
  // The <= lets the piece after the last comma be taken: find then returns npos, which is clamped
  // to the size, and start then passes the size.
  while (start <= names.size()) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    if (comma > start) paths.push_back(o.bundle_dir + "/" + names.substr(start, comma - start));
    start = comma + 1;
  }
  return paths;
}

std::string describe(const Bundle& b) {
  const int count = b.exported_kernels();
  std::string line = "bundle " + b.path() + ": tag \"" + b.tag() + "\" (" + b.build() + "), ";
  // Rounding is reported only for a bundle that exports some kernel, since rounding() probes by
  // calling one.
  if (count > 0) line += "rounding " + b.rounding() + ", ";
  line += "mexVersion and " + std::to_string(count) + " of " + std::to_string(SPK_KERNEL_COUNT) +
          " kernels can be looked up";
  return line;
}

// Two counts: the entries as the file stored them, and the entries list after expansion.
std::string describe(const CoordMatrix& a) {
  return "matrix " + a.name + ": " + std::to_string(a.rows) + " x " + std::to_string(a.cols) + " " +
         field_name(a.field) + " " + symmetry_name(a.symmetry) + ", " +
         std::to_string(a.file_entries) + " entries stored, " + std::to_string(a.entries.size()) +
         " once expanded";
}

std::string kernel_names_line() {
  std::string out;
  for (const char* name : kKernelNames) out += "\n  " + std::string(name);
  return out;
}

// Fills the placeholders of kUsage. The matrix kernel's name comes from the kernel-table row
// flagged SPK_KERNEL_MATRIX.
std::string usage(const Options& o) {
  std::string text = kUsage;
  auto replace = [&](const std::string& key, const std::string& with) {
    text.replace(text.find(key), key.size(), with);
  };
  replace("@BUNDLE_DIR@", o.bundle_dir);
  replace("@KERNELS@", kernel_names_line());
  // Each flagged row replaces one occurrence, so a second flagged row would find none left and
  // throw.
  for (const spk_kernel_desc& row : spk::kernel_rows)
    if (row.flags & SPK_KERNEL_MATRIX) replace("@MATRIX_KERNEL@", row.name);
  return text;
}

// The report of --list: each bundle and the names it can look up.
int list_bundles(const std::vector<Bundle>& bundles, std::string& out) {
  for (const Bundle& b : bundles) {
    out += describe(b) + "\n";
    for (const char* name : kKernelNames)
      out += std::string("  ") + (b.lookup(name) ? "found    " : "missing  ") + name + "\n";
  }
  return kPassed;
}

// The main job: every exported kernel of every bundle on generated matrices. The real
// products run on a rectangular matrix, the symmetric product and the solves on a 2D
// Laplacian, the complex products on a complex symmetric matrix.
int main_job(const std::vector<Bundle>& bundles, const RunOptions& run, std::string& out) {
  RandomShape rect;
  rect.rows = 900;
  rect.cols = 600;
  rect.density = 0.01;
  rect.seed = run.seed;
  // All three matrices are built once and shared, so every bundle runs its kernels on the same
  // inputs.
  const CoordMatrix rectangular = random_matrix(rect);
  const CoordMatrix laplace = laplace2d(40);
  RandomShape csym;
  csym.rows = csym.cols = 500;
  csym.density = 0.02;
  csym.complex = true;
  csym.symmetric = true;
  // A seed that differs from the rectangular matrix's seed.
  csym.seed = run.seed + 1;
  const CoordMatrix complex_symmetric = random_matrix(csym);

  int runs = 0, failed = 0;
  for (const Bundle& b : bundles) {
    out += describe(b) + "\n";
    for (int k = 0; k < static_cast<int>(kKernelNames.size()); ++k) {
      const char* name = kKernelNames[k];
      // Kernels the bundle does not export are skipped and not counted as runs.
      if (b.lookup(name) == nullptr) continue;
      const spk_kernel_desc& row = spk::kernel_rows[k];
      // The complex flag decides first. Products without symmetric storage then take the
      // rectangular matrix, and the symmetric product and the solves take the Laplacian.
      const CoordMatrix& a = row.flags & SPK_KERNEL_COMPLEX ? complex_symmetric
                             : row.family == SPK_FAMILY_PRODUCT && row.storage != SPK_STORAGE_SYMMETRIC
                                 ? rectangular
                                 : laplace;
      const RunReport report = run_kernel(b, name, a, run);
      out += "  " + summary(report) + "\n";
      ++runs;
      failed += !report.passed();
    }
  }
  out +=
      "matrices: " + rectangular.name + "; " + laplace.name + "; " + complex_symmetric.name + "\n";
  if (failed == 0)
    out += std::to_string(runs) + " kernel runs, all passed\n";
  else
    out += std::to_string(failed) + " of " + std::to_string(runs) + " kernel runs FAILED\n";
  // A bundle exporting nothing adds no runs, so zero runs count as passed.
  return failed == 0 ? kPassed : kFailed;
}

int one_kernel(const Bundle& b, const Options& o, std::string& out) {
  require_kernel(b, *o.kernel);
  // parse() leaves exactly one source set here, tested in the order mtx, laplace, random.
  const CoordMatrix a = o.mtx       ? read_matrix_market(*o.mtx)
                        : o.laplace ? laplace2d(*o.laplace)
                                    : random_matrix(*o.random);
  const RunReport r = run_kernel(b, *o.kernel, a, o.run);
  char line[256];
  out += describe(b) + "\n";
  out += describe(a) + "\n";
  out += "kernel " + r.kernel + ": " + std::to_string(r.stored) + " entries passed";
  if (r.columns != 1) out += ", " + std::to_string(r.columns) + " dense columns";
  out += "\n";
  // snprintf into the 256-byte line cuts longer text short instead of overflowing.
  std::snprintf(line, sizeof line,
                "time   %.3g s per call (median of %d calls), %.3g stored entries per second\n",
                r.median_seconds, o.run.repeat, r.entries_per_second);
  out += line;
  if (r.threads > 0) {
    std::snprintf(line, sizeof line, "parallel %d threads: %.3g s per call (median of %d calls), ",
                  r.threads, r.parallel_median_seconds, o.run.repeat);
    out += line + r.parallel_path + "; ";
    // The plan's own figure for its split beside what the split ran at here.
    if (r.parallel_median_seconds > 0) {
      std::snprintf(line, sizeof line, "%.2fx the sequential kernel's speed (the plan's split promises %.2fx); ",
                    r.median_seconds / r.parallel_median_seconds, r.parallel_gain);
      out += line;
    }
    out += r.parallel_same_bits ? "every call gave the bits of the sequential kernel\n"
                                : "DIFFERENT bits from the sequential kernel\n";
  }
  // A solve reports the residual check, and a product reports the element-wise bound.
  if (r.solve)
    std::snprintf(line, sizeof line,
                  "check  relative residual ||A*C - B|| / (||A||*||C||) = %.3g; every row within "
                  "gamma_(k+1) * (|B| + |A||C|), worst error/bound %.3f\n",
                  r.relative_residual, r.check.worst);
  else
    std::snprintf(line, sizeof line,
                  "check  every element within gamma_k * sum|a||b| of the long double result, "
                  "worst error/bound %.3f\n",
                  r.check.worst);
  out += line;
  out += r.passed() ? "PASS\n" : "FAIL: " + r.failure() + "\n";
  return r.passed() ? kPassed : kFailed;
}

int run(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // Help is answered before any bundle is loaded or any matrix is read.
  if (o.help) {
    std::fputs(usage(o).c_str(), stdout);
    return kPassed;
  }
  if (o.solve) {
#ifdef SPK_HOST_SOLVE
    const CoordMatrix a = o.mtx ? read_matrix_market(*o.mtx) : laplace2d(*o.laplace);
    std::string out;
    const int status = run_solve(a, o.solve_options, out);
    std::fputs(out.c_str(), stdout);
    return status;
#else
    // A build without SPK_HOST_SOLVE refuses solve mode with the bad-input status.
    throw InputError("solve: this build has no solvers (libspkernels_krylov needs OpenMP)");
#endif
  }
  std::vector<std::string> paths = o.bundles;
  // Without --bundle, a single kernel with no --scheme runs on one fixed bundle file in
  // bundle_dir. The main job, --list and --scheme use every bundle this build made.
  if (paths.empty())
    paths = o.kernel && !o.scheme ? std::vector<std::string>{o.bundle_dir + "/spkernels_powerpc.so"}
                                  : default_bundles(o);
  // Reached only with several --bundle options, since parse() refuses --scheme and --bundle
  // together.
  if (o.kernel && !o.scheme && paths.size() > 1)
    throw InputError("--kernel runs on one --bundle, not several");
  std::vector<Bundle> bundles;
  // Every bundle is loaded before anything runs, so one bad path fails the whole command. Vector
  // growth relocates Bundles through the noexcept move constructor, so no handle is closed twice.
  for (const std::string& path : paths) bundles.emplace_back(path);
  if (o.scheme) {
    // Keep the first bundle that exports kernels and rounds the way asked.
    auto match = std::find_if(bundles.begin(), bundles.end(), [&](const Bundle& b) {
      return b.exported_kernels() > 0 && b.rounding() == *o.scheme;
    });
    if (match == bundles.end())
      throw InputError("no bundle in " + o.bundle_dir + " exports kernels with " + *o.scheme +
                       " rounding");
    std::vector<Bundle> chosen;
    // The move hands the handle to chosen. The reassignment below then closes the handles of all
    // the other bundles.
    chosen.push_back(std::move(*match));
    bundles = std::move(chosen);
  }

  // Everything is computed before anything is printed, so that an error leaves no partial
  // report behind.
  std::string out;
  // one_kernel takes the front bundle: either the single path or the bundle that --scheme kept.
  const int status = o.list     ? list_bundles(bundles, out)
                     : o.kernel ? one_kernel(bundles.front(), o, out)
                                : main_job(bundles, o.run, out);
  std::fputs(out.c_str(), stdout);
  return status;
}

}  // namespace
}  // namespace spk::host

int main(int argc, char** argv) {
  try {
    return spk::host::run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Flushed first, so anything already written to stdout comes out ahead of the message on
    // stderr.
    std::fflush(stdout);
    std::fprintf(stderr, "spk_host: out of memory for the matrix or its dense operands\n");
    return spk::host::kBadInput;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "spk_host: %s\n", e.what());
    return spk::host::kBadInput;
  }
}
