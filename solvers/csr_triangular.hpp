// Triangular solves A * C = B with A row-compressed: one local sum per row, in storage order,
// and C[i] = (B[i] - row_sum) / divisor written once. C is read only where already solved, so
// B and C may be the same array.
#ifndef SPKERNELS_SOLVERS_CSR_TRIANGULAR_HPP
#define SPKERNELS_SOLVERS_CSR_TRIANGULAR_HPP

#include <cstdint>

#include "spkernels/arith.hpp"

namespace spk {

// Forward substitution, rows first .. end - 1 ascending. The divisor is found by its column
// index wherever it stands in the row (the last one if stored twice) and never enters the sum;
// a row without it divides by +0.0.
template <class Arith>
void csr_lower_rows(int32_t first, int32_t end, const double* Aval, const int32_t* Aind,
                    const int32_t* Aptr, const double* B, double* C) {
  for (int32_t i = first; i < end; ++i) {
    double row_sum = 0.0, divisor = 0.0;
    const int32_t row_end = Aptr[i + 1];
    for (int32_t p = Aptr[i]; p < row_end; ++p) {
      if (Aind[p] == i)
        divisor = Aval[p];
      else
        row_sum = Arith::madd(C[Aind[p]], Aval[p], row_sum);
    }
    C[i] = (B[i] - row_sum) / divisor;
  }
}

template <class Arith>
void csr_lower_solve_literal(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  csr_lower_rows<Arith>(0, n, Aval, Aind, Aptr, B, C);
}

// Backward substitution, rows end - 1 down to first. The divisor is the first stored entry of
// the row, whatever its column index; a row that stores nothing divides by +0.0.
template <class Arith>
void csr_upper_rows(int32_t first, int32_t end, const double* Aval, const int32_t* Aind,
                    const int32_t* Aptr, const double* B, double* C) {
  // Returning first for end <= first keeps end - 1 from overflowing for the most negative end.
  if (end <= first) return;
  for (int32_t i = end - 1; i >= first; --i) {
    const int32_t row_first = Aptr[i], row_end = Aptr[i + 1];
    double row_sum = 0.0;
    // Positions in 64 bits: row_first + 1 must not overflow for INT32_MAX. One loop and the
    // divisor read after it keep the row's overhead to the plain loop's (rows of one or two
    // entries are common, and the nested test cost 1.2x the instructions there).
    for (int64_t p = int64_t{row_first} + 1; p < row_end; ++p)
      row_sum = Arith::madd(C[Aind[p]], Aval[p], row_sum);
    const double divisor = row_first < row_end ? Aval[row_first] : 0.0;
    C[i] = (B[i] - row_sum) / divisor;
  }
}

template <class Arith>
void csr_upper_solve_literal(int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
                     const double* B, double* C) {
  csr_upper_rows<Arith>(0, n, Aval, Aind, Aptr, B, C);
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
