// Literal reference versions of the three Krylov solvers, for the tests to compare against bit
// for bit: one thread, plain loops, every step a statement in the order the library documents,
// the products and solves by the kernels' reference loops, every multiply-add through Arith,
// every reduction by the library's exact dot and norm, on one thread (ref::dot, ref::norm).
#ifndef SPK_TESTS_REFERENCE_KRYLOV_HPP
#define SPK_TESTS_REFERENCE_KRYLOV_HPP

#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/kernels.hpp"
#include "spkernels/kernel_table.hpp"
#include "spkernels/krylov.h"
#include "spkernels/solvers.h"

namespace spk::ref {

// ---- Reductions ----------------------------------------------------------------------------

inline double dot(int64_t n, const double* x, const double* y) {
  // Wraps spk_dot so that a reduction can sit inside an expression; every dot product of these
  // solvers goes through here, so it rounds exactly as the library's own reduction does.
  double result;
  spk_dot(n, x, y, &result);
  return result;
}
// Same wrapper for spk_norm, used for every residual norm, for the norm of b in the tolerance and
// for the length of GMRES's rotation pairs.
inline double norm(int64_t n, const double* x) {
  double result;
  spk_norm(n, x, &result);
  return result;
}

// ---- Operands ------------------------------------------------------------------------------

using Vec = std::vector<double>;

// The kernel of the table with these properties: for a product (triangle NONE) the plain one,
// neither complex, nor scaled, nor with dense matrices.
constexpr spk_kernel find_kernel(spk_family family, spk_storage storage, spk_triangle triangle) {
  // A row carrying any of these flags is skipped, so among rows with the asked family, storage and
  // triangle, the first plain one in kernel_rows order is returned.
  constexpr unsigned other = SPK_KERNEL_COMPLEX | SPK_KERNEL_SCALED | SPK_KERNEL_MATRIX;
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) {
    const spk_kernel_desc& row = kernel_rows[k];
    if (row.family == family && row.storage == storage && row.triangle == triangle &&
        (row.flags & other) == 0)
      return spk_kernel(k);
  }
  // -1 marks that no row of the table matched.
  return spk_kernel(-1);
}

// A is square: its row count is passed as both dimensions. The kernel is fixed at compile time for
// each storage, and the storage is chosen at run time; any storage other than ROWS goes through
// the column loop.
template <class Arith>
void product(const spk_solver_matrix& A, const double* x, double* y) {
  constexpr spk_kernel by_rows = find_kernel(SPK_FAMILY_PRODUCT, SPK_STORAGE_ROWS, SPK_TRIANGLE_NONE);
  constexpr spk_kernel by_cols =
      find_kernel(SPK_FAMILY_PRODUCT, SPK_STORAGE_COLUMNS, SPK_TRIANGLE_NONE);
  const int32_t n = A.rows;
  if (A.storage == SPK_STORAGE_ROWS)
    loop<by_rows, Arith>()(n, n, A.Aval, A.Aind, A.Aptr, x, y);
  else
    loop<by_cols, Arith>()(n, n, A.Aval, A.Aind, A.Aptr, x, y);
}

// T picks the lower or the upper triangular kernel, M.rows is the order, and c receives M^-1 b by
// the kernel's reference loop.
template <class Arith, spk_triangle T>
void solve(const spk_solver_matrix& M, const double* b, double* c) {
  constexpr spk_kernel by_rows = find_kernel(SPK_FAMILY_SOLVE, SPK_STORAGE_ROWS, T);
  constexpr spk_kernel by_cols = find_kernel(SPK_FAMILY_SOLVE, SPK_STORAGE_COLUMNS, T);
  if (M.storage == SPK_STORAGE_ROWS)
    loop<by_rows, Arith>()(M.rows, M.Aval, M.Aind, M.Aptr, b, c);
  else
    loop<by_cols, Arith>()(M.rows, M.Aval, M.Aind, M.Aptr, b, c);
}

// z = M^-1 r.
template <class Arith>
void precondition(const spk_solver_matrix& A, const spk_solver_options& o, const Vec& r, Vec& z) {
  // NONE copies r into z. JACOBI and the triangular branch write into z in place, so z must
  // already hold n elements. Every other precond value takes the triangular path: t = L^-1 r, then
  // z = U^-1 t.
  const int32_t n = A.rows;
  if (o.precond == SPK_PRECOND_NONE) {
    z = r;
  } else if (o.precond == SPK_PRECOND_JACOBI) {
    for (int32_t i = 0; i < n; ++i) {
      // Every stored entry of slice i whose index is i is added, so duplicates sum. Slice i is row
      // i or column i, and the diagonal is found the same way in both. With no diagonal stored, d
      // stays +0.0 and z[i] becomes infinite or NaN.
      double d = +0.0;
      for (int32_t p = A.Aptr[i]; p < A.Aptr[i + 1]; ++p)
        if (A.Aind[p] == i) d = d + A.Aval[p];
      z[i] = r[i] / d;
    }
  } else {
    Vec t(n);
    solve<Arith, SPK_TRIANGLE_LOWER>(o.L, r.data(), t.data());
    solve<Arith, SPK_TRIANGLE_UPPER>(o.U, t.data(), z.data());
  }
}

// ---- The outcome ---------------------------------------------------------------------------

struct Outcome {
  // history gets one entry per call of test, in order. info ends as a named code, or as maxiter
  // when the loop runs out.
  Vec x;
  int64_t info = 0, iterations = 0, products = 0;
  double residual_norm = 0, tolerance = 0;
  Vec history;

  // One test of the stopping rule: true when the iteration ends.
  bool test(double rnorm) {
    // The norm is recorded before it is judged, so the last tested norm is what the outcome
    // reports, whatever the exit.
    residual_norm = rnorm;
    history.push_back(rnorm);
    // Checked before the tolerance: with an infinite tolerance an infinite norm would pass rnorm
    // <= tolerance, yet it is reported NOT_FINITE. A NaN fails both comparisons and would
    // otherwise not stop the iteration.
    if (!std::isfinite(rnorm)) {
      info = SPK_SOLVER_NOT_FINITE;
      return true;
    }
    if (rnorm <= tolerance) {
      info = SPK_SOLVER_CONVERGED;
      return true;
    }
    return false;
  }
  // Breakdowns leave residual_norm and history at their last tested values.
  void stop(int64_t why) { info = why; }
};

// r = b - A x (or b), and the tolerance.
template <class Arith>
Vec start(const spk_solver_matrix& A, const Vec& b, bool x0_given, const spk_solver_options& o,
          Outcome& out) {
  // With x0 the first residual costs one product, counted in products. The tolerance is max(rtol *
  // ||b||, atol): for example, rtol 1e-9, ||b|| = 4 and atol 0 give 4e-9.
  const int32_t n = A.rows;
  Vec r(n);
  if (x0_given) {
    Vec q(n);
    product<Arith>(A, out.x.data(), q.data());
    out.products += 1;
    for (int32_t i = 0; i < n; ++i) r[i] = b[i] - q[i];
  } else {
    r = b;
  }
  const double bnorm = norm(n, b.data());
  const double scaled = o.rtol * bnorm;
  out.tolerance = scaled > o.atol ? scaled : o.atol;
  return r;
}

// A maxiter of 0 or less falls back to 10 n, for example 1440 for n = 144; the product is formed
// in 64 bits.
inline int64_t max_iterations(const spk_solver_options& o, int32_t n) {
  return o.maxiter > 0 ? o.maxiter : 10 * int64_t(n);
}

// ---- Conjugate gradients -------------------------------------------------------------------

template <class Arith>
Outcome cg(const spk_solver_matrix& A, const Vec& b, const Vec* x0, const spk_solver_options& o) {
  // Preconditioned CG: x advances along p, r is kept by recurrence rather than recomputed, and rho
  // = r . z carries between iterations.
  const int32_t n = A.rows;
  Outcome out;
  out.x = x0 ? *x0 : Vec(n, 0.0);
  Vec r = start<Arith>(A, b, x0 != nullptr, o, out);
  // A start that already meets the tolerance returns with 0 iterations, before any
  // preconditioning.
  if (out.test(norm(n, r.data()))) return out;
  Vec z(n), p(n), q(n);
  precondition<Arith>(A, o, r, z);
  double rho = dot(n, r.data(), z.data());
  // rho of zero or non-finite stops before the first product, with iterations still 0.
  if (rho == 0.0 || !std::isfinite(rho)) {
    out.stop(SPK_SOLVER_BREAKDOWN_RHO);
    return out;
  }
  p = z;
  const int64_t maxiter = max_iterations(o, n);
  for (int64_t k = 1; k <= maxiter; ++k) {
    product<Arith>(A, p.data(), q.data());
    out.products += 1;
    const double pq = dot(n, p.data(), q.data());
    // alpha is formed before the check, so a finite pq that still makes alpha overflow is also a
    // pivot breakdown.
    const double alpha = rho / pq;
    if (pq == 0.0 || !std::isfinite(alpha)) {
      out.stop(SPK_SOLVER_BREAKDOWN_PIVOT);
      return out;
    }
    // x gains alpha p and r loses alpha q, each through one Arith call per entry, so the scheme
    // decides the rounding.
    for (int32_t i = 0; i < n; ++i) out.x[i] = Arith::madd(alpha, p[i], out.x[i]);
    for (int32_t i = 0; i < n; ++i) r[i] = Arith::nmsub(alpha, q[i], r[i]);
    // Set before the test, so a solve converging in iteration k reports k iterations.
    out.iterations = k;
    if (out.test(norm(n, r.data()))) return out;
    precondition<Arith>(A, o, r, z);
    const double rho_next = dot(n, r.data(), z.data());
    if (rho_next == 0.0 || !std::isfinite(rho_next)) {
      out.stop(SPK_SOLVER_BREAKDOWN_RHO);
      return out;
    }
    const double beta = rho_next / rho;
    rho = rho_next;
    // The new direction is z + beta p.
    for (int32_t i = 0; i < n; ++i) p[i] = Arith::madd(beta, p[i], z[i]);
  }
  out.info = maxiter;
  return out;
}

// ---- BiCGSTAB ------------------------------------------------------------------------------

template <class Arith>
Outcome bicgstab(const spk_solver_matrix& A, const Vec& b, const Vec* x0,
                 const spk_solver_options& o) {
  const int32_t n = A.rows;
  Outcome out;
  out.x = x0 ? *x0 : Vec(n, 0.0);
  Vec r = start<Arith>(A, b, x0 != nullptr, o, out);
  if (out.test(norm(n, r.data()))) return out;
  // r0 is the fixed shadow residual that every rho and pivot is taken against.
  const Vec r0 = r;
  Vec p(n), v(n), phat(n), s(n), shat(n), t(n);
  // These start at 1 only so that nothing is undefined; iteration 1 sets p = r without beta.
  double rho_prev = 1.0, alpha = 1.0, omega = 1.0;
  const int64_t maxiter = max_iterations(o, n);
  for (int64_t k = 1; k <= maxiter; ++k) {
    // An omega of 0 from the previous iteration is caught only here, at the start of the next one,
    // so such a breakdown reports the iteration that produced it.
    if (k > 1 && omega == 0.0) {
      out.stop(SPK_SOLVER_BREAKDOWN_OMEGA);
      return out;
    }
    const double rho = dot(n, r0.data(), r.data());
    if (rho == 0.0 || !std::isfinite(rho)) {
      out.stop(SPK_SOLVER_BREAKDOWN_RHO);
      return out;
    }
    if (k == 1) {
      p = r;
    } else {
      // The search direction becomes r + beta (p - omega v), with the inner difference rounded
      // first.
      const double beta = (rho / rho_prev) * (alpha / omega);
      for (int32_t i = 0; i < n; ++i) {
        const double d = Arith::nmsub(omega, v[i], p[i]);
        p[i] = Arith::madd(beta, d, r[i]);
      }
    }
    // Right preconditioning: the product is taken of phat = M^-1 p, and x later advances along
    // phat.
    precondition<Arith>(A, o, p, phat);
    product<Arith>(A, phat.data(), v.data());
    out.products += 1;
    const double r0v = dot(n, r0.data(), v.data());
    alpha = rho / r0v;
    if (r0v == 0.0 || !std::isfinite(alpha)) {
      out.stop(SPK_SOLVER_BREAKDOWN_PIVOT);
      return out;
    }
    for (int32_t i = 0; i < n; ++i) s[i] = Arith::nmsub(alpha, v[i], r[i]);
    out.iterations = k;
    const double snorm = norm(n, s.data());
    // When the half step already meets the tolerance, x takes only the alpha phat update and the
    // test marks convergence on the norm of s. Each iteration otherwise tests twice, s and then r,
    // so history holds two norms per iteration.
    if (std::isfinite(snorm) && snorm <= out.tolerance) {
      for (int32_t i = 0; i < n; ++i) out.x[i] = Arith::madd(alpha, phat[i], out.x[i]);
      out.test(snorm);
      return out;
    }
    // Here snorm is either non-finite, which ends the solve as NOT_FINITE, or above the tolerance,
    // which goes on.
    if (out.test(snorm)) return out;
    precondition<Arith>(A, o, s, shat);
    product<Arith>(A, shat.data(), t.data());
    out.products += 1;
    const double ts = dot(n, t.data(), s.data());
    const double tt = dot(n, t.data(), t.data());
    // tt = 0 makes omega NaN or infinite and stops here. ts = 0 gives omega 0, which passes and
    // stops the next iteration.
    omega = ts / tt;
    if (!std::isfinite(omega)) {
      out.stop(SPK_SOLVER_BREAKDOWN_OMEGA);
      return out;
    }
    for (int32_t i = 0; i < n; ++i) {
      // x + alpha phat + omega shat, rounded in two Arith steps.
      const double xa = Arith::madd(alpha, phat[i], out.x[i]);
      out.x[i] = Arith::madd(omega, shat[i], xa);
    }
    for (int32_t i = 0; i < n; ++i) r[i] = Arith::nmsub(omega, t[i], s[i]);
    if (out.test(norm(n, r.data()))) return out;
    rho_prev = rho;
  }
  out.info = maxiter;
  return out;
}

// ---- GMRES(m) ------------------------------------------------------------------------------

template <class Arith>
Outcome gmres(const spk_solver_matrix& A, const Vec& b, const Vec* x0,
              const spk_solver_options& o) {
  const int32_t n = A.rows;
  // m is the restart length. V holds m + 1 basis vectors and H is (m + 1) x m, indexed
  // H[row][column].
  const int64_t m = o.restart;
  Outcome out;
  out.x = x0 ? *x0 : Vec(n, 0.0);
  Vec r = start<Arith>(A, b, x0 != nullptr, o, out);
  double beta = norm(n, r.data());
  if (out.test(beta)) return out;
  std::vector<Vec> V(m + 1, Vec(n));
  std::vector<Vec> H(m + 1, Vec(m, 0.0));  // H[i][j]
  Vec c(m), s(m), g(m + 1), y(m), z(n), u(n), du(n);
  const int64_t maxiter = max_iterations(o, n);
  // Each cycle counts as one iteration, so maxiter bounds cycles, not Arnoldi steps.
  for (int64_t cycle = 1; cycle <= maxiter; ++cycle) {
    for (int32_t i = 0; i < n; ++i) V[0][i] = r[i] / beta;
    for (int64_t i = 0; i <= m; ++i) g[i] = 0.0;
    g[0] = beta;
    int64_t k = 0;
    // Arnoldi step j builds w = A M^-1 V[j] in V[j + 1] directly, so the next basis vector needs
    // no copy.
    for (int64_t j = 0; j < m; ++j) {
      precondition<Arith>(A, o, V[j], z);
      Vec& w = V[j + 1];
      product<Arith>(A, z.data(), w.data());
      out.products += 1;
      // Modified Gram-Schmidt: each coefficient is the dot with the already reduced w, not with
      // the original product.
      for (int64_t i = 0; i <= j; ++i) {
        H[i][j] = dot(n, w.data(), V[i].data());
        for (int32_t l = 0; l < n; ++l) w[l] = Arith::nmsub(H[i][j], V[i][l], w[l]);
      }
      // The subdiagonal is taken before any rotation touches the column.
      H[j + 1][j] = norm(n, w.data());
      // The rotations of earlier steps are applied in order to the new column, so H stays upper
      // triangular.
      for (int64_t i = 0; i < j; ++i) {
        const double a = H[i][j], bb = H[i + 1][j];
        const double sb = s[i] * bb;
        const double cb = c[i] * bb;
        H[i][j] = Arith::madd(c[i], a, sb);
        H[i + 1][j] = Arith::nmsub(s[i], a, cb);
      }
      // The unrotated pair is kept in its own array. pair[1] is w's norm, used below both to
      // detect an exact breakdown and to normalize w.
      const double pair[2] = {H[j][j], H[j + 1][j]};
      const double rho = norm(2, pair);
      // A zero pair gives the identity rotation and leaves H[j][j] = 0, which back substitution
      // then reports as singular. With A = 0: H[0][0] = H[1][0] = 0, the cycle breaks with k = 1,
      // and the exit comes with 0 iterations.
      if (rho == 0.0) {
        c[j] = 1.0;
        s[j] = 0.0;
      } else {
        c[j] = pair[0] / rho;
        s[j] = pair[1] / rho;
        H[j][j] = rho;
      }
      // Rotating g = (beta, 0, ...) moves the residual estimate into g[j + 1].
      const double sg = s[j] * g[j];
      g[j + 1] = -sg;
      g[j] = c[j] * g[j];
      k = j + 1;
      const double estimate = std::fabs(g[j + 1]);
      // The cycle ends on an exact breakdown, on meeting the tolerance, or on a NaN estimate,
      // which !(estimate > tolerance) also catches. Otherwise w is normalized into the next basis
      // vector. k counts the columns in use, and is m when no break happens.
      if (pair[1] == 0.0 || !(estimate > out.tolerance) || !std::isfinite(estimate)) break;
      for (int32_t l = 0; l < n; ++l) w[l] = w[l] / pair[1];
    }
    // Back substitution on the k x k triangle gives y with H y = g.
    for (int64_t i = k - 1; i >= 0; --i) {
      double sum = g[i];
      for (int64_t l = i + 1; l < k; ++l) sum = Arith::nmsub(H[i][l], y[l], sum);
      if (H[i][i] == 0.0) {
        out.stop(SPK_SOLVER_BREAKDOWN_SINGULAR);
        return out;
      }
      y[i] = sum / H[i][i];
    }
    // u = V y. The first term is a plain multiply, so it does not round against a zero.
    for (int32_t l = 0; l < n; ++l) {
      u[l] = y[0] * V[0][l];
      for (int64_t i = 1; i < k; ++i) u[l] = Arith::madd(y[i], V[i][l], u[l]);
    }
    // M^-1 is applied once to the combination rather than to each basis vector, and its result is
    // added to x.
    precondition<Arith>(A, o, u, du);
    for (int32_t l = 0; l < n; ++l) out.x[l] = out.x[l] + du[l];
    out.iterations = cycle;
    // The residual for the next cycle and for the test is recomputed from b - A x. A full cycle
    // thus counts m + 1 products.
    Vec q(n);
    product<Arith>(A, out.x.data(), q.data());
    out.products += 1;
    for (int32_t l = 0; l < n; ++l) r[l] = b[l] - q[l];
    beta = norm(n, r.data());
    if (out.test(beta)) return out;
  }
  out.info = maxiter;
  return out;
}

}  // namespace spk::ref

#endif  // SPK_TESTS_REFERENCE_KRYLOV_HPP
