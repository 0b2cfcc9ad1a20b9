// The inspector: spk_plan_create checks the structure with the operand checker and builds what
// the executors split by (chunks of output rows and their runs of entries, blocks of rows in
// levels for the solves). Values are never read.
#include <omp.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <queue>
#include <string>
#include <vector>

#include "plan.hpp"
#include "spkernels/access.hpp"
#include "spkernels/check.h"
#include "spkernels/kernel_table.hpp"
#include "spkernels/parallel.h"
#include "tuning.hpp"

namespace {

// Below this much work (stored entries plus output elements) the split costs more than it
// gains: the plan runs the sequential kernel (unless SPK_PLAN_ALWAYS_PARALLEL).
constexpr int64_t kSmallWork = int64_t{1} << 15;
// A solve splits when its block schedule promises at least this gain over one thread (at the
// plan's thread count, each block waiting for the blocks it reads), and its levels hold at
// least this much work (rows plus entries) on average: with less, the threads spend their time
// waiting for each other's blocks (unless SPK_PLAN_ALWAYS_PARALLEL).
constexpr double kMinSolveGain = 1.3;
constexpr int64_t kMinWorkPerLevel = 2048;
// A column-compressed or symmetric product on a scattered operand splits its vectors into many
// runs, each a record to read and a loop to start; in cache that costs more than a second
// thread saves (0.6-0.8x on 2 threads at 40,000-60,000 entries), out of cache the wait for
// memory hides it. Below kCachedWork the plan runs such a product sequentially when its split
// makes more than one extra run per kScatteredRuns vectors.
constexpr int64_t kScatteredRuns = 4;
constexpr int64_t kCachedWork = int64_t{1} << 20;
// The column-compressed solves may gather each component's updates instead of running whole
// columns, values then read out of storage order. Per row that costs about 1/33 of the
// sequential work more per update it takes: split on a team of one, the gathering executor
// ran 1.05x the sequential solve's time with 2 updates per row (lap2d-1000) and 1.39x with 13
// (stencil27-100). The gain a gathered schedule promises is divided by 1 + updates per row /
// kGatherUpdates.
constexpr double kGatherUpdates = 33.0;
// A block schedule that gains this fraction of the thread count is kept without trying
// another (each try costs about a sequential solve or more).
constexpr double kEvenGain = 0.95;
// Blocks of single rows (a scattered triangle: its rows rarely read the row before) visit the
// matrix out of order and wait for each other every few rows: on random10-50-1M and rmat-20
// the row-compressed solves ran 0.21-0.49x the sequential sweep on 2 threads (measured with a
// barrier per level). A split needs blocks
// of this many rows on average.
constexpr int64_t kMinBlockRows = 16;
// Work per chunk aimed at, and the most chunks a plan cuts.
constexpr int64_t kChunkWork = 4096;
constexpr int64_t kMaxChunks = 512;
constexpr int64_t kForcedChunks = 64;

void write_message(char* message, size_t size, const char* format, ...) {
  if (!message || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, size, format, args);
  va_end(args);
}

bool is_product_stored(spk_kernel k, spk_storage storage) {
  return spk::kernel_row(k).family == SPK_FAMILY_PRODUCT && spk::kernel_row(k).storage == storage;
}
bool is_csr_product(spk_kernel k) { return is_product_stored(k, SPK_STORAGE_ROWS); }
bool is_symm(spk_kernel k) { return is_product_stored(k, SPK_STORAGE_SYMMETRIC); }
bool reads_by_cursor(spk_kernel k) { return spk::reads_values_by_cursor(k); }
bool is_solve(spk_kernel k) { return spk::is_solve(k); }
bool is_csc_transposed(spk_kernel k) {
  return k == SPK_CSC_VecMult_CAB || k == SPK_CSC_VecMult_CaABC ||
         k == SPK_CSC_CmplxVecMult_CAB || k == SPK_CSC_MatMult_CAB;
}

// Runs the checker on the structure alone. The checker wants the whole call, so the value and
// dense arrays are stand-ins: distinct addresses past the structure that are never read
// (without SPK_CHECK_ZERO_DIVISOR the checker reads nothing but Aptr and Aind), each long
// enough for the call. The matrix product's dense matrices are checked for one column: the
// structure's checks do not depend on their width, only whether any column exists.
int check_structure(spk_kernel kernel, int32_t d0, int32_t d1, int32_t d2, const int32_t* Aind,
                    size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, char* message,
                    size_t size) {
  int64_t longest = int64_t(Aind_len);
  for (int32_t d : {d0, d1, d2}) longest = std::max<int64_t>(longest, d);
  // In 64-bit arithmetic: in a 32-bit process the stand-ins may not fit at all.
  const uint64_t stride = (uint64_t(longest) + 8) * sizeof(double);
  uint64_t base = 64;
  auto end_of = [](const int32_t* p, size_t len) {
    return uint64_t{reinterpret_cast<uintptr_t>(p)} + uint64_t{len} * sizeof(int32_t);
  };
  if (Aind) base = std::max(base, end_of(Aind, Aind_len));
  if (Aptr) base = std::max(base, end_of(Aptr, Aptr_len));
  base = (base + 63) & ~uint64_t{63};
  if (base + 6 * stride > uint64_t{UINTPTR_MAX}) {
    write_message(message, size, "the dimensions are too large for this address space");
    return SPK_ERR_DIMENSION;
  }
  const double* fake[6];
  for (int t = 0; t < 6; ++t)
    fake[t] = reinterpret_cast<const double*>(uintptr_t(base + t * stride));
  const double *Aval = fake[0], *AvalIm = fake[1], *B = fake[2], *BIm = fake[3], *C = fake[4],
               *CIm = fake[5];
  const size_t L = size_t(longest) + 1;
  const size_t values = Aind_len;
  switch (kernel) {
    case SPK_CSC_VecMult_CAB:
      return spk_check_CSC_VecMult_CAB_double(d0, d1, Aval, values, Aind, Aind_len, Aptr,
                                              Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSR_VecMult_CAB:
      return spk_check_CSR_VecMult_CAB_double(d0, d1, Aval, values, Aind, Aind_len, Aptr,
                                              Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSC_VecMult_CaABC:
      return spk_check_CSC_VecMult_CaABC_double(d0, d1, 1.0, Aval, values, Aind, Aind_len, Aptr,
                                                Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSR_VecMult_CaABC:
      return spk_check_CSR_VecMult_CaABC_double(d0, d1, 1.0, Aval, values, Aind, Aind_len, Aptr,
                                                Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSC_CmplxVecMult_CAB:
      return spk_check_CSC_CmplxVecMult_CAB_double(d0, d1, Aval, values, AvalIm, values, Aind,
                                                   Aind_len, Aptr, Aptr_len, B, L, BIm, L, C, L,
                                                   CIm, L, 0, message, size);
    case SPK_CSR_CmplxVecMult_CAB:
      return spk_check_CSR_CmplxVecMult_CAB_double(d0, d1, Aval, values, AvalIm, values, Aind,
                                                   Aind_len, Aptr, Aptr_len, B, L, BIm, L, C, L,
                                                   CIm, L, 0, message, size);
    case SPK_CSRsymm_VecMult_CAB:
      return spk_check_CSRsymm_VecMult_CAB_double(d0, d1, Aval, values, Aind, Aind_len, Aptr,
                                                  Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSRsymm_CmplxVecMult_CAB:
      return spk_check_CSRsymm_CmplxVecMult_CAB_double(d0, d1, Aval, values, AvalIm, values,
                                                       Aind, Aind_len, Aptr, Aptr_len, B, L, BIm,
                                                       L, C, L, CIm, L, 0, message, size);
    case SPK_CSC_MatMult_CAB:
      return spk_check_CSC_MatMult_CAB_double(d0, d1 > 0 ? 1 : d1, d2, Aval, values, Aind,
                                              Aind_len, Aptr, Aptr_len, B, L, 0, C, L, 0,
                                              message, size);
    case SPK_CSC_VecTriangSlvLD_CAB:
      return spk_check_CSC_VecTriangSlvLD_CAB_double(d0, Aval, values, Aind, Aind_len, Aptr,
                                                     Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSC_VecTriangSlvUD_CAB:
      return spk_check_CSC_VecTriangSlvUD_CAB_double(d0, Aval, values, Aind, Aind_len, Aptr,
                                                     Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSR_VecTriangSlvLD_CAB:
      return spk_check_CSR_VecTriangSlvLD_CAB_double(d0, Aval, values, Aind, Aind_len, Aptr,
                                                     Aptr_len, B, L, C, L, 0, message, size);
    case SPK_CSR_VecTriangSlvUD_CAB:
      return spk_check_CSR_VecTriangSlvUD_CAB_double(d0, Aval, values, Aind, Aind_len, Aptr,
                                                     Aptr_len, B, L, C, L, 0, message, size);
  }
  write_message(message, size, "unknown kernel %d", int(kernel));
  return SPK_ERR_PLAN_ARGUMENT;
}

// Cuts units 0 .. units - 1 into chunks of about equal cost; cost(r) is the cost of units
// 0 .. r - 1 (non-decreasing, cost(0) == 0).
template <class Cost>
std::vector<int32_t> cut(int32_t units, int64_t chunks, Cost cost) {
  const int64_t total = cost(units);
  std::vector<int32_t> bounds{0};
  for (int64_t c = 1; c < chunks; ++c) {
    const int64_t goal = total * c / chunks;
    int32_t lo = bounds.back(), hi = units;  // first r with cost(r) >= goal
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (cost(mid) >= goal) hi = mid; else lo = mid + 1;
    }
    if (lo > bounds.back() && lo < units) bounds.push_back(lo);
  }
  bounds.push_back(units);
  return bounds;
}

int64_t chunk_count(int64_t work, int32_t units, bool forced) {
  int64_t chunks = std::clamp<int64_t>(work / kChunkWork, 1, kMaxChunks);
  if (forced) chunks = std::max<int64_t>(chunks, kForcedChunks);
  return std::min<int64_t>(chunks, std::max(units, 1));
}

// Output row r's chunk, for the chunks of p.chunk.
std::vector<int32_t> chunk_of_rows(const spk_plan& p) {
  std::vector<int32_t> owner(size_t(p.rows));
  for (size_t c = 0; c + 1 < p.chunk.size(); ++c)
    std::fill(owner.begin() + p.chunk[c], owner.begin() + p.chunk[c + 1], int32_t(c));
  return owner;
}

// The runs of each chunk, in the order of the sequential sweep: add_runs(push) calls push(c, run)
// for every run of chunk c.
template <class AddRuns>
std::vector<std::vector<spk_plan::Run>> runs_of_chunks(const spk_plan& p, AddRuns add_runs) {
  std::vector<std::vector<spk_plan::Run>> runs(p.chunk.size() - 1);
  add_runs([&](int32_t c, spk_plan::Run run) { runs[size_t(c)].push_back(run); });
  return runs;
}

// Joins the runs of each chunk, chunk after chunk.
void join_runs(spk_plan& p, const std::vector<std::vector<spk_plan::Run>>& runs) {
  size_t total = 0;
  for (const auto& own : runs) total += own.size();
  p.seg.reserve(total);
  p.seg_ptr.assign(1, 0);
  for (const auto& own : runs) {
    p.seg.insert(p.seg.end(), own.begin(), own.end());
    p.seg_ptr.push_back(int32_t(p.seg.size()));
  }
}

// The longest stretch of consecutive columns that address rows of chunk c alone (or nothing),
// for each chunk: those it takes whole. Chunks are ranges of rows, so a column addresses one
// chunk alone when its lowest and highest rows, lo[j] and hi[j], lie in the same chunk.
std::vector<spk_plan::Whole> whole_columns(const spk_plan& p, const std::vector<int32_t>& owner,
                                           const std::vector<int32_t>& lo,
                                           const std::vector<int32_t>& hi) {
  const int32_t kShared = -1;
  std::vector<spk_plan::Whole> whole(p.chunk.size() - 1, spk_plan::Whole{0, 0, 0});
  int32_t stretch_chunk = kShared, stretch_first = 0;
  for (int32_t j = 0; j <= p.count; ++j) {
    const bool empty = j < p.count && lo[j] > hi[j];
    if (empty) continue;
    const int32_t sole =  // the one chunk column j addresses
        j < p.count && owner[lo[j]] == owner[hi[j]] ? owner[lo[j]] : kShared;
    if (sole == stretch_chunk && sole != kShared) continue;
    if (stretch_chunk != kShared) {
      spk_plan::Whole& w = whole[size_t(stretch_chunk)];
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
int64_t split_columns(spk_plan& p, int64_t chunks) {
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
  p.chunk = cut(p.rows, chunks, [&](int32_t r) { return terms[r] + r; });
  const std::vector<int32_t> owner = chunk_of_rows(p);
  p.whole = whole_columns(p, owner, lo, hi);
  // The stretches, by first column (they do not overlap).
  std::vector<int32_t> stretches;
  for (size_t c = 0; c < p.whole.size(); ++c)
    if (p.whole[c].end > p.whole[c].first) stretches.push_back(int32_t(c));
  std::sort(stretches.begin(), stretches.end(),
            [&](int32_t a, int32_t b) { return p.whole[a].first < p.whole[b].first; });
  int64_t taken_whole = 0;
  std::vector<std::vector<spk_plan::Run>> runs = runs_of_chunks(p, [&](auto&& push) {
    size_t next = 0;
    for (int32_t j = 0; j < p.count; ++j) {
      if (next < stretches.size() && p.whole[stretches[next]].first == j) {
        const spk_plan::Whole& w = p.whole[stretches[next++]];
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
    const int32_t first = p.whole[c].first;
    p.whole[c].at = int32_t(std::lower_bound(runs[c].begin(), runs[c].end(), first,
                                             [](const spk_plan::Run& r, int32_t j) {
                                               return r.vec < j;
                                             }) -
                            runs[c].begin());
  }
  join_runs(p, runs);
  for (size_t c = 0; c < runs.size(); ++c) p.whole[c].at += p.seg_ptr[c];
  return all_runs;
}

// The symmetric products: output rows cut by their own entries and the mirrors they receive.
// A chunk sweeps its own rows, mirroring only into its own rows; its runs are the mirrored
// entries (column above the row) of earlier chunks' rows that address its rows.
void split_symmetric(spk_plan& p, int64_t chunks) {
  const int32_t *Aptr = p.Aptr, *Aind = p.Aind;
  const int32_t n = p.count;
  std::vector<int64_t> terms(size_t(p.rows) + 1, 0);  // mirrors received by rows 0 .. r - 1
  for (int32_t i = 0; i < n; ++i)
    for (int32_t q = Aptr[i]; q < Aptr[i + 1]; ++q)
      if (Aind[q] > i) ++terms[size_t(Aind[q]) + 1];
  for (int32_t r = 0; r < p.rows; ++r) terms[r + 1] += terms[r];
  p.chunk = cut(p.rows, chunks, [&](int32_t r) {
    return terms[r] + (int64_t{Aptr[std::min(r, n)]} - Aptr[0]) + r;
  });
  const std::vector<int32_t> owner = chunk_of_rows(p);
  join_runs(p, runs_of_chunks(p, [&](auto&& push) {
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

// The updates a column-compressed solve makes: every entry but the divisor of each column,
// applied by the sweep (columns ascending for the lower solve, descending for the upper one,
// each column's entries in ascending position). Row r takes them from the columns
// source[first[r] .. first[r + 1] - 1], in the sweep's order (with positions, position[..]);
// the update at position q comes right after one from column before[q] (-1: the row's first).
struct CscUpdates {
  std::vector<int32_t> first, position, source, before;
};

// Positions [from, to) of column j that update other rows (all but the divisor).
void csc_others(const int32_t* Aptr, int32_t j, bool lower, int32_t& from, int32_t& to) {
  from = Aptr[j];
  to = Aptr[j + 1];
  if (from < to) {
    if (lower) ++from; else --to;
  }
}

// With positions (for the gathering executor) or with before (for the schedule by columns).
CscUpdates csc_updates(const spk_plan& p, bool lower, bool positions) {
  const int32_t *Aptr = p.Aptr, *Aind = p.Aind;
  const int32_t n = p.count;
  CscUpdates u;
  u.first.assign(size_t(n) + 1, 0);
  for (int32_t j = 0; j < n; ++j) {
    int32_t from, to;
    csc_others(Aptr, j, lower, from, to);
    for (int32_t q = from; q < to; ++q) ++u.first[size_t(Aind[q]) + 1];
  }
  for (int32_t r = 0; r < n; ++r) u.first[r + 1] += u.first[r];
  u.source.resize(size_t(u.first[n]));
  if (positions)
    u.position.resize(size_t(u.first[n]));
  else
    u.before.assign(size_t(Aptr[n]), -1);
  std::vector<int32_t> fill(u.first.begin(), u.first.end() - 1);
  for (int32_t step = 0; step < n; ++step) {
    const int32_t j = lower ? step : n - 1 - step;
    int32_t from, to;
    csc_others(Aptr, j, lower, from, to);
    for (int32_t q = from; q < to; ++q) {
      const int32_t r = Aind[q], t = fill[r]++;
      u.source[t] = j;
      if (positions)
        u.position[t] = q;
      else if (t > u.first[r])
        u.before[q] = u.source[t - 1];
    }
  }
  return u;
}

// Which block copies B into C at each row: the block of the row's first update, or its own
// block where no column updates it. Spans of consecutive rows, grouped by block.
void csc_copies(spk_plan& p, const CscUpdates& u, const std::vector<int32_t>& starts) {
  const int32_t n = p.count, blocks = int32_t(starts.size()) - 1;
  std::vector<int32_t> block_of(static_cast<size_t>(n));
  for (int32_t b = 0; b < blocks; ++b)
    std::fill(block_of.begin() + starts[b], block_of.begin() + starts[b + 1], b);
  auto copier = [&](int32_t r) {
    return block_of[u.first[r] < u.first[r + 1] ? u.source[u.first[r]] : r];
  };
  std::vector<std::pair<int32_t, spk_plan::Span>> spans;
  for (int32_t r = 0; r < n;) {
    const int32_t b = copier(r), begin = r;
    do ++r; while (r < n && copier(r) == b);
    spans.push_back({b, {begin, r}});
  }
  p.copy_ptr.assign(size_t(blocks) + 1, 0);
  for (const auto& s : spans) ++p.copy_ptr[size_t(s.first) + 1];
  for (int32_t b = 0; b < blocks; ++b) p.copy_ptr[b + 1] += p.copy_ptr[b];
  p.copy.resize(spans.size());
  std::vector<int32_t> fill(p.copy_ptr.begin(), p.copy_ptr.end() - 1);
  for (const auto& s : spans) p.copy[size_t(fill[s.first]++)] = s.second;
}

// The solves run by blocks of consecutive rows. A block is run by one thread, its rows in sweep
// order, so a row may read the row before it in the sweep; a block waits for the other blocks
// it reads, each of an earlier level. depends(i, f) calls f(j) for every row j that
// row i reads, each before i in the sweep; orders(i, f) for every row j whose step must also
// come before i's (without reading: j's column updates a row just before i's column does).
struct BlockLevels {
  std::vector<int32_t> starts;  // block b: rows starts[b] .. starts[b + 1] - 1
  std::vector<int32_t> level_ptr, level_blocks;
  std::vector<int32_t> dep_ptr, deps;  // the other blocks block b reads
  std::vector<int64_t> block_work;     // rows of block b plus the entries they read
  std::vector<int32_t> owner;          // the thread that runs block b
  int64_t work = 0;                     // rows plus the entries they read
  double gain = 1.0;  // over one thread, with each block waiting for the blocks it reads
  int64_t levels() const { return int64_t(level_ptr.size()) - 1; }
};

// Blocks broken only where a row does not read the row before it in the sweep: on a grid in
// natural order these are its lines.
template <class Depends>
std::vector<int32_t> natural_blocks(int32_t n, bool forward, Depends depends) {
  std::vector<int32_t> starts{0};
  for (int32_t k = 1; k < n; ++k) {
    const int32_t later = forward ? k : k - 1, earlier = forward ? k - 1 : k;
    bool reads = false;
    depends(later, [&](int32_t j) { reads = reads || j == earlier; });
    if (!reads) starts.push_back(k);
  }
  starts.push_back(n);
  return starts;
}

// Each block cut into pieces of about equal rows: where the blocks form one chain (the lines of
// a 2D grid), the pieces of a line run beside the pieces of the next.
std::vector<int32_t> pieces_of(const std::vector<int32_t>& starts, int64_t pieces) {
  std::vector<int32_t> out{0};
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    const int64_t first = starts[b], end = starts[b + 1];
    for (int64_t t = 1; t < pieces; ++t) {
      const int32_t cut = int32_t(first + (end - first) * t / pieces);
      if (cut > out.back()) out.push_back(cut);
    }
    if (end > out.back()) out.push_back(int32_t(end));
  }
  return out;
}

template <class Depends, class Orders>
BlockLevels schedule_blocks(int32_t n, bool forward, std::vector<int32_t> starts, Depends depends,
                            Orders orders) {
  BlockLevels s;
  s.starts = std::move(starts);
  const int32_t blocks = int32_t(s.starts.size()) - 1;
  std::vector<int32_t> block_of(static_cast<size_t>(n));
  for (int32_t b = 0; b < blocks; ++b)
    std::fill(block_of.begin() + s.starts[b], block_of.begin() + s.starts[b + 1], b);
  std::vector<int32_t> level(size_t(blocks), 0);
  std::vector<int64_t>& work = s.block_work;
  work.assign(size_t(blocks), 0);
  // The other blocks each block reads, in the order the sweep reaches the blocks: step k's at
  // read[read_ptr[k] .. read_ptr[k + 1] - 1]. seen_by[c] is the last block found to read c.
  std::vector<int32_t> read, read_ptr{0}, seen_by(size_t(blocks), -1);
  int32_t levels = 0;
  for (int32_t step = 0; step < blocks; ++step) {
    const int32_t b = forward ? step : blocks - 1 - step;
    int32_t l = 0;
    auto wait_for = [&](int32_t j) {
      const int32_t c = block_of[j];
      if (c != b && seen_by[c] != b) {
        seen_by[c] = b;
        l = std::max(l, level[c] + 1);
        read.push_back(c);
      }
    };
    for (int32_t i = s.starts[b]; i < s.starts[b + 1]; ++i) {
      ++work[b];
      depends(i, [&](int32_t j) {
        ++work[b];
        wait_for(j);
      });
      orders(i, wait_for);
    }
    read_ptr.push_back(int32_t(read.size()));
    level[b] = l;
    levels = std::max(levels, l + 1);
  }
  s.dep_ptr.assign(size_t(blocks) + 1, 0);
  s.deps.reserve(read.size());
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t step = forward ? b : blocks - 1 - b;
    s.deps.insert(s.deps.end(), read.begin() + read_ptr[step], read.begin() + read_ptr[step + 1]);
    s.dep_ptr[b + 1] = int32_t(s.deps.size());
  }
  s.level_ptr.assign(size_t(levels) + 1, 0);
  for (int32_t b = 0; b < blocks; ++b) ++s.level_ptr[size_t(level[b]) + 1];
  for (int32_t l = 0; l < levels; ++l) s.level_ptr[l + 1] += s.level_ptr[l];
  s.level_blocks.resize(size_t(blocks));
  std::vector<int32_t> fill(s.level_ptr.begin(), s.level_ptr.end() - 1);
  for (int32_t b = 0; b < blocks; ++b) s.level_blocks[fill[level[b]]++] = b;
  return s;
}

// Who runs each block, on `threads` threads that each take their blocks in sweep order and
// wait only for the blocks they read: in sweep order, the thread on which the block could start
// first in units of work (after the blocks it reads and the thread's earlier blocks); on a tie,
// the thread of the block it waits for last, so that a chain stays on one thread (the 3D
// stencil's planes then alternate between two threads, each a line behind the other); then the
// one with less work so far. Sets the schedule's work and its gain over one thread there.
void assign_owners(BlockLevels& s, bool forward, int64_t threads) {
  const int32_t blocks = int32_t(s.starts.size()) - 1;
  s.owner.assign(size_t(blocks), 0);
  std::vector<int64_t> free_at(size_t(threads), 0), load(size_t(threads), 0);
  std::vector<int64_t> finish(size_t(blocks), 0);
  int64_t makespan = 0;
  s.work = 0;
  for (int32_t step = 0; step < blocks; ++step) {
    const int32_t b = forward ? step : blocks - 1 - step;
    int64_t ready = 0;
    int32_t waited_on = -1;  // the thread of the block that finishes last of those b reads
    for (int32_t d = s.dep_ptr[b]; d < s.dep_ptr[b + 1]; ++d) {
      if (finish[s.deps[d]] >= ready) {
        ready = finish[s.deps[d]];
        waited_on = s.owner[s.deps[d]];
      }
    }
    size_t best = 0;
    int64_t best_start = std::max(free_at[0], ready);
    for (size_t t = 1; t < size_t(threads); ++t) {
      const int64_t start = std::max(free_at[t], ready);
      const bool tie = start == best_start;
      const bool closer = int32_t(t) == waited_on && int32_t(best) != waited_on;
      const bool farther = int32_t(best) == waited_on && int32_t(t) != waited_on;
      if (start < best_start || (tie && closer) || (tie && !farther && load[t] < load[best])) {
        best = t;
        best_start = start;
      }
    }
    s.owner[b] = int32_t(best);
    finish[b] = free_at[best] = best_start + s.block_work[b];
    load[best] += s.block_work[b];
    s.work += s.block_work[b];
    makespan = std::max(makespan, finish[b]);
  }
  s.gain = makespan > 0 ? double(s.work) / double(makespan) : 1.0;
}

// The better of the natural blocks and their pieces, one piece per thread. Natural blocks of
// fewer than min_rows rows on average (whose pieces are smaller still) are returned unscheduled,
// without levels: on a scattered triangle of single-row blocks the schedule would cost more
// than ten sequential solves to make.
template <class Depends, class Orders>
BlockLevels block_schedule(int32_t n, bool forward, int64_t threads, int64_t min_rows,
                           Depends depends, Orders orders) {
  std::vector<int32_t> natural = natural_blocks(n, forward, depends);
  if (int64_t(natural.size() - 1) * min_rows > n) {
    BlockLevels unscheduled;
    unscheduled.starts = std::move(natural);
    return unscheduled;
  }
  std::vector<int32_t> cut = pieces_of(natural, threads);
  BlockLevels whole = schedule_blocks(n, forward, std::move(natural), depends, orders);
  assign_owners(whole, forward, threads);
  if (cut.size() == whole.starts.size() || whole.gain >= kEvenGain * double(threads))
    return whole;
  BlockLevels pieces = schedule_blocks(n, forward, std::move(cut), depends, orders);
  assign_owners(pieces, forward, threads);
  return pieces.gain > whole.gain ? pieces : whole;
}

// Every index of the solve's operand in 0 .. n - 1 (for an operand that is not triangular,
// which the sequential solve still defines). Returns the first position that is not, or -1.
int32_t first_index_out_of_range(int32_t n, const int32_t* Aind, const int32_t* Aptr) {
  for (int32_t q = Aptr[0]; q < Aptr[n]; ++q)
    if (Aind[q] < 0 || Aind[q] >= n) return q;
  return -1;
}

// The thread count a plan is made for. A plan for OpenMP's default is judged for at least two
// threads: the count may change by the call, and one thread runs the sequential kernel whatever
// the plan says.
int64_t planned_threads(const spk_plan& p) {
  return p.threads > 0 ? p.threads : std::max(2, omp_get_max_threads());
}

void build(spk_plan& p) {
  const spk_kernel k = p.kernel;
  const bool forced = (p.flags & SPK_PLAN_ALWAYS_PARALLEL) != 0;
  const int32_t* Aptr = p.Aptr;
  const int64_t stored = p.count > 0 ? int64_t{Aptr[p.count]} - Aptr[0] : 0;
  const int64_t work = stored + p.rows;
  if (p.count <= 0 || p.rows <= 0) {
    p.reason = "sequential: the call has no compressed vectors or no output rows to split";
    return;
  }
  if (!forced && work < kSmallWork) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "sequential: small operand (%lld stored entries and output rows, below %lld)",
                  (long long)work, (long long)kSmallWork);
    p.reason = text;
    return;
  }
  if (is_csr_product(k)) {
    p.chunk = cut(p.rows, chunk_count(work, p.rows, forced),
                  [&](int32_t r) { return int64_t{Aptr[r]} - Aptr[0] + r; });
    const size_t chunks = p.chunk.size() - 1;
    p.local.resize(size_t(p.rows) + chunks);
    p.base.resize(chunks + 1);
    for (size_t c = 0; c <= chunks; ++c) p.base[c] = Aptr[p.chunk[c]];
    for (size_t c = 0; c < chunks; ++c)
      for (int32_t r = p.chunk[c]; r <= p.chunk[c + 1]; ++r)
        p.local[size_t(r) + c] = Aptr[r] - p.base[c];
    p.prefetching = spk::worth_prefetching(p.rows, p.Aind, Aptr);
    p.path = SPK_PATH_PARALLEL;
    p.streams = !p.prefetching && stored > spk::kChainBound;
    p.reason = p.streams
                   ? "parallel: rows split by stored entries, each chunk summed a row at a time "
                     "as the kernel sums it, values and indices prefetched ahead"
                   : "parallel: rows split by stored entries, each chunk run by the kernel "
                     "template";
    return;
  }
  if (is_csc_transposed(k) || is_symm(k)) {
    // One chunk per thread: every chunk reads the runs of every vector that reaches its rows,
    // so more chunks mean more, shorter runs. The cut by terms balances them.
    const int64_t threads = planned_threads(p);
    const int64_t chunks =
        std::min(chunk_count(work, p.rows, forced), std::max(threads, forced ? kForcedChunks : 1));
    // Runs beyond one per compressed vector (a symmetric chunk sweeps its own rows without
    // runs, so there every run counts), per vector.
    int64_t extra = 0;
    if (is_symm(k)) {
      split_symmetric(p, chunks);
      extra = int64_t(p.seg.size());
    } else {
      extra = split_columns(p, chunks) - p.count;
    }
    // (The matrix product with several dense columns gives threads whole columns instead.)
    const bool by_columns = k == SPK_CSC_MatMult_CAB && p.d[1] > 1;
    if (!forced && !by_columns && work < kCachedWork && extra * kScatteredRuns > p.count) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "sequential: a scattered operand in cache (%lld stored entries and rows, "
                    "below %lld): its split makes %.2f extra runs per vector",
                    (long long)work, (long long)kCachedWork, double(extra) / p.count);
      p.reason = text;
      p.chunk.clear();
      p.seg.clear();
      p.seg_ptr.clear();
      p.whole.clear();
      return;
    }
    p.path = SPK_PATH_PARALLEL;
    p.reason = is_symm(k)
                   ? "parallel: output rows split by terms; each chunk takes the mirrored terms "
                     "of earlier rows, then sweeps its own rows, in the sequential order"
                   : "parallel: output rows split by terms; each chunk scatters the runs of "
                     "every column that reach its rows, in ascending column, then position";
    if (by_columns) p.reason += " (two or more dense columns: threads take whole columns instead)";
    // The columns a chunk takes whole are streamed from memory on a large operand. Prefetching
    // their values and indices paid on long columns (the stencil's 27 entries: 0.8-0.85x the
    // time on two threads) and cost on short ones (the Laplacian's 5: 1.2-1.4x).
    p.streams = is_csc_transposed(k) && k != SPK_CSC_MatMult_CAB && stored > spk::kChainBound &&
                stored >= int64_t{spk::kLongRows} * p.count;
    if (p.streams) p.reason += ", values and indices of whole columns prefetched ahead";
    return;
  }
  // Solves.
  const int32_t n = p.count;
  const int32_t* Aind = p.Aind;
  const bool forward = k == SPK_CSC_VecTriangSlvLD_CAB || k == SPK_CSR_VecTriangSlvLD_CAB;
  const int64_t threads = planned_threads(p);
  const int64_t min_rows = forced ? 0 : kMinBlockRows;
  const bool csc = k == SPK_CSC_VecTriangSlvLD_CAB || k == SPK_CSC_VecTriangSlvUD_CAB;
  const auto no_orders = [](int32_t, auto&&) {};
  BlockLevels s;
  CscUpdates u;
  bool by_columns = false;
  double slower = 1.0;  // the split's time per row on one thread over the sequential solve's
  if (csc) {
    // By columns, a block runs its columns as the sweep does, each updating rows of later
    // blocks too. Row i's step reads the rows whose columns update it; the updates of any row
    // stay in the sweep's order when each column's block also waits for the block of the
    // update just before. Where those waits chain the blocks (a 2D grid's pieces of lines),
    // the rows gather their updates instead, at the cost of kGatherUpdates.
    u = csc_updates(p, forward, false);
    const auto reads = [&](int32_t i, auto&& f) {
      for (int32_t t = u.first[i]; t < u.first[i + 1]; ++t) f(u.source[t]);
    };
    s = block_schedule(n, forward, threads, min_rows, reads, [&](int32_t j, auto&& f) {
      int32_t from, to;
      csc_others(Aptr, j, forward, from, to);
      for (int32_t q = from; q < to; ++q)
        if (u.before[q] >= 0) f(u.before[q]);
    });
    by_columns = true;
    if (s.gain < kEvenGain * double(threads)) {
      BlockLevels gathered = block_schedule(n, forward, threads, min_rows, reads, no_orders);
      const double gather_slower = 1.0 + double(u.first[n]) / std::max(n, 1) / kGatherUpdates;
      if (gathered.gain / gather_slower > s.gain) {
        s = std::move(gathered);
        by_columns = false;
        slower = gather_slower;
      }
    }
  } else if (k == SPK_CSR_VecTriangSlvLD_CAB) {
    s = block_schedule(
        n, true, threads, min_rows,
        [&](int32_t i, auto&& f) {
          for (int32_t q = Aptr[i]; q < Aptr[i + 1]; ++q)
            if (Aind[q] != i) f(Aind[q]);
        },
        no_orders);
  } else {
    s = block_schedule(
        n, false, threads, min_rows,
        [&](int32_t i, auto&& f) {
          for (int32_t q = Aptr[i] + 1; q < Aptr[i + 1]; ++q) f(Aind[q]);
        },
        no_orders);
  }
  char text[240];
  const long long levels = s.levels(), blocks = (long long)s.starts.size() - 1;
  if (s.level_ptr.empty()) {
    std::snprintf(text, sizeof text,
                  "sequential: %lld blocks of %.1f rows (a block ends where a row does not read "
                  "the row before it; a split needs blocks of %lld rows on average)",
                  blocks, blocks > 0 ? double(n) / double(blocks) : 0.0, (long long)kMinBlockRows);
    p.reason = text;
    return;
  }
  const double per_level = levels > 0 ? double(s.work) / double(levels) : 0.0;
  const double gain = s.gain / slower;
  const double rows_per_block = blocks > 0 ? double(n) / double(blocks) : 0.0;
  if (!forced && (gain < kMinSolveGain || per_level < kMinWorkPerLevel ||
                  rows_per_block < kMinBlockRows)) {
    std::snprintf(text, sizeof text,
                  "sequential: the block schedule (%lld blocks of %.1f rows in %lld levels) "
                  "gains %.2fx on %lld threads at best, with %.0f rows and entries per level (a "
                  "split needs %.2fx, %lld and blocks of %lld rows)",
                  blocks, rows_per_block, levels, gain, (long long)threads, per_level,
                  kMinSolveGain, (long long)kMinWorkPerLevel, (long long)kMinBlockRows);
    p.reason = text;
    return;
  }
  std::snprintf(text, sizeof text,
                "parallel: %lld blocks of consecutive rows in %lld levels, each block %s and "
                "waiting only for the blocks it reads%s (%.2fx on %lld threads at best)",
                blocks, levels,
                by_columns ? "running its columns as the sweep does"
                : csc      ? "gathering its rows' updates"
                           : "solving its rows",
                by_columns ? " or follows" : "", gain, (long long)threads);
  p.reason = text;
  p.path = SPK_PATH_PARALLEL;
  p.schedule_gain = gain;
  p.block_start = std::move(s.starts);
  p.level_ptr = std::move(s.level_ptr);
  p.level_blocks = std::move(s.level_blocks);
  p.dep_ptr = std::move(s.dep_ptr);
  p.block_deps = std::move(s.deps);
  p.block_owner = std::move(s.owner);
  if (by_columns) {
    csc_copies(p, u, p.block_start);
  } else if (csc) {
    u = CscUpdates{};  // the schedule's arrays freed before the positions are made
    u = csc_updates(p, forward, true);
    p.tptr = std::move(u.first);
    p.tpos = std::move(u.position);
    p.tsrc = std::move(u.source);
  }
}

thread_local spk_path g_last_path = SPK_PATH_SEQUENTIAL;

}  // namespace

// Used by the executors.
void spk_parallel_note_path(spk_path path) { g_last_path = path; }

extern "C" {

SPK_PARALLEL_API int spk_plan_create(spk_plan** out, spk_kernel kernel, spk_scheme scheme,
                                     int32_t d0, int32_t d1, int32_t d2, const int32_t* Aind,
                                     size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
                                     int threads, unsigned flags, char* message,
                                     size_t message_size) {
  if (message && message_size > 0) message[0] = '\0';
  if (!out) {
    write_message(message, message_size, "plan is null: nowhere to put the plan");
    return SPK_ERR_PLAN_ARGUMENT;
  }
  *out = nullptr;
  if (int(kernel) < 0 || int(kernel) > int(SPK_CSR_VecTriangSlvUD_CAB)) {
    write_message(message, message_size, "kernel = %d is not one of the thirteen kernels",
                  int(kernel));
    return SPK_ERR_PLAN_ARGUMENT;
  }
  if (scheme != SPK_SCHEME_SEPARATE && scheme != SPK_SCHEME_FUSED) {
    write_message(message, message_size,
                  "scheme = %d is neither SPK_SCHEME_SEPARATE nor SPK_SCHEME_FUSED", int(scheme));
    return SPK_ERR_PLAN_ARGUMENT;
  }
  if (threads < 0) {
    write_message(message, message_size, "threads = %d is negative (0 means OpenMP's default)",
                  threads);
    return SPK_ERR_PLAN_ARGUMENT;
  }
  const bool solve = is_solve(kernel);
  // A dimension the kernel does not have must be 0, so that the executors' comparison of
  // dimensions means the same for every kernel.
  const int dims = kernel == SPK_CSC_MatMult_CAB ? 3 : solve ? 1 : 2;
  const int32_t d[3] = {d0, d1, d2};
  for (int t = dims; t < 3; ++t)
    if (d[t] != 0) {
      write_message(message, message_size, "d%d = %d: %s has %d dimension%s; pass 0 for the rest",
                    t, d[t], spk::kernel_names[kernel], dims, dims == 1 ? "" : "s");
      return SPK_ERR_PLAN_ARGUMENT;
    }

  std::string reason_prefix;
  int code = check_structure(kernel, d0, d1, d2, Aind, Aind_len, Aptr, Aptr_len, message,
                             message_size);
  bool sequential_only = false;
  int32_t count = 0;
  switch (kernel) {
    case SPK_CSRsymm_VecMult_CAB:
    case SPK_CSRsymm_CmplxVecMult_CAB:
    case SPK_CSC_VecTriangSlvLD_CAB:
    case SPK_CSC_VecTriangSlvUD_CAB:
    case SPK_CSR_VecTriangSlvLD_CAB:
    case SPK_CSR_VecTriangSlvUD_CAB:
      count = d0;
      break;
    case SPK_CSC_MatMult_CAB:
      count = d1 > 0 ? d2 : 0;  // n == 0 reads nothing
      break;
    default:
      count = d1;
  }
  if (code == SPK_ERR_APTR && reads_by_cursor(kernel) && count > 0 && Aptr &&
      Aptr_len >= size_t(count) + 1 && Aptr[0] > 0 && size_t(Aptr[0]) <= Aind_len) {
    // The kernel reads values from Aval[0] and indices from Aind[Aptr[0]]: defined, though
    // outside the checker's contract. Check the structure as the kernel walks it, rebased.
    try {
      std::vector<int32_t> rebased(Aptr, Aptr + count + 1);
      for (int32_t& x : rebased) x -= Aptr[0];
      char inner[512];
      if (check_structure(kernel, d0, d1, d2, Aind + Aptr[0], Aind_len - size_t(Aptr[0]),
                          rebased.data(), rebased.size(), inner, sizeof inner) == SPK_OK) {
        reason_prefix = "sequential: Aptr[0] = " + std::to_string(Aptr[0]) +
                        " is not 0 and this kernel reads values through a cursor from Aval[0]";
        sequential_only = true;
        code = SPK_OK;
      }
    } catch (const std::bad_alloc&) {
      write_message(message, message_size, "out of memory while checking the structure");
      return SPK_ERR_PLAN_MEMORY;
    }
  }
  if (code == SPK_ERR_STRUCTURE && solve) {
    // Not triangular: the sequential solve still defines the result while every index lies in
    // 0 .. n - 1 (the checker has verified Aptr by then).
    const int32_t q = first_index_out_of_range(count, Aind, Aptr);
    if (q >= 0) {
      write_message(message, message_size,
                    "Aind[%d] = %d is out of range: an operand that is not triangular is run "
                    "by the sequential solve, whose indices must lie in 0 .. n - 1 = %d",
                    q, Aind[q], count - 1);
      return SPK_ERR_INDEX;
    }
    reason_prefix = std::string("sequential: the operand is not triangular (") +
                    (message && message_size > 0 ? message : "checker: SPK_ERR_STRUCTURE") + ")";
    sequential_only = true;
    code = SPK_OK;
  }
  if (code != SPK_OK) return code;
  if (message && message_size > 0) message[0] = '\0';

  spk_plan* p = new (std::nothrow) spk_plan;
  if (!p) {
    write_message(message, message_size, "out of memory for the plan");
    return SPK_ERR_PLAN_MEMORY;
  }
  p->kernel = kernel;
  p->scheme = scheme;
  p->threads = threads;
  p->flags = flags;
  p->d[0] = d0;
  p->d[1] = d1;
  p->d[2] = d2;
  p->Aptr = Aptr;
  p->Aind = Aind;
  p->count = count;
  if (count > 0) {
    p->first = Aptr[0];
    p->last = Aptr[count];
  }
  switch (kernel) {
    case SPK_CSC_VecMult_CAB:
    case SPK_CSC_VecMult_CaABC:
    case SPK_CSC_CmplxVecMult_CAB:
    case SPK_CSC_MatMult_CAB:
      p->rows = d0;
      break;
    case SPK_CSRsymm_VecMult_CAB:
    case SPK_CSRsymm_CmplxVecMult_CAB:
      p->rows = d1;
      break;
    default:
      p->rows = count;
  }
  if (sequential_only) {
    p->reason = reason_prefix;
  } else {
    try {
      build(*p);
    } catch (const std::bad_alloc&) {
      delete p;
      write_message(message, message_size, "out of memory for the plan's structure");
      return SPK_ERR_PLAN_MEMORY;
    }
  }
  *out = p;
  return SPK_OK;
}

SPK_PARALLEL_API void spk_plan_destroy(spk_plan* plan) { delete plan; }

// The queries take a null plan too: the kernel and scheme as -1, the sequential path.
SPK_PARALLEL_API spk_kernel spk_plan_kernel(const spk_plan* plan) {
  return plan ? plan->kernel : spk_kernel(-1);
}
SPK_PARALLEL_API spk_scheme spk_plan_scheme(const spk_plan* plan) {
  return plan ? plan->scheme : spk_scheme(-1);
}
SPK_PARALLEL_API int spk_plan_threads(const spk_plan* plan) { return plan ? plan->threads : 0; }
SPK_PARALLEL_API spk_path spk_plan_path(const spk_plan* plan) {
  return plan ? plan->path : SPK_PATH_SEQUENTIAL;
}
SPK_PARALLEL_API const char* spk_plan_reason(const spk_plan* plan) {
  return plan ? plan->reason.c_str() : "no plan";
}
SPK_PARALLEL_API spk_path spk_parallel_last_call_path(void) { return g_last_path; }

SPK_PARALLEL_API int32_t spk_plan_parts(const spk_plan* plan) {
  if (!plan || plan->path != SPK_PATH_PARALLEL) return 0;
  return int32_t(is_solve(plan->kernel) ? plan->level_ptr.size() : plan->chunk.size()) - 1;
}

SPK_PARALLEL_API int spk_plan_part(const spk_plan* plan, int32_t i, int64_t* rows,
                                   int64_t* work) {
  if (!plan || !rows || !work) return SPK_ERR_NULL;
  if (i < 0 || i >= spk_plan_parts(plan)) return SPK_ERR_PLAN_ARGUMENT;
  const spk_plan& p = *plan;
  const spk_kernel k = p.kernel;
  const int32_t* Aptr = p.Aptr;
  if (is_solve(k)) {
    *rows = 0;
    *work = 0;
    for (int32_t t = p.level_ptr[i]; t < p.level_ptr[i + 1]; ++t) {
      const int32_t b = p.level_blocks[t];
      *rows += p.block_start[b + 1] - p.block_start[b];
      for (int32_t r = p.block_start[b]; r < p.block_start[b + 1]; ++r)  // divisor in *rows
        *work += 1 + std::max(Aptr[r + 1] - Aptr[r] - 1, 0);
    }
    return SPK_OK;
  }
  const int32_t r0 = p.chunk[i], r1 = p.chunk[i + 1];
  *rows = r1 - r0;
  if (is_csr_product(k)) {
    *work = int64_t{Aptr[r1]} - Aptr[r0] + *rows;
  } else {
    *work = *rows;
    for (int32_t s = p.seg_ptr[i]; s < p.seg_ptr[i + 1]; ++s) *work += p.seg[s].end - p.seg[s].begin;
    if (is_symm(k)) *work += int64_t{Aptr[std::min(r1, p.count)]} - Aptr[std::min(r0, p.count)];
  }
  return SPK_OK;
}

SPK_PARALLEL_API double spk_plan_gain(const spk_plan* plan) {
  const int32_t parts = spk_plan_parts(plan);
  if (parts == 0) return 1.0;
  const spk_plan& p = *plan;
  if (is_solve(p.kernel)) return p.schedule_gain;
  const int64_t threads = planned_threads(p);
  if (p.kernel == SPK_CSC_MatMult_CAB && p.d[1] >= threads) {
    // Whole dense columns, an equal count to each thread (one more to some).
    const int64_t columns = p.d[1];
    return double(columns) / double((columns + threads - 1) / threads);
  }
  // Chunks taken in order, each by the thread that frees up first.
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> free_at;
  for (int64_t t = 0; t < threads; ++t) free_at.push(0);
  int64_t total = 0, busiest = 0;
  for (int32_t i = 0; i < parts; ++i) {
    int64_t rows = 0, work = 0;
    spk_plan_part(plan, i, &rows, &work);
    const int64_t done = free_at.top() + work;
    free_at.pop();
    free_at.push(done);
    total += work;
    busiest = std::max(busiest, done);
  }
  return busiest > 0 ? double(total) / double(busiest) : 1.0;
}

SPK_PARALLEL_API const char* spk_kernel_name(int kernel) {
  if (kernel < 0 || kernel >= SPK_KERNEL_COUNT) return "unknown";
  return spk::kernel_rows[kernel].name;
}

SPK_PARALLEL_API const char* spk_parallel_error_name(int code) {
  switch (code) {
    case SPK_ERR_PLAN_KERNEL: return "SPK_ERR_PLAN_KERNEL";
    case SPK_ERR_PLAN_OPERAND: return "SPK_ERR_PLAN_OPERAND";
    case SPK_ERR_PLAN_ARGUMENT: return "SPK_ERR_PLAN_ARGUMENT";
    case SPK_ERR_PLAN_MEMORY: return "SPK_ERR_PLAN_MEMORY";
    default: return spk_check_error_name(code);
  }
}

}  // extern "C"
