// One kernel call of any of the thirteen kernels, as plain pointers and lengths, so that one
// test body can check it (C checker), run it under a rounding scheme (kernel templates) or run
// it through a bundle's exported symbol.
#ifndef SPK_TESTS_KERNEL_CALL_HPP
#define SPK_TESTS_KERNEL_CALL_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spkernels/check.h"
#include "spkernels/spkernels.h"

#include "complex_vec.hpp"
#include "csc_triangular.hpp"
#include "csr_triangular.hpp"
#include "mat_mult.hpp"
#include "real_vec.hpp"
#include "symm_vec.hpp"
#include "spkernels/kernel_table.hpp"

namespace spk::test {

// The kernels, numbered as in enum spk_kernel.
enum class Kernel {
#define SPK_KERNEL(NAME, ...) NAME,
#include "spkernels/kernels.def"
};

inline constexpr std::array<Kernel, SPK_KERNEL_COUNT> kAllKernels = [] {
  std::array<Kernel, SPK_KERNEL_COUNT> all{};
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) all[k] = static_cast<Kernel>(k);
  return all;
}();

inline constexpr spk_kernel id(Kernel k) { return static_cast<spk_kernel>(k); }
// The exported symbol of each kernel.
inline const char* symbol(Kernel k) { return spk::kernel_name(id(k)); }
inline bool is_complex(Kernel k) { return spk::is_complex(id(k)); }
inline bool is_solve(Kernel k) { return spk::is_solve(id(k)); }
// The row-compressed products read values through a cursor from Aval[0]: Aptr[0] must be 0.
inline bool reads_values_by_cursor(Kernel k) { return spk::reads_values_by_cursor(id(k)); }

// The arguments of one call. d holds the dimensions in the kernel's order: (m, n) for the
// vector products, (n, m) for the symmetric ones, (m, n, k) for the matrix product, (n) for
// the solves.
struct Call {
  Kernel kernel;
  int32_t d[3] = {0, 0, 0};
  double a = 0.0;
  int32_t spare = 0;
  const double* Aval = nullptr;
  std::size_t Aval_len = 0;
  const double* AvalIm = nullptr;
  std::size_t AvalIm_len = 0;
  const int32_t* Aind = nullptr;
  std::size_t Aind_len = 0;
  const int32_t* Aptr = nullptr;
  std::size_t Aptr_len = 0;
  const double* B = nullptr;
  std::size_t B_len = 0;
  const double* BIm = nullptr;
  std::size_t BIm_len = 0;
  double* C = nullptr;
  std::size_t C_len = 0;
  double* CIm = nullptr;
  std::size_t CIm_len = 0;
  unsigned flags = 0;
};

// The arrays of a call, owned. bind() gives the call with every pointer into them and every
// length their size.
struct Arrays {
  Kernel kernel;
  int32_t d[3] = {0, 0, 0};
  double a = 0.0;
  std::vector<int32_t> Aptr, Aind;
  std::vector<double> Aval, AvalIm, B, BIm, C, CIm;

  Call bind() {
    Call c{kernel};
    for (int t = 0; t < 3; ++t) c.d[t] = d[t];
    c.a = a;
    c.Aval = Aval.data();
    c.Aval_len = Aval.size();
    c.AvalIm = AvalIm.data();
    c.AvalIm_len = AvalIm.size();
    c.Aind = Aind.data();
    c.Aind_len = Aind.size();
    c.Aptr = Aptr.data();
    c.Aptr_len = Aptr.size();
    c.B = B.data();
    c.B_len = B.size();
    c.BIm = BIm.data();
    c.BIm_len = BIm.size();
    c.C = C.data();
    c.C_len = C.size();
    c.CIm = CIm.data();
    c.CIm_len = CIm.size();
    return c;
  }
};

// A call's arguments under the names of the kernels' parameter lists (kernel_table.hpp), so
// that the table's rows can be called on it.
#define SPK_TEST_UNPACK(c)                                                                     \
  [[maybe_unused]] const int32_t m = c.d[0], n = c.d[1], k = c.d[2];                          \
  [[maybe_unused]] const double a = c.a;                                                       \
  [[maybe_unused]] const int32_t spare = c.spare;                                              \
  [[maybe_unused]] const double *Aval = c.Aval, *AvalIm = c.AvalIm, *B = c.B, *BIm = c.BIm;    \
  [[maybe_unused]] const int32_t *Aind = c.Aind, *Aptr = c.Aptr;                               \
  [[maybe_unused]] double *C = c.C, *CIm = c.CIm;                                              \
  [[maybe_unused]] const std::size_t Aval_len = c.Aval_len, AvalIm_len = c.AvalIm_len,         \
                                     Aind_len = c.Aind_len, Aptr_len = c.Aptr_len,             \
                                     B_len = c.B_len, BIm_len = c.BIm_len, C_len = c.C_len,    \
                                     CIm_len = c.CIm_len;                                      \
  [[maybe_unused]] const unsigned flags = c.flags

// d holds the dimensions in the kernel's order, which the signatures name (m, n) or (n, m)
// or (m, n, k) or (n): the names above are d[0], d[1], d[2] only for the first; the others
// rename them here.
#define SPK_TEST_DIMS_VEC
#define SPK_TEST_DIMS_VEC_ADD
#define SPK_TEST_DIMS_CMPLX
#define SPK_TEST_DIMS_MAT
#define SPK_TEST_DIMS_SYMM const int32_t n = c.d[0], m = c.d[1];
#define SPK_TEST_DIMS_SYMM_CMPLX const int32_t n = c.d[0], m = c.d[1];
#define SPK_TEST_DIMS_SOLVE const int32_t n = c.d[0];

// The checker's verdict on a call.
inline int check(const Call& c, char* message, std::size_t message_size) {
  SPK_TEST_UNPACK(c);
  switch (c.kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  case Kernel::NAME: {                                                \
    SPK_TEST_DIMS_##SIG                                               \
    return spk_check_##NAME##_double(SPK_CHECK_ARGS_##SIG);           \
  }
#include "spkernels/kernels.def"
  }
  return -1;
}

// The kernel templates under one rounding scheme, each called as its table row calls it.
template <class Arith>
void run_template(const Call& c) {
  SPK_TEST_UNPACK(c);
  switch (c.kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  case Kernel::NAME: {                                                \
    SPK_TEST_DIMS_##SIG                                               \
    return CALL;                                                      \
  }
#include "spkernels/kernels.def"
  }
}

// An exported kernel found by name (address from dlsym), called with its C parameter list.
inline void run_symbol(void* address, const Call& c) {
  SPK_TEST_UNPACK(c);
  switch (c.kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)                     \
  case Kernel::NAME: {                                                                    \
    SPK_TEST_DIMS_##SIG                                                                   \
    return reinterpret_cast<spk::kernel_fn<spk::signature::SIG>*>(address)(SPK_ARGS_##SIG); \
  }
#include "spkernels/kernels.def"
  }
}

}  // namespace spk::test

#endif  // SPK_TESTS_KERNEL_CALL_HPP
