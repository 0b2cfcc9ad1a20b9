// The operands of a solve, checked and planned: the matrix A, whose product runs through a plan
// of the parallel layer, and the triangular factors of a preconditioner, whose solves do too.
// Kernels are picked from the table by what they compute and how their operand is stored.
#ifndef SPKERNELS_KRYLOV_OPERANDS_HPP
#define SPKERNELS_KRYLOV_OPERANDS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include "report.hpp"
#include "spkernels/parallel.h"
#include "spkernels/solvers.h"

namespace spk::krylov {

struct PlanDeleter {
  void operator()(spk_plan* plan) const { spk_plan_destroy(plan); }
};
using PlanPtr = std::unique_ptr<spk_plan, PlanDeleter>;

// y = A x, A square of order n, by the product kernel of A's storage, through a plan.
class Product {
 public:
  // Checks A (`name` names it in messages) and makes the plan; B and C are two distinct
  // arrays of n elements the checker may take for the product's input and output.
  int prepare(const char* name, const spk_solver_matrix& A, spk_scheme scheme, int threads,
              unsigned flags, const double* B, double* C, Report& report);
  int run(const double* x, double* y) const;
  int32_t n() const { return A_.rows; }
  const spk_solver_matrix& matrix() const { return A_; }

 private:
  spk_solver_matrix A_{};
  spk_kernel kernel_{};
  PlanPtr plan_;
};

// C = T \ B, T triangular of order n (lower or upper), by the solve of T's storage, through a
// plan; B and C may be the same array.
class TriangularSolve {
 public:
  // Checks T as its solve needs it (its triangle, a nonzero divisor in every vector) and that
  // it is n x n; B and C as for Product::prepare.
  int prepare(const char* name, const spk_solver_matrix& T, spk_triangle triangle, int32_t n,
              spk_scheme scheme, int threads, unsigned flags, const double* B, double* C,
              Report& report);
  int run(const double* B, double* C) const;

 private:
  spk_solver_matrix T_{};
  spk_kernel kernel_{};
  PlanPtr plan_;
};

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_OPERANDS_HPP
