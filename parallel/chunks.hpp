// Chunks of output rows, which the products' plans cut (rows.cpp, scatter.cpp): how many, where
// the cuts fall, and the gain a cut allows.
#ifndef SPKERNELS_PARALLEL_CHUNKS_HPP
#define SPKERNELS_PARALLEL_CHUNKS_HPP

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace spk::parallel {

// Work per chunk aimed at, and the most chunks a plan cuts (at least kForcedChunks when made to
// split always, so that the tests' small operands still make several).
inline constexpr int64_t kChunkWork = 4096;
inline constexpr int64_t kMaxChunks = 512;
inline constexpr int64_t kForcedChunks = 64;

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

inline int64_t chunk_count(int64_t work, int32_t units, bool forced) {
  int64_t chunks = std::clamp<int64_t>(work / kChunkWork, 1, kMaxChunks);
  if (forced) chunks = std::max<int64_t>(chunks, kForcedChunks);
  return std::min<int64_t>(chunks, std::max(units, 1));
}

// The speed-up over one thread of chunks 0 .. chunks - 1 of work work_of(c), taken in order,
// each by the one of `threads` threads that frees up first: their work over the busiest
// thread's share.
template <class WorkOf>
double chunks_gain(int64_t threads, int32_t chunks, WorkOf work_of) {
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> free_at;
  for (int64_t t = 0; t < threads; ++t) free_at.push(0);
  int64_t total = 0, busiest = 0;
  for (int32_t c = 0; c < chunks; ++c) {
    const int64_t work = work_of(c);
    const int64_t done = free_at.top() + work;
    free_at.pop();
    free_at.push(done);
    total += work;
    busiest = std::max(busiest, done);
  }
  return busiest > 0 ? double(total) / double(busiest) : 1.0;
}

}  // namespace spk::parallel

#endif  // SPKERNELS_PARALLEL_CHUNKS_HPP
