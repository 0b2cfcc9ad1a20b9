// Jacobi's diagonal and its division, for a matrix held whole (precond.cpp) or as a block of
// rows on each MPI rank: the same sums and divisions, so the same bits either way.
#ifndef SPKERNELS_KRYLOV_JACOBI_HPP
#define SPKERNELS_KRYLOV_JACOBI_HPP

#include <cstdint>

#include "team.hpp"

namespace spk::krylov {

// d[i], i < count: the sum, in storage order from +0.0, of the stored entries of vector i whose
// index is first + i (its diagonal, vector i being the matrix's row or column first + i).
// Returns the first i whose sum is zero, with *stored telling whether it stores any diagonal
// entry, or -1 when none is zero.
template <class Ptr, class Ind>
int64_t sum_diagonal(int64_t count, int64_t first, const Ptr* Aptr, const Ind* Aind,
                     const double* Aval, double* d, bool* stored) {
  for (int64_t i = 0; i < count; ++i) {
    d[i] = +0.0;
    *stored = false;
    for (Ptr p = Aptr[i]; p < Aptr[i + 1]; ++p)
      if (int64_t(Aind[p]) == first + i) {
        d[i] = d[i] + Aval[p];
        *stored = true;
      }
    if (d[i] == 0.0) return i;
  }
  return -1;
}

// z[i] = r[i] / d[i], element by element.
inline void divide_by_diagonal(const Team& team, int64_t n, const double* d, const double* r,
                               double* z) {
  for_each(team, n, [&](int64_t i) { z[i] = r[i] / d[i]; });
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_JACOBI_HPP
