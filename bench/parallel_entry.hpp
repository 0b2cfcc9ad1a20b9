// The parallel layer's executor of each kernel of the table: parallel_entry<K>::call is
// spk_parallel_<kernel>, which takes a plan followed by the kernel's own parameter list.
#ifndef SPK_BENCH_PARALLEL_ENTRY_HPP
#define SPK_BENCH_PARALLEL_ENTRY_HPP

#include "spkernels/kernels.h"
#include "spkernels/parallel.h"

namespace spk::bench {

template <spk_kernel K>
struct parallel_entry;

#define SPK_KERNEL(NAME, ...)                                     \
  template <>                                                     \
  struct parallel_entry<SPK_##NAME> {                             \
    static constexpr auto* call = &spk_parallel_##NAME;           \
  };
#include "spkernels/kernels.def"

}  // namespace spk::bench

#endif  // SPK_BENCH_PARALLEL_ENTRY_HPP
