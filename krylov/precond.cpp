// The preconditioners. Jacobi's diagonal is what the product multiplies by: in each row (by
// rows) or column (by columns) the stored entries on the diagonal added in storage order, from
// +0.0; none may sum to zero. The factors are checked as their solves need them.
#include "precond.hpp"

#include "jacobi.hpp"

namespace spk::krylov {

namespace {

int jacobi_diagonal(const spk_solver_matrix& A, std::vector<double>& d, Report& report) {
  d.assign(size_t(A.rows), +0.0);
  bool stored = false;
  const int64_t zero = sum_diagonal(A.rows, 0, A.Aptr, A.Aind, A.Aval, d.data(), &stored);
  if (zero >= 0)
    return report.fail(SPK_ERR_ZERO_DIVISOR,
                       "A's diagonal is zero in %s %d (%s): Jacobi divides by it",
                       A.storage == SPK_STORAGE_ROWS ? "row" : "column", int(zero),
                       stored ? "its stored diagonal entries sum to 0" : "no entry stored");
  return SPK_OK;
}

}  // namespace

int Preconditioner::prepare(const spk_solver_options& options, const Product& A, int threads,
                            const double* B, double* C, Report& report) {
  kind_ = options.precond;
  const spk_scheme scheme = options.scheme;
  switch (kind_) {
    case SPK_PRECOND_NONE: return SPK_OK;
    case SPK_PRECOND_JACOBI: return jacobi_diagonal(A.matrix(), diagonal_, report);
    case SPK_PRECOND_TRIANGULAR:
      if (int code = lower_.prepare("L", options.L, SPK_TRIANGLE_LOWER, A.n(), scheme, threads,
                                    options.plan_flags, B, C, report))
        return code;
      return upper_.prepare("U", options.U, SPK_TRIANGLE_UPPER, A.n(), scheme, threads,
                            options.plan_flags, B, C, report);
  }
  return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                     "precond = %d is none of SPK_PRECOND_NONE, SPK_PRECOND_JACOBI and "
                     "SPK_PRECOND_TRIANGULAR",
                     int(kind_));
}

const double* Preconditioner::apply(const Team& team, const double* r, double* z,
                                    int* code) const {
  *code = SPK_OK;
  switch (kind_) {
    case SPK_PRECOND_JACOBI: {
      divide_by_diagonal(team, int64_t(diagonal_.size()), diagonal_.data(), r, z);
      return z;
    }
    case SPK_PRECOND_TRIANGULAR:
      *code = lower_.run(r, z);  // z = L \ r
      if (*code == SPK_OK) *code = upper_.run(z, z);  // z = U \ z, in place
      return z;
    default: return r;
  }
}

}  // namespace spk::krylov
