// Real sparse matrix times dense vector. The CSC kernels scatter each stored entry's term
// straight into the output element it addresses; the CSR kernels gather a row's terms into a
// local sum and add that to the output once. The two orders give different bits.
//
// Each kernel has its literal loop (the *_literal functions) and an entry that may run a
// faster schedule of exactly the same operations, chosen by a cheap test: the same terms,
// grouped the same way, summed in the same order, so every result keeps its bits.
#ifndef SPKERNELS_PRODUCTS_REAL_VEC_HPP
#define SPKERNELS_PRODUCTS_REAL_VEC_HPP

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "spkernels/access.hpp"
#include "spkernels/arith.hpp"
#include "tuning.hpp"

namespace spk {

// ---- CSC: scatter update -------------------------------------------------------------------

// C = A * B, A of m rows and n columns. C is cleared over m elements whatever n is, and
// the clearing is complete before B or A is read.
template <class Arith>
void csc_vec_mult_literal(int32_t m, int32_t n, const double* Aval, const int32_t* Aind,
                          const int32_t* Aptr, const double* B, double* C) {
  for (int32_t r = 0; r < m; ++r) C[r] = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t end = Aptr[j + 1];
    // B[j] is read afresh for every entry: with B and C overlapping, an update made by an
    // earlier entry is seen by the next one.
    for (int32_t p = Aptr[j]; p < end; ++p) {
      const int32_t r = Aind[p];
      C[r] = Arith::madd(B[j], Aval[p], C[r]);  // (B[j] * Aval[p]) + C[r]
    }
  }
}

// The scatter loop with B[j] (and a * B[j]) formed once per column instead of once per entry.
// That gives the literal loop's value as long as no update writes B[j] while its column is
// being done. With Guarded, an update that lands on B[j] is caught by its address and the
// factor formed again from the new B[j], as the literal loop would read it for the next entry;
// without, the caller has ruled such updates out. C[Aind[p + distance]] is prefetched for
// writing while that position exists (large scattered matrices). Identical operations in
// identical order.
template <class Arith, bool Scaled, bool Guarded>
void csc_scatter_held(int32_t n, double a, const double* Aval, const int32_t* Aind,
                      const int32_t* Aptr, const double* B, double* C) {
  const int64_t ahead_limit = int64_t{Aptr[n]} - kPrefetchDistance;
  auto factor_of = [a](double b) { return Scaled ? a * b : b; };
  for (int32_t j = 0; j < n; ++j) {
    const int32_t first = Aptr[j], end = Aptr[j + 1];
    if (first >= end) continue;
    const SlotGuard source(B + j, Guarded ? 1 : 0);
    double factor = factor_of(B[j]);
    auto update = [&](int32_t p) {
      double* out = C + Aind[p];
      *out = Arith::madd(factor, Aval[p], *out);
      if (Guarded && __builtin_expect(source.hits(out), 0)) factor = factor_of(B[j]);
    };
    const int32_t ahead_end = end <= ahead_limit ? end : int32_t(std::max<int64_t>(first, ahead_limit));
    int32_t p = first;
    for (; p < ahead_end; ++p) {
      __builtin_prefetch(C + Aind[p + kPrefetchDistance], 1);
      update(p);
    }
    for (; p < end; ++p) update(p);
  }
}

// The held factor runs only with prefetching, on large scattered matrices: elsewhere the
// literal loop's reload of B[j] comes from the first-level cache and costs nothing, and on Intel
// the held loop ran 0.66-0.93x the literal loop on matrices of 10^3 to 10^5 entries
// (docs/speed-cpus.md).
template <class Arith>
void csc_vec_mult(int32_t m, int32_t n, const double* Aval, const int32_t* Aind,
                  const int32_t* Aptr, const double* B, double* C) {
  // A few columns cost less than the tests below.
  if (n < kFewVectors) {
    csc_vec_mult_literal<Arith>(m, n, Aval, Aind, Aptr, B, C);
    return;
  }
  // The clearing must not reach Aptr; B[j] may be held when no element of B aliases C.
  const Span out = span_of(C, m);
  if (m > 0 && n > 0 && !overlap(out, span_of(Aptr, int64_t{n} + 1)) &&
      !overlap(out, span_of(B, n)) && worth_prefetching(n, Aind, Aptr)) {
    for (int32_t r = 0; r < m; ++r) C[r] = 0.0;
    csc_scatter_held<Arith, false, false>(n, 1.0, Aval, Aind, Aptr, B, C);
    return;
  }
  csc_vec_mult_literal<Arith>(m, n, Aval, Aind, Aptr, B, C);
}

// C = a * A * B + C. Each term is (a * B[j]) * Aval[p]: the scale meets B first, and never a
// column's contribution as a whole. m is not read; C is not cleared.
template <class Arith>
void csc_vec_mult_add_literal(int32_t n, double a, const double* Aval, const int32_t* Aind,
                              const int32_t* Aptr, const double* B, double* C) {
  for (int32_t j = 0; j < n; ++j) {
    const int32_t end = Aptr[j + 1];
    for (int32_t p = Aptr[j]; p < end; ++p) {
      const int32_t r = Aind[p];
      const double aB = a * B[j];
      C[r] = Arith::madd(aB, Aval[p], C[r]);  // ((a * B[j]) * Aval[p]) + C[r]
    }
  }
}

// C = a * A * B + C by the fastest schedule that gives the literal loop's bits: on large
// scattered matrices, a * B[j] held for the column with prefetching, formed again after any
// update that lands on B[j]; elsewhere the literal loop (the held factor, with or without the
// check, ran 0.58-0.97x the literal loop on Intel in cache). m is not read, so nothing bounds
// the rows the updates reach; only C lying wholly past B's end rules the check out.
template <class Arith>
void csc_vec_mult_add(int32_t n, double a, const double* Aval, const int32_t* Aind,
                      const int32_t* Aptr, const double* B, double* C) {
  // The prefetch bound comes from Aptr[n] once; a prefetch never faults, and it reads only
  // positions of Aind below the Aptr[n] of the call's start, which hold indices.
  if (n < kFewVectors || !worth_prefetching(n, Aind, Aptr)) {
    csc_vec_mult_add_literal<Arith>(n, a, Aval, Aind, Aptr, B, C);
    return;
  }
  if (address_of(C) >= span_of(B, n).end)
    csc_scatter_held<Arith, true, false>(n, a, Aval, Aind, Aptr, B, C);
  else
    csc_scatter_held<Arith, true, true>(n, a, Aval, Aind, Aptr, B, C);
}

// ---- CSR: gathered sum ---------------------------------------------------------------------

// Rows first_row .. n - 1 of the literal loop, the value cursor standing at value.
template <class Arith>
void csr_rows(int32_t first_row, int32_t n, const double* value, const int32_t* Aind,
              const int32_t* Aptr, const double* B, double* C) {
  for (int32_t i = first_row; i < n; ++i) {
    double row_sum = 0.0;
    const int32_t end = Aptr[i + 1];
    for (int32_t q = Aptr[i]; q < end; ++q) row_sum = Arith::madd(B[Aind[q]], *value++, row_sum);
    C[i] = row_sum + C[i];
  }
}

// C = A * B, A of n rows. Values are read through a cursor that starts at Aval[0] and moves
// one place per stored entry, indices at the positions Aptr gives. Nothing is touched when
// n == 0; otherwise C is cleared first and each C[i] becomes row_sum + C[i].
template <class Arith>
void csr_vec_mult_literal(int32_t n, const double* Aval, const int32_t* Aind,
                          const int32_t* Aptr, const double* B, double* C) {
  for (int32_t i = 0; i < n; ++i) C[i] = 0.0;
  csr_rows<Arith>(0, n, Aval, Aind, Aptr, B, C);
}

// Adds the terms of positions first .. end - 1 to sum, in order, one position serving values
// and indices: B[Aind[q]] * Aval[q], or with Scaled (a * B[Aind[q]]) * Aval[q]. With Prefetch
// the B element Aind[q + distance] is prefetched (the caller makes sure that position
// exists). When Guarded, returns false, leaving sum undefined, on meeting a B element that
// aliases the guarded range. With an IndexBound for guard, returns false the same way on
// meeting an index outside 0 .. extent - 1, before reading its element: the comparison sits in
// the load that reads the index.
struct IndexBound {
  uint32_t extent;  // a negative index, read as unsigned, lies above every extent
};

template <class Arith, bool Scaled, bool Prefetch, bool Guarded, class Guard = SlotGuard>
inline bool csr_add_terms(int32_t first, int32_t end, double a, const double* Aval,
                          const int32_t* Aind, const double* B, const Guard& guard,
                          double& sum) {
  double row_sum = sum;
  for (int32_t q = first; q < end; ++q) {
    if constexpr (Prefetch) __builtin_prefetch(B + Aind[q + kPrefetchDistance]);
    const double* b;
    if constexpr (std::is_same_v<Guard, IndexBound>) {
      const uint32_t index = static_cast<uint32_t>(Aind[q]);
      if (__builtin_expect(index >= guard.extent, 0)) return false;
      b = B + index;
    } else {
      b = B + Aind[q];
      if (Guarded && guard.hits(b)) return false;
    }
    double factor = *b;
    if constexpr (Scaled) factor = a * factor;
    row_sum = Arith::madd(factor, Aval[q], row_sum);
  }
  sum = row_sum;
  return true;
}

// C = A * B one row at a time in a single pass, without the clearing pass: each C[i] is written
// once, as row_sum + 0.0, the value the literal loop stores into a cleared element. With
// Prefetch the B element a distance ahead is prefetched. Values and indices share one position
// (the cursor equals it while Aptr starts at 0 and does not go backwards). Valid as long as no
// B element read aliases C: unless the caller has ruled that out by where B and C lie, every
// B element is checked (Guarded), and the first that would alias, or a row whose end lies
// before its start, hands the rest of the call to the literal loop, which first clears what is
// not yet written: at that point C and the cursor are exactly as the literal loop would have
// them.
template <class Arith, bool Guarded, bool Prefetch>
void csr_vec_mult_row_by_row(int32_t n, const double* Aval, const int32_t* Aind,
                             const int32_t* Aptr, const double* B, double* C) {
  const SlotGuard output(C, n);
  const int32_t last = Aptr[n];
  const int64_t ahead_limit = int64_t{last} - kPrefetchDistance;
  int32_t i = 0;
  for (; i < n; ++i) {
    const int32_t first = Aptr[i], end = Aptr[i + 1];
    if (end < first || end > last) break;
    // Prefetching stops where the position a distance ahead would run past the last entry.
    if (Prefetch && end > ahead_limit) break;
    double row_sum = 0.0;
    if (!csr_add_terms<Arith, false, Prefetch, Guarded>(first, end, 1.0, Aval, Aind, B, output,
                                                        row_sum))
      break;
    C[i] = row_sum + 0.0;
  }
  if constexpr (Prefetch) {
    if (i < n && Aptr[i] <= Aptr[i + 1] && Aptr[i + 1] <= last) {
      // The last rows, without prefetching; Aptr + i and C + i keep positions absolute.
      csr_vec_mult_row_by_row<Arith, Guarded, false>(n - i, Aval, Aind, Aptr + i, B, C + i);
      return;
    }
  }
  if (i < n) {
    for (int32_t r = i; r < n; ++r) C[r] = 0.0;
    csr_rows<Arith>(i, n, Aval + Aptr[i], Aind, Aptr, B, C);
  }
}

// ---- Rows in a single pass, for callers that check or stream them ----------------------------

// The parallel layer runs chunks of rows of a row-compressed product through csr_row_range:
// the loop of csr_vec_mult_row_by_row and csr_vec_mult_add_by_position (the same sums, each
// C[i] written once), with what those schedules do not need as parameters: each start
// position and index checked as it is read, and values and indices prefetched ahead of the
// rows. The two keep their own loops: written through this template, GCC numbered and ordered
// their comparisons differently, and the bundles' code changes only with a measurement of it.

// The rows' start positions and indices, trusted: the caller has checked them, or they are its
// own.
struct Trusted {};
// Each start position and index checked as it is read: every index in 0 .. extent - 1 (a
// negative one, read as unsigned, lies above every extent) and every end position between its
// row's start and last. first is Aptr[0], which the caller has read, once, and found in
// 0 .. last.
struct CheckedRows {
  uint32_t extent;
  int32_t first;
};

// Nothing prefetched ahead of the rows' values and indices: the hardware's prefetchers follow
// them. A stream that prefetches them has the same member, told each row's end before the row
// is read.
struct NoStream {
  void up_to(int32_t) {}
};

// Where csr_row_range stopped: the first row not written (n when every row was), and whether
// that row's end position lay before its start or past last (else one of its indices was out of
// range).
struct RowsStop {
  int32_t row;
  bool bad_position;
};

// Rows 0 .. n - 1 in a single pass, one at a time: each row's terms added in order
// (csr_add_terms), B[Aind[q]] * Aval[q], or with Scaled (a * B[Aind[q]]) * Aval[q], and C[i]
// written once, as row_sum + 0.0 (the value the literal loop stores into a cleared element),
// or with Scaled row_sum + C[i]. Values and indices share one position, which is the literal
// loop's value cursor while the start positions begin at 0 and do not go back. Each start
// position is read once; a row runs only while its end lies between its start and last, and
// with CheckedRows only while its indices lie in B's extent. The caller rules out C sharing
// storage with Aptr, Aval, Aind or any B element read. stream.up_to(end) is called before
// each row. Stops at the first row refused, which is not written, and whose faulty index is
// not read.
template <class Arith, bool Scaled, class Check, class Stream>
inline RowsStop csr_row_range(int32_t n, double a, const double* Aval, const int32_t* Aind,
                              const int32_t* Aptr, int32_t last, const double* B, double* C,
                              Check check, Stream& stream) {
  const SlotGuard unguarded(C, 0);  // not consulted: C lies apart from what the rows read
  int32_t first;
  if constexpr (std::is_same_v<Check, CheckedRows>) first = check.first;
  else first = Aptr[0];
  for (int32_t i = 0; i < n; ++i) {
    const int32_t end = Aptr[i + 1];
    if (end < first || end > last) return {i, true};
    stream.up_to(end);
    double row_sum = 0.0;
    bool summed;
    if constexpr (std::is_same_v<Check, CheckedRows>)
      summed = csr_add_terms<Arith, Scaled, false, false>(first, end, a, Aval, Aind, B,
                                                          IndexBound{check.extent}, row_sum);
    else
      summed = csr_add_terms<Arith, Scaled, false, false>(first, end, a, Aval, Aind, B,
                                                          unguarded, row_sum);
    if (!summed) return {i, false};
    C[i] = row_sum + (Scaled ? C[i] : 0.0);
    first = end;
  }
  return {n, false};
}

// C = A * B by the literal loop with one position for values and indices instead of the value
// cursor: the clearing pass, then the rows in order, each C[i] becoming row_sum + C[i]. Every
// read and write is the literal loop's, in its order, so B may alias C; the position equals
// the cursor while Aptr starts at 0 and does not go backwards, and the caller rules out C
// overlapping Aptr, Aval and Aind. A row whose end lies before its start hands the rest to the
// literal rows, the cursor at Aptr[i].
template <class Arith>
void csr_vec_mult_by_position(int32_t n, const double* Aval, const int32_t* Aind,
                              const int32_t* Aptr, const double* B, double* C) {
  for (int32_t r = 0; r < n; ++r) C[r] = 0.0;
  int32_t i = 0;
  for (; i < n; ++i) {
    const int32_t first = Aptr[i], end = Aptr[i + 1];
    if (end < first) break;
    double row_sum = 0.0;
    for (int32_t q = first; q < end; ++q) row_sum = Arith::madd(B[Aind[q]], Aval[q], row_sum);
    C[i] = row_sum + C[i];
  }
  if (i < n) csr_rows<Arith>(i, n, Aval + Aptr[i], Aind, Aptr, B, C);
}

// The sums of the rows that start at row_ptr[0 .. kRowsSideBySide - 1] (rows side by side,
// and when that pays: tuning.hpp): their common length side by side, then the rest of each row
// on its own. Returns false, with sum undefined, if a row's end lies before its start or past
// last. guard is not consulted: the caller has ruled
// out every B element aliasing C.
template <class Arith, bool Scaled>
inline bool csr_block_sums(const int32_t* row_ptr, int32_t last, double a, const double* Aval,
                           const int32_t* Aind, const double* B, const SlotGuard& guard,
                           double (&sum)[kRowsSideBySide]) {
  constexpr int Rows = kRowsSideBySide;
  int32_t first[Rows], length[Rows];
  int32_t common = last;
  for (int r = 0; r < Rows; ++r) {
    first[r] = row_ptr[r];
    const int32_t end = row_ptr[r + 1];
    if (end < first[r] || end > last) return false;
    length[r] = end - first[r];
    common = std::min(common, length[r]);
  }
  // Local sums, which no store through C can reach, stay in registers.
  double row_sum[Rows] = {};
  for (int32_t t = 0; t < common; ++t) {
    for (int r = 0; r < Rows; ++r) {
      const int32_t q = first[r] + t;
      double factor = B[Aind[q]];
      if constexpr (Scaled) factor = a * factor;
      row_sum[r] = Arith::madd(factor, Aval[q], row_sum[r]);
    }
  }
  for (int r = 0; r < Rows; ++r) {
    sum[r] = row_sum[r];
    if (!csr_add_terms<Arith, Scaled, false, false>(first[r] + common, first[r] + length[r], a,
                                                    Aval, Aind, B, guard, sum[r]))
      return false;
  }
  return true;
}

// Rows 0 .. n - 1 of a single-pass schedule, kRowsSideBySide at a time, one position serving
// values and indices: C[i] becomes row_sum + C[i] with Scaled (the product that accumulates)
// and row_sum + 0.0 otherwise (the value the literal loop stores into a cleared element).
// Nothing of a block is stored until all its sums are formed, so the caller must rule out C
// overlapping Aptr, Aval or Aind, and every B element read aliasing C (checking each element
// instead cost more than the schedule gains: 0.71-0.87x the literal loop in cache on Intel,
// 0.85x the one-row loop on AMD). Returns the first row not done (where a test failed, or the
// last rows that do not fill a block) for the caller to take one at a time.
template <class Arith, bool Scaled>
int32_t csr_rows_side_by_side(int32_t n, double a, const double* Aval, const int32_t* Aind,
                              const int32_t* Aptr, const double* B, double* C) {
  constexpr int Rows = kRowsSideBySide;
  const SlotGuard output(C, n);
  const int32_t last = Aptr[n];
  int32_t i = 0;
  for (; i <= n - Rows; i += Rows) {
    double sum[Rows];
    if (!csr_block_sums<Arith, Scaled>(Aptr + i, last, a, Aval, Aind, B, output, sum))
      break;
    for (int r = 0; r < Rows; ++r) C[i + r] = sum[r] + (Scaled ? C[i + r] : 0.0);
  }
  return i;
}

// C = A * B as the literal loop gives it, in a single pass that writes each C[i] once: long
// rows in cache side by side, large scattered matrices one row at a time with prefetching,
// other matrices one row at a time. For a caller that knows Aptr[0] == 0 and that C shares no
// storage with Aptr, Aval, Aind or any B element the rows read (a checked structure whose
// index extent of B lies apart from C).
template <class Arith>
void csr_vec_mult_single_pass(int32_t n, const double* Aval, const int32_t* Aind,
                              const int32_t* Aptr, const double* B, double* C) {
  if (n <= 0) return;
  if (worth_prefetching(n, Aind, Aptr)) {
    csr_vec_mult_row_by_row<Arith, false, true>(n, Aval, Aind, Aptr, B, C);
    return;
  }
  // The rows not taken side by side go one at a time; Aptr + done and C + done keep positions
  // absolute.
  const int32_t done =
      long_rows(n, Aptr) ? csr_rows_side_by_side<Arith, false>(n, 1.0, Aval, Aind, Aptr, B, C) : 0;
  csr_vec_mult_row_by_row<Arith, false, false>(n - done, Aval, Aind, Aptr + done, B, C + done);
}

// C = A * B, A of n rows, by the fastest schedule that gives the literal loop's bits. m is not
// read: every gathered element that could alias C is checked unless B starts past C's end.
template <class Arith>
void csr_vec_mult(int32_t n, const double* Aval, const int32_t* Aind,
                           const int32_t* Aptr, const double* B, double* C) {
  if (n <= 0) return;
  // A few rows cost less than the tests below.
  if (n < kFewVectors) {
    csr_vec_mult_literal<Arith>(n, Aval, Aind, Aptr, B, C);
    return;
  }
  // The cursor equals the position only from Aptr[0] == 0, and only while Aptr, Aval and Aind
  // are not being cleared or rewritten under the loop.
  if (Aptr[0] == 0 && !overlap(span_of(C, n), span_of(Aptr, int64_t{n} + 1))) {
    const int32_t stored = Aptr[n];
    const Span out = span_of(C, n);
    if (!overlap(out, span_of(Aval, stored)) && !overlap(out, span_of(Aind, stored))) {
      if (gathered_apart(B, C, n)) {
        csr_vec_mult_single_pass<Arith>(n, Aval, Aind, Aptr, B, C);
        return;
      }
      // Checking every B element costs more than the clearing pass and the second cursor
      // save (0.63x the literal loop on Intel in cache, 0.73-0.83x on AMD; side by side
      // 0.71-0.87x; and no gain on a banded matrix from memory), so the one-pass schedule runs
      // checked only where the misses of a large scattered matrix hide the checks; elsewhere
      // the literal loop runs with one position, which needs no check (0.81-0.92x its
      // instructions).
      if (worth_prefetching(n, Aind, Aptr))
        csr_vec_mult_row_by_row<Arith, true, true>(n, Aval, Aind, Aptr, B, C);
      else
        csr_vec_mult_by_position<Arith>(n, Aval, Aind, Aptr, B, C);
      return;
    }
  }
  csr_vec_mult_literal<Arith>(n, Aval, Aind, Aptr, B, C);
}

// C = a * A * B + C, A of n rows. The scale is applied to each term before it enters the row
// sum; the finished sum is added to C[i] for every row, so an empty row turns -0.0 into +0.0.
template <class Arith>
void csr_add_rows(int32_t first_row, int32_t n, double a, const double* value,
                  const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
  for (int32_t i = first_row; i < n; ++i) {
    double row_sum = 0.0;
    const int32_t end = Aptr[i + 1];
    for (int32_t q = Aptr[i]; q < end; ++q) {
      const double aB = a * B[Aind[q]];
      row_sum = Arith::madd(aB, *value++, row_sum);
    }
    C[i] = row_sum + C[i];
  }
}

template <class Arith>
void csr_vec_mult_add_literal(int32_t n, double a, const double* Aval, const int32_t* Aind,
                              const int32_t* Aptr, const double* B, double* C) {
  csr_add_rows<Arith>(0, n, a, Aval, Aind, Aptr, B, C);
}

// C = a * A * B + C by the literal loop with one position for values and indices instead of
// the value cursor, with Prefetch the B element a distance ahead prefetched. B may alias C:
// each row still reads its B elements before it rewrites C[i], exactly as the literal loop
// does. A row whose end lies before its start hands the rest to the literal loop.
template <class Arith, bool Prefetch>
void csr_vec_mult_add_by_position(int32_t n, double a, const double* Aval, const int32_t* Aind,
                                  const int32_t* Aptr, const double* B, double* C) {
  const int32_t last = Aptr[n];
  const int64_t ahead_limit = int64_t{last} - kPrefetchDistance;
  const SlotGuard unguarded(C, 0);  // B may alias C here, as in the literal loop
  int32_t i = 0;
  for (; i < n; ++i) {
    const int32_t first = Aptr[i], end = Aptr[i + 1];
    if (end < first || end > last) break;
    if (Prefetch && end > ahead_limit) break;
    double row_sum = 0.0;
    csr_add_terms<Arith, true, Prefetch, false>(first, end, a, Aval, Aind, B, unguarded, row_sum);
    C[i] = row_sum + C[i];
  }
  if constexpr (Prefetch) {
    if (i < n && Aptr[i] <= Aptr[i + 1] && Aptr[i + 1] <= last) {
      csr_vec_mult_add_by_position<Arith, false>(n - i, a, Aval, Aind, Aptr + i, B, C + i);
      return;
    }
  }
  if (i < n) csr_add_rows<Arith>(i, n, a, Aval + Aptr[i], Aind, Aptr, B, C);
}

template <class Arith>
void csr_vec_mult_add(int32_t n, double a, const double* Aval, const int32_t* Aind,
                      const int32_t* Aptr, const double* B, double* C) {
  if (n <= 0) return;
  if (n < kFewVectors) {
    csr_vec_mult_add_literal<Arith>(n, a, Aval, Aind, Aptr, B, C);
    return;
  }
  const Span out = span_of(C, n);
  if (Aptr[0] == 0 && !overlap(out, span_of(Aptr, int64_t{n} + 1))) {
    if (worth_prefetching(n, Aind, Aptr)) {
      csr_vec_mult_add_by_position<Arith, true>(n, a, Aval, Aind, Aptr, B, C);
      return;
    }
    // Side by side, a row reads its B elements before the rows ahead of it in its block have
    // stored: valid while C lies apart from the matrix arrays and from every B element read.
    // m is not read, so only B starting past the end of C proves the latter; checking each B
    // element instead cost more than the schedule gains (0.85x the one-row loop).
    int32_t done = 0;
    const int32_t stored = Aptr[n];
    if (long_rows(n, Aptr) && gathered_apart(B, C, n) && !overlap(out, span_of(Aval, stored)) &&
        !overlap(out, span_of(Aind, stored)))
      done = csr_rows_side_by_side<Arith, true>(n, a, Aval, Aind, Aptr, B, C);
    // Aptr + done and C + done keep positions absolute.
    csr_vec_mult_add_by_position<Arith, false>(n - done, a, Aval, Aind, Aptr + done, B, C + done);
    return;
  }
  csr_vec_mult_add_literal<Arith>(n, a, Aval, Aind, Aptr, B, C);
}

}  // namespace spk

#endif  // SPKERNELS_PRODUCTS_REAL_VEC_HPP
