// Every reduction of the solvers goes through these two functions: an inner product and a
// norm, each the correctly rounded value of the exact sum, so the same for any thread count.
#ifndef SPKERNELS_KRYLOV_REDUCE_HPP
#define SPKERNELS_KRYLOV_REDUCE_HPP

#include <cstdint>

namespace spk::krylov {

// x . y over n elements, on `threads` threads.
double dot(int threads, int64_t n, const double* x, const double* y);
// ||x||: the square root of the exact x . x, rounded (spk_norm).
double norm(int threads, int64_t n, const double* x);

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_REDUCE_HPP
