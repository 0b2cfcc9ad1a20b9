// Every reduction of the solvers goes through this header: an inner product and a norm, each
// the correctly rounded value of the exact sum (the same for any thread count), and the exact
// sums that an element-wise update adds its results' products to as it goes, block by block,
// while they are in cache, each thread into sums of its own that are then merged exactly.
#ifndef SPKERNELS_KRYLOV_REDUCE_HPP
#define SPKERNELS_KRYLOV_REDUCE_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "spkernels/krylov.h"
#include "team.hpp"

#ifdef SPK_KRYLOV_PLAIN_SUMS
// Only in the benchmark's control build of these sources (bench/CMakeLists.txt): its ExactSum
// holds an ordinary floating-point sum, to time what exactness costs a solver. The library
// never defines this.
#include "plain_sums.hpp"
#endif

namespace spk::krylov {

#ifdef SPK_KRYLOV_PLAIN_SUMS
// The control's ordinary sums (bench/plain_reduce.cpp).
double dot(int threads, int64_t n, const double* x, const double* y);
double norm(int threads, int64_t n, const double* x);
#else
// x . y over n elements, on `threads` threads: correctly rounded, so the same for every
// thread count.
inline double dot(int threads, int64_t n, const double* x, const double* y) {
  double result;
  spk_dot_threads(threads, n, x, y, &result);
  return result;
}
// ||x||: the square root of the exact x . x, rounded (spk_norm).
inline double norm(int threads, int64_t n, const double* x) {
  double result;
  spk_norm_threads(threads, n, x, &result);
  return result;
}
#endif

#ifndef SPK_KRYLOV_PLAIN_SUMS
// An exact sum of products. value() is what dot() gives for the same products, root() what
// norm() gives when they are the squares of one vector.
class ExactSum {
 public:
  ExactSum() { spk_exact_acc_clear(&acc_); }
  void add(int64_t n, const double* x, const double* y) {
    spk_exact_acc_add_dot(&acc_, 1, n, x, y);
  }
  void merge(const ExactSum& other) { spk_exact_acc_merge(&acc_, &other.acc_); }
  double value() const { return spk_exact_acc_round(&acc_); }
  double root() const { return spk_exact_acc_sqrt(&acc_); }
  // The accumulator itself, for a merge across processes.
  spk_exact_acc& accumulator() { return acc_; }

 private:
  spk_exact_acc acc_;
};
#endif

// The two vectors whose products a sum takes.
struct Pair {
  const double* x;
  const double* y;
};

// Elements an update runs before its sums take their products (the vectors of a block, 128 KiB
// each, still in the second-level cache; each block's sum costs one emptying of the vector
// path's expansions).
inline constexpr int64_t kSumBlock = 16384;

// Runs update(begin, end) over 0 .. n - 1 and adds sums[k] += pairs[k].x . pairs[k].y over
// the elements just updated, block by block. What the update writes in a block is read by the
// sums only after it.
template <std::size_t K, class Update>
void update_and_sum(const Team& team, int64_t n, const std::array<Pair, K>& pairs,
                    std::array<ExactSum, K>& sums, Update update) {
  over_ranges(team, n, [&](int64_t begin, int64_t end) {
    auto run = [&](std::array<ExactSum, K>& into) {
      for (int64_t block = begin; block < end; block += kSumBlock) {
        const int64_t stop = std::min(end, block + kSumBlock);
        update(block, stop);
        for (std::size_t k = 0; k < K; ++k)
          into[k].add(stop - block, pairs[k].x + block, pairs[k].y + block);
      }
    };
    // Run on the calling thread alone, the update adds into the sums themselves. (Among
    // threads one may hold every element while the others' ranges are empty: it still merges.)
    if (omp_get_num_threads() == 1) return run(sums);
    std::array<ExactSum, K> own;
    run(own);
#pragma omp critical(spk_krylov_sums)
    for (std::size_t k = 0; k < K; ++k) sums[k].merge(own[k]);
  });
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_REDUCE_HPP
