// Triangular solves A * C = B with A column-compressed: copy B into C, then eliminate column
// by column in C. The divisor is taken by its position in the column, never by its row index.
#ifndef SPKERNELS_SOLVERS_CSC_TRIANGULAR_HPP
#define SPKERNELS_SOLVERS_CSC_TRIANGULAR_HPP

#include <cstdint>

#include "spkernels/arith.hpp"

namespace spk {

// One column of the sweep: x = C[j] / divisor is stored into C[j], then every other entry of
// the column, positions [others, others_end), updates C[r] = C[r] - x * Aval[p], each stored
// before the next.
template <class Arith>
inline void csc_eliminate(int32_t j, double divisor, int32_t others, int32_t others_end,
                          const double* Aval, const int32_t* Aind, double* C) {
  const double x = C[j] / divisor;
  C[j] = x;
  for (int32_t p = others; p < others_end; ++p) C[Aind[p]] = Arith::nmsub(x, Aval[p], C[Aind[p]]);
}

// A column that stores nothing has no divisor: it is solved as if its divisor were +0.0 and
// makes no updates, so no value outside the column is ever read.
inline void csc_no_divisor(int32_t j, double* C) { C[j] = C[j] / 0.0; }

// Columns col_first .. col_end - 1 of the forward sweep, ascending; the divisor is the first
// stored entry of the column.
template <class Arith>
inline void csc_lower_columns(int32_t col_first, int32_t col_end, const double* Aval,
                              const int32_t* Aind, const int32_t* Aptr, double* C) {
  for (int32_t j = col_first; j < col_end; ++j) {
    const int32_t first = Aptr[j], end = Aptr[j + 1];
    if (first < end)
      csc_eliminate<Arith>(j, Aval[first], first + 1, end, Aval, Aind, C);
    else
      csc_no_divisor(j, C);
  }
}

// Columns col_end - 1 down to col_first of the backward sweep (col_end above the most negative
// int32_t); the divisor is the last stored entry of the column.
template <class Arith>
inline void csc_upper_columns(int32_t col_first, int32_t col_end, const double* Aval,
                              const int32_t* Aind, const int32_t* Aptr, double* C) {
  for (int32_t j = col_end - 1; j >= col_first; --j) {
    const int32_t first = Aptr[j], end = Aptr[j + 1];
    if (first < end)
      csc_eliminate<Arith>(j, Aval[end - 1], first, end - 1, Aval, Aind, C);
    else
      csc_no_divisor(j, C);
  }
}

// Forward substitution, columns ascending; the divisor is the first stored entry of the column.
template <class Arith>
void csc_lower_solve_literal(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  for (int32_t i = 0; i < n; ++i) C[i] = B[i];
  csc_lower_columns<Arith>(0, n, Aval, Aind, Aptr, C);
}

// Backward substitution, columns descending; the divisor is the last stored entry of the column.
template <class Arith>
void csc_upper_solve_literal(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  for (int32_t i = 0; i < n; ++i) C[i] = B[i];
  // Returning first for n <= 0 keeps n - 1 from overflowing for the most negative n.
  if (n <= 0) return;
  csc_upper_columns<Arith>(0, n, Aval, Aind, Aptr, C);
}

// The entries run the literal sweeps on every operand; docs/speed-cpus.md has the measurements.
// Holding the component that the next column divides in a register takes the store-to-load
// round trip off the chain, but it adds a comparison and a branch to every update (1.5x the
// instructions): it won 1.3-1.6x on banded matrices on AMD and lost on most other matrices
// there (0.7-0.95x), and on Intel it lost everywhere measured (0.64-0.72x on bcspwr10 and Pd,
// 0.90x on the 2D Laplacian). Prefetching the update a distance ahead ran 0.74-0.94x on the
// large scattered matrices on both.

// Forward substitution, columns ascending; the divisor is the first stored entry of the column.
template <class Arith>
void csc_lower_solve(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  csc_lower_solve_literal<Arith>(n, Aval, Aind, Aptr, B, C);
}

// Backward substitution, columns descending; the divisor is the last stored entry of the column.
template <class Arith>
void csc_upper_solve(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  csc_upper_solve_literal<Arith>(n, Aval, Aind, Aptr, B, C);
}

}  // namespace spk

#endif  // SPKERNELS_SOLVERS_CSC_TRIANGULAR_HPP
