// The Krylov solvers (libspkernels_krylov): each method equals its literal reference
// (reference/krylov.hpp) bit for bit, iterate, residual norms, iteration and product counts,
// under both schemes and on 1, 2, 3, 4 and 8 threads, on a 2-D Laplacian and a nonsymmetric
// convection-diffusion operator held by rows and by columns, with each preconditioner; every
// breakdown, the maxiter and callback exits; and every refusal, which writes nothing.
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference/krylov.hpp"
#include "spkernels/solvers.h"
#include "support/bits.hpp"
#include "support/rounding.hpp"
#include "support/solver_operands.hpp"

namespace {

using spk::test::Csr;
using spk::test::five_point;
using spk::test::held;
using spk::test::random_vector;
using spk::test::same_bits;
using spk::test::transpose;
using Vec = std::vector<double>;

// Includes 3 and 8, counts that do not divide the matrix's 144 rows evenly.
constexpr int kThreadCounts[] = {1, 2, 3, 4, 8};

// ---- Operands ------------------------------------------------------------------------------

// The entries of A with column <= row (lower), or the diagonal set to 1 and the entries right
// of it divided by the row's diagonal (the unit upper factor of symmetric Gauss-Seidel).
Csr lower_part(const Csr& A) {
  // Keeps every entry with column <= row, the diagonal included, in the order stored, giving D +
  // L.
  Csr L;
  L.n = A.n;
  for (int32_t i = 0; i < A.n; ++i) {
    for (int32_t p = A.ptr[i]; p < A.ptr[i + 1]; ++p)
      if (A.ind[p] <= i) L.add(A.ind[p], A.val[p]);
    L.end_row();
  }
  return L;
}
// Each row starts with a 1 for the diagonal, followed by the strictly upper entries divided by the
// row's stored diagonal. With lower_part this gives the factors (D + L)(I + D^-1 U) of symmetric
// Gauss-Seidel.
Csr unit_upper_part(const Csr& A) {
  Csr U;
  U.n = A.n;
  for (int32_t i = 0; i < A.n; ++i) {
    double d = 0;
    for (int32_t p = A.ptr[i]; p < A.ptr[i + 1]; ++p)
      if (A.ind[p] == i) d = A.val[p];
    U.add(i, 1.0);
    for (int32_t p = A.ptr[i]; p < A.ptr[i + 1]; ++p)
      if (A.ind[p] > i) U.add(A.ind[p], A.val[p] / d);
    U.end_row();
  }
  return U;
}

// ---- Calls ---------------------------------------------------------------------------------

enum class Method { cg, bicgstab, gmres };
const char* name_of(Method m) {
  return m == Method::cg ? "cg" : m == Method::bicgstab ? "bicgstab" : "gmres";
}

// code stays -1 until the library call returns.
struct Solved {
  int code = -1;
  Vec x, history;
  spk_solver_result result{};
  std::string message;
};

// The library's solve into a fresh x (NaN until written), with a history buffer.
Solved solve(Method method, const spk_solver_matrix& A, const Vec& b, const Vec* x0,
          spk_solver_options o, size_t history_len = 4096) {
  // x is filled with NaN, so any entry the solver leaves unwritten fails the bit comparison. The
  // history slots start at -1.0.
  Solved run;
  run.x.assign(b.size(), std::nan(""));
  run.history.assign(history_len, -1.0);
  o.history = run.history.data();
  o.history_len = int64_t(history_len);
  char message[512] = "untouched";
  // The three solvers share one signature, so one pointer serves for all of them.
  auto* f = method == Method::cg ? spk_cg : method == Method::bicgstab ? spk_bicgstab : spk_gmres;
  run.code = f(&A, b.data(), x0 ? x0->data() : nullptr, run.x.data(), &o, &run.result, message,
               sizeof message);
  run.message = message;
  // history_count counts every test, even beyond the buffer, so the kept history is the shorter of
  // the two.
  run.history.resize(std::min<size_t>(history_len, size_t(run.result.history_count)));
  return run;
}

template <class Arith>
spk::ref::Outcome reference(Method method, const spk_solver_matrix& A, const Vec& b,
                            const Vec* x0, const spk_solver_options& o) {
  switch (method) {
    case Method::cg: return spk::ref::cg<Arith>(A, b, x0, o);
    case Method::bicgstab: return spk::ref::bicgstab<Arith>(A, b, x0, o);
    default: return spk::ref::gmres<Arith>(A, b, x0, o);
  }
}

::testing::AssertionResult same_outcome(const Solved& got, const spk::ref::Outcome& want) {
  // A refusal fails with the library's message. Otherwise the counts are compared first, then the
  // bits of the norms, the iterate and the history.
  if (got.code != SPK_OK) return ::testing::AssertionFailure() << "code " << got.code << ": " << got.message;
  const spk_solver_result& r = got.result;
  if (r.info != want.info || r.iterations != want.iterations || r.products != want.products)
    return ::testing::AssertionFailure()
           << "info " << r.info << " iterations " << r.iterations << " products " << r.products
           << ", reference " << want.info << ", " << want.iterations << ", " << want.products;
  if (!same_bits(r.residual_norm, want.residual_norm) || !same_bits(r.tolerance, want.tolerance))
    return ::testing::AssertionFailure() << "residual norm or tolerance differs";
  if (auto x = same_bits(got.x, want.x); !x) return x << " (x)";
  if (auto h = same_bits(got.history, want.history); !h) return h << " (history)";
  return ::testing::AssertionSuccess();
}

// ---- Against the reference, on every thread count ------------------------------------------

const Csr kLaplace = five_point(12);
// Held by columns, the transpose's arrays describe the matrix itself, so each operator is
// exercised both ways without a second builder.
const Csr kLaplaceT = transpose(kLaplace);
// The factors are built from the row-held operator and serve its column-held case as well.
const Csr kLaplaceLower = lower_part(kLaplace);
const Csr kLaplaceUnitUpper = unit_upper_part(kLaplace);
const Csr kConvection = five_point(12, 0.45, -0.2);
const Csr kConvectionT = transpose(kConvection);
const Csr kConvectionLower = lower_part(kConvection);
const Csr kConvectionUnitUpper = unit_upper_part(kConvection);

// gauss_seidel uses the lower part and the unit upper part; lower_transposed uses L and L's own
// arrays held by columns as U = L^T.
enum class Precond { none, jacobi, gauss_seidel, lower_transposed };

struct Case {
  const char* what;
  Method method;
  const Csr* A;
  // With columns, A points to the transpose's arrays.
  spk_storage storage;  // columns: A's arrays are those of *A's transpose
  Precond precond;
  bool x0;
  int64_t maxiter;      // -1: the default; the case converges
  int32_t restart;
};

// The thread test picks entries 1 and 11 by index, so reordering this list changes what that test
// covers.
const Case kCases[] = {
    {"cg laplace", Method::cg, &kLaplace, SPK_STORAGE_ROWS, Precond::none, false, -1, 0},
    {"cg laplace by columns, jacobi, x0", Method::cg, &kLaplaceT, SPK_STORAGE_COLUMNS,
     Precond::jacobi, true, -1, 0},
    {"cg laplace, symmetric gauss-seidel", Method::cg, &kLaplace, SPK_STORAGE_ROWS,
     Precond::gauss_seidel, true, -1, 0},
    {"cg laplace, L L^T", Method::cg, &kLaplace, SPK_STORAGE_ROWS, Precond::lower_transposed,
     false, -1, 0},
    {"cg maxiter", Method::cg, &kLaplace, SPK_STORAGE_ROWS, Precond::none, true, 5, 0},
    {"bicgstab convection", Method::bicgstab, &kConvection, SPK_STORAGE_ROWS, Precond::none,
     false, -1, 0},
    {"bicgstab by columns, jacobi, x0", Method::bicgstab, &kConvectionT, SPK_STORAGE_COLUMNS,
     Precond::jacobi, true, -1, 0},
    {"bicgstab, symmetric gauss-seidel", Method::bicgstab, &kConvection, SPK_STORAGE_ROWS,
     Precond::gauss_seidel, false, -1, 0},
    {"bicgstab maxiter", Method::bicgstab, &kConvection, SPK_STORAGE_ROWS, Precond::none, true,
     4, 0},
    {"gmres(7) convection", Method::gmres, &kConvection, SPK_STORAGE_ROWS, Precond::none, false,
     -1, 7},
    {"gmres(7) by columns, jacobi, x0", Method::gmres, &kConvectionT, SPK_STORAGE_COLUMNS,
     Precond::jacobi, true, -1, 7},
    {"gmres(4), symmetric gauss-seidel", Method::gmres, &kConvection, SPK_STORAGE_ROWS,
     Precond::gauss_seidel, true, -1, 4},
    {"gmres(3) maxiter", Method::gmres, &kConvection, SPK_STORAGE_ROWS, Precond::none, false, 2,
     3},
};

// The factors are chosen by which operator the case points at; a transposed Laplacian still gets
// the Laplacian's factors.
spk_solver_options options_for(const Case& c) {
  spk_solver_options o;
  spk_solver_options_init(&o);
  o.rtol = 1e-9;
  o.maxiter = c.maxiter;
  o.restart = c.restart;
  o.plan_flags = SPK_PLAN_ALWAYS_PARALLEL;
  const bool laplace = c.A == &kLaplace || c.A == &kLaplaceT;
  const Csr& lower = laplace ? kLaplaceLower : kConvectionLower;
  const Csr& upper = laplace ? kLaplaceUnitUpper : kConvectionUnitUpper;
  switch (c.precond) {
    case Precond::none: break;
    case Precond::jacobi: o.precond = SPK_PRECOND_JACOBI; break;
    case Precond::gauss_seidel:  // M = (D + L) (I + D^-1 U)
      o.precond = SPK_PRECOND_TRIANGULAR;
      o.L = held(lower, SPK_STORAGE_ROWS);
      o.U = held(upper, SPK_STORAGE_ROWS);
      break;
    case Precond::lower_transposed:  // M = L L^T, L^T by columns from L's own arrays
      o.precond = SPK_PRECOND_TRIANGULAR;
      o.L = held(lower, SPK_STORAGE_ROWS);
      o.U = held(lower, SPK_STORAGE_COLUMNS);
      break;
  }
  return o;
}

// For each case and scheme the reference is computed once. It must converge, or run out at exactly
// maxiter, and every thread count must then match it bit for bit.
TEST(Solvers, EqualTheReferenceOnEveryThreadCount) {
  bool schemes_differ = false;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const spk_solver_matrix A = held(*c.A, c.storage);
    const Vec b = random_vector(c.A->n, 1), x0 = random_vector(c.A->n, 2);
    const Vec* start = c.x0 ? &x0 : nullptr;
    spk_solver_options o = options_for(c);
    Vec first_x;
    for (spk_scheme scheme : {SPK_SCHEME_SEPARATE, SPK_SCHEME_FUSED}) {
      o.scheme = scheme;
      const spk::ref::Outcome want =
          scheme == SPK_SCHEME_FUSED ? reference<spk::Fused>(c.method, A, b, start, o)
                                     : reference<spk::Separate>(c.method, A, b, start, o);
      // On failure the reference iterate's norm is printed.
      if (c.maxiter < 0)
        EXPECT_EQ(want.info, SPK_SOLVER_CONVERGED) << spk::ref::norm(want.x.size(), want.x.data());
      else
        EXPECT_EQ(want.info, c.maxiter);
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::string(scheme == SPK_SCHEME_FUSED ? "fused" : "separate") + ", " +
                     std::to_string(threads) + " threads");
        o.threads = threads;
        EXPECT_TRUE(same_outcome(solve(c.method, A, b, start, o), want));
      }
      // At least one case must give different iterates under the two schemes; otherwise passing
      // this test could not show which scheme was used.
      if (first_x.empty())
        first_x = want.x;
      else
        schemes_differ = schemes_differ || !same_bits(first_x, want.x);
    }
  }
  EXPECT_TRUE(schemes_differ) << "no case tells the schemes apart";
}

// The threads of every update compute in the caller's rounding mode, set after OpenMP's pool
// has started (its threads keep the mode they were started in).
TEST(Solvers, ThreadsRoundInTheCallersMode) {
  // Both cases run on 4 threads against the Fused reference, which runs on the calling thread in
  // the same mode.
  const Case& c = kCases[1];  // CG, Jacobi, x0: every kind of update
  const Case& g = kCases[11];  // GMRES(4), symmetric Gauss-Seidel
  for (const Case* each : {&c, &g}) {
    const spk_solver_matrix A = held(*each->A, each->storage);
    const Vec b = random_vector(each->A->n, 1), x0 = random_vector(each->A->n, 2);
    spk_solver_options o = options_for(*each);
    o.threads = 4;
    // This warm-up solve starts the pool in the default mode before any mode is set, so a pool
    // that does not follow the caller's mode would fail the comparisons that follow.
    solve(each->method, A, b, &x0, o);  // the pool's threads start in the default mode
    for (const spk::test::RoundingMode& mode : spk::test::kRoundingModes) {
      SCOPED_TRACE(std::string(each->what) + ", " + mode.name);
      spk::test::ScopedRounding rounding(mode);
      EXPECT_TRUE(same_outcome(solve(each->method, A, b, &x0, o),
                               reference<spk::Fused>(each->method, A, b, &x0, o)));
    }
  }
}

// ---- Breakdowns and other exits ------------------------------------------------------------

Csr dense(int32_t n, std::initializer_list<double> values) {
  // Values are read row by row, and every entry is stored, zeros included, as an explicit element.
  Csr A;
  A.n = n;
  auto v = values.begin();
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j, ++v) A.add(j, *v);
    A.end_row();
  }
  return A;
}

struct Exit {
  const char* what;
  Method method;
  Csr A;
  Vec b;
  spk_precond precond;
  int64_t info, iterations;
};

const double kNaN = std::nan("");

// With no x0 each case starts from r = b. A breakdown before the first iteration completes reports
// 0 iterations.
const Exit kExits[] = {
    // p = r = b, A p = (1, -1): p . A p = 0.
    {"cg pivot", Method::cg, dense(2, {1, 0, 0, -1}), {1, 1}, SPK_PRECOND_NONE,
     SPK_SOLVER_BREAKDOWN_PIVOT, 0},
    // z = (1, -1): r . z = 0.
    {"cg rho", Method::cg, dense(2, {1, 0, 0, -1}), {1, 1}, SPK_PRECOND_JACOBI,
     SPK_SOLVER_BREAKDOWN_RHO, 0},
    // v = A r0 = (0, 1): r0 . v = 0.
    {"bicgstab pivot", Method::bicgstab, dense(2, {0, 1, 1, 0}), {1, 0}, SPK_PRECOND_NONE,
     SPK_SOLVER_BREAKDOWN_PIVOT, 0},
    // t . s = 0 in the first iteration: omega = 0 stops the second.
    {"bicgstab omega", Method::bicgstab, dense(2, {-1, -1, -1, 0}), {1, 0}, SPK_PRECOND_NONE,
     SPK_SOLVER_BREAKDOWN_OMEGA, 1},
    // r0 . r = 0 after the first iteration.
    {"bicgstab rho", Method::bicgstab, dense(3, {-1, -1, -1, -1, -1, 0, -1, 1, -1}), {1, 0, 1},
     SPK_PRECOND_NONE, SPK_SOLVER_BREAKDOWN_RHO, 1},
    // A = 0: the rotated Hessenberg's only element is 0.
    {"gmres singular", Method::gmres, dense(2, {0, 0, 0, 0}), {1, 0}, SPK_PRECOND_NONE,
     SPK_SOLVER_BREAKDOWN_SINGULAR, 0},
    {"cg NaN", Method::cg, dense(2, {2, 0, 0, 2}), {kNaN, 1}, SPK_PRECOND_NONE,
     SPK_SOLVER_NOT_FINITE, 0},
    {"bicgstab NaN", Method::bicgstab, dense(2, {2, 0, 0, 2}), {kNaN, 1}, SPK_PRECOND_NONE,
     SPK_SOLVER_NOT_FINITE, 0},
    {"gmres NaN", Method::gmres, dense(2, {2, 0, 0, 2}), {kNaN, 1}, SPK_PRECOND_NONE,
     SPK_SOLVER_NOT_FINITE, 0},
};

// Each exit runs under both schemes on one and three threads, starting from x = 0, and must first
// show the expected code and iteration count in the reference.
TEST(Solvers, BreakdownsEndWithTheirCodeAndTheReferenceIterate) {
  for (const Exit& e : kExits) {
    SCOPED_TRACE(e.what);
    const spk_solver_matrix A = held(e.A, SPK_STORAGE_ROWS);
    spk_solver_options o;
    spk_solver_options_init(&o);
    o.precond = e.precond;
    o.plan_flags = SPK_PLAN_ALWAYS_PARALLEL;
    for (spk_scheme scheme : {SPK_SCHEME_SEPARATE, SPK_SCHEME_FUSED}) {
      o.scheme = scheme;
      const spk::ref::Outcome want =
          scheme == SPK_SCHEME_FUSED ? reference<spk::Fused>(e.method, A, e.b, nullptr, o)
                                     : reference<spk::Separate>(e.method, A, e.b, nullptr, o);
      EXPECT_EQ(want.info, e.info);
      EXPECT_EQ(want.iterations, e.iterations);
      for (int threads : {1, 3}) {
        o.threads = threads;
        EXPECT_TRUE(same_outcome(solve(e.method, A, e.b, nullptr, o), want));
      }
    }
  }
}

// The callback sees every iteration (GMRES: every Arnoldi step too, without x) and may stop
// the solve, which then holds the iterate a solve of that many iterations gives.
TEST(Solvers, CallbackSeesEachIterationAndMayStop) {
  // The callback stops at iteration 2. For GMRES(3) it also sees 3 Arnoldi steps per cycle with a
  // null x, 6 in all. A second solve with maxiter 2 and no callback must run out with info 2 and
  // give the same x.
  for (Method method : {Method::cg, Method::bicgstab, Method::gmres}) {
    SCOPED_TRACE(name_of(method));
    const Csr& M = method == Method::cg ? kLaplace : kConvection;
    const spk_solver_matrix A = held(M, SPK_STORAGE_ROWS);
    const Vec b = random_vector(M.n, 3);
    struct Seen {
      std::vector<int64_t> iterations;
      int64_t steps = 0;
      double last_norm = 0;
    } seen;
    spk_solver_options o;
    spk_solver_options_init(&o);
    o.restart = 3;
    o.threads = 2;
    o.callback_data = &seen;
    o.callback = [](void* data, const spk_solver_progress* p) {
      Seen& s = *static_cast<Seen*>(data);
      if (!p->x) {
        ++s.steps;
        return 0;
      }
      s.iterations.push_back(p->iteration);
      s.last_norm = p->residual_norm;
      return p->iteration == 2 ? 1 : 0;
    };
    const Solved stopped = solve(method, A, b, nullptr, o);
    ASSERT_EQ(stopped.code, SPK_OK) << stopped.message;
    EXPECT_EQ(stopped.result.info, SPK_SOLVER_STOPPED);
    EXPECT_EQ(seen.iterations, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(seen.steps, method == Method::gmres ? 6 : 0);
    EXPECT_TRUE(same_bits(seen.last_norm, stopped.result.residual_norm));
    o.callback = nullptr;
    o.maxiter = 2;
    const Solved two = solve(method, A, b, nullptr, o);
    EXPECT_EQ(two.result.info, 2);
    EXPECT_TRUE(same_bits(stopped.x, two.x));
  }
}

// A history shorter than the tests fills what fits and counts every test; x0 may be x itself.
TEST(Solvers, ShortHistoryAndXInPlace) {
  // The full solve fixes the expected count and norms. The second solve writes history into 3 of 4
  // slots and passes x0 and x as one buffer.
  const spk_solver_matrix A = held(kLaplace, SPK_STORAGE_ROWS);
  const Vec b = random_vector(kLaplace.n, 4), x0 = random_vector(kLaplace.n, 5);
  spk_solver_options o;
  spk_solver_options_init(&o);
  const Solved full = solve(Method::cg, A, b, &x0, o);
  ASSERT_EQ(full.code, SPK_OK) << full.message;
  ASSERT_GT(full.result.history_count, 3);
  Vec history(4, -1.0), x = x0;
  o.history = history.data();
  o.history_len = 3;
  spk_solver_result result;
  ASSERT_EQ(spk_cg(&A, b.data(), x.data(), x.data(), &o, &result, nullptr, 0), SPK_OK);
  EXPECT_EQ(result.history_count, full.result.history_count);
  // The fourth slot keeping -1.0 shows that nothing is written past history_len.
  EXPECT_TRUE(same_bits(history, Vec{full.history[0], full.history[1], full.history[2], -1.0}));
  EXPECT_TRUE(same_bits(x, full.x));
}

// ---- Refusals ------------------------------------------------------------------------------

const Csr kSmall = five_point(3);
const Csr kSmallLower = lower_part(kSmall);
const Csr kSmallUpper = transpose(kSmallLower);

// spoil breaks one rule of a valid setup. Any changed copy of a matrix goes into keep, which
// outlives the call.
struct Refusal {
  const char* what;
  void (*spoil)(spk_solver_matrix& A, spk_solver_options& o, std::vector<Csr>& keep);
  Method method;
  int code;
  const char* says;
};

const Refusal kRefusals[] = {
    {"not square", [](spk_solver_matrix& A, spk_solver_options&, std::vector<Csr>&) { A.cols = 8; },
     Method::cg, SPK_ERR_DIMENSION, "A is 9 x 8: the solvers need a square matrix"},
    {"index out of range",
     [](spk_solver_matrix& A, spk_solver_options&, std::vector<Csr>& keep) {
       keep.push_back(kSmall);
       // Column 9 is one past the last column of a 9 x 9 matrix.
       keep.back().ind[4] = 9;
       A.Aind = keep.back().ind.data();
     },
     Method::bicgstab, SPK_ERR_INDEX, "A (held by rows, kernel CSR_VecMult_CAB_double): Aind[4] = 9"},
    {"Aval too short", [](spk_solver_matrix& A, spk_solver_options&, std::vector<Csr>&) { A.Aval_len = 5; },
     Method::gmres, SPK_ERR_APTR, "A (held by rows"},
    {"zero Jacobi diagonal",
     [](spk_solver_matrix& A, spk_solver_options& o, std::vector<Csr>& keep) {
       keep.push_back(kSmall);
       keep.back().val[keep.back().ptr[4] + 2] = 0.0;  // row 4's diagonal
       A.Aval = keep.back().val.data();
       o.precond = SPK_PRECOND_JACOBI;
     },
     Method::cg, SPK_ERR_ZERO_DIVISOR, "A's diagonal is zero in row 4"},
    {"no Jacobi diagonal stored",
     [](spk_solver_matrix& A, spk_solver_options& o, std::vector<Csr>& keep) {
       keep.push_back(kSmall);
       keep.back().ind[keep.back().ptr[4] + 2] = 3;  // row 4's diagonal moved to column 3
       A.Aind = keep.back().ind.data();
       o.precond = SPK_PRECOND_JACOBI;
     },
     Method::gmres, SPK_ERR_ZERO_DIVISOR, "row 4 (no entry stored)"},
    {"L not triangular",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) {
       o.precond = SPK_PRECOND_TRIANGULAR;
       // The full matrix has entries above the diagonal, so it cannot serve as L.
       o.L = held(kSmall, SPK_STORAGE_ROWS);
       o.U = held(kSmallUpper, SPK_STORAGE_ROWS);
     },
     Method::cg, SPK_ERR_STRUCTURE, "L (held by rows, kernel CSR_VecTriangSlvLD_CAB_double)"},
    {"U not upper",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) {
       o.precond = SPK_PRECOND_TRIANGULAR;
       o.L = held(kSmallLower, SPK_STORAGE_ROWS);
       o.U = held(kSmallLower, SPK_STORAGE_ROWS);
     },
     Method::bicgstab, SPK_ERR_STRUCTURE, "U (held by rows, kernel CSR_VecTriangSlvUD_CAB_double)"},
    {"zero divisor in U",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>& keep) {
       keep.push_back(kSmallUpper);
       // Zeroes the first stored entry of U's row 2.
       keep.back().val[keep.back().ptr[2]] = 0.0;
       o.precond = SPK_PRECOND_TRIANGULAR;
       o.L = held(kSmallLower, SPK_STORAGE_ROWS);
       o.U = held(keep.back(), SPK_STORAGE_ROWS);
     },
     Method::gmres, SPK_ERR_ZERO_DIVISOR, "U (held by rows"},
    {"factor of another order",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) {
       o.precond = SPK_PRECOND_TRIANGULAR;
       o.L = held(kSmallLower, SPK_STORAGE_ROWS);
       // A factor of the 144-unknown Laplacian against a 9 x 9 A.
       o.U = held(kLaplaceUnitUpper, SPK_STORAGE_ROWS);
     },
     Method::cg, SPK_ERR_DIMENSION, "U is 144 x 144, but A is 9 x 9"},
    {"unknown storage",
     [](spk_solver_matrix& A, spk_solver_options&, std::vector<Csr>&) {
       // The solvers take only ROWS and COLUMNS, even though the kernel table has a symmetric
       // storage.
       A.storage = SPK_STORAGE_SYMMETRIC;
     },
     Method::cg, SPK_ERR_SOLVER_ARGUMENT, "A.storage = 2"},
    {"negative rtol",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) { o.rtol = -1; },
     Method::cg, SPK_ERR_SOLVER_ARGUMENT, "both tolerances must be at least 0"},
    {"NaN atol",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) { o.atol = kNaN; },
     Method::bicgstab, SPK_ERR_SOLVER_ARGUMENT, "both tolerances must be at least 0"},
    {"maxiter 0",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) { o.maxiter = 0; },
     Method::cg, SPK_ERR_SOLVER_ARGUMENT, "maxiter = 0"},
    {"restart 0",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) { o.restart = 0; },
     Method::gmres, SPK_ERR_SOLVER_ARGUMENT, "restart = 0"},
    {"unknown scheme",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) { o.scheme = spk_scheme(7); },
     Method::cg, SPK_ERR_SOLVER_ARGUMENT, "scheme = 7"},
    {"unknown preconditioner",
     [](spk_solver_matrix&, spk_solver_options& o, std::vector<Csr>&) { o.precond = spk_precond(5); },
     Method::gmres, SPK_ERR_SOLVER_ARGUMENT, "precond = 5"},
    {"history over the matrix",
     [](spk_solver_matrix& A, spk_solver_options& o, std::vector<Csr>&) {
       // The history would be written over A's own values.
       o.history = const_cast<double*>(A.Aval);
       o.history_len = 2;
     },
     Method::cg, SPK_ERR_OVERLAP, "history overlaps A.Aval"},
};

// x prefilled with -7.0 and result.info set to 99 must both survive every refusal, and the message
// must contain the quoted rule.
TEST(Solvers, RefusalsNameTheRuleAndWriteNothing) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    std::vector<Csr> keep;
    keep.reserve(2);
    spk_solver_matrix A = held(kSmall, SPK_STORAGE_ROWS);
    spk_solver_options o;
    spk_solver_options_init(&o);
    r.spoil(A, o, keep);
    const Vec b(9, 1.0);
    Vec x(9, -7.0);
    spk_solver_result result{};
    result.info = 99;
    char message[512];
    auto* f = r.method == Method::cg ? spk_cg : r.method == Method::bicgstab ? spk_bicgstab : spk_gmres;
    EXPECT_EQ(f(&A, b.data(), nullptr, x.data(), &o, &result, message, sizeof message), r.code)
        << message;
    EXPECT_NE(std::string(message).find(r.says), std::string::npos) << message;
    EXPECT_TRUE(same_bits(x, Vec(9, -7.0)));
    EXPECT_EQ(result.info, 99);
  }
  // b is x, and a null operand.
  const spk_solver_matrix A = held(kSmall, SPK_STORAGE_ROWS);
  spk_solver_options o;
  spk_solver_options_init(&o);
  Vec x(9, 1.0);
  spk_solver_result result;
  char message[256];
  // b and x are one buffer, which is refused because the solve writes x. Then b is null.
  EXPECT_EQ(spk_cg(&A, x.data(), nullptr, x.data(), &o, &result, message, sizeof message),
            SPK_ERR_OVERLAP);
  EXPECT_STREQ(message, "x overlaps b: the solve writes x");
  EXPECT_EQ(spk_gmres(&A, nullptr, nullptr, x.data(), &o, &result, message, sizeof message),
            SPK_ERR_NULL);
  EXPECT_STREQ(message, "b is null");
}

}  // namespace
