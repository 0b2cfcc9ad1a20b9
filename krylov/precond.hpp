// The preconditioners, z = M^-1 r: none (z is r itself), Jacobi (z[i] = r[i] / d[i], d the
// diagonal of A) and a pair of triangular factors M = L U (z = U \ (L \ r), both solves by the
// kernels through plans).
#ifndef SPKERNELS_KRYLOV_PRECOND_HPP
#define SPKERNELS_KRYLOV_PRECOND_HPP

#include <vector>

#include "operands.hpp"
#include "team.hpp"

namespace spk::krylov {

class Preconditioner {
 public:
  // Checks what the preconditioner needs (the diagonal of A for Jacobi, the factors for the
  // triangular pair); B and C as for Product::prepare.
  int prepare(const spk_solver_options& options, const Product& A, int threads, const double* B,
              double* C, Report& report);
  // z = M^-1 r. Returns the array that holds it: r itself when there is no preconditioner, else
  // z. *code is the solves' code (SPK_OK after a successful prepare).
  const double* apply(const Team& team, const double* r, double* z, int* code) const;
  bool none() const { return kind_ == SPK_PRECOND_NONE; }

 private:
  spk_precond kind_ = SPK_PRECOND_NONE;
  std::vector<double> diagonal_;
  TriangularSolve lower_, upper_;
};

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_PRECOND_HPP
