// The threads of one solve, and the element-wise loops that run on them. An update touches each
// element by the same operations in the same order whatever the split, so a loop may run on any
// number of threads, or on the calling one, with the same bits. Every thread computes under the
// caller's floating-point controls (rounding direction, and on x86 the handling of subnormals),
// and the exceptions the threads raise are raised on the caller afterwards.
#ifndef SPKERNELS_KRYLOV_TEAM_HPP
#define SPKERNELS_KRYLOV_TEAM_HPP

#include <omp.h>

#include <cstdint>

#include "spkernels/caller_region.hpp"

namespace spk::krylov {

// The threads every loop, product, solve and reduction of one solve runs on (at least 1).
struct Team {
  int threads;
  int64_t split_min;  // a loop over fewer elements runs on the calling thread
};

// By default a loop over fewer elements than this runs on the calling thread: starting the
// threads would cost more than the loop.
inline constexpr int64_t kSplitMin = int64_t{1} << 13;

// Thread t's share of n elements out of T: [n t / T, n (t + 1) / T).
inline int64_t share_begin(int64_t n, int t, int T) { return n * t / T; }

// Runs body(begin, end) over consecutive ranges covering 0 .. n - 1, one per thread.
template <class Body>
void over_ranges(const Team& team, int64_t n, Body body) {
  if (team.threads <= 1 || n < team.split_min || n == 0) {
    body(int64_t{0}, n);
    return;
  }
  in_caller_region(team.threads, [&] {
    const int T = omp_get_num_threads(), t = omp_get_thread_num();
    body(share_begin(n, t, T), share_begin(n, t + 1, T));
  });
}

// Runs element(i) for every i in 0 .. n - 1: an element-wise update.
template <class Element>
void for_each(const Team& team, int64_t n, Element element) {
  over_ranges(team, n, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) element(i);
  });
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_TEAM_HPP
