// The matrix of a solve and its triangular factors: the operand checker on every array, then a
// plan of the parallel layer for the kernel that the table says computes the product or the
// solve for the operand's storage.
#include "operands.hpp"
#include "options.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "spkernels/check.h"
#include "spkernels/kernel_table.hpp"

namespace spk::krylov {

namespace {

using spk::signature;

// The executors and the checks of one parameter list, by kernel number (null for the kernels of
// another list), made from the table.
using ProductExecutor = int (*)(const spk_plan*, SPK_PARAMS_VEC);
using SolveExecutor = int (*)(const spk_plan*, SPK_PARAMS_SOLVE);
using ProductCheck = int (*)(SPK_CHECK_PARAMS_VEC);
using SolveCheck = int (*)(SPK_CHECK_PARAMS_SOLVE);

template <class Target, signature Want, signature Has, class Fn>
constexpr Target if_list(Fn* fn) {
  if constexpr (Want == Has)
    return fn;
  else
    return nullptr;
}

#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  if_list<ProductExecutor, signature::VEC, signature::SIG>(&spk_parallel_##NAME),
constexpr ProductExecutor kProductExecutors[] = {
#include "spkernels/kernels.def"
};
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  if_list<SolveExecutor, signature::SOLVE, signature::SIG>(&spk_parallel_##NAME),
constexpr SolveExecutor kSolveExecutors[] = {
#include "spkernels/kernels.def"
};
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  if_list<ProductCheck, signature::VEC, signature::SIG>(&spk_check_##NAME##_double),
constexpr ProductCheck kProductChecks[] = {
#include "spkernels/kernels.def"
};
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  if_list<SolveCheck, signature::SOLVE, signature::SIG>(&spk_check_##NAME##_double),
constexpr SolveCheck kSolveChecks[] = {
#include "spkernels/kernels.def"
};

// The kernel that computes C = A B for a matrix of this storage, or -1.
int product_kernel(spk_storage storage) {
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) {
    const spk_kernel_desc& row = spk::kernel_rows[k];
    if (row.family == SPK_FAMILY_PRODUCT && row.storage == storage &&
        spk::signature_of(spk_kernel(k)) == signature::VEC)
      return k;
  }
  return -1;
}

// The kernel that solves T C = B for a triangle of this storage, or -1.
int solve_kernel(spk_storage storage, spk_triangle triangle) {
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) {
    const spk_kernel_desc& row = spk::kernel_rows[k];
    if (row.family == SPK_FAMILY_SOLVE && row.storage == storage && row.triangle == triangle)
      return k;
  }
  return -1;
}

const char* storage_word(spk_storage storage) {
  return storage == SPK_STORAGE_ROWS ? "rows" : "columns";
}

// The storage is one the solvers take: by rows or by columns.
int check_storage(const char* name, const spk_solver_matrix& A, Report& report) {
  const long long storage = stored_value(A.storage);
  if (storage != SPK_STORAGE_ROWS && storage != SPK_STORAGE_COLUMNS)
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "%s.storage = %lld: a matrix is held by rows (SPK_STORAGE_ROWS) or by "
                       "columns (SPK_STORAGE_COLUMNS)",
                       name, storage);
  return SPK_OK;
}

// The checker's message, then which operand it was and what its arrays are.
int explain(int code, const char* name, const spk_solver_matrix& A, spk_kernel kernel,
            Report& report) {
  if (code == SPK_OK) return code;
  char where[160];
  std::snprintf(where, sizeof where, "%s (held by %s, kernel %s)", name, storage_word(A.storage),
                spk::kernel_name(kernel));
  report.prefix(where);
  return code;
}

PlanPtr make_plan(int* code, spk_kernel kernel, spk_scheme scheme, int32_t d0, int32_t d1,
                  const spk_solver_matrix& A, int threads, unsigned flags, Report& report) {
  spk_plan* plan = nullptr;
  *code = spk_plan_create(&plan, kernel, scheme, d0, d1, 0, A.Aind, A.Aind_len, A.Aptr,
                          A.Aptr_len, threads, flags, report.message, report.size);
  return PlanPtr(plan);
}

}  // namespace

int Product::prepare(const char* name, const spk_solver_matrix& A, spk_scheme scheme,
                     int threads, unsigned flags, const double* B, double* C, Report& report) {
  if (int code = check_storage(name, A, report)) return code;
  if (A.rows != A.cols || A.rows < 0)
    return report.fail(SPK_ERR_DIMENSION, "%s is %d x %d: the solvers need a square matrix",
                       name, int(A.rows), int(A.cols));
  const int k = product_kernel(A.storage);
  kernel_ = spk_kernel(k);
  A_ = A;
  const int32_t n = A.rows;
  // The product's (m, n): rows and columns by columns; by rows, columns then rows.
  int code = kProductChecks[k](n, n, A.Aval, A.Aval_len, A.Aind, A.Aind_len, A.Aptr, A.Aptr_len,
                               B, size_t(n), C, size_t(n), 0, report.message, report.size);
  if (code == SPK_OK) plan_ = make_plan(&code, kernel_, scheme, n, n, A, threads, flags, report);
  return explain(code, name, A, kernel_, report);
}

int Product::run(const double* x, double* y) const {
  return kProductExecutors[kernel_](plan_.get(), A_.rows, A_.rows, A_.Aval, A_.Aind, A_.Aptr, x,
                                    y);
}

int TriangularSolve::prepare(const char* name, const spk_solver_matrix& T, spk_triangle triangle,
                             int32_t n, spk_scheme scheme, int threads, unsigned flags,
                             const double* B, double* C, Report& report) {
  if (int code = check_storage(name, T, report)) return code;
  if (T.rows != n || T.cols != n)
    return report.fail(SPK_ERR_DIMENSION, "%s is %d x %d, but A is %d x %d", name, int(T.rows),
                       int(T.cols), int(n), int(n));
  const int k = solve_kernel(T.storage, triangle);
  kernel_ = spk_kernel(k);
  T_ = T;
  int code = kSolveChecks[k](n, T.Aval, T.Aval_len, T.Aind, T.Aind_len, T.Aptr, T.Aptr_len, B,
                             size_t(n), C, size_t(n), SPK_CHECK_ZERO_DIVISOR, report.message,
                             report.size);
  if (code == SPK_OK) plan_ = make_plan(&code, kernel_, scheme, n, 0, T, threads, flags, report);
  return explain(code, name, T, kernel_, report);
}

int TriangularSolve::run(const double* B, double* C) const {
  return kSolveExecutors[kernel_](plan_.get(), T_.rows, T_.Aval, T_.Aind, T_.Aptr, B, C);
}

}  // namespace spk::krylov
