// Restarted GMRES(m), preconditioned on the right, the least-squares problem reduced by Givens
// rotations. Step by step, in this order (docs/solvers.md):
//   r = b - A x;  beta = ||r||;  test beta
//   for cycle = 1 .. maxiter:
//     v0[i] = r[i] / beta;  g = (beta, 0, ..., 0)
//     for j = 0 .. m - 1:                                         (Arnoldi step j)
//       w = A (M^-1 vj)
//       for i = 0 .. j:  h(i,j) = w . vi;  w[l] = w[l] - h(i,j) vi[l]  (modified Gram-Schmidt)
//       h(j+1,j) = ||w||
//       for i = 0 .. j-1: (h(i,j), h(i+1,j)) = (ci h(i,j) + si h(i+1,j), ci h(i+1,j) - si h(i,j))
//       rho = ||(h(j,j), h(j+1,j))||;  rho = 0: cj = 1, sj = 0;
//                                    else cj = h(j,j) / rho, sj = h(j+1,j) / rho, h(j,j) = rho
//       g(j+1) = -(sj g(j));  g(j) = cj g(j);  callback with |g(j+1)|
//       stop the cycle when h(j+1,j) = 0 or |g(j+1)| <= tolerance or it is not finite;
//       else v(j+1)[l] = w[l] / h(j+1,j)
//     y = H \ g over the k steps run, from the last row up:
//       y(i) = (g(i) - h(i,i+1) y(i+1) - ... - h(i,k-1) y(k-1)) / h(i,i)
//       (a zero h(i,i): SPK_SOLVER_BREAKDOWN_SINGULAR, x kept)
//     u[l] = y(0) v0[l] + y(1) v1[l] + ... + y(k-1) v(k-1)[l];  x[l] = x[l] + (M^-1 u)[l]
//     r = b - A x;  beta = ||r||;  test beta;  callback
// Multiply-adds through Arith: w[l] = nmsub(h(i,j), vi[l], w[l]); the rotation's
// c a + s b = madd(c, a, s b) and c b - s a = nmsub(s, a, c b), each second product rounded
// alone; the back substitution's running difference nmsub(h(i,l), y(l), sum), l ascending;
// u[l] = madd(y(i), vi[l], u[l]) after u[l] = y(0) v0[l]. The rotations, the norm of a pair
// (the exact dot on two elements) and the back substitution run on the calling thread, the
// same on every process.
#ifndef SPKERNELS_KRYLOV_GMRES_HPP
#define SPKERNELS_KRYLOV_GMRES_HPP

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "solver.hpp"

namespace spk::krylov {

namespace gmres_detail {

// The Hessenberg matrix of one cycle, its rotations and the rotated right-hand side.
struct LeastSquares {
  int64_t m = 0;
  std::vector<double> h;     // (m + 1) x m, by columns: h(i, j) = h[i + j (m + 1)]
  std::vector<double> c, s;  // rotation j
  std::vector<double> g;     // m + 1
  void allocate(int64_t steps) {
    m = steps;
    h.resize((m + 1) * m), c.resize(m), s.resize(m), g.resize(m + 1);
  }
  double& at(int64_t i, int64_t j) { return h[i + j * (m + 1)]; }
};

// Rotates column j by the rotations before it, then makes and applies rotation j to it and to g.
template <class Arith>
void rotate(LeastSquares& ls, int64_t j) {
  for (int64_t i = 0; i < j; ++i) {
    const double a = ls.at(i, j), b = ls.at(i + 1, j);
    const double sb = ls.s[i] * b, cb = ls.c[i] * b;
    ls.at(i, j) = Arith::madd(ls.c[i], a, sb);       // c a + s b
    ls.at(i + 1, j) = Arith::nmsub(ls.s[i], a, cb);  // c b - s a
  }
  const double pair[2] = {ls.at(j, j), ls.at(j + 1, j)};
  const double rho = norm(1, 2, pair);
  if (rho == 0.0) {
    ls.c[j] = 1.0;
    ls.s[j] = 0.0;
  } else {
    ls.c[j] = pair[0] / rho;
    ls.s[j] = pair[1] / rho;
    ls.at(j, j) = rho;
  }
  const double sg = ls.s[j] * ls.g[j];
  ls.g[j + 1] = -sg;
  ls.g[j] = ls.c[j] * ls.g[j];
}

// y = H \ g over the first k rows and columns; false when a diagonal element is zero.
template <class Arith>
bool back_substitute(LeastSquares& ls, int64_t k, std::vector<double>& y) {
  for (int64_t i = k - 1; i >= 0; --i) {
    double sum = ls.g[i];
    for (int64_t l = i + 1; l < k; ++l) sum = Arith::nmsub(ls.at(i, l), y[l], sum);
    if (ls.at(i, i) == 0.0) return false;
    y[i] = sum / ls.at(i, i);
  }
  return true;
}

}  // namespace gmres_detail

template <class Arith, class Space>
void gmres(Solve<Space>& s) {
  using namespace gmres_detail;
  const int64_t n = s.n, m = s.options.restart;
  std::vector<double> r, V, u, z_store, y;
  LeastSquares ls;
  if (!s.allocate([&] {
        r.resize(n), V.resize((m + 1) * n), u.resize(n), y.resize(m);
        z_store.resize(s.preconditioned() ? n : 0);
        ls.allocate(m);
      }))
    return;
  double* x = s.x;
  auto v = [&](int64_t j) { return V.data() + j * n; };

  if (!s.initial_residual(r.data(), u.data())) return;
  double beta = s.norm(r.data());
  if (s.test(beta)) return;

  for (int64_t cycle = 1; cycle <= s.maxiter; ++cycle) {
    for_each(s.team, n, [&](int64_t i) { v(0)[i] = r[i] / beta; });
    std::fill(ls.g.begin(), ls.g.end(), 0.0);
    ls.g[0] = beta;
    int64_t k = 0;
    for (int64_t j = 0; j < m; ++j) {
      const double* zj;
      double* w = v(j + 1);
      if (!s.precondition(v(j), z_store.data(), &zj) || !s.product(zj, w)) return;
      // Each subtraction sums as it goes the next inner product, w . v(i+1), and the last
      // one w . w, whose root is h(j+1,j).
      double hij = s.dot(w, v(0));
      ExactSum ww;
      for (int64_t i = 0; i <= j; ++i) {
        ls.at(i, j) = hij;
        const double* vi = v(i);
        std::array<ExactSum, 1> next;
        const Pair with = {w, i < j ? v(i + 1) : w};
        s.update_and_sum({{with}}, next, [&](int64_t begin, int64_t end) {
          for (int64_t l = begin; l < end; ++l) w[l] = Arith::nmsub(hij, vi[l], w[l]);
        });
        hij = next[0].value();
        ww = next[0];
      }
      const double hnext = ww.root();
      ls.at(j + 1, j) = hnext;
      rotate<Arith>(ls, j);
      k = j + 1;
      const double estimate = std::fabs(ls.g[j + 1]);
      if (s.told_to_stop(nullptr, estimate)) {
        s.end(SPK_SOLVER_STOPPED);
        return;
      }
      if (hnext == 0.0 || !(estimate > s.result.tolerance) || !std::isfinite(estimate)) break;
      for_each(s.team, n, [&](int64_t l) { w[l] = w[l] / hnext; });
    }
    if (!back_substitute<Arith>(ls, k, y)) {
      s.end(SPK_SOLVER_BREAKDOWN_SINGULAR);
      return;
    }
    // u = V y, each element's terms in the order of the basis; a range at a time, one basis
    // vector after another, so the basis streams through once.
    over_ranges(s.team, n, [&](int64_t begin, int64_t end) {
      for (int64_t l = begin; l < end; ++l) u[l] = y[0] * V[l];
      for (int64_t i = 1; i < k; ++i) {
        const double* vi = v(i);
        for (int64_t l = begin; l < end; ++l) u[l] = Arith::madd(y[i], vi[l], u[l]);
      }
    });
    const double* du;
    if (!s.precondition(u.data(), z_store.data(), &du)) return;
    for_each(s.team, n, [&](int64_t l) { x[l] = x[l] + du[l]; });
    s.result.iterations = cycle;
    if (!s.product(x, r.data())) return;
    for_each(s.team, n, [&](int64_t l) { r[l] = s.b[l] - r[l]; });
    beta = s.norm(r.data());
    if (s.check(x, beta)) return;
  }
  s.out_of_iterations();
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_GMRES_HPP
