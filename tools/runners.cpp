/*
 * Runs one kernel exported by a loaded bundle on a coordinate matrix and reports its time, its
 * rate and whether its result is right. run_kernel looks up the symbol and picks a runner from the
 * kernel's table row. The runner compresses the matrix into the layout that kernel takes, builds
 * seeded dense operands and hands them to run_calls. run_calls times a checked first call and then
 * plain calls, and with --threads it compares the parallel executor bit for bit. The runner then
 * checks the output against a long double reference built from the coordinate entries, or with a
 * residual check for solves, and summary turns the RunReport into one line.
 */
#include "runners.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "calls.hpp"
#include "compressed.hpp"
#include "errors.hpp"
#include "generators.hpp"
#include "spkernels/check.h"
#include "spkernels/check.hpp"
#include "spkernels/kernel_table.hpp"
#ifdef SPK_HOST_PARALLEL
#include "spkernels/parallel.h"
#endif

namespace spk::host {

namespace {

using Vec = std::vector<double>;

// Makes the first call through the operand checker (`checked_call`, which refuses the call
// before the kernel runs if any precondition fails), keeps what it wrote, then times `repeat`
// more plain calls (each after `prepare`, untimed) and checks that every call wrote the same
// bits.
template <class Prepare, class CheckedCall, class Call>
void time_calls(RunReport& report, int repeat, std::vector<Vec*> outputs, Prepare prepare,
                CheckedCall checked_call, Call call) {
  // prepare runs before the checked call too, so that call starts from the same outputs as every
  // timed call.
  prepare();
  try {
    checked_call();
  } catch (const spk::operand_error& refused) {
    throw InputError("the operand checker refuses the call of " + report.kernel + ": " +
                     refused.what());
  }
  // This is a snapshot of the checked call's outputs. After the loop the outputs hold what the
  // last timed call left, and only those two are compared; with repeat 0 the outputs are compared
  // with themselves and stay repeatable.
  std::vector<Vec> first;
  for (Vec* out : outputs) first.push_back(*out);
  std::vector<double> seconds;
  for (int r = 0; r < repeat; ++r) {
    prepare();
    // Only call() lies between the two clock reads, so the restore done by prepare is never timed.
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto stop = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  // Empty outputs are skipped. The comparison is by bits, so 0 and -0 count as different and two
  // NaNs with the same pattern count as equal.
  for (std::size_t t = 0; t < outputs.size(); ++t)
    if (!first[t].empty() &&
        std::memcmp(first[t].data(), outputs[t]->data(), first[t].size() * sizeof(double)) != 0)
      report.repeatable = false;
  // With repeat 0 no time is taken: the median and the rate both stay 0.
  if (!seconds.empty()) {
    // Median: with the default 11 times mid is 5, the sixth smallest; with 4 times mid is 2 and
    // the median is the mean of the second and third.
    std::sort(seconds.begin(), seconds.end());
    const std::size_t mid = seconds.size() / 2;
    report.median_seconds =
        seconds.size() % 2 ? seconds[mid] : 0.5 * (seconds[mid - 1] + seconds[mid]);
  }
  // The work is stored entries times dense columns: for example 1000 entries and 4 columns at a
  // median of 2e-5 s give 2e8 entries/s.
  const double work = static_cast<double>(report.stored) * report.columns;
  report.entries_per_second = report.median_seconds > 0 ? work / report.median_seconds : 0.0;
}

// The parallel executor on the operands the sequential kernel has just run on (--threads):
// a plan for options.threads threads under the bundle's rounding, then `repeat` timed calls
// (each after `prepare`), every one compared bit for bit with what the sequential kernel left
// in the outputs.
template <class Prepare>
void parallel_check(RunReport& report, const RunOptions& options, spk_kernel kernel,
                    const Compressed& c, const Operands& o, std::vector<Vec*> outputs,
                    Prepare prepare) {
  // Without --threads this returns before the #ifdef, so a build without the parallel layer throws
  // only when threads were asked for.
  if (options.threads <= 0) return;
  // Kernels with this flag accumulate into C; the flag decides below whether the outputs are
  // filled with NaN before each call.
  const bool updates = spk::kernel_rows[kernel].flags & SPK_KERNEL_SCALED;  // C = a A B + C
#ifdef SPK_HOST_PARALLEL
  report.threads = options.threads;
  const spk_scheme scheme =
      options.parallel_scheme == "fused" ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  // run_kernel copies bundle.rounding() into parallel_scheme, so any rounding name other than
  // these two is refused here.
  if (options.parallel_scheme != "fused" && options.parallel_scheme != "separate")
    throw InputError("--threads needs a bundle whose rounding shows (it exports the kernels)");
  // These are the outputs the last sequential timed call left; every parallel call is compared
  // with them.
  std::vector<Vec> sequential;
  for (Vec* out : outputs) sequential.push_back(*out);
  spk_plan* plan = nullptr;
  char message[512] = "";
  std::int32_t d[3];
  // plan_dimensions fills d with the three sizes the plan takes, read from the operands.
  plan_dimensions(kernel, o, d);
  // The plan gets only A's index and pointer arrays; values and dense operands come in at each
  // call through o.
  const int code = spk_plan_create(&plan, kernel, scheme, d[0], d[1], d[2], c.Aind.data(),
                                   c.Aind.size(), c.Aptr.data(), c.Aptr.size(), options.threads,
                                   0, message, sizeof message);
  if (code != SPK_OK)
    throw InputError("the parallel layer refuses a plan for " + report.kernel + ": " +
                     spk_parallel_error_name(code) + ": " + message);
  report.parallel_path = spk_plan_reason(plan);
  report.parallel_gain = spk_plan_gain(plan);
  std::vector<double> seconds;
  // At least one parallel call runs even with repeat 0, so seconds is never empty when the median
  // is taken below.
  for (int r = 0; r < std::max(options.repeat, 1); ++r) {
    // A kernel that only updates C starts from what prepare() restores; any other gets its
    // outputs filled with NaN, so that an element the executor leaves unwritten shows.
    prepare();
    if (!updates)
      for (Vec* out : outputs) std::fill(out->begin(), out->end(), std::numeric_limits<double>::quiet_NaN());
    const auto start = std::chrono::steady_clock::now();
    const int status = call_parallel(kernel, plan, o);
    const auto stop = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
    // The plan is destroyed before the throw because no later line would reach spk_plan_destroy.
    if (status != SPK_OK) {
      spk_plan_destroy(plan);
      throw InputError(std::string("the parallel executor refuses the call: ") +
                       spk_parallel_error_name(status));
    }
    // The guard on parallel_same_bits keeps the message of the first differing output of the first
    // differing call; later differences are not recorded.
    for (std::size_t t = 0; t < outputs.size(); ++t)
      if (!sequential[t].empty() &&
          std::memcmp(sequential[t].data(), outputs[t]->data(),
                      sequential[t].size() * sizeof(double)) != 0 &&
          report.parallel_same_bits) {
        // This scans for the first element whose bits differ. It stops inside the buffer because
        // the whole buffers are already known to differ.
        std::size_t i = 0;
        while (i < sequential[t].size() &&
               std::memcmp(&sequential[t][i], &(*outputs[t])[i], sizeof(double)) == 0)
          ++i;
        char text[200];
        // %.17g prints enough digits to tell any two different doubles apart.
        std::snprintf(text, sizeof text,
                      "the parallel executor (%d threads) differs from the sequential kernel at "
                      "output %zu, element %zu: %.17g instead of %.17g",
                      options.threads, t, i, (*outputs[t])[i], sequential[t][i]);
        report.parallel_same_bits = false;
        report.parallel_failure = text;
      }
  }
  spk_plan_destroy(plan);
  std::sort(seconds.begin(), seconds.end());
  const std::size_t mid = seconds.size() / 2;
  report.parallel_median_seconds =
      seconds.size() % 2 ? seconds[mid] : 0.5 * (seconds[mid - 1] + seconds[mid]);
#else
  (void)report, (void)updates, (void)kernel, (void)c, (void)o, (void)outputs, (void)prepare;
  throw InputError("--threads: this build has no parallel layer (OpenMP was not found)");
#endif
}

// The sequential kernel through SYMBOL, its first call checked, then the parallel executor
// beside it (--threads).
template <class Prepare>
void run_calls(RunReport& report, void* symbol, spk_kernel kernel, const Compressed& c,
               const Operands& o, std::vector<Vec*> outputs, Prepare prepare,
               const RunOptions& options, unsigned check_flags = 0) {
  // The first lambda goes through the checker with check_flags; the second is the plain call that
  // is timed.
  time_calls(
      report, options.repeat, outputs, prepare,
      [&] { call_checked(kernel, symbol, o, check_flags); }, [&] { call(kernel, symbol, o); });
  parallel_check(report, options, kernel, c, o, outputs, prepare);
}

// Only A is set here; each runner fills the sizes, scalar and dense operands its kernel reads.
Operands operands_of(const Compressed& c) {
  Operands o;
  o.A = &c;
  return o;
}

// "A, B and C": the names of the kernels that take split complex operands.
std::string complex_kernels() {
  // Names are kept in table order. For example one name gives "X", two give "X and Y" and three
  // give "X, Y and Z".
  std::vector<std::string> names;
  for (const spk_kernel_desc& row : spk::kernel_rows)
    if (row.flags & SPK_KERNEL_COMPLEX) names.push_back(row.name);
  std::string out;
  for (std::size_t t = 0; t < names.size(); ++t)
    out += (t == 0 ? "" : t + 1 == names.size() ? " and " : ", ") + names[t];
  return out;
}

void refuse_complex(const CoordMatrix& a, const std::string& kernel) {
  if (a.is_complex())
    throw InputError(kernel + " is a real kernel; " + a.name + " is complex (the complex kernels are " +
                     complex_kernels() + ")");
}

// The four real vector products. Row-compressed kernels take the same group as the
// transpose: (m, n) = (columns, rows).
void real_product(RunReport& report, void* symbol, spk_kernel kernel, const CoordMatrix& a,
                  const RunOptions& options) {
  const bool by_rows = spk::kernel_rows[kernel].storage == SPK_STORAGE_ROWS;
  const bool scaled = spk::kernel_rows[kernel].flags & SPK_KERNEL_SCALED;
  refuse_complex(a, report.kernel);
  // The false argument asks for real values only; complex_product passes true.
  const Compressed c =
      compress(a, by_rows ? Layout::by_rows : Layout::by_columns, false, report.kernel);
  report.stored = c.stored();
  // B uses seed, the scaled starting C seed + 1 and BIm seed + 2, so no two generated vectors
  // share a seed.
  const Vec B = random_vector(static_cast<std::size_t>(a.cols), options.seed);
  // Scaled kernels start from a random C so the "+ C" term is exercised; the others start from NaN
  // so an element the kernel never writes shows in the comparison.
  const Vec start =
      scaled ? random_vector(static_cast<std::size_t>(a.rows), options.seed + 1)
             : Vec(static_cast<std::size_t>(a.rows), std::numeric_limits<double>::quiet_NaN());
  Vec C = start;
  const double alpha = options.scale;
  Operands o = operands_of(c);
  o.m = c.extent;  // index extent: rows (CSC) or columns (CSR)
  o.n = c.vectors;
  o.a = alpha;
  o.B = &B;
  o.C = &C;
  // Only scaled kernels accumulate into C, so only they need C restored to start before each call;
  // the others overwrite it.
  run_calls(report, symbol, kernel, c, o, {&C}, [&] { if (scaled) C = start; }, options);
  // The reference is summed from the coordinate entries in long double, independent of the
  // compressed arrays the kernel read.
  ProductReference ref(C.size(), scaled ? 2 : 0);
  if (scaled)
    for (std::size_t i = 0; i < C.size(); ++i) ref.start(i, start[i]);
  for (const Entry& e : a.entries) {
    const long double b = B[static_cast<std::size_t>(e.col)];
    ref.add(static_cast<std::size_t>(e.row),
            scaled ? static_cast<long double>(alpha) * b * e.re : b * e.re);
  }
  report.check = ref.compare(C, "C");
}

void complex_product(RunReport& report, void* symbol, spk_kernel kernel, const CoordMatrix& a,
                     const RunOptions& options) {
  const bool by_rows = spk::kernel_rows[kernel].storage == SPK_STORAGE_ROWS;
  const Compressed c =
      compress(a, by_rows ? Layout::by_rows : Layout::by_columns, true, report.kernel);
  report.stored = c.stored();
  const Vec B = random_vector(static_cast<std::size_t>(a.cols), options.seed);
  const Vec BIm = random_vector(static_cast<std::size_t>(a.cols), options.seed + 2);
  Vec C(static_cast<std::size_t>(a.rows), std::numeric_limits<double>::quiet_NaN());
  Vec CIm = C;
  Operands o = operands_of(c);
  o.m = c.extent;
  o.n = c.vectors;
  o.B = &B;
  o.BIm = &BIm;
  o.C = &C;
  o.CIm = &CIm;
  // There is nothing to restore: C and CIm are written, not accumulated.
  run_calls(report, symbol, kernel, c, o, {&C, &CIm}, [] {}, options);
  ProductReference re(C.size(), 1), im(C.size(), 1);
  for (const Entry& e : a.entries) {
    const auto i = static_cast<std::size_t>(e.row);
    const long double x = B[static_cast<std::size_t>(e.col)];
    const long double y = BIm[static_cast<std::size_t>(e.col)];
    // (x + iy)(re + i im) has real part x re - y im and imaginary part x im + y re, split here
    // into the two references.
    re.add(i, x * e.re, -(y * e.im));
    im.add(i, x * e.im, y * e.re);
  }
  report.check = both(re.compare(C, "C"), im.compare(CIm, "CIm"));
}

// Symmetric products: the upper triangle goes in, the whole matrix is what is computed.
void symmetric_product(RunReport& report, void* symbol, spk_kernel kernel, const CoordMatrix& a,
                       const RunOptions& options) {
  const bool complex = spk::kernel_rows[kernel].flags & SPK_KERNEL_COMPLEX;
  if (!complex) refuse_complex(a, report.kernel);
  // The reference below sums every entry of a, while the kernel receives only what upper_by_rows
  // keeps.
  const Compressed c = upper_by_rows(a, complex, report.kernel);
  report.stored = c.stored();
  const std::int32_t n = c.vectors;
  const auto size = static_cast<std::size_t>(n);
  const Vec B = random_vector(size, options.seed);
  // BIm is generated even for real kernels but is wired into o only when complex, so B's values do
  // not depend on the kernel's kind.
  const Vec BIm = random_vector(size, options.seed + 2);
  Vec C(size, std::numeric_limits<double>::quiet_NaN());
  Vec CIm = C;
  Operands o = operands_of(c);
  o.n = o.m = n;
  o.B = &B;
  o.C = &C;
  if (complex) {
    o.BIm = &BIm;
    o.CIm = &CIm;
  }
  run_calls(report, symbol, kernel, c, o, complex ? std::vector<Vec*>{&C, &CIm} : std::vector<Vec*>{&C},
            [] {}, options);
  // im is used only by complex kernels.
  ProductReference re(size, complex ? 1 : 0), im(size, 1);
  for (const Entry& e : a.entries) {
    const auto i = static_cast<std::size_t>(e.row);
    const long double x = B[static_cast<std::size_t>(e.col)];
    const long double y = BIm[static_cast<std::size_t>(e.col)];
    if (complex) {
      re.add(i, x * e.re, -(y * e.im));
      im.add(i, x * e.im, y * e.re);
    } else {
      re.add(i, x * e.re);
    }
  }
  report.check = complex ? both(re.compare(C, "C"), im.compare(CIm, "CIm")) : re.compare(C, "C");
}

// C (m x K) = A (m x k) * B, where B is read with the column stride m of C: element (j, col)
// of B is B[j + col*m].
void matrix_product(RunReport& report, void* symbol, spk_kernel kernel, const CoordMatrix& a,
                    const RunOptions& options) {
  refuse_complex(a, report.kernel);
  const Compressed c = compress(a, Layout::by_columns, false, report.kernel);
  report.stored = c.stored();
  report.columns = options.columns;
  // m and k are A's rows and columns, and K is the number of dense columns of B and C.
  const std::int32_t m = c.extent, k = c.vectors, K = options.columns;
  const std::size_t stride = static_cast<std::size_t>(m);
  // The last column of B needs only k elements. For example m = 5, k = 3 and K = 4 give 3 * 5 + 3
  // = 18; if K or k is 0, B is empty.
  const std::size_t b_size = K > 0 && k > 0 ? (K - 1) * stride + static_cast<std::size_t>(k) : 0;
  const Vec B = random_vector(b_size, options.seed);
  Vec C(stride * static_cast<std::size_t>(K), std::numeric_limits<double>::quiet_NaN());
  Operands o = operands_of(c);
  o.m = m;
  o.n = K;
  o.k = k;
  o.B = &B;
  o.C = &C;
  run_calls(report, symbol, kernel, c, o, {&C}, [] {}, options);
  ProductReference ref(C.size(), 0);
  // The reference repeats the single-vector product for each dense column, offset by col * stride
  // in both B and C.
  for (std::size_t col = 0; col < static_cast<std::size_t>(K); ++col)
    for (const Entry& e : a.entries)
      ref.add(static_cast<std::size_t>(e.row) + col * stride,
              static_cast<long double>(B[static_cast<std::size_t>(e.col) + col * stride]) * e.re);
  report.check = ref.compare(C, "C");
}

// A triangular solve. The diagonal comes first in each vector where the triangle's other
// entries have larger indices (lower by columns, upper by rows), last where they have smaller.
void triangular_solve(RunReport& report, void* symbol, spk_kernel kernel, const CoordMatrix& a,
                      const RunOptions& options) {
  const spk_kernel_desc& row = spk::kernel_rows[kernel];
  const Triangle part = row.triangle == SPK_TRIANGLE_LOWER ? Triangle::lower : Triangle::upper;
  const Layout layout = row.storage == SPK_STORAGE_ROWS ? Layout::by_rows : Layout::by_columns;
  // The diagonal comes first for lower by columns and for upper by rows, and last for lower by
  // rows and for upper by columns.
  const DiagonalAt diagonal =
      (part == Triangle::lower) == (layout == Layout::by_columns) ? DiagonalAt::first
                                                                  : DiagonalAt::last;
  refuse_complex(a, report.kernel);
  report.solve = true;
  const Compressed c = triangle(a, part, layout, diagonal, report.kernel);
  report.stored = c.stored();
  const std::int32_t n = c.vectors;
  const Vec B = random_vector(static_cast<std::size_t>(n), options.seed);
  Vec C(static_cast<std::size_t>(n), std::numeric_limits<double>::quiet_NaN());
  Operands o = operands_of(c);
  o.n = n;
  o.B = &B;
  o.C = &C;
  // Only solves pass SPK_CHECK_ZERO_DIVISOR to the checked first call.
  run_calls(report, symbol, kernel, c, o, {&C}, [] {}, options, SPK_CHECK_ZERO_DIVISOR);
  std::vector<TriangleEntry> entries;
  entries.reserve(c.Aind.size());
  // The entries are rebuilt from the compressed arrays, so check_solve sees exactly the triangle
  // the kernel solved with, as (row, column, value): by rows j is the row, by columns j is the
  // column.
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t p = c.Aptr[j]; p < c.Aptr[j + 1]; ++p)
      entries.push_back(layout == Layout::by_rows ? TriangleEntry{j, c.Aind[p], c.Aval[p]}
                                                  : TriangleEntry{c.Aind[p], j, c.Aval[p]});
  SolveCheck check = check_solve(n, entries, B, C);
  report.relative_residual = check.relative_residual;
  report.check = check;
}

// The runner of a kernel, by its row of the table.
using Runner = void (*)(RunReport&, void*, spk_kernel, const CoordMatrix&, const RunOptions&);
// The order matters: a solve or symmetric row returns before its flags are tested, so complex
// symmetric kernels also go to symmetric_product.
Runner runner_of(const spk_kernel_desc& row) {
  if (row.family == SPK_FAMILY_SOLVE) return triangular_solve;
  if (row.storage == SPK_STORAGE_SYMMETRIC) return symmetric_product;
  if (row.flags & SPK_KERNEL_MATRIX) return matrix_product;
  if (row.flags & SPK_KERNEL_COMPLEX) return complex_product;
  return real_product;
}

std::string duration(double seconds) {
  char text[32];
  // For example 2.5e-4 s prints as "250.00 us" and 3e-9 s as "3 ns".
  if (seconds < 1e-6)
    std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
  else if (seconds < 1e-3)
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  else if (seconds < 1)
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

}  // namespace

void* require_kernel(const Bundle& bundle, const std::string& kernel) {
  if (kernel_index(kernel) < 0)
    throw InputError("'" + kernel + "' is not a kernel; the kernels are: " + kernel_list());
  void* symbol = bundle.lookup(kernel.c_str());
  if (symbol == nullptr)
    throw InputError("bundle " + bundle.path() + " (" + bundle.build() + ", tag \"" + bundle.tag() +
                     "\") does not export " + kernel + "; it exports " +
                     std::to_string(bundle.exported_kernels()) + " of the " +
                     std::to_string(SPK_KERNEL_COUNT) + " kernels");
  return symbol;
}

RunReport run_kernel(const Bundle& bundle, const std::string& kernel, const CoordMatrix& a,
                     const RunOptions& options) {
  void* symbol = require_kernel(bundle, kernel);
  // The cast is valid because require_kernel has already refused a name whose kernel_index is
  // negative.
  const auto id = static_cast<spk_kernel>(kernel_index(kernel));
  RunReport report;
  report.kernel = kernel;
  RunOptions with_scheme = options;
  // The scheme is taken from the bundle and never from the caller's options; it is set only when
  // the parallel check will run.
  if (options.threads > 0) with_scheme.parallel_scheme = bundle.rounding();
  report.rows = a.rows;
  report.cols = a.cols;
  runner_of(spk::kernel_rows[id])(report, symbol, id, a, with_scheme);
  return report;
}

std::string summary(const RunReport& r) {
  char text[512];
  std::string shape = std::to_string(r.rows) + " x " + std::to_string(r.cols);
  // The column count is shown only when it differs from 1, which only matrix_product sets.
  if (r.columns != 1) shape += ", " + std::to_string(r.columns) + " columns";
  char check[96];
  // For solves error/bound is the worst value of the residual check.
  if (r.solve)
    std::snprintf(check, sizeof check, "residual %.1e, error/bound %.3f", r.relative_residual,
                  r.check.worst);
  else
    std::snprintf(check, sizeof check, "error/bound %.3f", r.check.worst);
  std::snprintf(text, sizeof text, "%-32s %-24s %9lld entries  %10s/call  %9.3g entries/s  %s  %s",
                r.kernel.c_str(), shape.c_str(), static_cast<long long>(r.stored),
                duration(r.median_seconds).c_str(), r.entries_per_second, check,
                r.passed() ? "PASS" : "FAIL");
  std::string line = text;
  // The parallel part is added only when --threads ran the executor.
  if (r.threads > 0)
    line += "  parallel " + std::to_string(r.threads) + " threads " +
            duration(r.parallel_median_seconds) + "/call, " +
            (r.parallel_same_bits ? "same bits" : "DIFFERENT bits");
  // failure() names the first failed test in the order result check, repeatability, parallel bits.
  if (!r.passed()) line += ": " + r.failure();
  return line;
}

}  // namespace spk::host
