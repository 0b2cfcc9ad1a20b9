// Triangular solves A * C = B with A row-compressed: one local sum per row, in storage order,
// and C[i] = (B[i] - row_sum) / divisor written once. C is read only where already solved, so
// B and C may be the same array.
#ifndef SPKERNELS_SOLVERS_CSR_TRIANGULAR_HPP
#define SPKERNELS_SOLVERS_CSR_TRIANGULAR_HPP

#include <cstdint>

#include "spkernels/arith.hpp"

namespace spk {

// Forward substitution, rows ascending. The divisor is found by its column index wherever it
// stands in the row (the last one if stored twice) and never enters the sum; a row without it
// divides by +0.0.
template <class Arith>
void csr_lower_solve_literal(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  for (int32_t i = 0; i < n; ++i) {
    double row_sum = 0.0, divisor = 0.0;
    const int32_t end = Aptr[i + 1];
    for (int32_t p = Aptr[i]; p < end; ++p) {
      if (Aind[p] == i)
        divisor = Aval[p];
      else
        row_sum = Arith::madd(C[Aind[p]], Aval[p], row_sum);
    }
    C[i] = (B[i] - row_sum) / divisor;
  }
}

// Backward substitution, rows descending. The divisor is the first stored entry of the row,
// whatever its column index; a row that stores nothing divides by +0.0.
template <class Arith>
void csr_upper_solve_literal(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  // Returning first for n <= 0 keeps n - 1 from overflowing for the most negative n.
  if (n <= 0) return;
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t first = Aptr[i], end = Aptr[i + 1];
    double row_sum = 0.0;
    // Positions in 64 bits: first + 1 must not overflow for first == INT32_MAX. One loop and
    // the divisor read after it keep the row's overhead to the plain loop's (rows of one or
    // two entries are common, and the nested test cost 1.2x the instructions there).
    for (int64_t p = int64_t{first} + 1; p < end; ++p)
      row_sum = Arith::madd(C[Aind[p]], Aval[p], row_sum);
    const double divisor = first < end ? Aval[first] : 0.0;
    C[i] = (B[i] - row_sum) / divisor;
  }
}

// The entries run the literal sweeps on every operand; docs/speed-cpus.md has the measurements.
// Reading the component solved by the previous row from a register instead of memory takes
// the store-to-load round trip off the chain, but it costs a comparison and a branch per entry
// (1.2x the instructions): it won 1.3-1.5x on banded matrices on AMD and lost 0.6-0.9x on most
// other matrices there, and 0.66-0.90x on almost every matrix on Intel. Prefetching the
// component read a distance ahead ran 0.74-0.97x on the large scattered matrices on both.

// Forward substitution, rows ascending.
template <class Arith>
void csr_lower_solve(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  csr_lower_solve_literal<Arith>(n, Aval, Aind, Aptr, B, C);
}

// Backward substitution, rows descending.
template <class Arith>
void csr_upper_solve(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  csr_upper_solve_literal<Arith>(n, Aval, Aind, Aptr, B, C);
}

}  // namespace spk

#endif  // SPKERNELS_SOLVERS_CSR_TRIANGULAR_HPP
