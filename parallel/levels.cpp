// The triangular solves split into blocks of consecutive rows in levels. A block is run by one
// thread in the sweep's order and waits only for the blocks whose rows it reads (and, by
// columns, those whose updates of a row come just before its own), so every component is
// formed by one thread from the values the sequential sweep gives it, in the sweep's order.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "csc_triangular.hpp"
#include "csr_triangular.hpp"
#include "executor.hpp"
#include "plan.hpp"
#include "runtime.hpp"

namespace spk::parallel {

namespace {

// A solve splits when its block schedule promises at least this gain over one thread (at the
// plan's thread count, each block waiting for the blocks it reads), and its levels hold at
// least this much work (rows plus entries) on average: with less, the threads spend their time
// waiting for each other's blocks (unless SPK_PLAN_ALWAYS_PARALLEL).
constexpr double kMinSolveGain = 1.3;
constexpr int64_t kMinWorkPerLevel = 2048;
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
// barrier per level). A split needs blocks of this many rows on average.
constexpr int64_t kMinBlockRows = 16;

// The updates a column-compressed solve makes: every entry but the divisor of each column,
// applied by the sweep (columns ascending for the lower solve, descending for the upper one,
// each column's entries in ascending position). Row r takes them from the columns
// column[start[r] .. start[r + 1] - 1], in the sweep's order (with positions, position[..]);
// the update at position q comes right after one from column before[q] (-1: the row's first).
struct CscUpdates {
  std::vector<int32_t> start, position, column, before;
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
  u.start.assign(size_t(n) + 1, 0);
  for (int32_t j = 0; j < n; ++j) {
    int32_t from, to;
    csc_others(Aptr, j, lower, from, to);
    for (int32_t q = from; q < to; ++q) ++u.start[size_t(Aind[q]) + 1];
  }
  for (int32_t r = 0; r < n; ++r) u.start[r + 1] += u.start[r];
  u.column.resize(size_t(u.start[n]));
  if (positions)
    u.position.resize(size_t(u.start[n]));
  else
    u.before.assign(size_t(Aptr[n]), -1);
  std::vector<int32_t> fill(u.start.begin(), u.start.end() - 1);
  for (int32_t step = 0; step < n; ++step) {
    const int32_t j = lower ? step : n - 1 - step;
    int32_t from, to;
    csc_others(Aptr, j, lower, from, to);
    for (int32_t q = from; q < to; ++q) {
      const int32_t r = Aind[q], t = fill[r]++;
      u.column[t] = j;
      if (positions)
        u.position[t] = q;
      else if (t > u.start[r])
        u.before[q] = u.column[t - 1];
    }
  }
  return u;
}

// Which block copies B into C at each row: the block of the row's first update, or its own
// block where no column updates it. Runs of consecutive rows, grouped by block.
void csc_copies(const spk_plan& p, LevelsPlan& levels, const CscUpdates& u) {
  const std::vector<int32_t>& starts = levels.block_start;
  const int32_t n = p.count, blocks = int32_t(starts.size()) - 1;
  std::vector<int32_t> block_of(static_cast<size_t>(n));
  for (int32_t b = 0; b < blocks; ++b)
    std::fill(block_of.begin() + starts[b], block_of.begin() + starts[b + 1], b);
  auto copier = [&](int32_t r) {
    return block_of[u.start[r] < u.start[r + 1] ? u.column[u.start[r]] : r];
  };
  std::vector<std::pair<int32_t, LevelsPlan::CopyRun>> runs;
  for (int32_t r = 0; r < n;) {
    const int32_t b = copier(r), begin = r;
    do ++r; while (r < n && copier(r) == b);
    runs.push_back({b, {begin, r}});
  }
  levels.copy_ptr.assign(size_t(blocks) + 1, 0);
  for (const auto& run : runs) ++levels.copy_ptr[size_t(run.first) + 1];
  for (int32_t b = 0; b < blocks; ++b) levels.copy_ptr[b + 1] += levels.copy_ptr[b];
  levels.copy_runs.resize(runs.size());
  std::vector<int32_t> fill(levels.copy_ptr.begin(), levels.copy_ptr.end() - 1);
  for (const auto& run : runs) levels.copy_runs[size_t(fill[run.first]++)] = run.second;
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

}  // namespace

// ---- Plan --------------------------------------------------------------------------------

void plan_split(spk_plan& p, LevelsPlan& levels, int64_t) {
  const spk_kernel_desc& row = spk::kernel_row(p.kernel);
  const int32_t n = p.count;
  const int32_t *Aptr = p.Aptr, *Aind = p.Aind;
  const bool forward = row.triangle == SPK_TRIANGLE_LOWER;  // the sweep takes rows ascending
  const bool csc = row.storage == SPK_STORAGE_COLUMNS;
  const int64_t threads = planned_threads(p);
  const int64_t min_rows = always_split(p) ? 0 : kMinBlockRows;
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
      for (int32_t t = u.start[i]; t < u.start[i + 1]; ++t) f(u.column[t]);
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
      const double gather_slower = 1.0 + double(u.start[n]) / std::max(n, 1) / kGatherUpdates;
      if (gathered.gain / gather_slower > s.gain) {
        s = std::move(gathered);
        by_columns = false;
        slower = gather_slower;
      }
    }
  } else if (forward) {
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
  const long long level_count = s.levels(), blocks = (long long)s.starts.size() - 1;
  if (s.level_ptr.empty()) {
    std::snprintf(text, sizeof text,
                  "sequential: %lld blocks of %.1f rows (a block ends where a row does not read "
                  "the row before it; a split needs blocks of %lld rows on average)",
                  blocks, blocks > 0 ? double(n) / double(blocks) : 0.0, (long long)kMinBlockRows);
    p.reason = text;
    return;
  }
  const double per_level = level_count > 0 ? double(s.work) / double(level_count) : 0.0;
  const double gain = s.gain / slower;
  const double rows_per_block = blocks > 0 ? double(n) / double(blocks) : 0.0;
  if (!always_split(p) && (gain < kMinSolveGain || per_level < kMinWorkPerLevel ||
                           rows_per_block < kMinBlockRows)) {
    std::snprintf(text, sizeof text,
                  "sequential: the block schedule (%lld blocks of %.1f rows in %lld levels) "
                  "gains %.2fx on %lld threads at best, with %.0f rows and entries per level (a "
                  "split needs %.2fx, %lld and blocks of %lld rows)",
                  blocks, rows_per_block, level_count, gain, (long long)threads, per_level,
                  kMinSolveGain, (long long)kMinWorkPerLevel, (long long)kMinBlockRows);
    p.reason = text;
    return;
  }
  std::snprintf(text, sizeof text,
                "parallel: %lld blocks of consecutive rows in %lld levels, each block %s and "
                "waiting only for the blocks it reads%s (%.2fx on %lld threads at best)",
                blocks, level_count,
                by_columns ? "running its columns as the sweep does"
                : csc      ? "gathering its rows' updates"
                           : "solving its rows",
                by_columns ? " or follows" : "", gain, (long long)threads);
  p.reason = text;
  p.path = SPK_PATH_PARALLEL;
  levels.schedule_gain = gain;
  levels.block_start = std::move(s.starts);
  levels.level_ptr = std::move(s.level_ptr);
  levels.level_blocks = std::move(s.level_blocks);
  levels.dep_ptr = std::move(s.dep_ptr);
  levels.block_deps = std::move(s.deps);
  levels.block_owner = std::move(s.owner);
  if (by_columns) {
    csc_copies(p, levels, u);
  } else if (csc) {
    u = CscUpdates{};  // the schedule's arrays freed before the positions are made
    u = csc_updates(p, forward, true);
    levels.update_start = std::move(u.start);
    levels.update_position = std::move(u.position);
    levels.update_column = std::move(u.column);
  }
}

int32_t part_count(const LevelsPlan& levels) { return int32_t(levels.level_ptr.size()) - 1; }

// Level i's rows and work: its blocks' rows, and per row its divisor and the entries it reads.
void part_size(const spk_plan& p, const LevelsPlan& levels, int32_t i, int64_t& out_rows,
               int64_t& work) {
  const int32_t* Aptr = p.Aptr;
  out_rows = 0;
  work = 0;
  for (int32_t t = levels.level_ptr[i]; t < levels.level_ptr[i + 1]; ++t) {
    const int32_t b = levels.level_blocks[t];
    out_rows += levels.block_start[b + 1] - levels.block_start[b];
    for (int32_t r = levels.block_start[b]; r < levels.block_start[b + 1]; ++r)
      work += 1 + std::max(Aptr[r + 1] - Aptr[r] - 1, 0);  // the divisor in out_rows
  }
}

double split_gain(const spk_plan&, const LevelsPlan& levels) { return levels.schedule_gain; }

// The solves keep the plain layout: their blocks read the caller's Aind and Aptr.
bool encode_split(const spk_plan&, const LevelsPlan&, CompressedStreams&) { return false; }

// ---- Executors ---------------------------------------------------------------------------

namespace {

// Runs rows(b, first, end) for every block b of rows first .. end - 1, on the thread the plan
// chose for it (modulo the team). Every thread takes its blocks in sweep order (ascending when
// Forward), and a block waits only for the blocks the plan names, not for a whole level: a
// thread that is ahead runs on. Returns false, having run nothing, when the per-call
// completion flags cannot be allocated.
template <bool Forward, class Rows>
bool over_blocks(const spk_plan& p, const LevelsPlan& levels, Rows rows) {
  const size_t blocks = levels.block_start.size() - 1;
  std::unique_ptr<std::atomic<int32_t>[]> done(new (std::nothrow) std::atomic<int32_t>[blocks]());
  if (!done) return false;
  const int32_t *start = levels.block_start.data(), *owner = levels.block_owner.data(),
                *dep_ptr = levels.dep_ptr.data(), *deps = levels.block_deps.data();
  in_region(p, [&] {
    const int team = omp_get_num_threads(), me = omp_get_thread_num();
    for (size_t step = 0; step < blocks; ++step) {
      const int32_t b = int32_t(Forward ? step : blocks - 1 - step);
      if (owner[b] % team != me) continue;
      for (int32_t d = dep_ptr[b]; d < dep_ptr[b + 1]; ++d) wait_until_done(done[deps[d]]);
      rows(b, start[b], start[b + 1]);
      done[b].store(1, std::memory_order_release);
    }
  });
  return true;
}

// B and C may be one array: B[i] is read before C[i] is first written, and C is read only at
// rows already solved (of its own block, earlier in the sweep, or of the blocks it waited for)
// or, by a column-compressed update, at a row whose earlier updates are done.

// The rows of a block are functions of plain pointers: written inside the lambdas of the
// parallel region the same loops ran 1.2-1.3x slower on one thread than the sequential solve
// (the stencil's row-compressed solves), as the symmetric chunks did.

// Column-compressed, gathered: component r takes the updates of the columns before it in the
// sweep, in the sweep's order (update t, t = update_start[r] .. update_start[r + 1] - 1, is the
// entry at position update_position[t] of column update_column[t]), C[r] = C[r] - x * Aval[q]
// through Arith::nmsub, then its division by the first (Lower) or last stored entry of column
// r. Rows first .. end - 1 in sweep order.
template <class Arith, bool Lower>
void csc_solve_rows(int32_t first, int32_t end, const double* Aval, const int32_t* Aptr,
                    const int32_t* update_start, const int32_t* update_position,
                    const int32_t* update_column, const double* B, double* C) {
  for (int32_t k = 0; k < end - first; ++k) {
    const int32_t r = Lower ? first + k : end - 1 - k;
    double c = B[r];  // the copy of B into C
    for (int32_t t = update_start[r]; t < update_start[r + 1]; ++t)
      c = Arith::nmsub(C[update_column[t]], Aval[update_position[t]], c);
    const int32_t column_first = Aptr[r], column_end = Aptr[r + 1];
    const double divisor =
        column_first < column_end ? (Lower ? Aval[column_first] : Aval[column_end - 1]) : 0.0;
    C[r] = c / divisor;
  }
}

// Column-compressed, by columns: the block's columns first .. end - 1 run as the sequential
// sweep runs them (the divisor, then every other entry's update, wherever its row lies), after
// the block has copied B into C at the rows its columns update first (the runs copy ..
// copy_end - 1). A row's updates keep the sweep's order because each block waits for the block
// of the update just before its own (the plan's waits).
template <class Arith, bool Lower>
void csc_solve_columns(int32_t first, int32_t end, const LevelsPlan::CopyRun* copy,
                       const LevelsPlan::CopyRun* copy_end, const double* Aval,
                       const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
  for (; copy < copy_end; ++copy)
    for (int32_t i = copy->begin; i < copy->end; ++i) C[i] = B[i];  // B may be C
  if constexpr (Lower)
    spk::csc_lower_columns<Arith>(first, end, Aval, Aind, Aptr, C);
  else
    spk::csc_upper_columns<Arith>(first, end, Aval, Aind, Aptr, C);
}

// A solve of either layout and sweep: the plan's blocks, each through rows(b, first, end), when
// the call splits; else the sequential solve. In place (B == C) is no overlap here.
template <class Arith, bool Csc, bool Lower>
struct Solve {
  static void run(const spk_plan& p, const LevelsPlan& levels, int32_t n, const double* Aval,
                  const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
    const int32_t *update_start = levels.update_start.data(),
                  *update_position = levels.update_position.data(),
                  *update_column = levels.update_column.data();
    const int32_t* copy_ptr = levels.copy_ptr.data();
    const LevelsPlan::CopyRun* copy = levels.copy_runs.data();
    const bool by_columns = levels.by_columns();
    const auto rows = [&](int32_t b, int32_t first, int32_t end) {
      if constexpr (Csc) {
        if (by_columns)
          csc_solve_columns<Arith, Lower>(first, end, copy + copy_ptr[b], copy + copy_ptr[b + 1],
                                          Aval, Aind, Aptr, B, C);
        else
          csc_solve_rows<Arith, Lower>(first, end, Aval, Aptr, update_start, update_position,
                                       update_column, B, C);
      } else if constexpr (Lower)
        spk::csr_lower_rows<Arith>(first, end, Aval, Aind, Aptr, B, C);  // the literal rows
      else
        spk::csr_upper_rows<Arith>(first, end, Aval, Aind, Aptr, B, C);
    };
    if (split_call(p, C, nullptr, n, Aval, nullptr, B == C ? nullptr : B, nullptr, n) &&
        over_blocks<Lower>(p, levels, rows))
      return;
    if constexpr (Csc && Lower) spk::csc_lower_solve<Arith>(n, Aval, Aind, Aptr, B, C);
    else if constexpr (Csc) spk::csc_upper_solve<Arith>(n, Aval, Aind, Aptr, B, C);
    else if constexpr (Lower) spk::csr_lower_solve<Arith>(n, Aval, Aind, Aptr, B, C);
    else spk::csr_upper_solve<Arith>(n, Aval, Aind, Aptr, B, C);
  }
};
template <class Arith>
using CscLowerSolve = Solve<Arith, true, true>;
template <class Arith>
using CscUpperSolve = Solve<Arith, true, false>;
template <class Arith>
using CsrLowerSolve = Solve<Arith, false, true>;
template <class Arith>
using CsrUpperSolve = Solve<Arith, false, false>;

}  // namespace

// The kernel's storage and triangle, from its row of the table, choose the solve.
int execute(Sig<signature::SOLVE>, const spk_plan& p, const LevelsPlan& levels,
            SPK_PARAMS_SOLVE) {
  const spk_kernel_desc& row = spk::kernel_row(p.kernel);
  const bool lower = row.triangle == SPK_TRIANGLE_LOWER;
  if (row.storage == SPK_STORAGE_COLUMNS)
    return lower ? with_scheme<CscLowerSolve>(p, levels, n, Aval, Aind, Aptr, B, C)
                 : with_scheme<CscUpperSolve>(p, levels, n, Aval, Aind, Aptr, B, C);
  return lower ? with_scheme<CsrLowerSolve>(p, levels, n, Aval, Aind, Aptr, B, C)
               : with_scheme<CsrUpperSolve>(p, levels, n, Aval, Aind, Aptr, B, C);
}

}  // namespace spk::parallel
