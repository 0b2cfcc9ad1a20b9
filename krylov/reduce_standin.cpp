// Stand-in for the exact dot until it is merged: one sum in a fixed sequential order, so the
// same for any thread count.
#include <cmath>

#include "reduce.hpp"

namespace spk::krylov {

double dot(int, int64_t n, const double* x, const double* y) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double product = x[i] * y[i];
    sum = sum + product;
  }
  return sum;
}

double norm(int threads, int64_t n, const double* x) { return std::sqrt(dot(threads, n, x, x)); }

}  // namespace spk::krylov
