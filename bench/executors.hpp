// The parallel layer's executors as a table of the thirteen kernels with the bundles'
// signatures, so that the cases run them like a bundle. Each table holds one plan, made on its
// first call from that call's structure (the warm-up call of a case, never timed) and used by
// every later call; a table serves one case, whose operand does not change.
#ifndef SPK_BENCH_EXECUTORS_HPP
#define SPK_BENCH_EXECUTORS_HPP

#include <functional>
#include <memory>

#include "cases.hpp"
#include "spkernels/parallel.h"

namespace spk::bench {

struct PlanSlot {
  spk_scheme scheme;
  int threads;
  unsigned flags;
  spk_plan* plan = nullptr;
  // A new plan for the same call on the given threads and flags (made on the first call).
  std::function<spk_plan*(int threads, unsigned flags)> create;

  // A new plan like this one (for timing plan creation).
  spk_plan* make() const { return create(threads, flags); }

  PlanSlot(spk_scheme s, int t, unsigned f) : scheme(s), threads(t), flags(f) {}
  PlanSlot(const PlanSlot&) = delete;
  PlanSlot& operator=(const PlanSlot&) = delete;
  ~PlanSlot() { spk_plan_destroy(plan); }

  // The plan for a call of kernel on count compressed vectors (made on the first call).
  const spk_plan* get(spk_kernel kernel, int32_t d0, int32_t d1, int32_t d2, const int32_t* Aind,
                      const int32_t* Aptr, int32_t count);
};

// The thirteen executors on the plan of slot.
Bundle executors(const std::shared_ptr<PlanSlot>& slot);

}  // namespace spk::bench

#endif  // SPK_BENCH_EXECUTORS_HPP
