// The solvers over MPI ranks against the single-process solvers on the whole matrix: gathered
// x, history, info, iteration and product counts and norms bit for bit, for whatever number of
// ranks mpirun starts (the tests run with 1 to 4), several splits of the rows (even, an empty
// first block, nearly all on one rank, random), both schemes, both orders the solvers take,
// 1, 2, 3 and 8 threads per rank. A mistake of one rank alone (the first, a middle one, the
// last) must fail the call on every rank alike, writing nothing; a callback's stop on one rank
// stops all.
#include <mpi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ranks.hpp"
#include "spkernels/mpi.h"
#include "spkernels/solvers.h"
#include "support/bits.hpp"
#include "support/solver_operands.hpp"

namespace {

using spk::test::Blame;
using spk::test::Csr;
using spk::test::culprits;
using spk::test::expect_agreed;
using spk::test::held;
using spk::test::kDiffers;
using spk::test::kOwn;
using spk::test::named;
using spk::test::random_vector;
using spk::test::rank_of;
using spk::test::same_bits;
using spk::test::size_of;
using spk::test::transpose;
using Vec = std::vector<double>;

// ---- Operands ------------------------------------------------------------------------------

// The 5-point stencils with 4 + (i mod 7) / 8 on the diagonal, which Jacobi does not divide by
// exactly.
Csr five_point(int32_t k, double b = 0, double c = 0) {
  return spk::test::five_point(k, b, c, 1.0 / 8);
}

// The first row of every rank, and one past the last: even; the first rank empty and the
// last holding most; every rank but the last holding one row; random.
std::vector<std::vector<int64_t>> splits(int32_t n, int ranks) {
  std::vector<int64_t> even(size_t(ranks) + 1, n), first_empty(size_t(ranks) + 1, n),
      on_one(size_t(ranks) + 1, n), random(size_t(ranks) + 1, n);
  for (int p = 0; p < ranks; ++p) {
    even[size_t(p)] = int64_t(n) * p / ranks;
    first_empty[size_t(p)] = p == 0 ? 0 : int64_t(n) * (p - 1) * (p - 1) / ((ranks - 1) * (ranks - 1));
    on_one[size_t(p)] = p;
  }
  std::mt19937 rng{unsigned(ranks)};
  random[0] = 0;
  for (int p = 1; p < ranks; ++p) random[size_t(p)] = int64_t(rng() % unsigned(n + 1));
  std::sort(random.begin(), random.end());
  return {even, first_empty, on_one, random};
}

// A rank's rows of the whole matrix, with 64-bit global indices, as the layer takes them.
struct Block {
  int64_t first = 0, rows = 0;
  std::vector<int64_t> ptr{0}, col;
  Vec val;
};

Block block_of(const Csr& A, const std::vector<int64_t>& starts, int rank) {
  Block b;
  b.first = starts[size_t(rank)];
  b.rows = starts[size_t(rank) + 1] - b.first;
  for (int64_t i = b.first; i < b.first + b.rows; ++i) {
    for (int32_t p = A.ptr[size_t(i)]; p < A.ptr[size_t(i) + 1]; ++p) {
      b.col.push_back(A.ind[size_t(p)]);
      b.val.push_back(A.val[size_t(p)]);
    }
    b.ptr.push_back(int64_t(b.col.size()));
  }
  return b;
}

spk_mpi_matrix* make(const Csr& A, const Block& b, int order, spk_scheme scheme, int threads) {
  spk_mpi_matrix* M = nullptr;
  char message[512] = "";
  const int code = spk_mpi_matrix_create(&M, MPI_COMM_WORLD, order, int(scheme), A.n, b.first,
                                         b.rows, b.ptr.data(), b.col.data(), b.val.data(),
                                         threads, message, sizeof message);
  EXPECT_EQ(code, SPK_OK) << message;
  return M;
}

Vec local(const Vec& v, const Block& b) { return Vec(v.begin() + b.first, v.begin() + b.first + b.rows); }

// Every rank's rows gathered into the whole vector, on every rank.
Vec gather(const Vec& mine, const std::vector<int64_t>& starts) {
  const int ranks = size_of();
  std::vector<int> counts(size_t(ranks), 0), displs(size_t(ranks), 0);
  for (int p = 0; p < ranks; ++p) {
    counts[size_t(p)] = int(starts[size_t(p) + 1] - starts[size_t(p)]);
    displs[size_t(p)] = int(starts[size_t(p)]);
  }
  Vec all(size_t(starts.back()));
  MPI_Allgatherv(mine.data(), int(mine.size()), MPI_DOUBLE, all.data(), counts.data(),
                 displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  return all;
}

// ---- Calls ---------------------------------------------------------------------------------

enum class Method { cg, bicgstab, gmres };

struct Solved {
  int code = -1;
  Vec x, history;
  spk_solver_result result{};
  std::string message;
};

// The single-process solver on the whole matrix.
Solved whole_solve(Method method, const spk_solver_matrix& A, const Vec& b, const Vec* x0,
                   spk_solver_options o) {
  Solved run;
  run.x.assign(b.size(), -7.0);
  run.history.assign(1000, -1.0);
  o.history = run.history.data();
  o.history_len = int64_t(run.history.size());
  char message[512] = "";
  auto* f = method == Method::cg ? spk_cg : method == Method::bicgstab ? spk_bicgstab : spk_gmres;
  run.code = f(&A, b.data(), x0 ? x0->data() : nullptr, run.x.data(), &o, &run.result, message,
               sizeof message);
  run.message = message;
  return run;
}

// The distributed solver on this rank's rows; x (-7 until written) and history are local.
Solved rank_solve(Method method, const spk_mpi_matrix* A, const Vec& b, const Vec* x0,
                  spk_solver_options o) {
  Solved run;
  run.x.assign(b.size(), -7.0);
  run.history.assign(1000, -1.0);
  o.history = run.history.data();
  o.history_len = int64_t(run.history.size());
  char message[512] = "";
  auto* f = method == Method::cg         ? spk_mpi_cg
            : method == Method::bicgstab ? spk_mpi_bicgstab
                                         : spk_mpi_gmres;
  static const double nowhere = 0;  // x0 on an empty block: any non-null pointer
  const double* start = x0 ? (x0->empty() ? &nowhere : x0->data()) : nullptr;
  run.code = f(A, b.data(), start, run.x.data(), &o, &run.result, message, sizeof message);
  run.message = message;
  return run;
}

::testing::AssertionResult same_solve(const Solved& got, const Vec& gathered_x,
                                      const Solved& want) {
  if (got.code != SPK_OK || want.code != SPK_OK)
    return ::testing::AssertionFailure() << "codes " << got.code << " (" << got.message << "), "
                                         << want.code << " (" << want.message << ")";
  const spk_solver_result &r = got.result, &w = want.result;
  if (r.info != w.info || r.iterations != w.iterations || r.products != w.products ||
      r.history_count != w.history_count)
    return ::testing::AssertionFailure()
           << "info " << r.info << " iterations " << r.iterations << " products " << r.products
           << " tests " << r.history_count << ", one process " << w.info << ", " << w.iterations
           << ", " << w.products << ", " << w.history_count;
  if (!same_bits(r.residual_norm, w.residual_norm) || !same_bits(r.b_norm, w.b_norm) ||
      !same_bits(r.tolerance, w.tolerance))
    return ::testing::AssertionFailure()
           << "a norm or the tolerance differs: ||r|| " << r.residual_norm << " / "
           << w.residual_norm << ", ||b|| " << r.b_norm << " / " << w.b_norm << ", tolerance "
           << r.tolerance << " / " << w.tolerance;
  if (auto x = same_bits(gathered_x, want.x); !x) return x << " (x)";
  if (auto h = same_bits(got.history, want.history); !h) return h << " (history)";
  return ::testing::AssertionSuccess();
}

// ---- Against the whole matrix --------------------------------------------------------------

const Csr kLaplace = five_point(12);
const Csr kConvection = five_point(12, 0.45, -0.2);

struct Case {
  const char* what;
  Method method;
  const Csr* A;
  spk_precond precond;
  bool x0;
  int64_t maxiter;  // -1: the default; the case converges
  int32_t restart;
};

const Case kCases[] = {
    {"cg", Method::cg, &kLaplace, SPK_PRECOND_NONE, false, -1, 20},
    {"cg, jacobi, x0", Method::cg, &kLaplace, SPK_PRECOND_JACOBI, true, -1, 20},
    {"cg maxiter", Method::cg, &kLaplace, SPK_PRECOND_NONE, true, 5, 20},
    {"bicgstab", Method::bicgstab, &kConvection, SPK_PRECOND_NONE, false, -1, 20},
    {"bicgstab, jacobi, x0", Method::bicgstab, &kConvection, SPK_PRECOND_JACOBI, true, -1, 20},
    {"gmres(7)", Method::gmres, &kConvection, SPK_PRECOND_NONE, false, -1, 7},
    {"gmres(7), jacobi, x0", Method::gmres, &kConvection, SPK_PRECOND_JACOBI, true, -1, 7},
    {"gmres(3) maxiter", Method::gmres, &kConvection, SPK_PRECOND_NONE, false, 2, 3},
};

spk_solver_options options_for(const Case& c, spk_scheme scheme) {
  spk_solver_options o;
  spk_solver_options_init(&o);
  o.rtol = 1e-9;
  o.maxiter = c.maxiter;
  o.restart = c.restart;
  o.threads = 1;
  o.scheme = scheme;
  o.precond = c.precond;
  return o;
}

TEST(MpiSolvers, GatheredSolvesHaveTheBitsOfTheWholeMatrix) {
  const int rank = rank_of();
  for (spk_scheme scheme : {SPK_SCHEME_SEPARATE, SPK_SCHEME_FUSED})
    for (int order : {SPK_MPI_ROWS, SPK_MPI_COLUMNS})
      for (const Csr* M : {&kLaplace, &kConvection}) {
        const Csr columns = transpose(*M);
        const spk_solver_matrix whole = order == SPK_MPI_ROWS ? held(*M, SPK_STORAGE_ROWS)
                                                              : held(columns, SPK_STORAGE_COLUMNS);
        const Vec b = random_vector(M->n, 1), x0 = random_vector(M->n, 2);
        std::vector<Solved> want;
        for (const Case& c : kCases)
          if (c.A == M)
            want.push_back(whole_solve(c.method, whole, b, c.x0 ? &x0 : nullptr,
                                       options_for(c, scheme)));
        int split = 0;
        for (const std::vector<int64_t>& starts : splits(M->n, size_of())) {
          // The rank's threads (every update split) and the product's.
          constexpr int kThreads[] = {1, 3, 8, 2};
          const int threads = kThreads[split % 4];
          const int product_threads = 1 + (split++ / 2) % 2;
          if (order == SPK_MPI_COLUMNS && split > 2) continue;  // the column order: two splits
          const Block blk = block_of(*M, starts, rank);
          spk_mpi_matrix* A = make(*M, blk, order, scheme, product_threads);
          ASSERT_NE(A, nullptr);
          const Vec bl = local(b, blk), x0l = local(x0, blk);
          size_t k = 0;
          for (const Case& c : kCases) {
            if (c.A != M) continue;
            SCOPED_TRACE(std::string(c.what) + (scheme == SPK_SCHEME_FUSED ? ", fused" : ", separate") +
                         (order == SPK_MPI_ROWS ? ", rows" : ", columns") + ", rows from " +
                         std::to_string(blk.first) + " (" + std::to_string(blk.rows) + "), " +
                         std::to_string(threads) + " threads");
            spk_solver_options o = options_for(c, scheme);
            o.threads = threads;
            o.plan_flags = SPK_PLAN_ALWAYS_PARALLEL;
            const Solved got = rank_solve(c.method, A, bl, c.x0 ? &x0l : nullptr, o);
            EXPECT_TRUE(same_solve(got, gather(got.x, starts), want[k++]));
            if (c.maxiter < 0) EXPECT_EQ(got.result.info, SPK_SOLVER_CONVERGED);
          }
          spk_mpi_matrix_destroy(A);
        }
      }
}

// A callback that asks to stop on one rank stops every rank, after the same iteration: x is
// what two iterations give. Each rank's callback is told of its own rows of x.
TEST(MpiSolvers, OneRanksCallbackStopsEveryRank) {
  const int rank = rank_of(), last = size_of() - 1;
  const std::vector<int64_t> starts = splits(kConvection.n, size_of())[1];
  const Block blk = block_of(kConvection, starts, rank);
  spk_mpi_matrix* A = make(kConvection, blk, SPK_MPI_ROWS, SPK_SCHEME_FUSED, 1);
  ASSERT_NE(A, nullptr);
  const Vec b = local(random_vector(kConvection.n, 3), blk);
  struct Seen {
    bool stopper;
    int64_t rows;
    std::vector<int64_t> iterations;
    Vec x;  // as the last call saw it
  };
  for (Method method : {Method::cg, Method::bicgstab, Method::gmres}) {
    Seen seen{rank == last, blk.rows, {}, {}};
    spk_solver_options o;
    spk_solver_options_init(&o);
    o.restart = 3;
    o.callback_data = &seen;
    o.callback = [](void* data, const spk_solver_progress* p) {
      Seen& s = *static_cast<Seen*>(data);
      if (!p->x) return 0;  // a GMRES step within a cycle
      s.iterations.push_back(p->iteration);
      s.x.assign(p->x, p->x + s.rows);
      return s.stopper && p->iteration == 2 ? 1 : 0;
    };
    const Solved stopped = rank_solve(method, A, b, nullptr, o);
    ASSERT_EQ(stopped.code, SPK_OK) << stopped.message;
    EXPECT_EQ(stopped.result.info, SPK_SOLVER_STOPPED);
    EXPECT_EQ(seen.iterations, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(same_bits(seen.x, stopped.x));
    o.callback = nullptr;
    o.maxiter = 2;
    const Solved two = rank_solve(method, A, b, nullptr, o);
    EXPECT_EQ(two.result.info, 2);
    EXPECT_TRUE(same_bits(stopped.x, two.x));
  }
  spk_mpi_matrix_destroy(A);
}

// ---- One rank's mistake: every rank fails alike -------------------------------------------

// One rank's arguments of a solve, which `spoil` changes on the rank at fault.
struct Args {
  Method method = Method::cg;
  const double* b;
  const double* x0;
  double* x;
  spk_solver_options o;
};

struct Mistake {
  const char* what;
  Blame blame;
  int code;
  const char* says;
  void (*spoil)(Args&);
};

int stop_at_once(void*, const spk_solver_progress*) { return 1; }

const Mistake kMistakes[] = {
    {"another solver", kDiffers, SPK_ERR_MPI_ARGUMENT, "every rank must call the same solver",
     [](Args& a) { a.method = Method::bicgstab; }},
    {"another rtol", kDiffers, SPK_ERR_MPI_ARGUMENT, "every rank must give the same rtol",
     [](Args& a) { a.o.rtol = 1e-3; }},
    {"another maxiter", kDiffers, SPK_ERR_MPI_ARGUMENT, "every rank must give the same maxiter",
     [](Args& a) { a.o.maxiter = 3; }},
    {"another restart", kDiffers, SPK_ERR_MPI_ARGUMENT, "the same restart",
     [](Args& a) { a.o.restart = 4; }},
    {"Jacobi against none", kDiffers, SPK_ERR_MPI_ARGUMENT,
     "every rank must give the same preconditioner",
     [](Args& a) { a.o.precond = SPK_PRECOND_JACOBI; }},
    {"no x0", kDiffers, SPK_ERR_MPI_ARGUMENT, "every rank must give x0_local, or none",
     [](Args& a) { a.x0 = nullptr; }},
    {"a callback", kDiffers, SPK_ERR_MPI_ARGUMENT, "every rank must give a callback, or none",
     [](Args& a) { a.o.callback = stop_at_once; }},
    {"the triangular preconditioner", kOwn, SPK_ERR_MPI_ARGUMENT,
     "the triangular preconditioner is single-process only",
     [](Args& a) { a.o.precond = SPK_PRECOND_TRIANGULAR; }},
    {"the matrix's other scheme", kOwn, SPK_ERR_MPI_ARGUMENT,
     "scheme = SPK_SCHEME_SEPARATE, but the matrix was made for SPK_MPI_FUSED",
     [](Args& a) { a.o.scheme = SPK_SCHEME_SEPARATE; }},
    {"a scheme out of range", kOwn, SPK_ERR_SOLVER_ARGUMENT,
     "scheme = 7 is neither SPK_SCHEME_SEPARATE nor SPK_SCHEME_FUSED",
     [](Args& a) { a.o.scheme = spk_scheme(7); }},
    {"a preconditioner out of range", kOwn, SPK_ERR_SOLVER_ARGUMENT,
     "precond = 5 is none of SPK_PRECOND_NONE",
     [](Args& a) { a.o.precond = spk_precond(5); }},
    {"a negative atol", kOwn, SPK_ERR_SOLVER_ARGUMENT, "both tolerances must be at least 0",
     [](Args& a) { a.o.atol = -1; }},
    {"a null b", kOwn, SPK_ERR_MPI_ARGUMENT, "b_local is null but the block holds",
     [](Args& a) { a.b = nullptr; }},
    {"x over b", kOwn, SPK_ERR_OVERLAP, "x_local overlaps b_local",
     [](Args& a) { a.x = const_cast<double*>(a.b); }},
    {"history over x", kOwn, SPK_ERR_OVERLAP, "history overlaps x_local: the solve writes both",
     [](Args& a) {
       a.o.history = a.x;
       a.o.history_len = 1;
     }},
    {"refused by a binding", kOwn, SPK_ERR_MPI_ARGUMENT, "b_local has dtype float32",
     [](Args&) { spk_mpi_refuse_next_call(SPK_ERR_MPI_ARGUMENT, "b_local has dtype float32"); }},
};

int call(const Args& a, const spk_mpi_matrix* A, spk_solver_result* result, char* message,
         size_t size) {
  auto* f = a.method == Method::cg         ? spk_mpi_cg
            : a.method == Method::bicgstab ? spk_mpi_bicgstab
                                           : spk_mpi_gmres;
  return f(A, a.b, a.x0, a.x, &a.o, result, message, size);
}

// One rank's mistake fails the solve on every rank with one code and one message before
// anything is exchanged: neither x nor the result is written, and the matrix solves as before
// afterwards.
TEST(MpiSolverErrors, OneRanksMistakeFailsEveryRankAlike) {
  const int rank = rank_of();
  const Csr M = five_point(6);
  const std::vector<int64_t> starts = splits(M.n, size_of())[0];
  const Block blk = block_of(M, starts, rank);
  spk_mpi_matrix* A = make(M, blk, SPK_MPI_ROWS, SPK_SCHEME_FUSED, 1);
  ASSERT_NE(A, nullptr);
  const Vec b = local(random_vector(M.n, 4), blk), x0 = local(random_vector(M.n, 5), blk);
  for (Method method : {Method::cg, Method::gmres})
    for (const Mistake& m : kMistakes)
      for (int bad : culprits()) {
        if (m.blame == kDiffers && size_of() == 1) continue;  // one rank cannot differ
        Vec x(b.size(), -7.0);
        Args a{method, b.data(), x0.data(), x.data(), {}};
        spk_solver_options_init(&a.o);
        if (rank == bad) m.spoil(a);
        spk_solver_result result{};
        result.info = 99;
        char message[512] = "";
        const int code = call(a, A, &result, message, sizeof message);
        const std::string what = std::string(m.what) + " on rank " + std::to_string(bad) +
                                 (method == Method::cg ? ", cg" : ", gmres");
        if (std::strcmp(m.what, "another restart") == 0 && method == Method::cg) {
          EXPECT_EQ(code, SPK_OK) << what << ": CG has no restart to agree on";
          continue;
        }
        expect_agreed(what, code, m.code, message, named(m.blame, bad), m.says);
        EXPECT_EQ(result.info, 99) << what;
        EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == -7.0; })) << what;
      }
  // Afterwards the matrix solves as before.
  spk_solver_options o;
  spk_solver_options_init(&o);
  const Solved got = rank_solve(Method::cg, A, b, &x0, o);
  EXPECT_STREQ(spk_mpi_last_message(), "");
  const Vec whole_x0 = gather(x0, starts);
  EXPECT_TRUE(same_solve(got, gather(got.x, starts),
                         whole_solve(Method::cg, held(M, SPK_STORAGE_ROWS), gather(b, starts),
                                     &whole_x0, o)));
  spk_mpi_matrix_destroy(A);
}

// A zero on the diagonal with Jacobi is found by the rank that holds the row, and named by its
// global row; a matrix of the symmetric order is refused by every rank.
TEST(MpiSolverErrors, ZeroDiagonalAndTheSymmetricOrder) {
  const int rank = rank_of();
  const Csr L = five_point(6);
  const std::vector<int64_t> starts = splits(L.n, size_of())[0];
  for (int bad : culprits()) {
    Csr M = L;
    const int64_t row = starts[size_t(bad)] + 1;  // the second row of the rank at fault
    for (int32_t p = M.ptr[size_t(row)]; p < M.ptr[size_t(row) + 1]; ++p)
      if (M.ind[size_t(p)] == row) M.val[size_t(p)] = 0.0;
    const Block blk = block_of(M, starts, rank);
    spk_mpi_matrix* A = make(M, blk, SPK_MPI_ROWS, SPK_SCHEME_FUSED, 1);
    ASSERT_NE(A, nullptr);
    const Vec b(size_t(blk.rows), 1.0);
    Vec x(b.size(), -7.0);
    spk_solver_options o;
    spk_solver_options_init(&o);
    o.precond = SPK_PRECOND_JACOBI;
    spk_solver_result result{};
    char message[512] = "";
    const int code = spk_mpi_bicgstab(A, b.data(), nullptr, x.data(), &o, &result, message,
                                      sizeof message);
    const std::string says = "A's diagonal is zero in row " + std::to_string(row) +
                             " (its stored diagonal entries sum to 0): Jacobi divides by it";
    expect_agreed("zero diagonal on rank " + std::to_string(bad), code, SPK_ERR_ZERO_DIVISOR,
                  message, bad, says.c_str());
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == -7.0; }));
    spk_mpi_matrix_destroy(A);
  }
  const Block blk = block_of(L, starts, rank);
  spk_mpi_matrix* S = make(L, blk, SPK_MPI_SYMMETRIC, SPK_SCHEME_FUSED, 1);
  ASSERT_NE(S, nullptr);
  const Vec b(size_t(blk.rows), 1.0);
  Vec x(b.size());
  spk_solver_options o;
  spk_solver_options_init(&o);
  spk_solver_result result{};
  char message[512] = "";
  const int code = spk_mpi_cg(S, b.data(), nullptr, x.data(), &o, &result, message, sizeof message);
  expect_agreed("the symmetric order", code, SPK_ERR_MPI_ORDER, message, 0,
                "the solvers take SPK_MPI_ROWS or SPK_MPI_COLUMNS");
  spk_mpi_matrix_destroy(S);
}

}  // namespace
