// The fast way into the exact accumulator on x86-64: products and their errors summed in
// floating-point expansions, vector lane by vector lane, with nothing lost.
//
// For each element, p = x * y rounded and e = fma(x, y, -p) give x y = p + e exactly (when
// |p| lies in [2^-968, 2^1000]: above 2^-968 the error is a double; below 2^1000 nothing in a
// window of elements can overflow). Each lane then adds p into an expansion of two doubles and
// e into another, with error-free additions (TwoSum: s = a + b and its exact error
// (a - (s - bb)) + (b - bb), bb = s - a), so that the doubles of a lane always add up to the
// exact sum of its terms, except for what falls out of the second double. That remainder is
// almost always zero: the second double gathers the rounding errors of the first, which fit
// beside it unless a term lies some 2^45 below the lane's running sum. Where it is not zero it
// goes into the accumulator at once. So do the products outside the range (zeros, subnormal or
// huge products, infinities and NaNs), taken whole, and every lane's doubles at the end of each
// window of elements. One test covers a whole step of elements: the least and greatest
// magnitude of its products, and the remainders of all its lanes together.
//
// The additions are exact only when rounded to nearest without flushing subnormals: the
// kernels set the SSE control word to its default (round to nearest, no flush-to-zero, no
// denormals-are-zero) and give the caller's back before returning. The bits do not depend on
// any of it: every path adds the same exact value.
#ifndef SPK_KRYLOV_EXACT_DOT_SIMD_HPP
#define SPK_KRYLOV_EXACT_DOT_SIMD_HPP

#include <algorithm>
#include <bit>
#include <cstdint>

#include "exact_sum.hpp"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(SPK_EXACT_NO_SIMD)
#define SPK_EXACT_SIMD 1
#include <immintrin.h>
#endif

namespace spk::exact {

// The ways of adding products: one at a time in integers, or through the expansions.
enum class Path { integer = 0, avx2 = 1, avx512 = 2 };

// Elements between two emptyings of the expansions. With at most 2^16 / 8 terms per lane,
// each below 2^1000, no partial sum reaches 2^1024.
constexpr std::int64_t kWindow = std::int64_t{1} << 16;

#if defined(SPK_EXACT_SIMD)

// The control word of the kernels: every exception masked, round to nearest, no flush to
// zero, no denormals taken as zero.
constexpr unsigned kDefaultMxcsr = 0x1f80;

// The slow paths, out of line so that the loops keep their expansions in registers: the
// products x[l] y[l], and the doubles v[l], for the bits l set in `lanes`. Each returns how
// many it added.
__attribute__((noinline)) inline int add_products_at(std::int64_t* w, const double* x,
                                                     const double* y, std::uint64_t lanes) {
  const int count = std::popcount(lanes);
  for (; lanes; lanes &= lanes - 1) {
    const int l = std::countr_zero(lanes);
    add_product(w, x[l], y[l]);
  }
  return count;
}

__attribute__((noinline)) inline int add_at(std::int64_t* w, const double* v, std::uint64_t lanes) {
  const int count = std::popcount(lanes);
  for (; lanes; lanes &= lanes - 1) add(w, v[std::countr_zero(lanes)]);
  return count;
}

// Whether the terms added one by one in integers since `start` (products outside the range,
// remainders) have grown so many that the integer path alone would be faster for the rest of
// the window: beyond one for every two elements, after the first thousand.
inline bool better_in_integers(std::int64_t slow, std::int64_t start, std::int64_t i) {
  return slow > 1024 && 2 * slow > i - start;
}

// ---- 8 lanes of AVX-512, four vectors at a time ----------------------------------------------

__attribute__((target("avx512f"), always_inline)) inline void two_sum(__m512d& a, __m512d& b) {
  const __m512d s = _mm512_add_pd(a, b);
  const __m512d bb = _mm512_sub_pd(s, a);
  b = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, bb)), _mm512_sub_pd(b, bb));
  a = s;
}

__attribute__((target("avx512f"))) inline void add_lanes(std::int64_t* w, __m512d v) {
  alignas(64) double lane[8];
  _mm512_store_pd(lane, v);
  for (double d : lane) add(w, d);
}

// The magnitude of v as integers: for doubles of one sign, the same order as their values, with
// infinity above every finite double and NaN above infinity.
__attribute__((target("avx512f"), always_inline)) inline __m512i magnitude_bits(__m512d v) {
  return _mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7fffffffffffffffLL));
}

// The expansion (hi, lo) added lane by lane into (into_hi, into_lo) with TwoSums, whatever falls
// out of into_lo added to w: the value of w and the expansions is unchanged.
__attribute__((target("avx512f"))) inline void fold(std::int64_t* w, __m512d& into_hi,
                                                    __m512d& into_lo, __m512d hi, __m512d lo) {
  two_sum(into_hi, hi);  // hi: the error of that addition
  two_sum(into_lo, hi);
  two_sum(into_lo, lo);
  const __m512i left = _mm512_or_si512(_mm512_castpd_si512(hi), _mm512_castpd_si512(lo));
  if (_mm512_test_epi64_mask(left, left)) add_lanes(w, hi), add_lanes(w, lo);  // seldom
}

// Lane-wise minimum and maximum of unsigned 64-bit integers: the zero-masking forms with every
// lane kept, which are the plain ones (of which g++ 12 wrongly warns that an operand is unset).
__attribute__((target("avx512f"), always_inline)) inline __m512i least_of(__m512i a, __m512i b) {
  return _mm512_maskz_min_epu64(0xff, a, b);
}
__attribute__((target("avx512f"), always_inline)) inline __m512i greatest_of(__m512i a, __m512i b) {
  return _mm512_maskz_max_epu64(0xff, a, b);
}

__attribute__((target("avx512f"))) inline void add_products_avx512(std::int64_t* w, std::int64_t n,
                                                                   const double* x,
                                                                   const double* y) {
  constexpr int U = 4, L = 8, kStep = U * L;
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(kDefaultMxcsr);
  const __m512i smallest = _mm512_set1_epi64(std::bit_cast<std::int64_t>(0x1p-968));
  const __m512i largest = _mm512_set1_epi64(std::bit_cast<std::int64_t>(0x1p1000));
  std::int64_t i = 0;
  while (n - i >= kStep) {
    const std::int64_t end = i + std::min(kWindow, n - i) / kStep * kStep;
    __m512d a0[U], a1[U], b0[U], b1[U];
    for (int u = 0; u < U; ++u) a0[u] = a1[u] = b0[u] = b1[u] = _mm512_setzero_pd();
    const std::int64_t start = i;
    std::int64_t slow = 0;
    for (; i < end; i += kStep) {
      __m512d p[U], e[U];
      __m512i size[U];
#pragma GCC unroll 4
      for (int u = 0; u < U; ++u) {
        const __m512d xv = _mm512_loadu_pd(x + i + L * u), yv = _mm512_loadu_pd(y + i + L * u);
        p[u] = _mm512_mul_pd(xv, yv);
        e[u] = _mm512_fmsub_pd(xv, yv, p[u]);
        size[u] = magnitude_bits(p[u]);
      }
      // One test for the 32 products: the least and the greatest magnitude in range.
      const __m512i least = least_of(least_of(size[0], size[1]), least_of(size[2], size[3]));
      const __m512i greatest =
          greatest_of(greatest_of(size[0], size[1]), greatest_of(size[2], size[3]));
      const __mmask8 all_in_range = _mm512_mask_cmp_epu64_mask(
          _mm512_cmp_epu64_mask(least, smallest, _MM_CMPINT_NLT), greatest, largest,
          _MM_CMPINT_LE);
      if (all_in_range != 0xff) {
        // Products outside the range go in whole; their lanes add zeros.
        std::uint64_t outside = 0;
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
          const __mmask8 ok = _mm512_mask_cmp_epu64_mask(
              _mm512_cmp_epu64_mask(size[u], smallest, _MM_CMPINT_NLT), size[u], largest,
              _MM_CMPINT_LE);
          outside |= std::uint64_t(__mmask8(~ok)) << (L * u);
          p[u] = _mm512_maskz_mov_pd(ok, p[u]);
          e[u] = _mm512_maskz_mov_pd(ok, e[u]);
        }
        slow += add_products_at(w, x + i, y + i, outside);
      }
      // What is left of p and e after the expansions is almost always zero: one test for all.
      __m512i left = _mm512_setzero_si512();
#pragma GCC unroll 4
      for (int u = 0; u < U; ++u) {
        two_sum(a0[u], p[u]);
        two_sum(a1[u], p[u]);
        two_sum(b0[u], e[u]);
        two_sum(b1[u], e[u]);
        left = _mm512_or_si512(left, _mm512_or_si512(_mm512_castpd_si512(p[u]),
                                                      _mm512_castpd_si512(e[u])));
      }
      if (_mm512_test_epi64_mask(left, left)) {
        // The lanes that hold something: p's of vector u at bits 2 L u, e's L bits above.
        alignas(64) double rest[2 * U * L];
        std::uint64_t lanes = 0;
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
          const __m512i rp = _mm512_castpd_si512(p[u]), re = _mm512_castpd_si512(e[u]);
          _mm512_store_pd(rest + 2 * L * u, p[u]);
          _mm512_store_pd(rest + 2 * L * u + L, e[u]);
          lanes |= (std::uint64_t(_mm512_test_epi64_mask(rp, rp)) |
                    std::uint64_t(_mm512_test_epi64_mask(re, re)) << L) << (2 * L * u);
        }
        slow += add_at(w, rest, lanes);
      }
      if (better_in_integers(slow, start, i)) {
        i += kStep;
        add_products(w, end - i, x + i, y + i);
        i = end;
        break;
      }
    }
    // The window's expansions folded into one, whose 16 doubles then go in.
    for (int u = 1; u < U; ++u) fold(w, a0[0], a1[0], a0[u], a1[u]);
    for (int u = 0; u < U; ++u) fold(w, a0[0], a1[0], b0[u], b1[u]);
    add_lanes(w, a0[0]), add_lanes(w, a1[0]);
  }
  _mm_setcsr(saved);
  add_products(w, n - i, x + i, y + i);
}

// ---- 4 lanes of AVX2, two vectors at a time -------------------------------------------------

__attribute__((target("avx2,fma"), always_inline)) inline void two_sum(__m256d& a, __m256d& b) {
  const __m256d s = _mm256_add_pd(a, b);
  const __m256d bb = _mm256_sub_pd(s, a);
  b = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
  a = s;
}

__attribute__((target("avx2,fma"))) inline void add_lanes(std::int64_t* w, __m256d v) {
  alignas(32) double lane[4];
  _mm256_store_pd(lane, v);
  for (double d : lane) add(w, d);
}

__attribute__((target("avx2,fma"))) inline void add_products_avx2(std::int64_t* w, std::int64_t n,
                                                                  const double* x,
                                                                  const double* y) {
  constexpr int U = 2, L = 4, kStep = U * L;
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(kDefaultMxcsr);
  const __m256d smallest = _mm256_set1_pd(0x1p-968), largest = _mm256_set1_pd(0x1p1000);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  std::int64_t i = 0;
  while (n - i >= kStep) {
    const std::int64_t end = i + std::min(kWindow, n - i) / kStep * kStep;
    __m256d a0[U], a1[U], b0[U], b1[U];
    for (int u = 0; u < U; ++u) a0[u] = a1[u] = b0[u] = b1[u] = _mm256_setzero_pd();
    const std::int64_t start = i;
    std::int64_t slow = 0;
    for (; i < end; i += kStep) {
      __m256d p[U], e[U], ok[U];
#pragma GCC unroll 4
      for (int u = 0; u < U; ++u) {
        const __m256d xv = _mm256_loadu_pd(x + i + L * u), yv = _mm256_loadu_pd(y + i + L * u);
        p[u] = _mm256_mul_pd(xv, yv);
        e[u] = _mm256_fmsub_pd(xv, yv, p[u]);
        const __m256d size = _mm256_and_pd(p[u], magnitude);
        ok[u] = _mm256_and_pd(_mm256_cmp_pd(size, smallest, _CMP_GE_OQ),
                              _mm256_cmp_pd(size, largest, _CMP_LE_OQ));
      }
      __m256d all_in_range = ok[0];
      for (int u = 1; u < U; ++u) all_in_range = _mm256_and_pd(all_in_range, ok[u]);
      if (_mm256_movemask_pd(all_in_range) != 0xf) {
        std::uint32_t in_range = 0;
        for (int u = 0; u < U; ++u) in_range |= std::uint32_t(_mm256_movemask_pd(ok[u])) << (L * u);
        slow += add_products_at(w, x + i, y + i, ~in_range & ((1u << kStep) - 1));
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
          p[u] = _mm256_and_pd(p[u], ok[u]);
          e[u] = _mm256_and_pd(e[u], ok[u]);
        }
      }
      __m256d left = _mm256_setzero_pd();
#pragma GCC unroll 4
      for (int u = 0; u < U; ++u) {
        two_sum(a0[u], p[u]);
        two_sum(a1[u], p[u]);
        two_sum(b0[u], e[u]);
        two_sum(b1[u], e[u]);
        left = _mm256_or_pd(left, _mm256_or_pd(p[u], e[u]));
      }
      if (!_mm256_testz_si256(_mm256_castpd_si256(left), _mm256_castpd_si256(left))) {
        alignas(32) double rest[2 * U * L];
        std::uint64_t lanes = 0;
        const __m256d zero = _mm256_setzero_pd();
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
          _mm256_store_pd(rest + 2 * L * u, p[u]);
          _mm256_store_pd(rest + 2 * L * u + L, e[u]);
          const std::uint64_t lp = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(p[u], zero, _CMP_NEQ_UQ)));
          const std::uint64_t le = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(e[u], zero, _CMP_NEQ_UQ)));
          lanes |= (lp | le << L) << (2 * L * u);
        }
        slow += add_at(w, rest, lanes);
      }
      if (better_in_integers(slow, start, i)) {
        i += kStep;
        add_products(w, end - i, x + i, y + i);
        i = end;
        break;
      }
    }
    for (int u = 0; u < U; ++u) {
      add_lanes(w, a0[u]), add_lanes(w, a1[u]);
      add_lanes(w, b0[u]), add_lanes(w, b1[u]);
    }
  }
  _mm_setcsr(saved);
  add_products(w, n - i, x + i, y + i);
}

#endif  // SPK_EXACT_SIMD

// Whether the processor (and this build) can take the path.
inline bool path_available(Path path) {
#if defined(SPK_EXACT_SIMD)
  __builtin_cpu_init();  // the processor's features, also where this runs before constructors
  if (path == Path::avx512) return __builtin_cpu_supports("avx512f");
  if (path == Path::avx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
  return path == Path::integer;
}

// The fastest path this processor has.
inline Path best_path() {
  for (Path path : {Path::avx512, Path::avx2})
    if (path_available(path)) return path;
  return Path::integer;
}

// w += sum of x[i] * y[i], exactly, through `path` (which must be available).
inline void add_products(Path path, std::int64_t* w, std::int64_t n, const double* x,
                         const double* y) {
#if defined(SPK_EXACT_SIMD)
  if (path == Path::avx512) return add_products_avx512(w, n, x, y);
  if (path == Path::avx2) return add_products_avx2(w, n, x, y);
#endif
  (void)path;
  add_products(w, n, x, y);
}

}  // namespace spk::exact

#endif  // SPK_KRYLOV_EXACT_DOT_SIMD_HPP
