// Cheap tests that a kernel makes at entry to choose between its literal loop and a faster
// schedule of the same operations. A fast schedule may hold values in registers, skip a
// clearing pass or visit entries through one index; that is only equal to the literal loop
// when the output shares no storage with what the loop reads, so these tests compare
// address ranges. (Whether a schedule is worth taking is decided in products/tuning.hpp.)
#ifndef SPKERNELS_ACCESS_HPP
#define SPKERNELS_ACCESS_HPP

#include <cstddef>
#include <cstdint>

namespace spk {

// Addresses are compared as 64-bit integers on every target: on a 32-bit target a range's end
// computed in address-sized arithmetic wraps for large counts (an index extent near 2^31 times
// eight bytes) and a range that covers an output would seem to miss it. Counts are 64-bit for
// the same reason: a product of two 32-bit dimensions must not overflow before it is checked.
using Address = std::uint64_t;

template <class T>
inline Address address_of(const T* p) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(p));
}

// The byte range [p, p + count * sizeof(T)); an empty range overlaps nothing. Exact for every
// count below 2^60, so for any count of 32-bit dimensions and their products.
struct Span {
  Address begin = 0;
  Address end = 0;
};

template <class T>
inline Span span_of(const T* p, int64_t count) {
  const Address begin = address_of(p);
  if (count <= 0) return Span{begin, begin};
  return Span{begin, begin + static_cast<Address>(count) * sizeof(T)};
}

inline bool overlap(Span x, Span y) {
  return x.begin < x.end && y.begin < y.end && x.begin < y.end && y.begin < x.end;
}

// Tells whether a double at an arbitrary address shares a byte with the doubles
// [base, base + count): one subtraction and one unsigned comparison, in 64-bit arithmetic
// (modulo 2^64 the subtraction is exact for addresses of any width).
class SlotGuard {
 public:
  SlotGuard(const double* base, int64_t count)
      : low_(address_of(base) - (sizeof(double) - 1)),
        width_(count > 0 ? static_cast<Address>(count) * sizeof(double) + sizeof(double) - 1 : 0) {}
  bool hits(const double* x) const { return address_of(x) - low_ < width_; }

 private:
  Address low_;
  Address width_;
};

// Whether no element of a gathered input can alias the n outputs from out, whatever the
// indices: the input starts past their end. Decided from the addresses alone; an index extent
// that the kernel does not otherwise read is never trusted for it.
inline bool gathered_apart(const double* in, const double* out, int32_t n) {
  return address_of(in) >= span_of(out, n).end;
}

// Whether every index at positions first .. end - 1 lies in 0 .. extent - 1 (a negative one,
// read as unsigned, lies above every extent). One pass without a branch: the comparisons are
// ORed, which carries nothing from one element to the next but the OR, so the compiler
// vectorises it and it runs at the speed of memory (an unsigned maximum carried a longer chain
// and ran 1.9 ms against 0.87 ms over 5 * 10^6 indices with SSE2).
inline bool indices_within(const int32_t* Aind, int32_t first, int32_t end, int32_t extent) {
  const std::uint32_t limit = static_cast<std::uint32_t>(extent);
  int32_t outside = 0;
  for (int32_t p = first; p < end; ++p) outside |= static_cast<std::uint32_t>(Aind[p]) >= limit;
  return outside == 0;
}

}  // namespace spk

#endif  // SPKERNELS_ACCESS_HPP
