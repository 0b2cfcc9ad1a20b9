// Preconditioned conjugate gradients. Step by step, in this order (docs/solvers.md):
//   r = b - A x;  test ||r||
//   z = M^-1 r;  rho = r . z  (zero or not finite: SPK_SOLVER_BREAKDOWN_RHO);  p = z
//   for k = 1 .. maxiter:
//     q = A p;  alpha = rho / (p . q)   (p . q zero, or alpha not finite: BREAKDOWN_PIVOT)
//     x[i] = x[i] + alpha p[i]  and  r[i] = r[i] - alpha q[i]   (one pass)
//     test ||r||;  callback
//     z = M^-1 r;  rho' = r . z  (zero or not finite: BREAKDOWN_RHO)
//     beta = rho' / rho;  rho = rho';  p[i] = z[i] + beta p[i]
// Every multiply-add of an update goes through Arith: madd(alpha, p[i], x[i]),
// nmsub(alpha, q[i], r[i]) and madd(beta, p[i], z[i]). ||r|| and, without a preconditioner,
// r . r are one exact sum, taken as the update runs.
#ifndef SPKERNELS_KRYLOV_CG_HPP
#define SPKERNELS_KRYLOV_CG_HPP

#include <array>
#include <vector>

#include "solver.hpp"

namespace spk::krylov {

template <class Arith, class Space>
void cg(Solve<Space>& s) {
  const int64_t n = s.n;
  std::vector<double> r, p, q, z_store;
  if (!s.allocate([&] {
        r.resize(n), p.resize(n), q.resize(n);
        z_store.resize(s.preconditioned() ? n : 0);
      }))
    return;
  double* x = s.x;
  if (!s.initial_residual(r.data(), q.data())) return;
  if (s.test(s.norm(r.data()))) return;

  const double* z;
  if (!s.precondition(r.data(), z_store.data(), &z)) return;
  double rho = s.dot(r.data(), z);
  if (rho == 0.0 || !std::isfinite(rho)) {
    s.end(SPK_SOLVER_BREAKDOWN_RHO);
    return;
  }
  for_each(s.team, n, [&](int64_t i) { p[i] = z[i]; });

  for (int64_t k = 1; k <= s.maxiter; ++k) {
    if (!s.product(p.data(), q.data())) return;
    const double pq = s.dot(p.data(), q.data());
    const double alpha = rho / pq;
    if (pq == 0.0 || !std::isfinite(alpha)) {
      s.end(SPK_SOLVER_BREAKDOWN_PIVOT);
      return;
    }
    // The update, and r . r summed as it goes: ||r||, and without a preconditioner r . z too.
    std::array<ExactSum, 1> rr;
    s.update_and_sum({{{r.data(), r.data()}}}, rr, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) {
        x[i] = Arith::madd(alpha, p[i], x[i]);   // x + alpha p
        r[i] = Arith::nmsub(alpha, q[i], r[i]);  // r - alpha q
      }
    });
    s.result.iterations = k;
    if (s.check(x, rr[0].root())) return;

    if (!s.precondition(r.data(), z_store.data(), &z)) return;
    const double rho_next = s.preconditioned() ? s.dot(r.data(), z) : rr[0].value();
    if (rho_next == 0.0 || !std::isfinite(rho_next)) {
      s.end(SPK_SOLVER_BREAKDOWN_RHO);
      return;
    }
    const double beta = rho_next / rho;
    rho = rho_next;
    for_each(s.team, n, [&](int64_t i) { p[i] = Arith::madd(beta, p[i], z[i]); });  // z + beta p
  }
  s.out_of_iterations();
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_CG_HPP
