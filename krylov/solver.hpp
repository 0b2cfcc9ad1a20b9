// What the three methods share: one solve's vectors and options, and the bookkeeping of each
// test of the stopping rule (history, callback, info).
//
// Where the vectors live is the Space: whole in this process (api.cpp), or a block of rows
// on each rank of an MPI communicator (the MPI layer). The methods (cg.hpp, bicgstab.hpp,
// gmres.hpp) are templates on the Space and on the rounding scheme of their updates, Separate
// or Fused (spkernels/arith.hpp), as the kernels are: one copy of each method serves both.
// Every element-wise update runs here on the local elements; the Space gives the rest:
//
//   int product(const double* v, double* q)       q = A v (the local elements of q)
//   const double* precondition(const Team&, const double* r, double* z, int* code)
//                                                  z = M^-1 r: z, or r itself without M
//   bool preconditioned() const
//   double dot(const Team&, int64_t n, const double* u, const double* v)
//   double norm(const Team&, int64_t n, const double* u)
//                                                  over the whole vectors: exact, rounded once
//   void merge(std::array<ExactSum, K>& sums)      local sums made sums of the whole vectors
//   bool any(bool yes)                             whether any process says yes
//   int allocated(bool ok)                         SPK_OK when every process allocated its
//                                                  work vectors, else the code to end with
//
// Each decision of a method (a test of the stopping rule, a breakdown, the callback's stop)
// is taken on values every process holds alike, so every process takes the same branch.
#ifndef SPKERNELS_KRYLOV_SOLVER_HPP
#define SPKERNELS_KRYLOV_SOLVER_HPP

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "reduce.hpp"
#include "spkernels/solvers.h"
#include "team.hpp"

namespace spk::krylov {

template <class Space>
struct Solve {
  Space& space;
  Team team;
  int64_t n;  // the elements of every vector here
  const double* b;
  bool x0_given;
  double* x;  // the iterate: the library's own array, copied to the caller's x at the end
  const spk_solver_options& options;
  spk_solver_result& result;
  int64_t maxiter;
  int code = SPK_OK;  // what ended the solve early: a product, solve or allocation that failed

  double dot(const double* u, const double* v) { return space.dot(team, n, u, v); }
  double norm(const double* u) { return space.norm(team, n, u); }
  bool preconditioned() const { return space.preconditioned(); }

  // Runs work(), which sizes the method's work vectors; false (code says why) when it or
  // another process ran out of memory.
  template <class Work>
  bool allocate(Work work) {
    bool ok = true;
    try {
      work();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    code = space.allocated(ok);
    return code == SPK_OK;
  }

  // q = A v. False when the product failed (code says why).
  bool product(const double* v, double* q) {
    ++result.products;
    code = space.product(v, q);
    return code == SPK_OK;
  }
  // z = M^-1 r into *out: the array holding it (r itself without a preconditioner). False when
  // a solve failed (code says why). No pointer is a sentinel: a rank's block may be empty, and
  // its vectors null.
  bool precondition(const double* r, double* z, const double** out) {
    *out = space.precondition(team, r, z, &code);
    return code == SPK_OK;
  }

  // update(begin, end) over the elements, with sums[k] += pairs[k].x . pairs[k].y over the
  // whole vectors taken as it goes (reduce.hpp).
  template <std::size_t K, class Update>
  void update_and_sum(const std::array<Pair, K>& pairs, std::array<ExactSum, K>& sums,
                      Update update) {
    krylov::update_and_sum<K>(team, n, pairs, sums, update);
    space.merge(sums);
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

  // Whether the callback, told of the iterate and its residual norm, asks to stop (on any
  // process: each one's callback is told, and all stop if one asks).
  bool told_to_stop(const double* iterate, double rnorm) {
    if (!options.callback) return false;
    const spk_solver_progress progress = {result.iterations, result.products, iterate, rnorm};
    return space.any(options.callback(options.callback_data, &progress) != 0);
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

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_SOLVER_HPP
