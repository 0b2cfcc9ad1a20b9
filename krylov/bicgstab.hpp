// BiCGSTAB, preconditioned on the right. Step by step, in this order (docs/solvers.md):
//   r = b - A x;  test ||r||;  r0 = r
//   for k = 1 .. maxiter:
//     k > 1 and omega = 0: SPK_SOLVER_BREAKDOWN_OMEGA
//     rho = r0 . r   (zero or not finite: BREAKDOWN_RHO)
//     k = 1: p = r;  else beta = (rho / rho_prev) * (alpha / omega),
//                         p[i] = r[i] + beta (p[i] - omega v[i])
//     phat = M^-1 p;  v = A phat
//     alpha = rho / (r0 . v)   (r0 . v zero, or alpha not finite: BREAKDOWN_PIVOT)
//     s[i] = r[i] - alpha v[i]   (s takes r's place)
//     test ||s||: when it passes, x[i] = x[i] + alpha phat[i], callback, done
//     shat = M^-1 s;  t = A shat
//     omega = (t . s) / (t . t)   (not finite: BREAKDOWN_OMEGA)
//     x[i] = (x[i] + alpha phat[i]) + omega shat[i]  and  r[i] = s[i] - omega t[i]   (one pass)
//     test ||r||;  callback;  rho_prev = rho
// Multiply-adds through Arith: p[i] = madd(beta, nmsub(omega, v[i], p[i]), r[i]);
// s[i] = nmsub(alpha, v[i], r[i]); x[i] = madd(omega, shat[i], madd(alpha, phat[i], x[i]));
// r[i] = nmsub(omega, t[i], s[i]). A half step that does not converge is a test too: the
// history holds ||s|| and ||r|| of every iteration.
#ifndef SPKERNELS_KRYLOV_BICGSTAB_HPP
#define SPKERNELS_KRYLOV_BICGSTAB_HPP

#include <array>
#include <vector>

#include "solver.hpp"

namespace spk::krylov {

template <class Arith, class Space>
void bicgstab(Solve<Space>& s) {
  const int64_t n = s.n;
  const int64_t stored = s.preconditioned() ? n : 0;
  std::vector<double> r, r0, p, v, t, phat_store, shat_store;
  if (!s.allocate([&] {
        r.resize(n), r0.resize(n), p.resize(n), v.resize(n), t.resize(n);
        phat_store.resize(stored), shat_store.resize(stored);
      }))
    return;
  double* x = s.x;
  if (!s.initial_residual(r.data(), v.data())) return;
  if (s.test(s.norm(r.data()))) return;
  for_each(s.team, n, [&](int64_t i) { r0[i] = r[i]; });

  double rho_prev = 1.0, alpha = 1.0, omega = 1.0, rho_next = 0.0;
  for (int64_t k = 1; k <= s.maxiter; ++k) {
    if (k > 1 && omega == 0.0) {
      s.end(SPK_SOLVER_BREAKDOWN_OMEGA);
      return;
    }
    const double rho = k == 1 ? s.dot(r0.data(), r.data()) : rho_next;
    if (rho == 0.0 || !std::isfinite(rho)) {
      s.end(SPK_SOLVER_BREAKDOWN_RHO);
      return;
    }
    if (k == 1) {
      for_each(s.team, n, [&](int64_t i) { p[i] = r[i]; });
    } else {
      const double beta = (rho / rho_prev) * (alpha / omega);
      for_each(s.team, n, [&](int64_t i) {
        const double d = Arith::nmsub(omega, v[i], p[i]);  // p - omega v
        p[i] = Arith::madd(beta, d, r[i]);                 // r + beta (p - omega v)
      });
    }
    const double* phat;
    if (!s.precondition(p.data(), phat_store.data(), &phat) || !s.product(phat, v.data())) return;
    const double r0v = s.dot(r0.data(), v.data());
    alpha = rho / r0v;
    if (r0v == 0.0 || !std::isfinite(alpha)) {
      s.end(SPK_SOLVER_BREAKDOWN_PIVOT);
      return;
    }
    double* sv = r.data();  // s = r - alpha v, in r's place, and s . s as it goes
    std::array<ExactSum, 1> ss;
    s.update_and_sum({{{sv, sv}}}, ss, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) sv[i] = Arith::nmsub(alpha, v[i], r[i]);
    });
    s.result.iterations = k;
    const double snorm = ss[0].root();
    if (std::isfinite(snorm) && snorm <= s.result.tolerance) {
      for_each(s.team, n, [&](int64_t i) { x[i] = Arith::madd(alpha, phat[i], x[i]); });
      s.check(x, snorm);
      return;
    }
    if (s.test(snorm)) return;

    const double* shat;
    if (!s.precondition(sv, shat_store.data(), &shat) || !s.product(shat, t.data())) return;
    const double ts = s.dot(t.data(), sv);
    const double tt = s.dot(t.data(), t.data());
    omega = ts / tt;
    if (!std::isfinite(omega)) {
      s.end(SPK_SOLVER_BREAKDOWN_OMEGA);
      return;
    }
    // The update, with r . r (||r||) and r0 . r (the next rho) as it goes.
    std::array<ExactSum, 2> sums;
    s.update_and_sum({{{r.data(), r.data()}, {r0.data(), r.data()}}}, sums,
                     [&](int64_t begin, int64_t end) {
                       for (int64_t i = begin; i < end; ++i) {
                         const double xa = Arith::madd(alpha, phat[i], x[i]);  // x + alpha phat
                         x[i] = Arith::madd(omega, shat[i], xa);   // ... + omega shat
                         r[i] = Arith::nmsub(omega, t[i], sv[i]);  // s - omega t
                       }
                     });
    rho_next = sums[1].value();
    if (s.check(x, sums[0].root())) return;
    rho_prev = rho;
  }
  s.out_of_iterations();
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_BICGSTAB_HPP
