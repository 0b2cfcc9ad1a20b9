// The control's dot and norm (plain_sums.hpp): each thread's share summed by plain_dot, the
// shares added by an OpenMP reduction in whatever order the threads finish. Threads as the
// exact dot takes them: at least 2^15 elements each, fewer threads for shorter vectors.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "reduce.hpp"

namespace spk::krylov {

namespace {

constexpr int64_t kPerThread = int64_t{1} << 15;

int threads_for(int threads, int64_t n) {
  const int64_t most = std::max<int64_t>(1, n / kPerThread);
  return int(std::min<int64_t>(threads < 1 ? omp_get_max_threads() : threads, most));
}

}  // namespace

double dot(int threads, int64_t n, const double* x, const double* y) {
  const int T = threads_for(threads, n);
  if (T <= 1) return plain_dot(n, x, y);
  double sum = 0.0;
#pragma omp parallel num_threads(T) reduction(+ : sum)
  {
    const int t = omp_get_thread_num(), count = omp_get_num_threads();
    const int64_t begin = share_begin(n, t, count), end = share_begin(n, t + 1, count);
    sum += plain_dot(end - begin, x + begin, y + begin);
  }
  return sum;
}

double norm(int threads, int64_t n, const double* x) { return std::sqrt(dot(threads, n, x, x)); }

}  // namespace spk::krylov
