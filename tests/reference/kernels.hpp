// The literal reference loop of each kernel of the table, found from what its row says it
// computes: loop<K, Arith>() is the loop of kernel K under the rounding scheme Arith, a
// function of the kernel's own C parameter list, so that it stands wherever the kernel does
// (the benchmark's baseline and its literal-loop modules among them).
#ifndef SPK_TESTS_REFERENCE_KERNELS_HPP
#define SPK_TESTS_REFERENCE_KERNELS_HPP

#include "products.hpp"
#include "solves.hpp"
#include "spkernels/kernel_table.hpp"

namespace spk::ref {

template <spk_kernel K>
inline constexpr bool no_loop_for = false;

template <spk_kernel K, class Arith>
constexpr spk::kernel_fn<spk::signature_of(K)>* loop() {
  using spk::signature;
  constexpr signature sig = spk::signature_of(K);
  constexpr spk_storage storage = spk::kernel_rows[K].storage;
  constexpr bool columns = storage == SPK_STORAGE_COLUMNS, rows = storage == SPK_STORAGE_ROWS;
  constexpr bool lower = spk::kernel_rows[K].triangle == SPK_TRIANGLE_LOWER;
  if constexpr (sig == signature::VEC && (columns || rows))
    return columns ? csc_vec_mult<Arith> : csr_vec_mult<Arith>;
  else if constexpr (sig == signature::VEC_ADD && (columns || rows))
    return columns ? csc_vec_mult_add<Arith> : csr_vec_mult_add<Arith>;
  else if constexpr (sig == signature::CMPLX && (columns || rows))
    return columns ? csc_cmplx_vec_mult<Arith> : csr_cmplx_vec_mult<Arith>;
  else if constexpr (sig == signature::SYMM && storage == SPK_STORAGE_SYMMETRIC)
    return csr_symm_vec_mult<Arith>;
  else if constexpr (sig == signature::SYMM_CMPLX && storage == SPK_STORAGE_SYMMETRIC)
    return csr_symm_cmplx_vec_mult<Arith>;
  else if constexpr (sig == signature::MAT && columns)
    return csc_mat_mult<Arith>;
  else if constexpr (sig == signature::SOLVE && columns)
    return lower ? csc_lower_solve<Arith> : csc_upper_solve<Arith>;
  else if constexpr (sig == signature::SOLVE && rows)
    return lower ? csr_lower_solve<Arith> : csr_upper_solve<Arith>;
  else
    static_assert(no_loop_for<K>, "a row of kernels.def without its reference loop here");
}

}  // namespace spk::ref

#endif  // SPK_TESTS_REFERENCE_KERNELS_HPP
