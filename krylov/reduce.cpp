// The solvers' reductions are the exact dot and norm of this library: correctly rounded, so
// the same for every thread count.
#include "reduce.hpp"

#include "spkernels/krylov.h"

namespace spk::krylov {

double dot(int threads, int64_t n, const double* x, const double* y) {
  double result;
  spk_dot_threads(threads, n, x, y, &result);
  return result;
}

double norm(int threads, int64_t n, const double* x) {
  double result;
  spk_norm_threads(threads, n, x, &result);
  return result;
}

}  // namespace spk::krylov
