// What the three solvers share: one solve's operands, threads and options, its work on the
// iterate, and the bookkeeping of each test of the stopping rule (history, callback, info).
// The solvers themselves (cg.cpp, bicgstab.cpp, gmres.cpp) are templates on the rounding
// scheme of their updates, Separate or Fused (spkernels/arith.hpp), as the kernels are.
#ifndef SPKERNELS_KRYLOV_SOLVER_HPP
#define SPKERNELS_KRYLOV_SOLVER_HPP

#include <cmath>
#include <cstdint>

#include "operands.hpp"
#include "precond.hpp"
#include "reduce.hpp"
#include "team.hpp"

namespace spk::krylov {

struct Solve {
  Team team;
  int32_t n;
  const Product& A;
  const Preconditioner& M;
  const double* b;
  bool x0_given;
  double* x;  // the iterate: the library's own array, copied to the caller's x at the end
  const spk_solver_options& options;
  spk_solver_result& result;
  int64_t maxiter;
  int code = SPK_OK;  // a product or solve that failed (none after the checks), ending the solve

  double dot(const double* u, const double* v) const { return krylov::dot(team.threads, n, u, v); }
  double norm(const double* u) const { return krylov::norm(team.threads, n, u); }

  // q = A v. False when the executor refused (code says why).
  bool product(const double* v, double* q) {
    ++result.products;
    code = A.run(v, q);
    return code == SPK_OK;
  }
  // z = M^-1 r: the array holding it (r itself without a preconditioner), or null on a refusal.
  const double* precondition(const double* r, double* z) {
    const double* out = M.apply(team, r, z, &code);
    return code == SPK_OK ? out : nullptr;
  }

  // r = b - A x, with q = A x formed first and each r[i] = b[i] - q[i]; r = b when no x0 was
  // given. Then ||b|| and the tolerance max(rtol * ||b||, atol).
  bool initial_residual(double* r, double* q) {
    if (x0_given) {
      if (!product(x, q)) return false;
      for_each(team, n, [&](int64_t i) { r[i] = b[i] - q[i]; });
    } else {
      for_each(team, n, [&](int64_t i) { r[i] = b[i]; });
    }
    result.b_norm = norm(b);
    const double scaled = options.rtol * result.b_norm;
    result.tolerance = scaled > options.atol ? scaled : options.atol;
    return true;
  }

  // One test of the stopping rule on ||r||: recorded, then true when the iteration ends here,
  // converged (||r|| <= tolerance) or with a norm that is not finite.
  bool test(double rnorm) {
    result.residual_norm = rnorm;
    if (options.history && result.history_count < options.history_len)
      options.history[result.history_count] = rnorm;
    ++result.history_count;
    if (!std::isfinite(rnorm)) return end(SPK_SOLVER_NOT_FINITE);
    if (rnorm <= result.tolerance) return end(SPK_SOLVER_CONVERGED);
    return false;
  }

  // Whether the callback, told of the iterate and its residual norm, asks to stop.
  bool told_to_stop(const double* iterate, double rnorm) {
    if (!options.callback) return false;
    const spk_solver_progress progress = {result.iterations, result.products, iterate, rnorm};
    return options.callback(options.callback_data, &progress) != 0;
  }

  // After an iteration: the test of ||r||, then the callback (told even of the last iterate);
  // true when the iteration ends here, by the test or because the callback asks to stop.
  bool check(const double* iterate, double rnorm) {
    const bool done = test(rnorm);
    const bool stop = told_to_stop(iterate, rnorm);
    if (done) return true;
    return stop ? end(SPK_SOLVER_STOPPED) : false;
  }

  // Ends the iteration with this info; returns true, for `return end(...)` in a test.
  bool end(int info) {
    result.info = info;
    return true;
  }
  // No test passed within maxiter iterations.
  void out_of_iterations() { result.info = maxiter; }
};

template <class Arith>
void cg(Solve& s);
template <class Arith>
void bicgstab(Solve& s);
template <class Arith>
void gmres(Solve& s);

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_SOLVER_HPP
