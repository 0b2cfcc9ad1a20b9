// The plan behind the parallel layer's C interface: what spk_plan_create decided for calls of
// one kernel, and the structure its executors split by. Built once from Aptr and Aind, never
// changed afterwards; data, which can be read and tested before any executor runs on it.
//
// Each family of kernels splits its own way, and keeps its own part of the plan; its planner
// sits beside its executors:
//   rows.cpp     the row-compressed products (RowsPlan): chunks of rows, each a whole operand;
//   scatter.cpp  the column-compressed and symmetric products (ScatterPlan): chunks of output
//                rows, each scattering the runs of entries that reach its rows;
//   levels.cpp   the solves (LevelsPlan): blocks of rows in levels, each waiting for the
//                blocks it reads.
// runtime.hpp holds what they share at run time (threads, waits, the floating-point
// environment), api.cpp the C interface, made from the table of the kernels.
#ifndef SPKERNELS_PARALLEL_PLAN_HPP
#define SPKERNELS_PARALLEL_PLAN_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "compressed_streams.hpp"
#include "spkernels/kernel_table.hpp"
#include "spkernels/parallel.h"

namespace spk::parallel {

// Row-compressed products: output rows cut into chunks of about equal work; chunk c is rows
// chunk[c] .. chunk[c + 1] - 1. The cut does not depend on the thread count, and no result
// depends on the cut: every output element is formed by one thread, in the sequential order of
// its terms.
struct RowsPlan {
  std::vector<int32_t> chunk;
  // Each chunk's start positions rebased to 0 (chunk c's rows r0 .. r1 at
  // local_starts[r0 + c .. r1 + c]), so that a chunk is a whole operand for the kernel template.
  std::vector<int32_t> local_starts;
  // Chunk c's first position in Aptr, base[c] (base[chunks] = last), which with local_starts
  // gives the start positions the plan was made for.
  std::vector<int32_t> base;
  // Whether the kernel prefetches on this operand (large and scattered), for the executors that
  // choose between the kernel and a loop of their own.
  bool kernel_prefetches = false;
  // Whether the chunks prefetch values and indices ahead: the operand is streamed from memory
  // (more than the private caches hold) and the kernel does not prefetch.
  bool streams = false;
};

// Column-compressed and symmetric products: output rows cut into chunks by the terms they
// receive, as for RowsPlan; chunk c scatters the runs runs[run_start[c] .. run_start[c + 1] - 1],
// in the order the sequential sweep reaches them. A run is positions begin .. end - 1 of
// compressed vector vec whose entries all address output rows of chunk c, so each output row
// takes its terms in the sequential order. (A symmetric chunk sweeps its own rows itself; its
// runs are the mirrored entries of the rows above it.)
struct ScatterPlan {
  struct Run {
    int32_t vec, begin, end;
  };
  // Column-compressed: columns first .. end - 1, whose entries all address rows of one chunk
  // (on a banded matrix most of its columns), which it takes whole, straight from Aptr without
  // a run record each. Its runs before before_run come first, then these columns, then its
  // runs from before_run on, which keeps the ascending column order.
  struct WholeColumns {
    int32_t first, end, before_run;
  };
  std::vector<int32_t> chunk;
  std::vector<int32_t> run_start;
  std::vector<Run> runs;
  std::vector<WholeColumns> whole_columns;  // per chunk; empty for the symmetric products
  // Whether the columns a chunk takes whole have their values and indices prefetched ahead
  // (long columns of an operand streamed from memory).
  bool streams = false;
};

// Solves: block b is rows block_start[b] .. block_start[b + 1] - 1, run by one thread in sweep
// order; the blocks of level l are level_blocks[level_ptr[l] .. level_ptr[l + 1] - 1], and a
// block reads, besides its own rows, only rows of blocks of earlier levels.
struct LevelsPlan {
  // Rows begin .. end - 1, at which a block copies B into C.
  struct CopyRun {
    int32_t begin, end;
  };
  // The schedule's speed-up over the sequential solve on the planned threads, with waits that
  // cost nothing (its work over its span, as the owners are assigned).
  double schedule_gain = 1.0;
  std::vector<int32_t> block_start, level_ptr, level_blocks;
  // The other blocks block b waits for, block_deps[dep_ptr[b] .. dep_ptr[b + 1] - 1], each
  // earlier in the sweep: those whose rows it reads, and (column-compressed) those whose
  // columns update a row just before one of its columns does; a block waits for these alone,
  // not for whole levels. Block b is run by thread block_owner[b] modulo the team, every thread
  // taking its blocks in sweep order (so the first block not yet done can always run: what it
  // waits for is done, and its thread has done its earlier blocks).
  std::vector<int32_t> dep_ptr, block_deps, block_owner;
  // Column-compressed, by columns (copy_ptr not empty): a block runs its columns as the
  // sequential sweep does, each updating every row it addresses. Before them it copies B into
  // C at the rows copy_runs[copy_ptr[b] .. copy_ptr[b + 1] - 1], the rows that its columns
  // update first (or that are its own and no column updates).
  std::vector<int32_t> copy_ptr;
  std::vector<CopyRun> copy_runs;
  // Column-compressed, gathered (copy_ptr empty): row r takes the updates
  // t = update_start[r] .. update_start[r + 1] - 1, each the entry at position
  // update_position[t] of column update_column[t], in the order the sequential sweep applies
  // them.
  std::vector<int32_t> update_start, update_position, update_column;
  bool by_columns() const { return !copy_ptr.empty(); }
};

}  // namespace spk::parallel

struct spk_plan {
  spk_kernel kernel = spk_kernel(0);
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
  // The structure the executors read (SPK_PLAN_COMPRESS, where it pays): one stream per part
  // of the split, two per chunk of a symmetric product (its mirrored runs, then its own rows);
  // empty for the plain layout, the caller's Aind and Aptr. layout says which, and why;
  // index_bytes is the bytes of structure the executors read per stored entry.
  spk::parallel::CompressedStreams compressed;
  std::string layout;
  double index_bytes = 0;
  // The split of the kernel's family (spk::parallel::split_of), empty on the sequential path.
  std::variant<spk::parallel::RowsPlan, spk::parallel::ScatterPlan, spk::parallel::LevelsPlan>
      split;
};

namespace spk::parallel {

// The family whose split a kernel takes, from its row of the table, numbered as the
// alternatives of spk_plan::split: the solves run by levels of blocks, the row-compressed
// products by chunks of the rows they gather, the others by chunks of the output rows their
// entries scatter to.
enum class Split { rows, scatter, levels };
constexpr Split split_of(spk_kernel k) {
  const spk_kernel_desc& row = spk::kernel_row(k);
  if (row.family == SPK_FAMILY_SOLVE) return Split::levels;
  return row.storage == SPK_STORAGE_ROWS ? Split::rows : Split::scatter;
}
template <spk_kernel K>
using PlanOf = std::variant_alternative_t<std::size_t(split_of(K)), decltype(spk_plan::split)>;

// The plan's part of its family, which the kernel's family decides when the plan is made.
template <class FamilyPlan>
const FamilyPlan& family_plan(const spk_plan& p) {
  return *std::get_if<FamilyPlan>(&p.split);
}

// Calls f with the plan's part of its family, whichever it is (as std::visit would, without
// the exception it throws for a variant that holds nothing, which no plan does).
template <class Plan, class F>
decltype(auto) visit_split(Plan& p, F f) {
  if (auto* rows = std::get_if<RowsPlan>(&p.split)) return f(*rows);
  if (auto* scatter = std::get_if<ScatterPlan>(&p.split)) return f(*scatter);
  return f(*std::get_if<LevelsPlan>(&p.split));
}

// Whether the plan was made to split whatever the call (SPK_PLAN_ALWAYS_PARALLEL).
inline bool always_split(const spk_plan& p) { return (p.flags & SPK_PLAN_ALWAYS_PARALLEL) != 0; }

// Each family's planner: given the call's work (stored entries plus output rows), sets p.path
// and p.reason and fills the family's part of the plan (left empty on the sequential path).
void plan_split(spk_plan& p, RowsPlan& rows, int64_t work);
void plan_split(spk_plan& p, ScatterPlan& scatter, int64_t work);
void plan_split(spk_plan& p, LevelsPlan& levels, int64_t work);

// Each family's encoder of the compressed layout (compressed_streams.hpp): fills p.compressed with
// the streams its executors read, one per part of the split (the solves keep the plain
// layout: returns false).
bool encode_split(const spk_plan& p, const RowsPlan& rows, CompressedStreams& out);
bool encode_split(const spk_plan& p, const ScatterPlan& scatter, CompressedStreams& out);
bool encode_split(const spk_plan& p, const LevelsPlan& levels, CompressedStreams& out);

// A split plan's parts (chunks, or levels of a solve), part i's output rows and work, and the
// gain its division of the work allows (spk_plan_parts, spk_plan_part, spk_plan_gain).
int32_t part_count(const RowsPlan& rows);
int32_t part_count(const ScatterPlan& scatter);
int32_t part_count(const LevelsPlan& levels);
void part_size(const spk_plan& p, const RowsPlan& rows, int32_t i, int64_t& out_rows,
               int64_t& work);
void part_size(const spk_plan& p, const ScatterPlan& scatter, int32_t i, int64_t& out_rows,
               int64_t& work);
void part_size(const spk_plan& p, const LevelsPlan& levels, int32_t i, int64_t& out_rows,
               int64_t& work);
double split_gain(const spk_plan& p, const RowsPlan& rows);
double split_gain(const spk_plan& p, const ScatterPlan& scatter);
double split_gain(const spk_plan& p, const LevelsPlan& levels);

// Each family's executors, one for each parameter list its kernels take, told apart by the
// list (Sig). The C interface calls the one of a kernel's family and list, from its row of the
// table; a row with none does not compile. Each returns SPK_OK or an error code, having run
// the plan's split or the sequential kernel.
template <spk::signature S>
using Sig = std::integral_constant<spk::signature, S>;

int execute(Sig<signature::VEC>, const spk_plan& p, const RowsPlan& rows, SPK_PARAMS_VEC);
int execute(Sig<signature::VEC_ADD>, const spk_plan& p, const RowsPlan& rows,
            SPK_PARAMS_VEC_ADD);
int execute(Sig<signature::CMPLX>, const spk_plan& p, const RowsPlan& rows, SPK_PARAMS_CMPLX);

int execute(Sig<signature::VEC>, const spk_plan& p, const ScatterPlan& scatter, SPK_PARAMS_VEC);
int execute(Sig<signature::VEC_ADD>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_VEC_ADD);
int execute(Sig<signature::CMPLX>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_CMPLX);
int execute(Sig<signature::SYMM>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_SYMM);
int execute(Sig<signature::SYMM_CMPLX>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_SYMM_CMPLX);
int execute(Sig<signature::MAT>, const spk_plan& p, const ScatterPlan& scatter,
            SPK_PARAMS_MAT);

int execute(Sig<signature::SOLVE>, const spk_plan& p, const LevelsPlan& levels,
            SPK_PARAMS_SOLVE);

}  // namespace spk::parallel

#endif  // SPKERNELS_PARALLEL_PLAN_HPP
