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

Bundle executors(const std::shared_ptr<PlanSlot>& slot) {
  using I = const int32_t*;
  using D = const double*;
  const std::shared_ptr<PlanSlot> s = slot;
  Bundle b;
  b.label = "executors";
  b.csc_vec_mult = [s](int32_t m, int32_t n, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSC_VecMult_CAB(s->get(SPK_CSC_VecMult_CAB, m, n, 0, ind, ptr, n), m, n, v, ind, ptr, B, C));
  };
  b.csr_vec_mult = [s](int32_t m, int32_t n, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSR_VecMult_CAB(s->get(SPK_CSR_VecMult_CAB, m, n, 0, ind, ptr, n), m, n, v, ind, ptr, B, C));
  };
  b.csc_vec_mult_add = [s](int32_t m, int32_t n, double a, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSC_VecMult_CaABC(s->get(SPK_CSC_VecMult_CaABC, m, n, 0, ind, ptr, n), m, n, a, v, ind, ptr, B, C));
  };
  b.csr_vec_mult_add = [s](int32_t m, int32_t n, double a, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSR_VecMult_CaABC(s->get(SPK_CSR_VecMult_CaABC, m, n, 0, ind, ptr, n), m, n, a, v, ind, ptr, B, C));
  };
  b.csc_cmplx = [s](int32_t m, int32_t n, D v, D vi, I ind, I ptr, D B, D Bi, double* C, double* Ci) {
    ok(spk_parallel_CSC_CmplxVecMult_CAB(s->get(SPK_CSC_CmplxVecMult_CAB, m, n, 0, ind, ptr, n), m, n, v, vi, ind, ptr, B, Bi, C, Ci));
  };
  b.csr_cmplx = [s](int32_t m, int32_t n, D v, D vi, I ind, I ptr, D B, D Bi, double* C, double* Ci) {
    ok(spk_parallel_CSR_CmplxVecMult_CAB(s->get(SPK_CSR_CmplxVecMult_CAB, m, n, 0, ind, ptr, n), m, n, v, vi, ind, ptr, B, Bi, C, Ci));
  };
  b.symm = [s](int32_t n, int32_t m, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSRsymm_VecMult_CAB(s->get(SPK_CSRsymm_VecMult_CAB, n, m, 0, ind, ptr, n), n, m, v, ind, ptr, B, C));
  };
  b.symm_cmplx = [s](int32_t n, int32_t m, D v, D vi, I ind, I ptr, D B, D Bi, double* C, double* Ci) {
    ok(spk_parallel_CSRsymm_CmplxVecMult_CAB(s->get(SPK_CSRsymm_CmplxVecMult_CAB, n, m, 0, ind, ptr, n), n, m, v, vi, ind, ptr, B, Bi, C, Ci));
  };
  b.mat_mult = [s](int32_t m, int32_t n, int32_t k, D v, I ind, I ptr, D B, int32_t spare, double* C) {
    ok(spk_parallel_CSC_MatMult_CAB(s->get(SPK_CSC_MatMult_CAB, m, n, k, ind, ptr, k), m, n, k, v, ind, ptr, B, spare, C));
  };
  b.csc_lower = [s](int32_t n, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSC_VecTriangSlvLD_CAB(s->get(SPK_CSC_VecTriangSlvLD_CAB, n, 0, 0, ind, ptr, n), n, v, ind, ptr, B, C));
  };
  b.csc_upper = [s](int32_t n, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSC_VecTriangSlvUD_CAB(s->get(SPK_CSC_VecTriangSlvUD_CAB, n, 0, 0, ind, ptr, n), n, v, ind, ptr, B, C));
  };
  b.csr_lower = [s](int32_t n, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSR_VecTriangSlvLD_CAB(s->get(SPK_CSR_VecTriangSlvLD_CAB, n, 0, 0, ind, ptr, n), n, v, ind, ptr, B, C));
  };
  b.csr_upper = [s](int32_t n, D v, I ind, I ptr, D B, double* C) {
    ok(spk_parallel_CSR_VecTriangSlvUD_CAB(s->get(SPK_CSR_VecTriangSlvUD_CAB, n, 0, 0, ind, ptr, n), n, v, ind, ptr, B, C));
  };
  return b;
}

}  // namespace spk::bench
