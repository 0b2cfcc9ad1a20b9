// The table of the kernels for C++: kernels.def as constexpr data, and the
// parameter lists of its signatures as macros, so that a layer writes each of
// its entry points once per signature and makes the thirteen from the table.
//
//   spk::kernel_rows[k]   the description of kernel k (spk_kernel_desc,
//   kernels.h) spk::signature_of(k)  which parameter list it takes
//   SPK_PARAMS_<SIG>      that list as C parameters, named as in the public
//   header SPK_ARGS_<SIG>        the same names as arguments
//   SPK_CHECK_PARAMS_<SIG>, SPK_CHECK_ARGS_<SIG>
//                         the operand checker's list: every array followed by
//                         its length, then flags, message and message_size
#ifndef SPKERNELS_KERNEL_TABLE_HPP
#define SPKERNELS_KERNEL_TABLE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "spkernels/kernels.h"

// ---- The parameter lists, one block per row of signatures.def ----

// The vector products take their two dimensions in the order D0, D1.
#define SPK_PARAMS_VEC_OF(D0, D1)                                                       \
  int32_t D0, int32_t D1, const double* Aval, const int32_t* Aind, const int32_t* Aptr, \
      const double* B, double* C
#define SPK_ARGS_VEC_OF(D0, D1) D0, D1, Aval, Aind, Aptr, B, C
#define SPK_CHECK_PARAMS_VEC_OF(D0, D1)                                                     \
  int32_t D0, int32_t D1, const double* Aval, size_t Aval_len, const int32_t* Aind,         \
      size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len, \
      const double* C, size_t C_len, unsigned flags, char* message, size_t message_size
#define SPK_CHECK_ARGS_VEC_OF(D0, D1)                                                         \
  D0, D1, Aval, Aval_len, Aind, Aind_len, Aptr, Aptr_len, B, B_len, C, C_len, flags, message, \
      message_size
#define SPK_PARAMS_VEC SPK_PARAMS_VEC_OF(m, n)
#define SPK_ARGS_VEC SPK_ARGS_VEC_OF(m, n)
#define SPK_CHECK_PARAMS_VEC SPK_CHECK_PARAMS_VEC_OF(m, n)
#define SPK_CHECK_ARGS_VEC SPK_CHECK_ARGS_VEC_OF(m, n)

#define SPK_PARAMS_VEC_ADD                                                                      \
  int32_t m, int32_t n, double a, const double* Aval, const int32_t* Aind, const int32_t* Aptr, \
      const double* B, double* C
#define SPK_ARGS_VEC_ADD m, n, a, Aval, Aind, Aptr, B, C
#define SPK_CHECK_PARAMS_VEC_ADD                                                            \
  int32_t m, int32_t n, double a, const double* Aval, size_t Aval_len, const int32_t* Aind, \
      size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len, \
      const double* C, size_t C_len, unsigned flags, char* message, size_t message_size
#define SPK_CHECK_ARGS_VEC_ADD                                                                 \
  m, n, a, Aval, Aval_len, Aind, Aind_len, Aptr, Aptr_len, B, B_len, C, C_len, flags, message, \
      message_size

#define SPK_PARAMS_CMPLX_OF(D0, D1)                                                      \
  int32_t D0, int32_t D1, const double* Aval, const double* AvalIm, const int32_t* Aind, \
      const int32_t* Aptr, const double* B, const double* BIm, double* C, double* CIm
#define SPK_ARGS_CMPLX_OF(D0, D1) D0, D1, Aval, AvalIm, Aind, Aptr, B, BIm, C, CIm
#define SPK_CHECK_PARAMS_CMPLX_OF(D0, D1)                                                \
  int32_t D0, int32_t D1, const double* Aval, size_t Aval_len, const double* AvalIm,     \
      size_t AvalIm_len, const int32_t* Aind, size_t Aind_len, const int32_t* Aptr,      \
      size_t Aptr_len, const double* B, size_t B_len, const double* BIm, size_t BIm_len, \
      const double* C, size_t C_len, const double* CIm, size_t CIm_len, unsigned flags,  \
      char* message, size_t message_size
#define SPK_CHECK_ARGS_CMPLX_OF(D0, D1)                                                      \
  D0, D1, Aval, Aval_len, AvalIm, AvalIm_len, Aind, Aind_len, Aptr, Aptr_len, B, B_len, BIm, \
      BIm_len, C, C_len, CIm, CIm_len, flags, message, message_size
#define SPK_PARAMS_CMPLX SPK_PARAMS_CMPLX_OF(m, n)
#define SPK_ARGS_CMPLX SPK_ARGS_CMPLX_OF(m, n)
#define SPK_CHECK_PARAMS_CMPLX SPK_CHECK_PARAMS_CMPLX_OF(m, n)
#define SPK_CHECK_ARGS_CMPLX SPK_CHECK_ARGS_CMPLX_OF(m, n)

// The symmetric products take the rows visited (n) before the order (m).
#define SPK_PARAMS_SYMM SPK_PARAMS_VEC_OF(n, m)
#define SPK_ARGS_SYMM SPK_ARGS_VEC_OF(n, m)
#define SPK_CHECK_PARAMS_SYMM SPK_CHECK_PARAMS_VEC_OF(n, m)
#define SPK_CHECK_ARGS_SYMM SPK_CHECK_ARGS_VEC_OF(n, m)

#define SPK_PARAMS_SYMM_CMPLX SPK_PARAMS_CMPLX_OF(n, m)
#define SPK_ARGS_SYMM_CMPLX SPK_ARGS_CMPLX_OF(n, m)
#define SPK_CHECK_PARAMS_SYMM_CMPLX SPK_CHECK_PARAMS_CMPLX_OF(n, m)
#define SPK_CHECK_ARGS_SYMM_CMPLX SPK_CHECK_ARGS_CMPLX_OF(n, m)

#define SPK_PARAMS_MAT                                                                           \
  int32_t m, int32_t n, int32_t k, const double* Aval, const int32_t* Aind, const int32_t* Aptr, \
      const double* B, int32_t spare, double* C
#define SPK_ARGS_MAT m, n, k, Aval, Aind, Aptr, B, spare, C
#define SPK_CHECK_PARAMS_MAT                                                                 \
  int32_t m, int32_t n, int32_t k, const double* Aval, size_t Aval_len, const int32_t* Aind, \
      size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len,  \
      int32_t spare, const double* C, size_t C_len, unsigned flags, char* message,           \
      size_t message_size
#define SPK_CHECK_ARGS_MAT                                                                   \
  m, n, k, Aval, Aval_len, Aind, Aind_len, Aptr, Aptr_len, B, B_len, spare, C, C_len, flags, \
      message, message_size

#define SPK_PARAMS_SOLVE                                                                    \
  int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr, const double* B, \
      double* C
#define SPK_ARGS_SOLVE n, Aval, Aind, Aptr, B, C
#define SPK_CHECK_PARAMS_SOLVE                                                              \
  int32_t n, const double* Aval, size_t Aval_len, const int32_t* Aind, size_t Aind_len,     \
      const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len, const double* C, \
      size_t C_len, unsigned flags, char* message, size_t message_size
#define SPK_CHECK_ARGS_SOLVE                                                             \
  n, Aval, Aval_len, Aind, Aind_len, Aptr, Aptr_len, B, B_len, C, C_len, flags, message, \
      message_size

namespace spk {

// The parameter lists, numbered as in signatures.def.
enum class signature {
#define SPK_SIGNATURE(SIG, ...) SIG,
#include "spkernels/signatures.def"
};

// Each signature's C function type, e.g. kernel_fn<signature::SOLVE>.
template <signature S>
struct kernel_fn_of;
#define SPK_SIGNATURE(SIG, ...)          \
  template <>                            \
  struct kernel_fn_of<signature::SIG> {  \
    using type = void(SPK_PARAMS_##SIG); \
  };
#include "spkernels/signatures.def"
template <signature S>
using kernel_fn = typename kernel_fn_of<S>::type;

// The letter signatures.def gives a parameter of type T.
template <class T>
constexpr char letter_of() {
  if constexpr (std::is_same_v<T, int32_t>) return 'i';
  if constexpr (std::is_same_v<T, double>) return 'a';
  if constexpr (std::is_same_v<T, const double*> || std::is_same_v<T, double*>) return 'D';
  if constexpr (std::is_same_v<T, const int32_t*>) return 'I';
  return '?';
}

template <class F>
struct letters_of;
template <class... P>
struct letters_of<void(P...)> {
  static constexpr char value[] = {letter_of<P>()..., '\0'};
};

struct signature_row {
  int32_t dims;
  const char* args;
  const char* params;
};

inline constexpr signature_row signature_rows[] = {
#define SPK_SIGNATURE(SIG, DIMS, ARGS, PARAMS) {DIMS, ARGS, PARAMS},
#include "spkernels/signatures.def"
};

// Each SPK_PARAMS_<SIG> list has the parameter types its row of signatures.def spells.
#define SPK_SIGNATURE(SIG, DIMS, ARGS, PARAMS)                                               \
  static_assert(std::string_view(letters_of<kernel_fn<signature::SIG>>::value) == ARGS,      \
                "SPK_PARAMS_" #SIG " does not match its row of signatures.def");
#include "spkernels/signatures.def"

// Whether a parameter list names a parameter (names are separated by single
// spaces).
constexpr bool names(std::string_view params, std::string_view name) {
  for (std::size_t at = 0; at <= params.size();) {
    std::size_t end = params.find(' ', at);
    if (end == std::string_view::npos) end = params.size();
    if (params.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

constexpr unsigned flags_of(signature s) {
  const std::string_view p = signature_rows[int(s)].params;
  return (names(p, "AvalIm") ? SPK_KERNEL_COMPLEX : 0u) | (names(p, "a") ? SPK_KERNEL_SCALED : 0u) |
         (names(p, "k") ? SPK_KERNEL_MATRIX : 0u);
}

constexpr spk_kernel_desc describe(const char* name, spk_family family, spk_storage storage,
                                   spk_triangle triangle, signature s, unsigned flags) {
  const signature_row& row = signature_rows[int(s)];
  return {name, family, storage, triangle, flags | flags_of(s), row.dims, row.args, row.params};
}

inline constexpr std::array<spk_kernel_desc, SPK_KERNEL_COUNT> kernel_rows = {{
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)                            \
  describe(#NAME "_double", SPK_FAMILY_##FAMILY, SPK_STORAGE_##STORAGE, SPK_TRIANGLE_##TRIANGLE, \
           signature::SIG, FLAGS),
#include "spkernels/kernels.def"
}};

inline constexpr std::array<signature, SPK_KERNEL_COUNT> kernel_signatures = {{
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, ...) signature::SIG,
#include "spkernels/kernels.def"
}};

constexpr const spk_kernel_desc& kernel_row(spk_kernel k) { return kernel_rows[k]; }
constexpr signature signature_of(spk_kernel k) { return kernel_signatures[k]; }
constexpr bool is_solve(spk_kernel k) { return kernel_rows[k].family == SPK_FAMILY_SOLVE; }
constexpr bool is_complex(spk_kernel k) { return kernel_rows[k].flags & SPK_KERNEL_COMPLEX; }
// The row-compressed products read values through a cursor from Aval[0]:
// Aptr[0] must be 0.
constexpr bool reads_values_by_cursor(spk_kernel k) {
  return kernel_rows[k].family == SPK_FAMILY_PRODUCT &&
         kernel_rows[k].storage != SPK_STORAGE_COLUMNS;
}
constexpr const char* kernel_name(spk_kernel k) { return kernel_rows[k].name; }

// The exported names, in the order of enum spk_kernel.
inline constexpr std::array<const char*, SPK_KERNEL_COUNT> kernel_names = [] {
  std::array<const char*, SPK_KERNEL_COUNT> names{};
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) names[k] = kernel_rows[k].name;
  return names;
}();

}  // namespace spk

#endif  // SPKERNELS_KERNEL_TABLE_HPP
