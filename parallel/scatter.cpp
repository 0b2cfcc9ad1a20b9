// The column-compressed and symmetric products split by output rows. Their kernels scatter
// each stored entry's term into the output element it addresses; the plan cuts the output rows
// into chunks by the terms they receive and gives each chunk the runs of entries that reach
// its rows, in the order the sequential sweep reaches them, so every output element takes its
// terms on one thread in the kernel's order. The matrix product splits each of its dense
// columns so, or with enough of them gives each thread whole columns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
// complex_vec.hpp uses std::initializer_list without including <initializer_list>: g++ finds
// it through other standard headers, clang++ (the ThreadSanitizer build with libomp) does not.
#include <initializer_list>
#include <vector>

#include "chunks.hpp"
#include "complex_vec.hpp"
#include "compressed_streams.hpp"
#include "executor.hpp"
#include "mat_mult.hpp"
#include "plan.hpp"
#include "real_vec.hpp"
#include "runtime.hpp"
#include "symm_vec.hpp"
#include "tuning.hpp"

namespace spk::parallel {

namespace {

// A column-compressed or symmetric product on a scattered operand splits its vectors into many
// runs, each a record to read and a loop to start; in cache that costs more than a second
// thread saves (0.6-0.8x on 2 threads at 40,000-60,000 entries), out of cache the wait for
// memory hides it. Below kCachedWork the plan runs such a product sequentially when its split
// makes more than one extra run per kScatteredRuns vectors.
constexpr int64_t kScatteredRuns = 4;
constexpr int64_t kCachedWork = int64_t{1} << 20;

using Run = ScatterPlan::Run;
using WholeColumns = ScatterPlan::WholeColumns;

bool is_symmetric(const spk_plan& p) {
  return spk::kernel_row(p.kernel).storage == SPK_STORAGE_SYMMETRIC;
}
// The matrix product: B and C are dense matrices of d[1] columns.
bool is_matrix(const spk_plan& p) {
  return (spk::kernel_row(p.kernel).flags & SPK_KERNEL_MATRIX) != 0;
}

// Output row r's chunk.
std::vector<int32_t> chunk_of_rows(const spk_plan& p, const ScatterPlan& scatter) {
  std::vector<int32_t> owner(size_t(p.rows));
  for (size_t c = 0; c + 1 < scatter.chunk.size(); ++c)
    std::fill(owner.begin() + scatter.chunk[c], owner.begin() + scatter.chunk[c + 1], int32_t(c));
  return owner;
}

// The runs of each chunk, in the order of the sequential sweep: add_runs(push) calls push(c, run)
// for every run of chunk c.
template <class AddRuns>
std::vector<std::vector<Run>> runs_of_chunks(const ScatterPlan& scatter, AddRuns add_runs) {
  std::vector<std::vector<Run>> runs(scatter.chunk.size() - 1);
  add_runs([&](int32_t c, Run run) { runs[size_t(c)].push_back(run); });
  return runs;
}

// Joins the runs of each chunk, chunk after chunk.
void join_runs(ScatterPlan& scatter, const std::vector<std::vector<Run>>& runs) {
  size_t total = 0;
  for (const auto& own : runs) total += own.size();
  scatter.runs.reserve(total);
  scatter.run_start.assign(1, 0);
  for (const auto& own : runs) {
    scatter.runs.insert(scatter.runs.end(), own.begin(), own.end());
    scatter.run_start.push_back(int32_t(scatter.runs.size()));
  }
}

// The longest stretch of consecutive columns that address rows of chunk c alone (or nothing),
// for each chunk: those it takes whole. Chunks are ranges of rows, so a column addresses one
// chunk alone when its lowest and highest rows, lo[j] and hi[j], lie in the same chunk.
std::vector<WholeColumns> whole_columns(const spk_plan& p, const ScatterPlan& scatter,
                                        const std::vector<int32_t>& owner,
                                        const std::vector<int32_t>& lo,
                                        const std::vector<int32_t>& hi) {
  const int32_t kShared = -1;
  std::vector<WholeColumns> whole(scatter.chunk.size() - 1, WholeColumns{0, 0, 0});
  int32_t stretch_chunk = kShared, stretch_first = 0;
  for (int32_t j = 0; j <= p.count; ++j) {
    const bool empty = j < p.count && lo[j] > hi[j];
    if (empty) continue;
    const int32_t sole =  // the one chunk column j addresses
        j < p.count && owner[lo[j]] == owner[hi[j]] ? owner[lo[j]] : kShared;
    if (sole == stretch_chunk && sole != kShared) continue;
    if (stretch_chunk != kShared) {
      WholeColumns& w = whole[size_t(stretch_chunk)];
      if (j - stretch_first > w.end - w.first) w = {stretch_first, j, 0};
    }
    stretch_chunk = sole;
    stretch_first = j;
  }
  return whole;
}

// The column-compressed products: output rows cut by the terms they receive; each chunk
// scatters the runs of every column that address its rows, columns in ascending order, and
// takes its longest stretch of columns of its own whole. Returns the number of runs there would
// be without the whole columns (one per column taken whole).
int64_t split_columns(const spk_plan& p, ScatterPlan& scatter, int64_t chunks) {
  const int32_t *Aptr = p.Aptr, *Aind = p.Aind;
  std::vector<int64_t> terms(size_t(p.rows) + 1, 0);  // terms[r]: those of rows 0 .. r - 1
  // The lowest and highest row each column addresses (lo > hi: none).
  std::vector<int32_t> lo(size_t(p.count), p.rows), hi(size_t(p.count), -1);
  int64_t* const counts = terms.data() + 1;
  for (int32_t j = 0; j < p.count; ++j) {
    int32_t low = p.rows, high = -1;
    for (int32_t q = Aptr[j], end = Aptr[j + 1]; q < end; ++q) {
      const int32_t r = Aind[q];
      ++counts[r];
      low = std::min(low, r);
      high = std::max(high, r);
    }
    lo[j] = low;
    hi[j] = high;
  }
  for (int32_t r = 0; r < p.rows; ++r) terms[r + 1] += terms[r];
  scatter.chunk = cut(p.rows, chunks, [&](int32_t r) { return terms[r] + r; });
  const std::vector<int32_t> owner = chunk_of_rows(p, scatter);
  std::vector<WholeColumns>& whole = scatter.whole_columns;
  whole = whole_columns(p, scatter, owner, lo, hi);
  // The stretches, by first column (they do not overlap).
  std::vector<int32_t> stretches;
  for (size_t c = 0; c < whole.size(); ++c)
    if (whole[c].end > whole[c].first) stretches.push_back(int32_t(c));
  std::sort(stretches.begin(), stretches.end(),
            [&](int32_t a, int32_t b) { return whole[a].first < whole[b].first; });
  int64_t taken_whole = 0;
  std::vector<std::vector<Run>> runs = runs_of_chunks(scatter, [&](auto&& push) {
    size_t next = 0;
    for (int32_t j = 0; j < p.count; ++j) {
      if (next < stretches.size() && whole[stretches[next]].first == j) {
        const WholeColumns& w = whole[stretches[next++]];
        for (int32_t i = w.first; i < w.end; ++i) taken_whole += Aptr[i] < Aptr[i + 1];
        j = w.end - 1;
        continue;
      }
      for (int32_t q = Aptr[j], end = Aptr[j + 1]; q < end;) {
        const int32_t c = owner[Aind[q]], begin = q;
        do ++q; while (q < end && owner[Aind[q]] == c);
        push(c, {j, begin, q});
      }
    }
  });
  int64_t all_runs = taken_whole;
  for (size_t c = 0; c < runs.size(); ++c) {
    all_runs += int64_t(runs[c].size());
    // The stretch goes before the chunk's first run of a later column.
    const int32_t first = whole[c].first;
    whole[c].before_run = int32_t(
        std::lower_bound(runs[c].begin(), runs[c].end(), first,
                         [](const Run& r, int32_t j) { return r.vec < j; }) -
        runs[c].begin());
  }
  join_runs(scatter, runs);
  for (size_t c = 0; c < runs.size(); ++c) whole[c].before_run += scatter.run_start[c];
  return all_runs;
}

// The symmetric products: output rows cut by their own entries and the mirrors they receive.
// A chunk sweeps its own rows, mirroring only into its own rows; its runs are the mirrored
// entries (column above the row) of earlier chunks' rows that address its rows.
void split_symmetric(const spk_plan& p, ScatterPlan& scatter, int64_t chunks) {
  const int32_t *Aptr = p.Aptr, *Aind = p.Aind;
  const int32_t n = p.count;
  std::vector<int64_t> terms(size_t(p.rows) + 1, 0);  // mirrors received by rows 0 .. r - 1
  for (int32_t i = 0; i < n; ++i)
    for (int32_t q = Aptr[i]; q < Aptr[i + 1]; ++q)
      if (Aind[q] > i) ++terms[size_t(Aind[q]) + 1];
  for (int32_t r = 0; r < p.rows; ++r) terms[r + 1] += terms[r];
  scatter.chunk = cut(p.rows, chunks, [&](int32_t r) {
    return terms[r] + (int64_t{Aptr[std::min(r, n)]} - Aptr[0]) + r;
  });
  const std::vector<int32_t> owner = chunk_of_rows(p, scatter);
  join_runs(scatter, runs_of_chunks(scatter, [&](auto&& push) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t own = i < p.rows ? owner[i] : -1;
      // A mirror goes to a run when it lands in another chunk than row i's.
      auto other = [&](int32_t col) { return col > i && owner[col] != own; };
      for (int32_t q = Aptr[i], end = Aptr[i + 1]; q < end;) {
        if (!other(Aind[q])) {
          ++q;
          continue;
        }
        const int32_t c = owner[Aind[q]], begin = q;
        do ++q; while (q < end && other(Aind[q]) && owner[Aind[q]] == c);
        push(c, {i, begin, q});
      }
    }
  }));
}

}  // namespace

// ---- Plan --------------------------------------------------------------------------------

void plan_split(spk_plan& p, ScatterPlan& scatter, int64_t work) {
  const bool forced = always_split(p), symmetric = is_symmetric(p);
  const int64_t stored = int64_t{p.last} - p.first;
  // One chunk per thread: every chunk reads the runs of every vector that reaches its rows, so
  // more chunks mean more, shorter runs. The cut by terms balances them.
  const int64_t threads = planned_threads(p);
  const int64_t chunks =
      std::min(chunk_count(work, p.rows, forced), std::max(threads, forced ? kForcedChunks : 1));
  // Runs beyond one per compressed vector (a symmetric chunk sweeps its own rows without runs,
  // so there every run counts), per vector.
  int64_t extra = 0;
  if (symmetric) {
    split_symmetric(p, scatter, chunks);
    extra = int64_t(scatter.runs.size());
  } else {
    extra = split_columns(p, scatter, chunks) - p.count;
  }
  // (The matrix product with several dense columns gives threads whole columns instead.)
  const bool by_columns = is_matrix(p) && p.d[1] > 1;
  if (!forced && !by_columns && work < kCachedWork && extra * kScatteredRuns > p.count) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "sequential: a scattered operand in cache (%lld stored entries and rows, below "
                  "%lld): its split makes %.2f extra runs per vector",
                  (long long)work, (long long)kCachedWork, double(extra) / p.count);
    p.reason = text;
    scatter = ScatterPlan{};
    return;
  }
  p.path = SPK_PATH_PARALLEL;
  p.reason = symmetric ? "parallel: output rows split by terms; each chunk takes the mirrored "
                         "terms of earlier rows, then sweeps its own rows, in the sequential order"
                       : "parallel: output rows split by terms; each chunk scatters the runs of "
                         "every column that reach its rows, in ascending column, then position";
  if (by_columns) p.reason += " (two or more dense columns: threads take whole columns instead)";
  // The columns a chunk takes whole are streamed from memory on a large operand. Prefetching
  // their values and indices paid on long columns (the stencil's 27 entries: 0.8-0.85x the time
  // on two threads) and cost on short ones (the Laplacian's 5: 1.2-1.4x).
  scatter.streams = !symmetric && !is_matrix(p) && stored > spk::kChainBound &&
                    stored >= int64_t{spk::kLongRows} * p.count;
  if (scatter.streams) p.reason += ", values and indices of whole columns prefetched ahead";
}

int32_t part_count(const ScatterPlan& scatter) { return int32_t(scatter.chunk.size()) - 1; }

void part_size(const spk_plan& p, const ScatterPlan& scatter, int32_t i, int64_t& out_rows,
               int64_t& work) {
  const int32_t r0 = scatter.chunk[i], r1 = scatter.chunk[i + 1];
  out_rows = r1 - r0;
  work = out_rows;
  for (int32_t s = scatter.run_start[i]; s < scatter.run_start[i + 1]; ++s)
    work += scatter.runs[s].end - scatter.runs[s].begin;
  if (is_symmetric(p))
    work += int64_t{p.Aptr[std::min(r1, p.count)]} - p.Aptr[std::min(r0, p.count)];
}

double split_gain(const spk_plan& p, const ScatterPlan& scatter) {
  const int64_t threads = planned_threads(p);
  if (is_matrix(p) && p.d[1] >= threads) {
    // Whole dense columns, an equal count to each thread (one more to some).
    const int64_t columns = p.d[1];
    return double(columns) / double((columns + threads - 1) / threads);
  }
  return chunks_gain(threads, part_count(scatter), [&](int32_t c) {
    int64_t out_rows = 0, work = 0;
    part_size(p, scatter, c, out_rows, work);
    return work;
  });
}

// ---- Compressed layout ---------------------------------------------------------------------

namespace {
template <class Scatter>
inline void for_runs(const spk_plan& p, const ScatterPlan& split, int c, Scatter scatter,
                     const Streams& streams = {});
}  // namespace

// Column-compressed: one stream per chunk, its runs and the columns it takes whole in the
// order it scatters them (for_runs), each a segment of base j. Symmetric: two per chunk, its
// runs of mirrored entries (base i), then its own rows.
bool encode_split(const spk_plan& p, const ScatterPlan& scatter, CompressedStreams& out) {
  Encoder encoder(out);
  const int32_t* Aind = p.Aind;
  for (int32_t c = 0; c < part_count(scatter); ++c) {
    encoder.start_stream();
    for_runs(p, scatter, c, [&](int32_t vec, int32_t begin, int32_t end) {
      encoder.add(vec, begin, Aind + begin, end - begin);
    });
    encoder.finish_stream();
    if (!is_symmetric(p)) continue;
    encoder.start_stream();
    for (int32_t i = scatter.chunk[c]; i < std::min(scatter.chunk[c + 1], p.count); ++i)
      encoder.add(i, p.Aptr[i], Aind + p.Aptr[i], p.Aptr[i + 1] - p.Aptr[i]);
    encoder.finish_stream();
  }
  return true;
}

// ---- Executors ---------------------------------------------------------------------------

namespace {

// The sequential kernel applies the terms of output element r in ascending column, then
// position. A chunk's runs are the positions of every column that reach its rows, in that
// order, so each of its rows goes through the same values as C[r] does there. B and C share no
// storage on this path, so B[j] is held for the run.

// Calls scatter(vec, begin, end) for each run of chunk c, and for each of the columns it takes
// whole, in ascending column order. Where the plan streams the operand from memory, the values
// and indices of the columns taken whole (the arrays of streams) are prefetched ahead.
template <class Scatter>
inline void for_runs(const spk_plan& p, const ScatterPlan& split, int c, Scatter scatter,
                     const Streams& streams) {
  const Run* run = split.runs.data();
  const int32_t end = split.run_start[c + 1];
  // (The symmetric products take no columns whole: all their runs come first.)
  const WholeColumns whole =
      split.whole_columns.empty() ? WholeColumns{0, 0, end} : split.whole_columns[size_t(c)];
  for (int32_t s = split.run_start[c]; s < whole.before_run; ++s)
    scatter(run[s].vec, run[s].begin, run[s].end);
  if (split.streams && whole.first < whole.end) {
    StreamAhead ahead(p.Aptr[whole.first], p.Aptr[whole.end], streams);
    for (int32_t j = whole.first; j < whole.end; ++j) {
      ahead.up_to(p.Aptr[j + 1]);
      scatter(j, p.Aptr[j], p.Aptr[j + 1]);
    }
  } else {
    for (int32_t j = whole.first; j < whole.end; ++j) scatter(j, p.Aptr[j], p.Aptr[j + 1]);
  }
  for (int32_t s = whole.before_run; s < end; ++s) scatter(run[s].vec, run[s].begin, run[s].end);
}

// C[Aind[q]] = (factor * Aval[q]) + C[Aind[q]] for the run's positions.
template <class Arith>
inline void scatter_run(double factor, int32_t begin, int32_t end, const double* Aval,
                        const int32_t* Aind, double* C) {
  for (int32_t q = begin; q < end; ++q) {
    double* out = C + Aind[q];
    *out = Arith::madd(factor, Aval[q], *out);
  }
}

// Adds the complex term of input x + iy and stored a + ib to the sums re and im, each part
// added as the sequential kernels add it to their output element: term + sum.
template <class Arith>
inline void add_complex_term(double& re, double& im, double x, double y, double a, double b) {
  re = spk::term_re<Arith>(x, y, a, b) + re;
  im = spk::term_im<Arith>(x, y, a, b) + im;
}

// The complex form, with the input x + iy held for the run.
template <class Arith>
inline void scatter_complex_run(double x, double y, int32_t begin, int32_t end,
                                const double* Aval, const double* AvalIm, const int32_t* Aind,
                                double* C, double* CIm) {
  for (int32_t q = begin; q < end; ++q)
    add_complex_term<Arith>(C[Aind[q]], CIm[Aind[q]], x, y, Aval[q], AvalIm[q]);
}

// The compressed layout: chunk c's stream (two for a symmetric chunk, 2c and 2c + 1) holds
// the segments its runs and whole columns would read, in the same order, so each chunk does
// what it does on the plain layout. Runs body(c, r0, r1) for the chunks, split over threads
// or in order on the calling thread.
template <class Body>
void over_compressed_chunks(const spk_plan& p, const ScatterPlan& split, Body body) {
  run_chunks(p, split.chunk, split_call(p, true), body);
}

// A reader of the plan's stream s, decoding into rel (kPiece indices).
Reader stream_reader(const spk_plan& p, int s, int32_t* rel) {
  return Reader(p.compressed.begin(size_t(s)), p.compressed.end(size_t(s)), rel);
}

template <class Arith>
struct CscVecMult {
  static void run(const spk_plan& p, const ScatterPlan& split, int32_t m, int32_t n,
                  const double* Aval, const int32_t* Aind, const int32_t* Aptr, const double* B,
                  double* C) {
    if (p.compressed.used() && outputs_apart(p, C, nullptr, m, Aval, nullptr, B, nullptr, n)) {
      over_compressed_chunks(p, split, [&](int c, int32_t r0, int32_t r1) {
        for (int32_t r = r0; r < r1; ++r) C[r] = 0.0;  // the clearing
        int32_t rel[kPiece];
        Reader in = stream_reader(p, c, rel);
        ValuesAhead ahead(p.compressed, Aval, nullptr, p.last);
        scatter_compressed<Arith>(in, [B](int32_t j) { return B[j]; }, Aval, C, ahead);
      });
      return;
    }
    if (!split_call(p, C, nullptr, m, Aval, nullptr, B, nullptr, n))
      return spk::csc_vec_mult<Arith>(m, n, Aval, Aind, Aptr, B, C);
    over_chunks(p, split.chunk, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = 0.0;  // the clearing
      for_runs(
          p, split, c,
          [&](int32_t j, int32_t begin, int32_t end) {
            scatter_run<Arith>(B[j], begin, end, Aval, Aind, C);
          },
          Streams{Aval, nullptr, Aind});
    });
  }
};

template <class Arith>
struct CscVecMultAdd {
  static void run(const spk_plan& p, const ScatterPlan& split, int32_t m, int32_t n, double a,
                  const double* Aval, const int32_t* Aind, const int32_t* Aptr, const double* B,
                  double* C) {
    if (p.compressed.used() && outputs_apart(p, C, nullptr, m, Aval, nullptr, B, nullptr, n)) {
      over_compressed_chunks(p, split, [&](int c, int32_t, int32_t) {
        int32_t rel[kPiece];
        Reader in = stream_reader(p, c, rel);
        ValuesAhead ahead(p.compressed, Aval, nullptr, p.last);
        // The scale meets B first, (a * B[j]) * Aval[q], for every term.
        scatter_compressed<Arith>(in, [a, B](int32_t j) { return a * B[j]; }, Aval, C, ahead);
      });
      return;
    }
    if (!split_call(p, C, nullptr, m, Aval, nullptr, B, nullptr, n))
      return spk::csc_vec_mult_add<Arith>(n, a, Aval, Aind, Aptr, B, C);
    over_chunks(p, split.chunk, [&](int c, int32_t, int32_t) {
      for_runs(
          p, split, c,
          [&](int32_t j, int32_t begin, int32_t end) {
            // The scale meets B first, (a * B[j]) * Aval[q], for every term.
            scatter_run<Arith>(a * B[j], begin, end, Aval, Aind, C);
          },
          Streams{Aval, nullptr, Aind});
    });
  }
};

template <class Arith>
struct CscCmplxVecMult {
  static void run(const spk_plan& p, const ScatterPlan& split, int32_t m, int32_t n,
                  const double* Aval, const double* AvalIm, const int32_t* Aind,
                  const int32_t* Aptr, const double* B, const double* BIm, double* C,
                  double* CIm) {
    if (p.compressed.used() && outputs_apart(p, C, CIm, m, Aval, AvalIm, B, BIm, n)) {
      over_compressed_chunks(p, split, [&](int c, int32_t r0, int32_t r1) {
        for (int32_t r = r0; r < r1; ++r) C[r] = CIm[r] = 0.0;
        int32_t rel[kPiece];
        Reader in = stream_reader(p, c, rel);
        ValuesAhead ahead(p.compressed, Aval, AvalIm, p.last);
        scatter_cmplx_compressed<Arith>(in, Aval, AvalIm, B, BIm, C, CIm, ahead);
      });
      return;
    }
    if (!split_call(p, C, CIm, m, Aval, AvalIm, B, BIm, n))
      return spk::csc_cmplx_vec_mult<Arith>(m, n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
    over_chunks(p, split.chunk, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = CIm[r] = 0.0;
      for_runs(
          p, split, c,
          [&](int32_t j, int32_t begin, int32_t end) {
            scatter_complex_run<Arith>(B[j], BIm[j], begin, end, Aval, AvalIm, Aind, C, CIm);
          },
          Streams{Aval, AvalIm, Aind});
    });
  }
};

// Each column of C is a product of its own: with at least as many dense columns as threads,
// each thread runs the sequential kernel on whole columns; with fewer, every column is split
// by output rows as above.
template <class Arith>
struct CscMatMult {
  static void run(const spk_plan& p, const ScatterPlan& split, int32_t m, int32_t n, int32_t k,
                  const double* Aval, const int32_t* Aind, const int32_t* Aptr, const double* B,
                  double* C) {
    const std::ptrdiff_t stride = m;
    // With the compressed layout every chunk runs its stream once per block of four, two or
    // one dense columns (csc_mat_mult's blocks), clearing its rows of them first.
    if (p.compressed.used() && n > 0 &&
        outputs_apart(p, C, nullptr, stride * n, Aval, nullptr, B, nullptr,
                      (n - 1) * stride + k)) {
      over_compressed_chunks(p, split, [&](int c, int32_t r0, int32_t r1) {
        int32_t col = 0;
        auto block = [&](auto width) {
          constexpr int Width = decltype(width)::value;
          for (int w = 0; w < Width; ++w)
            for (int32_t r = r0; r < r1; ++r) C[(col + w) * stride + r] = 0.0;
          int32_t rel[kPiece];
          Reader in = stream_reader(p, c, rel);
          mat_block_compressed<Arith, Width>(in, Aval, stride, B + col * stride,
                                             C + col * stride);
          col += Width;
        };
        while (col + 4 <= n) block(std::integral_constant<int, 4>{});
        if (col + 2 <= n) block(std::integral_constant<int, 2>{});
        if (col < n) block(std::integral_constant<int, 1>{});
      });
      return;
    }
    // n == 0 touches nothing, whatever the plan says.
    if (!split_call(p, C, nullptr, n > 0 ? stride * n : 0, Aval, nullptr, B, nullptr,
                    n > 0 ? (n - 1) * stride + k : 0) ||
        n <= 0)
      return spk::csc_mat_mult<Arith>(m, n, k, Aval, Aind, Aptr, B, C);
    if (n >= thread_count(p)) {
      in_region(p, [&] {
        const std::ptrdiff_t threads = omp_get_num_threads(), t = omp_get_thread_num();
        const std::ptrdiff_t first = n * t / threads, end = n * (t + 1) / threads;
        if (first < end)
          spk::csc_mat_mult<Arith>(m, int32_t(end - first), k, Aval, Aind, Aptr,
                                   B + first * stride, C + first * stride);
      });
      return;
    }
    over_chunks(p, split.chunk, [&](int c, int32_t r0, int32_t r1) {
      for (std::ptrdiff_t col = 0; col < n; ++col) {
        const double* B_col = B + col * stride;
        double* C_col = C + col * stride;
        for (int32_t r = r0; r < r1; ++r) C_col[r] = 0.0;
        for_runs(p, split, c, [&](int32_t j, int32_t begin, int32_t end) {
          scatter_run<Arith>(B_col[j], begin, end, Aval, Aind, C_col);
        });
      }
    });
  }
};

// Symmetric: C[r] is updated by the mirrors a(i, r), i < r, as the sweep passes rows i
// (ascending, then position), and then by the entries of row r on or above the diagonal;
// nothing after row r touches it. A chunk first scatters the mirrors from earlier chunks' rows
// (its runs), then sweeps its own rows as the sequential kernel does, mirroring only into its
// own rows: the kernel's held rows, bounded at the chunk's end (B and C are apart on this
// path, so C[i] and B[i] may be held for a row). Values are read at the position, which is the
// cursor from Aptr[0] == 0.

template <class Arith>
struct SymmVecMult {
  static void run(const spk_plan& p, const ScatterPlan& split, int32_t n, int32_t m,
                  const double* Aval, const int32_t* Aind, const int32_t* Aptr, const double* B,
                  double* C) {
    if (p.compressed.used() && outputs_apart(p, C, nullptr, m, Aval, nullptr, B, nullptr, m)) {
      over_compressed_chunks(p, split, [&](int c, int32_t r0, int32_t r1) {
        for (int32_t r = r0; r < r1; ++r) C[r] = 0.0;
        int32_t rel[kPiece];
        Reader runs = stream_reader(p, 2 * c, rel);
        ValuesAhead ahead(p.compressed, Aval, nullptr, p.last);
        scatter_compressed<Arith>(runs, [B](int32_t i) { return B[i]; }, Aval, C, ahead);
        Reader own = stream_reader(p, 2 * c + 1, rel);
        symm_rows_compressed<Arith>(own, r1, Aval, B, C);
      });
      return;
    }
    if (!split_call(p, C, nullptr, m, Aval, nullptr, B, nullptr, m))
      return spk::csr_symm_vec_mult<Arith>(n, m, Aval, Aind, Aptr, B, C);
    over_chunks(p, split.chunk, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = 0.0;
      for_runs(p, split, c, [&](int32_t i, int32_t begin, int32_t end) {
        scatter_run<Arith>(B[i], begin, end, Aval, Aind, C);
      });
      spk::csr_symm_held_rows<Arith, true>(r0, std::min(r1, n), r1, Aptr[n], Aval, Aind, Aptr, B,
                                           C);
    });
  }
};

template <class Arith>
struct SymmCmplxVecMult {
  static void run(const spk_plan& p, const ScatterPlan& split, int32_t n, int32_t m,
                  const double* Aval, const double* AvalIm, const int32_t* Aind,
                  const int32_t* Aptr, const double* B, const double* BIm, double* C,
                  double* CIm) {
    if (p.compressed.used() && outputs_apart(p, C, CIm, m, Aval, AvalIm, B, BIm, m)) {
      over_compressed_chunks(p, split, [&](int c, int32_t r0, int32_t r1) {
        for (int32_t r = r0; r < r1; ++r) C[r] = CIm[r] = 0.0;
        int32_t rel[kPiece];
        Reader runs = stream_reader(p, 2 * c, rel);
        ValuesAhead ahead(p.compressed, Aval, AvalIm, p.last);
        scatter_cmplx_compressed<Arith>(runs, Aval, AvalIm, B, BIm, C, CIm, ahead);
        Reader own = stream_reader(p, 2 * c + 1, rel);
        symm_cmplx_rows_compressed<Arith>(own, r1, Aval, AvalIm, B, BIm, C, CIm);
      });
      return;
    }
    if (!split_call(p, C, CIm, m, Aval, AvalIm, B, BIm, m))
      return spk::csr_symm_cmplx_vec_mult<Arith>(n, m, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
    over_chunks(p, split.chunk, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = CIm[r] = 0.0;
      for_runs(p, split, c, [&](int32_t i, int32_t begin, int32_t end) {
        scatter_complex_run<Arith>(B[i], BIm[i], begin, end, Aval, AvalIm, Aind, C, CIm);
      });
      spk::csr_symm_cmplx_held_rows<Arith, true>(r0, std::min(r1, n), r1, Aptr[n], Aval, AvalIm,
                                                 Aind, Aptr, B, BIm, C, CIm);
    });
  }
};

}  // namespace

int execute(Sig<signature::VEC>, const spk_plan& p, const ScatterPlan& scatter, SPK_PARAMS_VEC) {
  return with_scheme<CscVecMult>(p, scatter, m, n, Aval, Aind, Aptr, B, C);
}
int execute(Sig<signature::VEC_ADD>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_VEC_ADD) {
  return with_scheme<CscVecMultAdd>(p, scatter, m, n, a, Aval, Aind, Aptr, B, C);
}
int execute(Sig<signature::CMPLX>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_CMPLX) {
  return with_scheme<CscCmplxVecMult>(p, scatter, m, n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}
int execute(Sig<signature::SYMM>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_SYMM) {
  return with_scheme<SymmVecMult>(p, scatter, n, m, Aval, Aind, Aptr, B, C);
}
int execute(Sig<signature::SYMM_CMPLX>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_SYMM_CMPLX) {
  return with_scheme<SymmCmplxVecMult>(p, scatter, n, m, Aval, AvalIm, Aind, Aptr, B, BIm, C,
                                       CIm);
}
// The spare column count of B is not read.
int execute(Sig<signature::MAT>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_MAT) {
  (void)spare;
  return with_scheme<CscMatMult>(p, scatter, m, n, k, Aval, Aind, Aptr, B, C);
}

}  // namespace spk::parallel
