// The parallel layer's executors as a table of the thirteen kernels (see executors.hpp).
#include "executors.hpp"

#include <cstdio>
#include <cstdlib>

namespace spk::bench {

namespace {

[[noreturn]] void fail(const char* what, int code, const char* message) {
  std::fprintf(stderr, "spk_bench_threads: %s: %s %s\n", what, spk_parallel_error_name(code), message);
  std::exit(1);
}

void ok(int code) {
  if (code != SPK_OK) fail("executor", code, "");
}

}  // namespace

const spk_plan* PlanSlot::get(spk_kernel kernel, int32_t d0, int32_t d1, int32_t d2,
                              const int32_t* Aind, const int32_t* Aptr, int32_t count) {
  if (plan) return plan;
  const size_t ptr_len = size_t(count) + 1, ind_len = size_t(Aptr[count]);
  create = [scheme = scheme, kernel, d0, d1, d2, Aind, Aptr, ptr_len, ind_len](int threads,
                                                                               unsigned flags) {
    spk_plan* p = nullptr;
    char message[256];
    const int code = spk_plan_create(&p, kernel, scheme, d0, d1, d2, Aind, ind_len, Aptr, ptr_len,
                                     threads, flags, message, sizeof message);
    if (code != SPK_OK) fail("spk_plan_create", code, message);
    return p;
  };
  plan = make();
  return plan;
}

// What a plan is made from, for each parameter list: the dimensions it leads with, in its
// order, then 0; Aind and Aptr; the compressed vectors Aptr describes.
#define SPK_PLAN_VEC m, n, 0, Aind, Aptr, n
#define SPK_PLAN_VEC_ADD m, n, 0, Aind, Aptr, n
#define SPK_PLAN_CMPLX m, n, 0, Aind, Aptr, n
#define SPK_PLAN_SYMM n, m, 0, Aind, Aptr, n
#define SPK_PLAN_SYMM_CMPLX n, m, 0, Aind, Aptr, n
#define SPK_PLAN_MAT m, n, k, Aind, Aptr, k
#define SPK_PLAN_SOLVE n, 0, 0, Aind, Aptr, n

Bundle executors(const std::shared_ptr<PlanSlot>& slot) {
  const std::shared_ptr<PlanSlot> s = slot;
  Bundle b;
  b.label = "executors";
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)                     \
  b.get<SPK_##NAME>() = [s](SPK_PARAMS_##SIG) {                                           \
    ok(spk_parallel_##NAME(s->get(SPK_##NAME, SPK_PLAN_##SIG), SPK_ARGS_##SIG));          \
  };
#include "spkernels/kernels.def"
  return b;
}

}  // namespace spk::bench
