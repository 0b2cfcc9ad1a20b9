// The row-compressed products split by rows. The plan cuts the rows into chunks of about equal
// stored entries and keeps each chunk's start positions rebased to 0, so that a chunk is a
// whole operand for the kernel template, which sums its rows exactly as it sums them in the
// whole call: every row's sum is formed by one thread, in the kernel's order.
#include <atomic>
#include <cstdint>
// complex_vec.hpp uses std::initializer_list without including <initializer_list>: g++ finds
// it through other standard headers, clang++ (the ThreadSanitizer build with libomp) does not.
#include <initializer_list>

#include "chunks.hpp"
#include "complex_vec.hpp"
#include "compressed_streams.hpp"
#include "executor.hpp"
#include "plan.hpp"
#include "real_vec.hpp"
#include "runtime.hpp"
#include "spkernels/access.hpp"
#include "tuning.hpp"

namespace spk::parallel {

// ---- Plan --------------------------------------------------------------------------------

void plan_split(spk_plan& p, RowsPlan& rows, int64_t work) {
  const int32_t* Aptr = p.Aptr;
  const int64_t stored = int64_t{p.last} - p.first;
  rows.chunk = cut(p.rows, chunk_count(work, p.rows, always_split(p)),
                   [&](int32_t r) { return int64_t{Aptr[r]} - Aptr[0] + r; });
  const size_t chunks = rows.chunk.size() - 1;
  rows.local_starts.resize(size_t(p.rows) + chunks);
  rows.base.resize(chunks + 1);
  for (size_t c = 0; c <= chunks; ++c) rows.base[c] = Aptr[rows.chunk[c]];
  for (size_t c = 0; c < chunks; ++c)
    for (int32_t r = rows.chunk[c]; r <= rows.chunk[c + 1]; ++r)
      rows.local_starts[size_t(r) + c] = Aptr[r] - rows.base[c];
  rows.kernel_prefetches = spk::worth_prefetching(p.rows, p.Aind, Aptr);
  rows.streams = !rows.kernel_prefetches && stored > spk::kChainBound;
  p.path = SPK_PATH_PARALLEL;
  p.reason = rows.streams
                 ? "parallel: rows split by stored entries, each chunk summed a row at a time as "
                   "the kernel sums it, values and indices prefetched ahead"
                 : "parallel: rows split by stored entries, each chunk run by the kernel template";
}

int32_t part_count(const RowsPlan& rows) { return int32_t(rows.chunk.size()) - 1; }

void part_size(const spk_plan& p, const RowsPlan& rows, int32_t i, int64_t& out_rows,
               int64_t& work) {
  const int32_t r0 = rows.chunk[i], r1 = rows.chunk[i + 1];
  out_rows = r1 - r0;
  work = int64_t{p.Aptr[r1]} - p.Aptr[r0] + out_rows;
}

double split_gain(const spk_plan& p, const RowsPlan& rows) {
  return chunks_gain(planned_threads(p), part_count(rows), [&](int32_t c) {
    int64_t out_rows = 0, work = 0;
    part_size(p, rows, c, out_rows, work);
    return work;
  });
}

// One stream per chunk: its rows in order, each row's entries as a segment of base i.
bool encode_split(const spk_plan& p, const RowsPlan& rows, CompressedStreams& out) {
  Encoder encoder(out);
  for (int32_t c = 0; c < part_count(rows); ++c) {
    encoder.start_stream();
    for (int32_t i = rows.chunk[c]; i < rows.chunk[c + 1]; ++i)
      encoder.add(i, p.Aptr[i], p.Aind + p.Aptr[i], p.Aptr[i + 1] - p.Aptr[i]);
    encoder.finish_stream();
  }
  return true;
}

// ---- Executors ---------------------------------------------------------------------------

namespace {

// Whether the plan checks the indices of every call (SPK_PLAN_CHECK_INDICES).
bool checks_indices(const spk_plan& p) { return (p.flags & SPK_PLAN_CHECK_INDICES) != 0; }

// The plan's copy of chunk c's start positions, rebased to 0 (rows.local_starts).
const int32_t* local_starts(const RowsPlan& rows, int c) {
  return rows.local_starts.data() + rows.chunk[c] + c;
}

// Whether the caller's start positions of chunk c are still the ones the plan was made for. A
// chunk run by the kernel template reads the plan's copy of them (local_starts, from base[c]),
// which is the caller's structure only while this holds. Reads Aptr[r0 .. r1] once each.
bool chunk_starts_hold(const RowsPlan& rows, int c, const int32_t* Aptr) {
  const int32_t r0 = rows.chunk[c], r1 = rows.chunk[c + 1], base = rows.base[c];
  const int32_t* local = local_starts(rows, c);
  for (int32_t i = 0; i <= r1 - r0; ++i)
    if (Aptr[r0 + i] != base + local[i]) return false;
  return true;
}

// Runs body(c, r0, r1) for the plan's chunks: beside each other when split, else in order on
// the calling thread.
template <class Body>
void for_each_chunk(const spk_plan& p, const RowsPlan& rows, bool split, Body body) {
  if (split)
    over_chunks(p, rows.chunk, body);
  else
    for (int c = 0; c + 1 < int(rows.chunk.size()); ++c) body(c, rows.chunk[c], rows.chunk[c + 1]);
}

// Runs chunk(c, r0, r1) for the chunks of a row-compressed product, beside each other when
// split, else in order on the calling thread; each chunk runs from the plan's copy of its start
// positions. With SPK_PLAN_CHECK_INDICES a chunk first checks that the caller's start positions
// are still those (else SPK_ERR_PLAN_OPERAND) and that its indices lie in 0 .. m - 1 (else
// SPK_ERR_INDEX), while they are in cache, and is not run if not; the call returns one of the
// codes met. Nothing of the caller's Aptr is read after its check, so a change made during the
// call cannot move a read either.
template <class Chunk>
int over_row_chunks(const spk_plan& p, const RowsPlan& rows, bool split, int32_t m,
                    const int32_t* Aind, const int32_t* Aptr, Chunk chunk) {
  std::atomic<int> refused{SPK_OK};
  auto checked = [&](int c, int32_t r0, int32_t r1) {
    if (r0 == r1 || refused.load(std::memory_order_relaxed) != SPK_OK) return;
    if (checks_indices(p)) {
      int code = SPK_OK;
      if (!chunk_starts_hold(rows, c, Aptr)) code = SPK_ERR_PLAN_OPERAND;
      else if (!spk::indices_within(Aind, rows.base[c], rows.base[c + 1], m)) code = SPK_ERR_INDEX;
      if (code != SPK_OK) {
        refused.store(code, std::memory_order_relaxed);
        return;
      }
    }
    chunk(c, r0, r1);
  };
  for_each_chunk(p, rows, split, checked);
  return refused.load();
}

// Whether a call that runs whole may go on: SPK_OK when the plan does not check indices, or
// when the caller's start positions are still the plan's (where the plan keeps them: a split
// plan) and every index the call reads lies in 0 .. m - 1. (A checked call whose outputs are
// apart runs by chunks instead.)
int whole_call_code(const spk_plan& p, const RowsPlan& rows, int32_t m, int32_t n,
                    const int32_t* Aind, const int32_t* Aptr) {
  if (!checks_indices(p) || n <= 0) return SPK_OK;
  for (int c = 0; c + 1 < int(rows.chunk.size()); ++c)
    if (!chunk_starts_hold(rows, c, Aptr)) return SPK_ERR_PLAN_OPERAND;
  return spk::indices_within(Aind, Aptr[0], Aptr[n], m) ? SPK_OK : SPK_ERR_INDEX;
}

// Whether a row-compressed call runs by the plan's chunks (split over threads, or in order on
// the calling thread for a checked call whose outputs are apart), and whether split.
struct ByChunks {
  bool run, split;
};
ByChunks by_chunks(const spk_plan& p, bool apart) {
  const bool split = split_call(p, apart);
  return {split || (apart && checks_indices(p)), split};
}

// Rows r0 .. r1 - 1 of a row-compressed product straight from the caller's arrays, each start
// position and index checked as the loop reads it (csr_row_range with CheckedRows: the
// kernel's sums, each C[i] written once as row_sum + 0.0), values and indices at one
// position. Every start position is read once: the first must lie in 0 .. last, and each
// row's end between its start and last, so no position outside 0 .. last - 1 is read; with
// Aptr[0] == 0 and every chunk passing, no row goes back and the position is the literal
// loop's value cursor. Returns SPK_ERR_APTR or SPK_ERR_INDEX at the first fault, whose row is
// not written (the rows before it are), and whose index is not read. A pass over a part's
// indices before the part runs reads every index twice, which on one core cost what a separate
// check did; here the check is one comparison in a register. With Ahead, values and indices
// are prefetched ahead of the row, up to last (an operand streamed from memory).
template <class Arith, bool Ahead>
int csr_rows_checked(int32_t r0, int32_t r1, const double* Aval, const int32_t* Aind,
                     const int32_t* Aptr, int32_t last, const double* B, double* C, int32_t m) {
  const int32_t first = Aptr[r0];
  if (first < 0 || first > last) return SPK_ERR_APTR;
  const spk::CheckedRows check{static_cast<uint32_t>(m), first};
  spk::RowsStop stop;
  // Aptr + r0 and C + r0 keep positions absolute.
  if constexpr (Ahead) {
    StreamAhead ahead(first, last, Streams{Aval, nullptr, Aind});
    stop = spk::csr_row_range<Arith, false>(r1 - r0, 1.0, Aval, Aind, Aptr + r0, last, B, C + r0,
                                            check, ahead);
  } else {
    spk::NoStream none;
    stop = spk::csr_row_range<Arith, false>(r1 - r0, 1.0, Aval, Aind, Aptr + r0, last, B, C + r0,
                                            check, none);
  }
  if (stop.row == r1 - r0) return SPK_OK;
  return stop.bad_position ? SPK_ERR_APTR : SPK_ERR_INDEX;
}

// Rows 0 .. n - 1 of a chunk whose start positions begin at 0 (the plan's own), one at a time
// with the kernel's one-row sum, values and indices streamed ahead (csr_row_range): C[i] =
// row_sum + 0.0, or with Scaled (terms (a * B[j]) * Aval[q]) row_sum + C[i], as the kernel
// writes them. The plan's start positions are in place, so every row runs.
template <class Arith, bool Scaled>
void csr_rows_streamed(int32_t n, double a, const double* Aval, const int32_t* Aind,
                       const int32_t* Aptr, const double* B, double* C) {
  StreamAhead ahead(Aptr[0], Aptr[n], Streams{Aval, nullptr, Aind});
  spk::csr_row_range<Arith, Scaled>(n, a, Aval, Aind, Aptr, Aptr[n], B, C, spk::Trusted{}, ahead);
}

// Runs body(chunk's reader, chunk's values ahead) for every chunk of a plan with the
// compressed layout: beside each other when split, else in order on the calling thread.
template <class Body>
void over_compressed_chunks(const spk_plan& p, const RowsPlan& rows, bool split,
                            const double* Aval, const double* AvalIm, Body body) {
  for_each_chunk(p, rows, split, [&](int c, int32_t, int32_t) {
    int32_t rel[kPiece];
    Reader in(p.compressed.begin(size_t(c)), p.compressed.end(size_t(c)), rel);
    ValuesAhead ahead(p.compressed, Aval, AvalIm, rows.base[c + 1]);
    body(c, in, ahead);
  });
}

// The real row products over the compressed chunks.
template <class Arith, bool Scaled>
void csr_compressed(const spk_plan& p, const RowsPlan& rows, bool split, double a,
                    const double* Aval, const double* B, double* C) {
  over_compressed_chunks(p, rows, split, Aval, nullptr, [&](int, Reader& in, ValuesAhead& ahead) {
    csr_rows_compressed<Arith, Scaled>(in, a, Aval, B, C, ahead);
  });
}

template <class Arith>
struct CsrVecMult {
  static int run(const spk_plan& p, const RowsPlan& rows, int32_t m, int32_t n,
                 const double* Aval, const int32_t* Aind, const int32_t* Aptr, const double* B,
                 double* C) {
    // A split plan was checked (every index within m, Aptr[0] == 0): with C apart from all
    // the call reads, each row is written once, on one thread or on many, whatever the order
    // of B and C in memory.
    const bool apart = p.path == SPK_PATH_PARALLEL &&
                       outputs_apart(p, C, nullptr, n, Aval, nullptr, B, nullptr, m);
    if (apart && p.compressed.used()) {
      csr_compressed<Arith, false>(p, rows, split_call(p, apart), 1.0, Aval, B, C);
      return SPK_OK;
    }
    // Checked indices where the kernel runs one row at a time (no prefetching, rows too short
    // or too many to sum side by side): the caller's start positions and indices, each checked
    // as it is read, over the plan's chunks of rows (one thread runs them in order). Elsewhere
    // the kernel's own schedule on the plan's start positions, each chunk checked first.
    if (apart && checks_indices(p) && !rows.kernel_prefetches && !spk::long_rows(n, Aptr)) {
      std::atomic<int> refused{SPK_OK};
      for_each_chunk(p, rows, split_call(p, apart), [&](int, int32_t r0, int32_t r1) {
        if (refused.load(std::memory_order_relaxed) != SPK_OK) return;
        const int code =
            rows.streams
                ? csr_rows_checked<Arith, true>(r0, r1, Aval, Aind, Aptr, p.last, B, C, m)
                : csr_rows_checked<Arith, false>(r0, r1, Aval, Aind, Aptr, p.last, B, C, m);
        if (code != SPK_OK) refused.store(code, std::memory_order_relaxed);
      });
      return refused.load();
    }
    if (const ByChunks by = by_chunks(p, apart); by.run) {
      return over_row_chunks(p, rows, by.split, m, Aind, Aptr, [&](int c, int32_t r0, int32_t r1) {
        const int32_t base = rows.base[c];
        if (rows.streams)
          csr_rows_streamed<Arith, false>(r1 - r0, 1.0, Aval + base, Aind + base,
                                          local_starts(rows, c), B, C + r0);
        else
          spk::csr_vec_mult_single_pass<Arith>(r1 - r0, Aval + base, Aind + base,
                                               local_starts(rows, c), B, C + r0);
      });
    }
    if (int code = whole_call_code(p, rows, m, n, Aind, Aptr)) return code;
    if (apart) spk::csr_vec_mult_single_pass<Arith>(n, Aval, Aind, Aptr, B, C);
    else spk::csr_vec_mult<Arith>(n, Aval, Aind, Aptr, B, C);
    return SPK_OK;
  }
};

template <class Arith>
struct CsrVecMultAdd {
  static int run(const spk_plan& p, const RowsPlan& rows, int32_t m, int32_t n, double a,
                 const double* Aval, const int32_t* Aind, const int32_t* Aptr, const double* B,
                 double* C) {
    const bool apart = p.path == SPK_PATH_PARALLEL &&
                       outputs_apart(p, C, nullptr, n, Aval, nullptr, B, nullptr, m);
    if (apart && p.compressed.used()) {
      csr_compressed<Arith, true>(p, rows, split_call(p, apart), a, Aval, B, C);
      return SPK_OK;
    }
    if (const ByChunks by = by_chunks(p, apart); by.run) {
      return over_row_chunks(p, rows, by.split, m, Aind, Aptr, [&](int c, int32_t r0, int32_t r1) {
        const int32_t base = rows.base[c];
        if (rows.streams)
          csr_rows_streamed<Arith, true>(r1 - r0, a, Aval + base, Aind + base,
                                         local_starts(rows, c), B, C + r0);
        else
          spk::csr_vec_mult_add<Arith>(r1 - r0, a, Aval + base, Aind + base,
                                       local_starts(rows, c), B, C + r0);
      });
    }
    if (int code = whole_call_code(p, rows, m, n, Aind, Aptr)) return code;
    spk::csr_vec_mult_add<Arith>(n, a, Aval, Aind, Aptr, B, C);
    return SPK_OK;
  }
};

template <class Arith>
struct CsrCmplxVecMult {
  static int run(const spk_plan& p, const RowsPlan& rows, int32_t m, int32_t n,
                 const double* Aval, const double* AvalIm, const int32_t* Aind,
                 const int32_t* Aptr, const double* B, const double* BIm, double* C,
                 double* CIm) {
    const bool apart =
        p.path == SPK_PATH_PARALLEL && outputs_apart(p, C, CIm, n, Aval, AvalIm, B, BIm, m);
    if (apart && p.compressed.used()) {
      over_compressed_chunks(p, rows, split_call(p, apart), Aval, AvalIm,
                             [&](int, Reader& in, ValuesAhead& ahead) {
                               csr_cmplx_rows_compressed<Arith>(in, Aval, AvalIm, B, BIm, C, CIm,
                                                                ahead);
                             });
      return SPK_OK;
    }
    if (const ByChunks by = by_chunks(p, apart); by.run) {
      return over_row_chunks(p, rows, by.split, m, Aind, Aptr, [&](int c, int32_t r0, int32_t r1) {
        const int32_t base = rows.base[c];
        spk::csr_cmplx_vec_mult<Arith>(r1 - r0, Aval + base, AvalIm + base, Aind + base,
                                       local_starts(rows, c), B, BIm, C + r0, CIm + r0);
      });
    }
    if (int code = whole_call_code(p, rows, m, n, Aind, Aptr)) return code;
    spk::csr_cmplx_vec_mult<Arith>(n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
    return SPK_OK;
  }
};

}  // namespace

int execute(Sig<signature::VEC>, const spk_plan& p, const RowsPlan& rows, SPK_PARAMS_VEC) {
  return with_scheme<CsrVecMult>(p, rows, m, n, Aval, Aind, Aptr, B, C);
}
int execute(Sig<signature::VEC_ADD>, const spk_plan& p, const RowsPlan& rows,
            SPK_PARAMS_VEC_ADD) {
  return with_scheme<CsrVecMultAdd>(p, rows, m, n, a, Aval, Aind, Aptr, B, C);
}
int execute(Sig<signature::CMPLX>, const spk_plan& p, const RowsPlan& rows, SPK_PARAMS_CMPLX) {
  return with_scheme<CsrCmplxVecMult>(p, rows, m, n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}

}  // namespace spk::parallel
