// What the executors of every family share at run time: the threads they run on, how a thread
// waits for another's work, and the floating-point environment the threads compute in (the
// caller's).
#ifndef SPKERNELS_PARALLEL_RUNTIME_HPP
#define SPKERNELS_PARALLEL_RUNTIME_HPP

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <thread>
#include <vector>

#include "plan.hpp"
#include "spkernels/caller_region.hpp"

namespace spk::parallel {

// The threads an executor on the plan runs: the plan's count, or OpenMP's default at the call.
inline int thread_count(const spk_plan& p) {
  return p.threads > 0 ? p.threads : omp_get_max_threads();
}

// The thread count a plan is made for. A plan for OpenMP's default is judged for at least two
// threads: the count may change by the call, and one thread runs the sequential kernel whatever
// the plan says.
inline int64_t planned_threads(const spk_plan& p) {
  return p.threads > 0 ? p.threads : std::max(2, omp_get_max_threads());
}

// The path the calling thread's last executor call took (spk_parallel_last_call_path).
void note_path(spk_path path);
spk_path last_path();

// Runs work on the plan's threads as if on the calling thread: every thread computes under the
// caller's floating-point controls (OpenMP's pooled threads keep whatever they had), and the
// exceptions they raise are raised on the caller afterwards, as the sequential kernel would
// have raised them.
template <class Work>
void in_region(const spk_plan& p, Work work) {
  in_caller_region(thread_count(p), work);
}

// Runs body(c, chunk[c], chunk[c + 1]) for every chunk c of rows, the threads taking the chunks
// one at a time, in order.
template <class Body>
void over_chunks(const spk_plan& p, const std::vector<int32_t>& chunk, Body body) {
  const int chunks = int(chunk.size()) - 1;
  in_region(p, [&] {
#pragma omp for schedule(dynamic, 1)
    for (int c = 0; c < chunks; ++c) body(c, chunk[c], chunk[c + 1]);
  });
}

// Runs body(c, chunk[c], chunk[c + 1]) for every chunk c: beside each other on the plan's
// threads when split, else in order on the calling thread.
template <class Body>
void run_chunks(const spk_plan& p, const std::vector<int32_t>& chunk, bool split, Body body) {
  if (split) {
    over_chunks(p, chunk, body);
    return;
  }
  for (int c = 0; c + 1 < int(chunk.size()); ++c) body(c, chunk[c], chunk[c + 1]);
}

// Waits until work another thread runs is done. Spins, and past kSpins rounds yields the core,
// so that a team larger than the machine still moves on. (OpenMP's own waits sleep when
// OMP_WAIT_POLICY is passive, and a wake-up per level cost more than the level: with a barrier
// per level the Laplacian's solves ran 0.45x the sequential sweep on two threads.) The acquire
// pairs with the release that published the work, so everything it wrote is visible.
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

}  // namespace spk::parallel

#endif  // SPKERNELS_PARALLEL_RUNTIME_HPP
