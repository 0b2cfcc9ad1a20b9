// The control of bench/solvers.py: the solvers' sums as ordinary floating-point arithmetic. The
// krylov sources built with SPK_KRYLOV_PLAIN_SUMS take their ExactSum from here, and
// plain_reduce.cpp gives them a dot and a norm of the same kind: a CG of our own with every
// product, update and plan unchanged and only its reductions non-reproducible, so that timing
// both shows what the exact sums cost per iteration. Benchmark-only: never in a library.
#ifndef SPK_BENCH_PLAIN_SUMS_HPP
#define SPK_BENCH_PLAIN_SUMS_HPP

#include <cmath>
#include <cstdint>

namespace spk::krylov {

// sum x[i] y[i] in sixteen running sums (vectors of them, as the compiler chooses), then those
// added up: the usual fast loop, whose bits depend on n's split.
inline double plain_dot(int64_t n, const double* x, const double* y) {
  constexpr int kLanes = 16;
  double part[kLanes] = {};
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (int k = 0; k < kLanes; ++k) part[k] += x[i + k] * y[i + k];
  double sum = 0.0;
  for (; i < n; ++i) sum += x[i] * y[i];
  for (int k = 0; k < kLanes; ++k) sum += part[k];
  return sum;
}

// The solvers' name for a sum of products; here a double, merged by addition.
class ExactSum {
 public:
  void add(int64_t n, const double* x, const double* y) { sum_ += plain_dot(n, x, y); }
  void merge(const ExactSum& other) { sum_ += other.sum_; }
  double value() const { return sum_; }
  double root() const { return std::sqrt(sum_); }

 private:
  double sum_ = 0.0;
};

}  // namespace spk::krylov

#endif  // SPK_BENCH_PLAIN_SUMS_HPP
