// The literal loops of literal.hpp exported under the kernels' names, one module per rounding
// scheme (SPK_LITERAL_FUSED), built with the bundles' settings. The benchmark times them beside
// the inlined literal loops: the same loop compiled as an exported function of a loaded module,
// reached through a pointer as ours is, shows what that form costs by itself, apart from any
// schedule of ours.
#include <cstdint>

#include "literal.hpp"

namespace {

namespace lit = spk::bench::literal;
#ifdef SPK_LITERAL_FUSED
using A = spk::Fused;
#else
using A = spk::Separate;
#endif

}  // namespace

#define SPK_LITERAL_EXPORT extern "C" __attribute__((visibility("default")))

SPK_LITERAL_EXPORT void CSC_VecMult_CAB_double(int32_t m, int32_t n, const double* Aval, const int32_t* Aind,
                                               const int32_t* Aptr, const double* B, double* C) {
  lit::csc_vec_mult<A>(m, n, Aval, Aind, Aptr, B, C);
}

SPK_LITERAL_EXPORT void CSR_VecMult_CAB_double(int32_t, int32_t n, const double* Aval, const int32_t* Aind,
                                               const int32_t* Aptr, const double* B, double* C) {
  lit::csr_vec_mult<A>(n, Aval, Aind, Aptr, B, C);
}

SPK_LITERAL_EXPORT void CSC_VecMult_CaABC_double(int32_t, int32_t n, double a, const double* Aval,
                                                 const int32_t* Aind, const int32_t* Aptr, const double* B,
                                                 double* C) {
  lit::csc_vec_mult_add<A>(n, a, Aval, Aind, Aptr, B, C);
}

SPK_LITERAL_EXPORT void CSR_VecMult_CaABC_double(int32_t, int32_t n, double a, const double* Aval,
                                                 const int32_t* Aind, const int32_t* Aptr, const double* B,
                                                 double* C) {
  lit::csr_vec_mult_add<A>(n, a, Aval, Aind, Aptr, B, C);
}

SPK_LITERAL_EXPORT void CSC_CmplxVecMult_CAB_double(int32_t m, int32_t n, const double* Aval,
                                                    const double* AvalIm, const int32_t* Aind,
                                                    const int32_t* Aptr, const double* B, const double* BIm,
                                                    double* C, double* CIm) {
  lit::csc_cmplx_vec_mult<A>(m, n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}

SPK_LITERAL_EXPORT void CSR_CmplxVecMult_CAB_double(int32_t, int32_t n, const double* Aval,
                                                    const double* AvalIm, const int32_t* Aind,
                                                    const int32_t* Aptr, const double* B, const double* BIm,
                                                    double* C, double* CIm) {
  lit::csr_cmplx_vec_mult<A>(n, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}

SPK_LITERAL_EXPORT void CSRsymm_VecMult_CAB_double(int32_t n, int32_t m, const double* Aval,
                                                   const int32_t* Aind, const int32_t* Aptr, const double* B,
                                                   double* C) {
  lit::csr_symm_vec_mult<A>(n, m, Aval, Aind, Aptr, B, C);
}

SPK_LITERAL_EXPORT void CSRsymm_CmplxVecMult_CAB_double(int32_t n, int32_t m, const double* Aval,
                                                        const double* AvalIm, const int32_t* Aind,
                                                        const int32_t* Aptr, const double* B,
                                                        const double* BIm, double* C, double* CIm) {
  lit::csr_symm_cmplx_vec_mult<A>(n, m, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm);
}

// The literal matrix product knows no spare rows between the columns: the benchmark calls every
// implementation with none.
SPK_LITERAL_EXPORT void CSC_MatMult_CAB_double(int32_t m, int32_t n, int32_t k, const double* Aval,
                                               const int32_t* Aind, const int32_t* Aptr, const double* B,
                                               int32_t, double* C) {
  lit::csc_mat_mult<A>(m, n, k, Aval, Aind, Aptr, B, C);
}

// The four solves share one signature.
#define SPK_LITERAL_SOLVE(kernel, literal)                                                  \
  SPK_LITERAL_EXPORT void kernel(int32_t n, const double* Aval, const int32_t* Aind,        \
                                 const int32_t* Aptr, const double* B, double* C) {         \
    lit::literal<A>(n, Aval, Aind, Aptr, B, C);                                             \
  }

SPK_LITERAL_SOLVE(CSC_VecTriangSlvLD_CAB_double, csc_lower_solve)
SPK_LITERAL_SOLVE(CSC_VecTriangSlvUD_CAB_double, csc_upper_solve)
SPK_LITERAL_SOLVE(CSR_VecTriangSlvLD_CAB_double, csr_lower_solve)
SPK_LITERAL_SOLVE(CSR_VecTriangSlvUD_CAB_double, csr_upper_solve)
