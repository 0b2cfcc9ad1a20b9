// The exact dot product and norm: the C interface over the exact accumulator, with the
// vectors split over OpenMP threads where there are enough elements to gain from it.
#include "spkernels/krylov.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "exact_dot_simd.hpp"

namespace {

namespace ex = spk::exact;
static_assert(SPK_EXACT_ACC_WORDS == ex::kWords, "the C accumulator is the header's word array");

// A thread is worth its start only with this many elements to sum (a few microseconds).
constexpr std::int64_t kElementsPerThread = std::int64_t{1} << 15;

const ex::Path kPath = ex::best_path();

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int thread_count(int threads, std::int64_t n) {
#if defined(_OPENMP)
  const std::int64_t wanted = threads > 0 ? threads : omp_get_max_threads();
  return int(std::max<std::int64_t>(1, std::min(wanted, n / kElementsPerThread)));
#else
  (void)threads, (void)n;
  return 1;
#endif
}

// w += sum x[i] y[i]: one contiguous part per thread into an accumulator of its own, merged
// into w in whatever order the threads finish (the merge is exact).
void accumulate(std::int64_t* w, int threads, std::int64_t n, const double* x, const double* y) {
  const int count = thread_count(threads, n);
  if (count == 1) return ex::add_products(kPath, w, n, x, y);
#if defined(_OPENMP)
#pragma omp parallel num_threads(count)
  {
    const std::int64_t parts = omp_get_num_threads(), t = omp_get_thread_num();
    const std::int64_t base = n / parts, extra = n % parts;
    const std::int64_t begin = t * base + std::min(t, extra);
    const std::int64_t length = base + (t < extra ? 1 : 0);
    alignas(64) std::int64_t part[ex::kWords];
    ex::clear(part);
    ex::add_products(kPath, part, length, x + begin, y + begin);
#pragma omp critical(spk_exact_merge)
    ex::merge(w, part);
  }
#endif
}

int check(int threads, std::int64_t n, const double* x, const double* y, const void* out) {
  if (!out) return SPK_ERR_NULL;
  if (threads < 0) return SPK_ERR_KRYLOV_ARGUMENT;
  if (n < 0) return SPK_ERR_DIMENSION;
  if (n > 0 && (!x || !y)) return SPK_ERR_NULL;
  return SPK_OK;
}

// sqrt(r) rounded to nearest, whatever rounding mode the caller has set (r in [1, 4]).
double sqrt_to_nearest(double r) {
  const int mode = std::fegetround();
  if (mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double s = std::sqrt(r);
  if (mode != FE_TONEAREST) std::fesetround(mode);
  return s;
}

// s 2^k for s in [1, 2], rounded to nearest, ties to even, where it falls below 2^-1022.
double scale(double s, int k) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(s);
  const int field = int(bits >> 52) + k;  // s is positive and normal
  if (field >= 2047) return std::numeric_limits<double>::infinity();
  if (field > 0) return std::bit_cast<double>(bits + (std::uint64_t(k) << 52));
  // Subnormal: the 53-bit mantissa m weighs 2^(field - 1075); the result counts 2^-1074.
  const std::uint64_t m = (bits & ex::kFractionMask) | ex::kHiddenBit;
  const int shift = 1 - field;
  if (shift > 53) return 0.0;
  std::uint64_t q = m >> shift;
  const std::uint64_t rest = m & ((std::uint64_t{1} << shift) - 1), half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (q & 1))) ++q;
  return std::bit_cast<double>(q);
}

// sqrt of the sum in w: the sum scaled by 4^-k into [1, 4), rounded there, its square root
// rounded, then scaled back by 2^k.
double exact_sqrt(const std::int64_t* w) {
  const std::int64_t flags = w[ex::kFlagsWord];
  if (flags) return (flags & (ex::kNaN | ex::kMinusInf)) ? kNaN : std::numeric_limits<double>::infinity();
  std::int64_t d[ex::kWords];
  if (ex::magnitude(w, d)) return kNaN;
  const int top = ex::top_bit(d);
  if (top < 0) return 0.0;
  const int exponent = top + ex::kLowExponent;  // the sum lies in [2^exponent, 2^(exponent + 1))
  const int k = exponent >= 0 ? exponent / 2 : -((1 - exponent) / 2);  // floor(exponent / 2)
  return scale(sqrt_to_nearest(ex::round_magnitude(d, -2 * k)), k);
}

int dot(int threads, std::int64_t n, const double* x, const double* y, double* result) {
  if (const int code = check(threads, n, x, y, result)) {
    if (result) *result = kNaN;
    return code;
  }
  alignas(64) std::int64_t w[ex::kWords];
  ex::clear(w);
  accumulate(w, threads, n, x, y);
  *result = ex::round(w);
  return SPK_OK;
}

int norm(int threads, std::int64_t n, const double* x, double* result) {
  if (const int code = check(threads, n, x, x, result)) {
    if (result) *result = kNaN;
    return code;
  }
  alignas(64) std::int64_t w[ex::kWords];
  ex::clear(w);
  accumulate(w, threads, n, x, x);
  *result = exact_sqrt(w);
  return SPK_OK;
}

}  // namespace

extern "C" int spk_dot(int64_t n, const double* x, const double* y, double* result) {
  return dot(1, n, x, y, result);
}

extern "C" int spk_dot_threads(int threads, int64_t n, const double* x, const double* y,
                               double* result) {
  return dot(threads, n, x, y, result);
}

extern "C" int spk_norm(int64_t n, const double* x, double* result) {
  return norm(1, n, x, result);
}

extern "C" int spk_norm_threads(int threads, int64_t n, const double* x, double* result) {
  return norm(threads, n, x, result);
}

extern "C" void spk_exact_acc_clear(spk_exact_acc* acc) {
  if (acc) ex::clear(acc->word);
}

extern "C" int spk_exact_acc_add_dot(spk_exact_acc* acc, int threads, int64_t n, const double* x,
                                     const double* y) {
  if (const int code = check(threads, n, x, y, acc)) return code;
  accumulate(acc->word, threads, n, x, y);
  return SPK_OK;
}

extern "C" void spk_exact_acc_merge(spk_exact_acc* into, const spk_exact_acc* from) {
  if (into && from) ex::merge(into->word, from->word);
}

extern "C" double spk_exact_acc_round(const spk_exact_acc* acc) {
  return acc ? ex::round(acc->word) : kNaN;
}

extern "C" double spk_exact_acc_sqrt(const spk_exact_acc* acc) {
  return acc ? exact_sqrt(acc->word) : kNaN;
}

extern "C" const char* spk_krylov_error_name(int code) {
  switch (code) {
    case SPK_OK: return "SPK_OK";
    case SPK_ERR_DIMENSION: return "SPK_ERR_DIMENSION";
    case SPK_ERR_NULL: return "SPK_ERR_NULL";
    case SPK_ERR_KRYLOV_ARGUMENT: return "SPK_ERR_KRYLOV_ARGUMENT";
    default: return "unknown";
  }
}
