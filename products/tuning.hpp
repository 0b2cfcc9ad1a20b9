// The kernels' tuning: the measured thresholds at which a kernel leaves its literal loop for a
// faster schedule of the same operations. No result depends on them, only the speed. The
// parallel layer's plans read them too (which rows a chunk may sum side by side, whether an
// operand streams from memory, whether the kernel prefetches), so a change here changes what
// the plans decide as well as what the kernels do.
#ifndef SPKERNELS_PRODUCTS_TUNING_HPP
#define SPKERNELS_PRODUCTS_TUNING_HPP

#include <cstdint>

namespace spk {

// Below this many compressed vectors a kernel takes its literal loop at once: the entry
// tests would cost more than any faster schedule could gain.
inline constexpr int32_t kFewVectors = 16;

// How far ahead, in stored entries, the gathered or scattered dense element is prefetched.
inline constexpr int32_t kPrefetchDistance = 64;

// Whether a matrix is large and scattered enough for prefetching its dense accesses to pay:
// many stored entries, a dense extent beyond the private caches, and most sampled entries far
// from the diagonal (a banded or stencil matrix walks the dense vector in a few streams that
// the hardware already follows). Reads a few hundred entries of Aptr and Aind, all inside the
// positions Aptr names.
inline bool worth_prefetching(int32_t vectors, const int32_t* Aind, const int32_t* Aptr) {
  constexpr int32_t kMinStored = 1 << 20;
  constexpr int64_t kMinExtent = 1 << 17;   // doubles: 1 MiB
  constexpr int64_t kNear = 1 << 15;        // doubles either side of the diagonal
  constexpr int32_t kSamples = 64, kPerVector = 8;
  if (vectors < kSamples) return false;
  const int32_t lo = Aptr[0], hi = Aptr[vectors];
  if (hi - static_cast<int64_t>(lo) < kMinStored) return false;
  int64_t extent = 0;
  int32_t seen = 0, far = 0;
  int64_t index[kSamples * kPerVector];
  int64_t vector_of[kSamples * kPerVector];
  for (int32_t s = 0; s < kSamples; ++s) {
    const int32_t j = static_cast<int32_t>(static_cast<int64_t>(vectors) * s / kSamples);
    const int32_t first = Aptr[j], end = Aptr[j + 1];
    if (first < lo || end > hi) return false;
    for (int32_t p = first; p < end && p < first + kPerVector; ++p) {
      index[seen] = Aind[p];
      vector_of[seen] = j;
      if (index[seen] + 1 > extent) extent = index[seen] + 1;
      ++seen;
    }
  }
  if (extent < kMinExtent || seen == 0) return false;
  for (int32_t t = 0; t < seen; ++t) {
    const int64_t diagonal = vector_of[t] * extent / vectors;
    const int64_t distance = index[t] > diagonal ? index[t] - diagonal : diagonal - index[t];
    if (distance > kNear) ++far;
  }
  return 2 * far >= seen;
}

// Rows summed side by side. A row's sum is one chain of dependent additions, so a long row
// held in cache runs at the latency of an addition, not at the speed of the loads. Summing
// four rows at once gives the core four independent chains; each row's sum is still built
// from its own entries in its own order, so every result keeps its bits. Rows of a few
// entries gain nothing (the row boundaries cost more than the chains save): the callers take
// this schedule when rows hold at least kLongRows entries on average. Measured in cache, with
// loops aligned: 1.2-1.3x the one-row loop on rows of 20-30 entries, 1.4-1.8x on 80; eight
// rows at once gained less, and rows of 11-13 entries lost 10 %. A matrix of more than
// kChainBound stored entries (12 MiB of values and indices, past the private caches of either
// CPU kind) streams from memory, which bounds the loop instead of the chains: there the eight
// streams of four rows gained nothing and ran 0.75-0.93x the literal loop on the 27-point
// stencil (10^6 rows, 27 entries a row).
inline constexpr int32_t kLongRows = 16;
inline constexpr int kRowsSideBySide = 4;
inline constexpr int64_t kChainBound = int64_t{1} << 20;

// Whether rows 0 .. n - 1 are long enough on average, and few enough to stay in cache, for
// summing side by side.
inline bool long_rows(int32_t n, const int32_t* Aptr) {
  const int64_t stored = int64_t{Aptr[n]} - Aptr[0];
  return stored >= int64_t{kLongRows} * n && stored <= kChainBound;
}

}  // namespace spk

#endif  // SPKERNELS_PRODUCTS_TUNING_HPP
