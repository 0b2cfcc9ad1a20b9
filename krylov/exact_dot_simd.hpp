// The fast way into the exact accumulator on x86-64: products and their errors summed in
// floating-point expansions, vector lane by vector lane, with nothing lost.
//
// For each element, p = x * y rounded and e = fma(x, y, -p) give x y = p + e exactly (when
// |p| lies in [2^-968, 2^1000]: above 2^-968 the error is a double; below 2^1000 nothing in a
// window of elements can overflow). Each lane then adds p into an expansion of three doubles
// and e into one of two, with error-free additions (TwoSum: s = a + b and its exact error
// (a - (s - bb)) + (b - bb), bb = s - a), so that the doubles of a lane always add up to the
// exact sum of its terms, except for what falls out of the last double. That remainder is
// almost always zero; where it is not, it goes into the accumulator at once. So do the
// products outside the range (zeros, subnormal or huge products, infinities and NaNs), taken
// whole, and every lane's doubles at the end of each window of elements.
//
// The additions are exact only when rounded to nearest without flushing subnormals: the
// kernels set the SSE control word to its default (round to nearest, no flush-to-zero, no
// denormals-are-zero) and give the caller's back before returning. The bits do not depend on
// any of it: every path adds the same exact value.
#ifndef SPK_KRYLOV_EXACT_DOT_SIMD_HPP
#define SPK_KRYLOV_EXACT_DOT_SIMD_HPP

#include <algorithm>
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
// products of a step of `count` whose bit in `in_range` is clear, and the remainders of a step.
__attribute__((noinline)) inline void add_products_outside(std::int64_t* w, const double* x,
                                                          const double* y, int count,
                                                          std::uint32_t in_range) {
  for (int l = 0; l < count; ++l)
    if (!((in_range >> l) & 1)) add_product(w, x[l], y[l]);
}

__attribute__((noinline)) inline void add_all(std::int64_t* w, const double* v, int count) {
  for (int l = 0; l < count; ++l) add(w, v[l]);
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

__attribute__((target("avx512f"))) inline void add_products_avx512(std::int64_t* w, std::int64_t n,
                                                                   const double* x,
                                                                   const double* y) {
  constexpr int U = 4, L = 8, kStep = U * L;
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(kDefaultMxcsr);
  const __m512d smallest = _mm512_set1_pd(0x1p-968), largest = _mm512_set1_pd(0x1p1000);
  std::int64_t i = 0;
  while (n - i >= kStep) {
    const std::int64_t end = i + std::min(kWindow, n - i) / kStep * kStep;
    __m512d a0[U], a1[U], a2[U], b0[U], b1[U];
    for (int u = 0; u < U; ++u)
      a0[u] = a1[u] = a2[u] = b0[u] = b1[u] = _mm512_setzero_pd();
    for (; i < end; i += kStep) {
      __m512d p[U], e[U];
      __mmask8 ok[U];
#pragma GCC unroll 4
      for (int u = 0; u < U; ++u) {
        const __m512d xv = _mm512_loadu_pd(x + i + L * u), yv = _mm512_loadu_pd(y + i + L * u);
        p[u] = _mm512_mul_pd(xv, yv);
        e[u] = _mm512_fmsub_pd(xv, yv, p[u]);
        const __m512d size = _mm512_abs_pd(p[u]);
        ok[u] = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(size, smallest, _CMP_GE_OQ), size,
                                        largest, _CMP_LE_OQ);
      }
      if ((ok[0] & ok[1] & ok[2] & ok[3]) != 0xff) {
        // Products outside the range go in whole; their lanes add zeros.
        add_products_outside(w, x + i, y + i, kStep, std::uint32_t(ok[0]) | std::uint32_t(ok[1]) << 8 |
                                                  std::uint32_t(ok[2]) << 16 |
                                                  std::uint32_t(ok[3]) << 24);
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
          p[u] = _mm512_maskz_mov_pd(ok[u], p[u]);
          e[u] = _mm512_maskz_mov_pd(ok[u], e[u]);
        }
      }
      // What is left of p and e after the expansions is almost always zero.
      __mmask8 left = 0;
#pragma GCC unroll 4
      for (int u = 0; u < U; ++u) {
        two_sum(a0[u], p[u]);
        two_sum(a1[u], p[u]);
        two_sum(a2[u], p[u]);
        two_sum(b0[u], e[u]);
        two_sum(b1[u], e[u]);
        const __m512i rp = _mm512_castpd_si512(p[u]), re = _mm512_castpd_si512(e[u]);
        left |= _mm512_test_epi64_mask(rp, rp) | _mm512_test_epi64_mask(re, re);
      }
      if (left) {
        alignas(64) double rest[2 * U * L];
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
          _mm512_store_pd(rest + 2 * L * u, p[u]);
          _mm512_store_pd(rest + 2 * L * u + L, e[u]);
        }
        add_all(w, rest, 2 * U * L);
      }
    }
    for (int u = 0; u < U; ++u) {
      add_lanes(w, a0[u]), add_lanes(w, a1[u]), add_lanes(w, a2[u]);
      add_lanes(w, b0[u]), add_lanes(w, b1[u]);
    }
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
    __m256d a0[U], a1[U], a2[U], b0[U], b1[U];
    for (int u = 0; u < U; ++u)
      a0[u] = a1[u] = a2[u] = b0[u] = b1[u] = _mm256_setzero_pd();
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
      if (_mm256_movemask_pd(_mm256_and_pd(ok[0], ok[1])) != 0xf) {
        add_products_outside(w, x + i, y + i, kStep, std::uint32_t(_mm256_movemask_pd(ok[0])) |
                                                  std::uint32_t(_mm256_movemask_pd(ok[1])) << 4);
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
        two_sum(a2[u], p[u]);
        two_sum(b0[u], e[u]);
        two_sum(b1[u], e[u]);
        left = _mm256_or_pd(left, _mm256_or_pd(p[u], e[u]));
      }
      if (!_mm256_testz_si256(_mm256_castpd_si256(left), _mm256_castpd_si256(left))) {
        alignas(32) double rest[2 * U * L];
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
          _mm256_store_pd(rest + 2 * L * u, p[u]);
          _mm256_store_pd(rest + 2 * L * u + L, e[u]);
        }
        add_all(w, rest, 2 * U * L);
      }
    }
    for (int u = 0; u < U; ++u) {
      add_lanes(w, a0[u]), add_lanes(w, a1[u]), add_lanes(w, a2[u]);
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
