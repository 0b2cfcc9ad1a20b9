// The executors: one per kernel, each the plan's split of that kernel under the plan's rounding
// scheme, or the sequential kernel template itself. Every output element is formed by one
// thread from the same operands, through the same operations of the policy (Arith), in the
// same order as the sequential kernel forms it, so its bits do not depend on the thread count.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstddef>
#include <cstdint>
// complex_vec.hpp uses std::initializer_list without including <initializer_list>: g++ finds
// it through other standard headers, clang++ (the ThreadSanitizer build with libomp) does not.
#include <initializer_list>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

#include "complex_vec.hpp"
#include "csc_triangular.hpp"
#include "csr_triangular.hpp"
#include "mat_mult.hpp"
#include "plan.hpp"
#include "real_vec.hpp"
#include "spkernels/access.hpp"
#include "spkernels/arith.hpp"
#include "spkernels/parallel.h"
#include "symm_vec.hpp"
#include "tuning.hpp"

void spk_parallel_note_path(spk_path path);

namespace {

using spk::Span;
using spk::span_of;

int thread_count(const spk_plan& p) { return p.threads > 0 ? p.threads : omp_get_max_threads(); }

// The call is the one the plan was made for: same kernel, dimensions and structure arrays.
int matches(const spk_plan* p, spk_kernel kernel, int32_t d0, int32_t d1, int32_t d2,
            const int32_t* Aind, const int32_t* Aptr) {
  if (!p) return SPK_ERR_PLAN_ARGUMENT;
  if (p->kernel != kernel) return SPK_ERR_PLAN_KERNEL;
  if (p->d[0] != d0 || p->d[1] != d1 || p->d[2] != d2 || p->Aind != Aind || p->Aptr != Aptr)
    return SPK_ERR_PLAN_OPERAND;
  if (p->count > 0 && (Aptr[0] != p->first || Aptr[p->count] != p->last))
    return SPK_ERR_PLAN_OPERAND;
  return SPK_OK;
}

// Whether the outputs (C, and CIm unless null, `outputs` elements each) share no storage with
// each other or with anything the call reads (the stored positions of the value and index
// arrays, Aptr, and B and BIm unless null, `inputs` elements each); then no store can change
// what a later term, on any thread, reads.
bool outputs_apart(const spk_plan& p, const double* C, const double* CIm, std::ptrdiff_t outputs,
                   const double* Aval, const double* AvalIm, const double* B, const double* BIm,
                   std::ptrdiff_t inputs) {
  const std::ptrdiff_t first = p.first, stored = std::ptrdiff_t{p.last} - p.first;
  Span read[6];
  int count = 0;
  // The cursor kernels read values from Aval[0]; they take the split only with Aptr[0] == 0.
  read[count++] = span_of(Aval + first, stored);
  if (AvalIm) read[count++] = span_of(AvalIm + first, stored);
  read[count++] = span_of(p.Aind + first, stored);
  read[count++] = span_of(p.Aptr, std::ptrdiff_t{p.count} + 1);
  if (B) read[count++] = span_of(B, inputs);
  if (BIm) read[count++] = span_of(BIm, inputs);
  const Span written[2] = {span_of(C, outputs), span_of(CIm, CIm ? outputs : 0)};
  bool apart = !spk::overlap(written[0], written[1]);
  for (const Span& out : written)
    for (int i = 0; i < count; ++i) apart = apart && !spk::overlap(out, read[i]);
  return apart;
}

// Whether a call whose outputs are `apart` (outputs_apart) takes the plan's split: the plan
// says so and more than one thread runs it (one thread runs the sequential kernel itself,
// unless the plan was made to split always). Notes the path taken for
// spk_parallel_last_call_path.
bool split_call(const spk_plan& p, bool apart) {
  const bool split = apart && p.path == SPK_PATH_PARALLEL &&
                     (thread_count(p) > 1 || (p.flags & SPK_PLAN_ALWAYS_PARALLEL) != 0);
  spk_parallel_note_path(split ? SPK_PATH_PARALLEL : SPK_PATH_SEQUENTIAL);
  return split;
}

bool split_call(const spk_plan& p, const double* C, const double* CIm, std::ptrdiff_t outputs,
                const double* Aval, const double* AvalIm, const double* B, const double* BIm,
                std::ptrdiff_t inputs) {
  return split_call(p, p.path == SPK_PATH_PARALLEL &&
                           outputs_apart(p, C, CIm, outputs, Aval, AvalIm, B, BIm, inputs));
}

// Adds the complex term of input x + iy and stored a + ib to the sums re and im, each part
// added as the sequential kernels add it to their output element: term + sum.
template <class Arith>
inline void add_complex_term(double& re, double& im, double x, double y, double a, double b) {
  re = spk::term_re<Arith>(x, y, a, b) + re;
  im = spk::term_im<Arith>(x, y, a, b) + im;
}

// The caller's floating-point controls, carried to a pooled thread. On x86 the whole
// environment: its rounding direction and its handling of subnormals (MXCSR's flush and
// denormals-are-zero bits). Elsewhere the rounding direction, which is what the kernels read of
// it; the PowerPC environment functions of glibc use an instruction (mffsl) that emulators of
// the 32-bit processors reject.
#if defined(__x86_64__) || defined(__i386__)
using FloatControls = std::fenv_t;
inline FloatControls float_controls() {
  std::fenv_t env;
  std::fegetenv(&env);
  return env;
}
inline void set_float_controls(const FloatControls& env) { std::fesetenv(&env); }
#else
using FloatControls = int;
inline FloatControls float_controls() { return std::fegetround(); }
inline void set_float_controls(FloatControls mode) { std::fesetround(mode); }
#endif

// Runs work on the plan's threads as if on the calling thread: every thread computes under the
// caller's floating-point controls (OpenMP's pooled threads keep whatever they had), and the
// exceptions they raise are raised on the caller afterwards, as the sequential kernel would
// have raised them.
template <class Work>
void in_region(const spk_plan& p, Work work) {
  const FloatControls caller = float_controls();
  int raised = 0;
#pragma omp parallel num_threads(thread_count(p)) reduction(| : raised)
  {
    const FloatControls own = float_controls();
    set_float_controls(caller);
    std::feclearexcept(FE_ALL_EXCEPT);
    work();
    raised |= std::fetestexcept(FE_ALL_EXCEPT);
    set_float_controls(own);
  }
  std::feraiseexcept(raised);
}

template <class Body>
void over_chunks(const spk_plan& p, Body body) {
  const int chunks = int(p.chunk.size()) - 1;
  in_region(p, [&] {
#pragma omp for schedule(dynamic, 1)
    for (int c = 0; c < chunks; ++c) body(c, p.chunk[c], p.chunk[c + 1]);
  });
}

// Waits until a block another thread runs is done. Spins, and past kSpins rounds yields the
// core, so that a team larger than the machine still moves on. (OpenMP's own waits sleep when
// OMP_WAIT_POLICY is passive, and a wake-up per level cost more than the level: with a barrier
// per level the Laplacian's solves ran 0.45x the sequential sweep on two threads.) The acquire
// pairs with the release that published the block, so every component it formed is visible.
inline void wait_until_done(const std::atomic<int32_t>& done) {
  constexpr int kSpins = 1 << 8;
  for (int spins = 0; done.load(std::memory_order_acquire) == 0; ++spins) {
    if (spins < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// Runs rows(b, first, end) for every block b of rows first .. end - 1, on the thread the plan
// chose for it (modulo the team). Every thread takes its blocks in sweep order (ascending when
// Forward), and a block waits only for the blocks the plan names, not for a whole level: a
// thread that is ahead runs on. Returns false, having run nothing, when the per-call
// completion flags cannot be allocated.
template <bool Forward, class Rows>
bool over_blocks(const spk_plan& p, Rows rows) {
  const size_t blocks = p.block_start.size() - 1;
  std::unique_ptr<std::atomic<int32_t>[]> done(new (std::nothrow) std::atomic<int32_t>[blocks]());
  if (!done) return false;
  const int32_t *start = p.block_start.data(), *owner = p.block_owner.data(),
                *dep_ptr = p.dep_ptr.data(), *deps = p.block_deps.data();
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

// Runs fn with the plan's scheme as its template argument; returns its code, or SPK_OK for an
// executor that cannot fail.
template <template <class> class Fn, class... Args>
int with_scheme(const spk_plan& p, Args... args) {
  if constexpr (std::is_same_v<decltype(Fn<spk::Fused>::run(p, args...)), int>) {
    if (p.scheme == SPK_SCHEME_FUSED) return Fn<spk::Fused>::run(p, args...);
    return Fn<spk::Separate>::run(p, args...);
  } else {
    if (p.scheme == SPK_SCHEME_FUSED)
      Fn<spk::Fused>::run(p, args...);
    else
      Fn<spk::Separate>::run(p, args...);
    return SPK_OK;
  }
}

// ---- Row-compressed products: chunks of rows, each a whole operand for the template ----------

// Whether the plan checks the indices of every call (SPK_PLAN_CHECK_INDICES).
bool checks_indices(const spk_plan& p) { return (p.flags & SPK_PLAN_CHECK_INDICES) != 0; }

// Whether the caller's start positions of chunk c are still the ones the plan was made for. A
// chunk run by the kernel template reads the plan's copy of them (local, from base[c]), which
// is the caller's structure only while this holds. Reads Aptr[r0 .. r1] once each.
bool chunk_starts_hold(const spk_plan& p, int c, const int32_t* Aptr) {
  const int32_t r0 = p.chunk[c], r1 = p.chunk[c + 1], base = p.base[c];
  const int32_t* local = p.local.data() + r0 + c;
  for (int32_t i = 0; i <= r1 - r0; ++i)
    if (Aptr[r0 + i] != base + local[i]) return false;
  return true;
}

// Runs body(c, r0, r1) for the plan's chunks: beside each other when split, else in order on
// the calling thread.
template <class Body>
void for_each_chunk(const spk_plan& p, bool split, Body body) {
  if (split)
    over_chunks(p, body);
  else
    for (int c = 0; c + 1 < int(p.chunk.size()); ++c) body(c, p.chunk[c], p.chunk[c + 1]);
}

// Runs chunk(c, r0, r1) for the chunks of a row-compressed product, beside each other when
// split, else in order on the calling thread; each chunk runs from the plan's copy of its start
// positions. With SPK_PLAN_CHECK_INDICES a chunk first checks that the caller's start positions
// are still those (else SPK_ERR_PLAN_OPERAND) and that its indices lie in 0 .. m - 1 (else
// SPK_ERR_INDEX), while they are in cache, and is not run if not; the call returns one of the
// codes met. Nothing of the caller's Aptr is read after its check, so a change made during the
// call cannot move a read either.
template <class Chunk>
int over_row_chunks(const spk_plan& p, bool split, int32_t m, const int32_t* Aind,
                    const int32_t* Aptr, Chunk chunk) {
  std::atomic<int> refused{SPK_OK};
  auto checked = [&](int c, int32_t r0, int32_t r1) {
    if (r0 == r1 || refused.load(std::memory_order_relaxed) != SPK_OK) return;
    if (checks_indices(p)) {
      int code = SPK_OK;
      if (!chunk_starts_hold(p, c, Aptr)) code = SPK_ERR_PLAN_OPERAND;
      else if (!spk::indices_within(Aind, p.base[c], p.base[c + 1], m)) code = SPK_ERR_INDEX;
      if (code != SPK_OK) {
        refused.store(code, std::memory_order_relaxed);
        return;
      }
    }
    chunk(c, r0, r1);
  };
  for_each_chunk(p, split, checked);
  return refused.load();
}

// Whether a call that runs whole may go on: SPK_OK when the plan does not check indices, or
// when the caller's start positions are still the plan's (where the plan keeps them: a split
// plan) and every index the call reads lies in 0 .. m - 1. (A checked call whose outputs are
// apart runs by chunks instead.)
int whole_call_code(const spk_plan& p, int32_t m, int32_t n, const int32_t* Aind,
                    const int32_t* Aptr) {
  if (!checks_indices(p) || n <= 0) return SPK_OK;
  for (int c = 0; c + 1 < int(p.chunk.size()); ++c)
    if (!chunk_starts_hold(p, c, Aptr)) return SPK_ERR_PLAN_OPERAND;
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

// The arrays of an operand that a chunk streams from memory (AvalIm null for a real one).
struct Streams {
  const double* Aval;
  const double* AvalIm;
  const int32_t* Aind;
};

// Values and indices prefetched a distance ahead of the entries being read, one line at a
// time, never past the last position. On an operand streamed from memory (the 27-point
// stencil, the 2D Laplacian) the hardware's prefetchers alone left the row-compressed
// product's one-row loop at about 0.6 of the streaming ceiling on the model 207 host; with
// these the one-row loop ran 0.75-0.85x its time on one thread and on two, and the
// column-compressed product's long whole columns 0.8-0.85x on two.
class StreamAhead {
 public:
  static constexpr int32_t kDistance = 512;  // positions: 4 KiB of values
  StreamAhead(int32_t first, int32_t last, const Streams& s)
      : s_(s), value_(first), index_(first), last_(last) {}
  void up_to(int32_t end) {
    const int32_t until = end < last_ - kDistance ? end + kDistance : last_;
    for (; value_ < until; value_ += kLine / int32_t(sizeof(double))) {
      __builtin_prefetch(s_.Aval + value_);
      if (s_.AvalIm) __builtin_prefetch(s_.AvalIm + value_);
    }
    for (; index_ < until; index_ += kLine / int32_t(sizeof(int32_t)))
      __builtin_prefetch(s_.Aind + index_);
  }

 private:
  static constexpr int32_t kLine = 64;
  Streams s_;
  int32_t value_, index_, last_;
};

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

template <class Arith>
struct CsrVecMult {
  static int run(const spk_plan& p, int32_t m, int32_t n, const double* Aval,
                 const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
    // A split plan was checked (every index within m, Aptr[0] == 0): with C apart from all
    // the call reads, each row is written once, on one thread or on many, whatever the order
    // of B and C in memory.
    const bool apart = p.path == SPK_PATH_PARALLEL &&
                       outputs_apart(p, C, nullptr, n, Aval, nullptr, B, nullptr, m);
    // Checked indices where the kernel runs one row at a time (no prefetching, rows too short
    // or too many to sum side by side): the caller's start positions and indices, each checked
    // as it is read, over the plan's chunks of rows (one thread runs them in order). Elsewhere
    // the kernel's own schedule on the plan's start positions, each chunk checked first.
    if (apart && checks_indices(p) && !p.prefetching && !spk::long_rows(n, Aptr)) {
      std::atomic<int> refused{SPK_OK};
      for_each_chunk(p, split_call(p, apart), [&](int, int32_t r0, int32_t r1) {
        if (refused.load(std::memory_order_relaxed) != SPK_OK) return;
        const int code =
            p.streams ? csr_rows_checked<Arith, true>(r0, r1, Aval, Aind, Aptr, p.last, B, C, m)
                      : csr_rows_checked<Arith, false>(r0, r1, Aval, Aind, Aptr, p.last, B, C, m);
        if (code != SPK_OK) refused.store(code, std::memory_order_relaxed);
      });
      return refused.load();
    }
    if (const ByChunks chunks = by_chunks(p, apart); chunks.run) {
      return over_row_chunks(p, chunks.split, m, Aind, Aptr, [&](int c, int32_t r0, int32_t r1) {
        const int32_t base = p.base[c];
        if (p.streams)
          csr_rows_streamed<Arith, false>(r1 - r0, 1.0, Aval + base, Aind + base,
                                           p.local.data() + r0 + c, B, C + r0);
        else
          spk::csr_vec_mult_single_pass<Arith>(r1 - r0, Aval + base, Aind + base,
                                         p.local.data() + r0 + c, B, C + r0);
      });
    }
    if (int code = whole_call_code(p, m, n, Aind, Aptr)) return code;
    if (apart) spk::csr_vec_mult_single_pass<Arith>(n, Aval, Aind, Aptr, B, C);
    else spk::csr_vec_mult<Arith>(n, Aval, Aind, Aptr, B, C);
    return SPK_OK;
  }
};

template <class Arith>
struct CsrVecMultAdd {
  static int run(const spk_plan& p, int32_t m, int32_t n, double a, const double* Aval,
                 const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
    const bool apart = p.path == SPK_PATH_PARALLEL &&
                       outputs_apart(p, C, nullptr, n, Aval, nullptr, B, nullptr, m);
    if (const ByChunks chunks = by_chunks(p, apart); chunks.run) {
      return over_row_chunks(p, chunks.split, m, Aind, Aptr, [&](int c, int32_t r0, int32_t r1) {
        const int32_t base = p.base[c];
        if (p.streams)
          csr_rows_streamed<Arith, true>(r1 - r0, a, Aval + base, Aind + base,
                                          p.local.data() + r0 + c, B, C + r0);
        else
          spk::csr_vec_mult_add<Arith>(r1 - r0, a, Aval + base, Aind + base,
                                       p.local.data() + r0 + c, B, C + r0);
      });
    }
    if (int code = whole_call_code(p, m, n, Aind, Aptr)) return code;
    spk::csr_vec_mult_add<Arith>(n, a, Aval, Aind, Aptr, B, C);
    return SPK_OK;
  }
};

template <class Arith>
struct CsrCmplxVecMult {
  static int run(const spk_plan& p, int32_t m, int32_t n, const double* Aval,
                  const double* AvalIm, const int32_t* Aind, const int32_t* Aptr, const double* B,
                  const double* BIm, double* C, double* CIm) {
    const bool apart = p.path == SPK_PATH_PARALLEL &&
                       outputs_apart(p, C, CIm, n, Aval, AvalIm, B, BIm, m);
    if (const ByChunks chunks = by_chunks(p, apart); chunks.run) {
      return over_row_chunks(p, chunks.split, m, Aind, Aptr, [&](int c, int32_t r0, int32_t r1) {
        const int32_t base = p.base[c];
        spk::csr_cmplx_vec_mult<Arith>(r1 - r0, Aval + base, AvalIm + base, Aind + base,
                                       p.local.data() + r0 + c, B, BIm, C + r0, CIm + r0);
      });
    }
    if (int code = whole_call_code(p, m, n, Aind, Aptr)) return code;
    spk::csr_cmplx_vec_mult<Arith>(n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
    return SPK_OK;
  }
};

// ---- Column-compressed products: each chunk of output rows scatters its runs ------------------
// The sequential kernel applies the terms of output element r in ascending column, then
// position. A chunk's runs are the positions of every column that reach its rows, in that
// order, so each of its rows goes through the same values as C[r] does there. B and C share no
// storage on this path, so B[j] is held for the run.

// Calls scatter(vec, begin, end) for each run of chunk c, and for each of the columns it takes
// whole, in ascending column order. Where the plan streams the operand from memory, the values
// and indices of the columns taken whole (the arrays of streams) are prefetched ahead.
template <class Scatter>
inline void for_runs(const spk_plan& p, int c, Scatter scatter, const Streams& streams = {}) {
  const spk_plan::Run* run = p.seg.data();
  const int32_t end = p.seg_ptr[c + 1];
  // (The symmetric products take no columns whole: all their runs come first.)
  const spk_plan::Whole whole = p.whole.empty() ? spk_plan::Whole{0, 0, end} : p.whole[size_t(c)];
  for (int32_t s = p.seg_ptr[c]; s < whole.at; ++s) scatter(run[s].vec, run[s].begin, run[s].end);
  if (p.streams && whole.first < whole.end) {
    StreamAhead ahead(p.Aptr[whole.first], p.Aptr[whole.end], streams);
    for (int32_t j = whole.first; j < whole.end; ++j) {
      ahead.up_to(p.Aptr[j + 1]);
      scatter(j, p.Aptr[j], p.Aptr[j + 1]);
    }
  } else {
    for (int32_t j = whole.first; j < whole.end; ++j) scatter(j, p.Aptr[j], p.Aptr[j + 1]);
  }
  for (int32_t s = whole.at; s < end; ++s) scatter(run[s].vec, run[s].begin, run[s].end);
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

// The complex form, with the input x + iy held for the run.
template <class Arith>
inline void scatter_complex_run(double x, double y, int32_t begin, int32_t end,
                                const double* Aval, const double* AvalIm, const int32_t* Aind,
                                double* C, double* CIm) {
  for (int32_t q = begin; q < end; ++q)
    add_complex_term<Arith>(C[Aind[q]], CIm[Aind[q]], x, y, Aval[q], AvalIm[q]);
}

template <class Arith>
struct CscVecMult {
  static void run(const spk_plan& p, int32_t m, int32_t n, const double* Aval,
                  const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
    if (!split_call(p, C, nullptr, m, Aval, nullptr, B, nullptr, n))
      return spk::csc_vec_mult<Arith>(m, n, Aval, Aind, Aptr, B, C);
    over_chunks(p, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = 0.0;  // the clearing
      for_runs(
          p, c,
          [&](int32_t j, int32_t begin, int32_t end) {
            scatter_run<Arith>(B[j], begin, end, Aval, Aind, C);
          },
          Streams{Aval, nullptr, Aind});
    });
  }
};

template <class Arith>
struct CscVecMultAdd {
  static void run(const spk_plan& p, int32_t m, int32_t n, double a, const double* Aval,
                  const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
    if (!split_call(p, C, nullptr, m, Aval, nullptr, B, nullptr, n))
      return spk::csc_vec_mult_add<Arith>(n, a, Aval, Aind, Aptr, B, C);
    over_chunks(p, [&](int c, int32_t, int32_t) {
      for_runs(
          p, c,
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
  static void run(const spk_plan& p, int32_t m, int32_t n, const double* Aval,
                  const double* AvalIm, const int32_t* Aind, const int32_t* Aptr, const double* B,
                  const double* BIm, double* C, double* CIm) {
    if (!split_call(p, C, CIm, m, Aval, AvalIm, B, BIm, n))
      return spk::csc_cmplx_vec_mult<Arith>(m, n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
    over_chunks(p, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = CIm[r] = 0.0;
      for_runs(
          p, c,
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
  static void run(const spk_plan& p, int32_t m, int32_t n, int32_t k, const double* Aval,
                  const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
    const std::ptrdiff_t stride = m;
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
    over_chunks(p, [&](int c, int32_t r0, int32_t r1) {
      for (std::ptrdiff_t col = 0; col < n; ++col) {
        const double* B_col = B + col * stride;
        double* C_col = C + col * stride;
        for (int32_t r = r0; r < r1; ++r) C_col[r] = 0.0;
        for_runs(p, c, [&](int32_t j, int32_t begin, int32_t end) {
          scatter_run<Arith>(B_col[j], begin, end, Aval, Aind, C_col);
        });
      }
    });
  }
};

// ---- Symmetric products: each chunk takes the mirrored terms, then sweeps its own rows -------
// C[r] is updated by the mirrors a(i, r), i < r, as the sweep passes rows i (ascending, then
// position), and then by the entries of row r on or above the diagonal; nothing after row r
// touches it. A chunk first scatters the mirrors from earlier chunks' rows (its runs), then
// sweeps its own rows as the sequential kernel does, mirroring only into its own rows: the
// kernel's held rows, bounded at the chunk's end (B and C are apart on this path, so C[i] and
// B[i] may be held for a row). Values are read at the position, which is the cursor from
// Aptr[0] == 0.

template <class Arith>
struct SymmVecMult {
  static void run(const spk_plan& p, int32_t n, int32_t m, const double* Aval,
                  const int32_t* Aind, const int32_t* Aptr, const double* B, double* C) {
    if (!split_call(p, C, nullptr, m, Aval, nullptr, B, nullptr, m))
      return spk::csr_symm_vec_mult<Arith>(n, m, Aval, Aind, Aptr, B, C);
    over_chunks(p, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = 0.0;
      for_runs(p, c, [&](int32_t i, int32_t begin, int32_t end) {
        scatter_run<Arith>(B[i], begin, end, Aval, Aind, C);
      });
      spk::csr_symm_held_rows<Arith, true>(r0, std::min(r1, n), r1, Aptr[n], Aval, Aind, Aptr, B,
                                           C);
    });
  }
};

template <class Arith>
struct SymmCmplxVecMult {
  static void run(const spk_plan& p, int32_t n, int32_t m, const double* Aval,
                  const double* AvalIm, const int32_t* Aind, const int32_t* Aptr, const double* B,
                  const double* BIm, double* C, double* CIm) {
    if (!split_call(p, C, CIm, m, Aval, AvalIm, B, BIm, m))
      return spk::csr_symm_cmplx_vec_mult<Arith>(n, m, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
    over_chunks(p, [&](int c, int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) C[r] = CIm[r] = 0.0;
      for_runs(p, c, [&](int32_t i, int32_t begin, int32_t end) {
        scatter_complex_run<Arith>(B[i], BIm[i], begin, end, Aval, AvalIm, Aind, C, CIm);
      });
      spk::csr_symm_cmplx_held_rows<Arith, true>(r0, std::min(r1, n), r1, Aptr[n], Aval, AvalIm,
                                                 Aind, Aptr, B, BIm, C, CIm);
    });
  }
};

// ---- Solves by blocks of rows, each waiting for the blocks it reads ------------------------
// B and C may be one array: B[i] is read before C[i] is first written, and C is read only at
// rows already solved (of its own block, earlier in the sweep, or of the blocks it waited for)
// or, by a column-compressed update, at a row whose earlier updates are done.

// The rows of a block are functions of plain pointers: written inside the lambdas of the
// parallel region the same loops ran 1.2-1.3x slower on one thread than the sequential solve
// (the stencil's row-compressed solves), as the symmetric chunks did.

// Column-compressed, gathered: component r takes the updates of the columns before it in the
// sweep, in the sweep's order, C[r] = C[r] - x * Aval[p] through Arith::nmsub, then its
// division by the first (Lower) or last stored entry of column r. Rows first .. end - 1 in
// sweep order.
template <class Arith, bool Lower>
void csc_solve_rows(int32_t first, int32_t end, const double* Aval, const int32_t* Aptr,
                    const int32_t* tptr, const int32_t* tpos, const int32_t* tsrc,
                    const double* B, double* C) {
  for (int32_t k = 0; k < end - first; ++k) {
    const int32_t r = Lower ? first + k : end - 1 - k;
    double c = B[r];  // the copy of B into C
    for (int32_t t = tptr[r]; t < tptr[r + 1]; ++t) c = Arith::nmsub(C[tsrc[t]], Aval[tpos[t]], c);
    const int32_t column_first = Aptr[r], column_end = Aptr[r + 1];
    const double divisor =
        column_first < column_end ? (Lower ? Aval[column_first] : Aval[column_end - 1]) : 0.0;
    C[r] = c / divisor;
  }
}

// Column-compressed, by columns: the block's columns first .. end - 1 run as the sequential
// sweep runs them (the divisor, then every other entry's update, wherever its row lies), after
// the block has copied B into C at the rows its columns update first. A row's updates keep the
// sweep's order because each block waits for the block of the update just before its own (the
// plan's waits).
template <class Arith, bool Lower>
void csc_solve_columns(int32_t first, int32_t end, const spk_plan::Span* copy,
                       const spk_plan::Span* copy_end, const double* Aval, const int32_t* Aind,
                       const int32_t* Aptr, const double* B, double* C) {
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
  static void run(const spk_plan& p, int32_t n, const double* Aval, const int32_t* Aind,
                  const int32_t* Aptr, const double* B, double* C) {
    const int32_t *tptr = p.tptr.data(), *tpos = p.tpos.data(), *tsrc = p.tsrc.data();
    const int32_t* copy_ptr = p.copy_ptr.data();
    const spk_plan::Span* copy = p.copy.data();
    const bool by_columns = !p.copy_ptr.empty();
    const auto rows = [&](int32_t b, int32_t first, int32_t end) {
      if constexpr (Csc) {
        if (by_columns)
          csc_solve_columns<Arith, Lower>(first, end, copy + copy_ptr[b], copy + copy_ptr[b + 1],
                                          Aval, Aind, Aptr, B, C);
        else
          csc_solve_rows<Arith, Lower>(first, end, Aval, Aptr, tptr, tpos, tsrc, B, C);
      } else if constexpr (Lower)
        spk::csr_lower_rows<Arith>(first, end, Aval, Aind, Aptr, B, C);  // the literal rows
      else
        spk::csr_upper_rows<Arith>(first, end, Aval, Aind, Aptr, B, C);
    };
    if (split_call(p, C, nullptr, n, Aval, nullptr, B == C ? nullptr : B, nullptr, n) &&
        over_blocks<Lower>(p, rows))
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

extern "C" {

#define SPK_MATCH(kernel, d0, d1, d2)                                      \
  if (int code = matches(plan, kernel, d0, d1, d2, Aind, Aptr)) return code

SPK_PARALLEL_API int spk_parallel_CSC_VecMult_CAB(const spk_plan* plan, int32_t m, int32_t n,
                                                  const double* Aval, const int32_t* Aind,
                                                  const int32_t* Aptr, const double* B,
                                                  double* C) {
  SPK_MATCH(SPK_CSC_VecMult_CAB, m, n, 0);
  return with_scheme<CscVecMult>(*plan, m, n, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSR_VecMult_CAB(const spk_plan* plan, int32_t m, int32_t n,
                                                  const double* Aval, const int32_t* Aind,
                                                  const int32_t* Aptr, const double* B,
                                                  double* C) {
  SPK_MATCH(SPK_CSR_VecMult_CAB, m, n, 0);
  return with_scheme<CsrVecMult>(*plan, m, n, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSC_VecMult_CaABC(const spk_plan* plan, int32_t m, int32_t n,
                                                    double a, const double* Aval,
                                                    const int32_t* Aind, const int32_t* Aptr,
                                                    const double* B, double* C) {
  SPK_MATCH(SPK_CSC_VecMult_CaABC, m, n, 0);
  return with_scheme<CscVecMultAdd>(*plan, m, n, a, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSR_VecMult_CaABC(const spk_plan* plan, int32_t m, int32_t n,
                                                    double a, const double* Aval,
                                                    const int32_t* Aind, const int32_t* Aptr,
                                                    const double* B, double* C) {
  SPK_MATCH(SPK_CSR_VecMult_CaABC, m, n, 0);
  return with_scheme<CsrVecMultAdd>(*plan, m, n, a, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSC_CmplxVecMult_CAB(const spk_plan* plan, int32_t m,
                                                       int32_t n, const double* Aval,
                                                       const double* AvalIm,
                                                       const int32_t* Aind, const int32_t* Aptr,
                                                       const double* B, const double* BIm,
                                                       double* C, double* CIm) {
  SPK_MATCH(SPK_CSC_CmplxVecMult_CAB, m, n, 0);
  return with_scheme<CscCmplxVecMult>(*plan, m, n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}

SPK_PARALLEL_API int spk_parallel_CSR_CmplxVecMult_CAB(const spk_plan* plan, int32_t m,
                                                       int32_t n, const double* Aval,
                                                       const double* AvalIm,
                                                       const int32_t* Aind, const int32_t* Aptr,
                                                       const double* B, const double* BIm,
                                                       double* C, double* CIm) {
  SPK_MATCH(SPK_CSR_CmplxVecMult_CAB, m, n, 0);
  return with_scheme<CsrCmplxVecMult>(*plan, m, n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}

SPK_PARALLEL_API int spk_parallel_CSRsymm_VecMult_CAB(const spk_plan* plan, int32_t n,
                                                      int32_t m, const double* Aval,
                                                      const int32_t* Aind, const int32_t* Aptr,
                                                      const double* B, double* C) {
  SPK_MATCH(SPK_CSRsymm_VecMult_CAB, n, m, 0);
  return with_scheme<SymmVecMult>(*plan, n, m, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSRsymm_CmplxVecMult_CAB(
    const spk_plan* plan, int32_t n, int32_t m, const double* Aval, const double* AvalIm,
    const int32_t* Aind, const int32_t* Aptr, const double* B, const double* BIm, double* C,
    double* CIm) {
  SPK_MATCH(SPK_CSRsymm_CmplxVecMult_CAB, n, m, 0);
  return with_scheme<SymmCmplxVecMult>(*plan, n, m, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}

SPK_PARALLEL_API int spk_parallel_CSC_MatMult_CAB(const spk_plan* plan, int32_t m, int32_t n,
                                                  int32_t k, const double* Aval,
                                                  const int32_t* Aind, const int32_t* Aptr,
                                                  const double* B, int32_t /*spare*/,
                                                  double* C) {
  SPK_MATCH(SPK_CSC_MatMult_CAB, m, n, k);
  return with_scheme<CscMatMult>(*plan, m, n, k, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSC_VecTriangSlvLD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C) {
  SPK_MATCH(SPK_CSC_VecTriangSlvLD_CAB, n, 0, 0);
  return with_scheme<CscLowerSolve>(*plan, n, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSC_VecTriangSlvUD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C) {
  SPK_MATCH(SPK_CSC_VecTriangSlvUD_CAB, n, 0, 0);
  return with_scheme<CscUpperSolve>(*plan, n, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSR_VecTriangSlvLD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C) {
  SPK_MATCH(SPK_CSR_VecTriangSlvLD_CAB, n, 0, 0);
  return with_scheme<CsrLowerSolve>(*plan, n, Aval, Aind, Aptr, B, C);
}

SPK_PARALLEL_API int spk_parallel_CSR_VecTriangSlvUD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C) {
  SPK_MATCH(SPK_CSR_VecTriangSlvUD_CAB, n, 0, 0);
  return with_scheme<CsrUpperSolve>(*plan, n, Aval, Aind, Aptr, B, C);
}

}  // extern "C"
