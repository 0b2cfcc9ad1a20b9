// What the executors of every family share: whether a call takes the plan's split, the rounding
// scheme it runs under, and the prefetching of an operand streamed from memory. An executor
// computes every output element on one thread, from the same operands, through the same
// operations of the policy (Arith), in the same order as the sequential kernel forms it, so
// its bits do not depend on the thread count.
#ifndef SPKERNELS_PARALLEL_EXECUTOR_HPP
#define SPKERNELS_PARALLEL_EXECUTOR_HPP

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "plan.hpp"
#include "runtime.hpp"
#include "spkernels/access.hpp"
#include "spkernels/arith.hpp"

namespace spk::parallel {

// Whether the outputs (C, and CIm unless null, `outputs` elements each) share no storage with
// each other or with anything the call reads (the stored positions of the value and index
// arrays, Aptr, and B and BIm unless null, `inputs` elements each); then no store can change
// what a later term, on any thread, reads.
inline bool outputs_apart(const spk_plan& p, const double* C, const double* CIm,
                          std::ptrdiff_t outputs, const double* Aval, const double* AvalIm,
                          const double* B, const double* BIm, std::ptrdiff_t inputs) {
  using spk::span_of;
  const std::ptrdiff_t first = p.first, stored = std::ptrdiff_t{p.last} - p.first;
  spk::Span read[6];  // byte ranges
  int count = 0;
  // The cursor kernels read values from Aval[0]; they take the split only with Aptr[0] == 0.
  read[count++] = span_of(Aval + first, stored);
  if (AvalIm) read[count++] = span_of(AvalIm + first, stored);
  read[count++] = span_of(p.Aind + first, stored);
  read[count++] = span_of(p.Aptr, std::ptrdiff_t{p.count} + 1);
  if (B) read[count++] = span_of(B, inputs);
  if (BIm) read[count++] = span_of(BIm, inputs);
  const spk::Span written[2] = {span_of(C, outputs), span_of(CIm, CIm ? outputs : 0)};
  bool apart = !spk::overlap(written[0], written[1]);
  for (const spk::Span& out : written)
    for (int i = 0; i < count; ++i) apart = apart && !spk::overlap(out, read[i]);
  return apart;
}

// Whether a call whose outputs are `apart` (outputs_apart) takes the plan's split: the plan
// says so and more than one thread runs it (one thread runs the sequential kernel itself,
// unless the plan was made to split always). Notes the path taken for
// spk_parallel_last_call_path.
inline bool split_call(const spk_plan& p, bool apart) {
  const bool split =
      apart && p.path == SPK_PATH_PARALLEL && (thread_count(p) > 1 || always_split(p));
  note_path(split ? SPK_PATH_PARALLEL : SPK_PATH_SEQUENTIAL);
  return split;
}

inline bool split_call(const spk_plan& p, const double* C, const double* CIm,
                       std::ptrdiff_t outputs, const double* Aval, const double* AvalIm,
                       const double* B, const double* BIm, std::ptrdiff_t inputs) {
  return split_call(p, p.path == SPK_PATH_PARALLEL &&
                           outputs_apart(p, C, CIm, outputs, Aval, AvalIm, B, BIm, inputs));
}

// Runs Fn with the plan's scheme as its template argument; returns its code, or SPK_OK for an
// executor that cannot fail.
template <template <class> class Fn, class... Args>
int with_scheme(const spk_plan& p, const Args&... args) {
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

}  // namespace spk::parallel

#endif  // SPKERNELS_PARALLEL_EXECUTOR_HPP
