// The plan behind the parallel layer's C interface: what spk_plan_create decided, and the
// structure its executors need. Built once from Aptr and Aind, never changed afterwards.
#ifndef SPKERNELS_PARALLEL_PLAN_HPP
#define SPKERNELS_PARALLEL_PLAN_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spkernels/parallel.h"

struct spk_plan {
  spk_kernel kernel = SPK_CSC_VecMult_CAB;
  spk_scheme scheme = SPK_SCHEME_SEPARATE;
  int threads = 0;
  unsigned flags = 0;
  int32_t d[3] = {0, 0, 0};
  // The caller's structure, recognised by address; first and last start position as a cheap
  // sign that it still holds what it held (only read when count > 0).
  const int32_t* Aptr = nullptr;
  const int32_t* Aind = nullptr;
  int32_t count = 0;  // compressed vectors: Aptr holds count + 1
  int32_t rows = 0;   // output elements the split runs over (per column for the matrix product)
  int32_t first = 0, last = 0;

  spk_path path = SPK_PATH_SEQUENTIAL;
  std::string reason;
  // Solves: the block schedule's speed-up over the sequential solve on the planned threads,
  // with waits that cost nothing (its work over its span, as assign_owners lays it out).
  double schedule_gain = 1.0;

  // Products: output rows cut into chunks of about equal work; chunk c is rows
  // chunk[c] .. chunk[c + 1] - 1. The cut does not depend on the thread count, and no result
  // depends on the cut: every output element is formed by one thread, in the sequential
  // order of its terms.
  std::vector<int32_t> chunk;
  // Row-compressed products: each chunk's start positions rebased to 0 (chunk c's rows r0 ..
  // r1 at local[r0 + c .. r1 + c]), so that a chunk is a whole operand for the kernel template.
  std::vector<int32_t> local;
  // Row-compressed products: chunk c's first position in Aptr, base[c] (base[chunks] = last),
  // which with local gives the start positions the plan was made for.
  std::vector<int32_t> base;
  // Whether the kernel prefetches on this operand (large and scattered), for the executors that
  // choose between the kernel and a loop of their own.
  bool prefetching = false;
  // Whether the products' chunks prefetch values and indices ahead: the operand is streamed
  // from memory (more than the private caches hold) and the kernel does not prefetch.
  bool streams = false;
  // Column-compressed and symmetric products: chunk c scatters the runs
  // seg[seg_ptr[c]] .. seg[seg_ptr[c + 1] - 1], in the order the sequential sweep reaches them.
  // A run is positions begin .. end - 1 of compressed vector vec whose entries all address
  // output rows of chunk c, so each output row takes its terms in the sequential order. (A
  // symmetric chunk sweeps its own rows itself; its runs are the mirrored entries of the rows
  // above it.)
  struct Run {
    int32_t vec, begin, end;
  };
  std::vector<int32_t> seg_ptr;
  std::vector<Run> seg;
  // Column-compressed products: chunk c also takes whole columns whole[c].first .. end - 1,
  // whose entries all address its rows (on a banded matrix most of its columns), straight from
  // Aptr without a run record each. They come after its runs seg[seg_ptr[c] .. at - 1] and
  // before seg[at .. seg_ptr[c + 1] - 1], which keeps the ascending column order.
  struct Whole {
    int32_t first, end, at;
  };
  std::vector<Whole> whole;
  // Column-compressed solves, by columns (copy_ptr not empty): a block runs its columns as the
  // sequential sweep does, each updating every row it addresses. Before them it copies B into
  // C at the rows copy[copy_ptr[b] .. copy_ptr[b + 1] - 1], the rows that its columns update
  // first (or that are its own and no column updates).
  // Gathered (copy_ptr empty): output element r takes the updates at t = tptr[r] ..
  // tptr[r + 1] - 1, each from position tpos[t] of column tsrc[t], in the order the sequential
  // sweep applies them.
  struct Span {
    int32_t begin, end;
  };
  std::vector<int32_t> copy_ptr;
  std::vector<Span> copy;
  std::vector<int32_t> tptr, tpos, tsrc;
  // Solves: block b is rows block_start[b] .. block_start[b + 1] - 1, run by one thread in
  // sweep order; the blocks of level l are level_blocks[level_ptr[l] .. level_ptr[l + 1] - 1],
  // and a block reads, besides its own rows, only rows of blocks of earlier levels.
  std::vector<int32_t> block_start, level_ptr, level_blocks;
  // Solves: the other blocks block b waits for, block_deps[dep_ptr[b] .. dep_ptr[b + 1] - 1],
  // each earlier in the sweep: those whose rows it reads, and (column-compressed) those whose
  // columns update a row just before one of its columns does; a block waits for these alone,
  // not for whole levels. Block b is run by thread block_owner[b] modulo the team, every
  // thread taking its blocks in sweep order (so the first block not yet done can always run:
  // what it waits for is done, and its thread has done its earlier blocks).
  std::vector<int32_t> dep_ptr, block_deps, block_owner;
};

#endif  // SPKERNELS_PARALLEL_PLAN_HPP
