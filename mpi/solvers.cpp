// CG, BiCGSTAB and GMRES on a matrix split by rows across the ranks: the methods of
// libspkernels_krylov (krylov/cg.hpp, bicgstab.hpp, gmres.hpp), run on each rank's rows with
// the Space below. Gathered, every iterate has the bits of the single-process solver on the
// whole matrix, whatever the split:
//   - the product gives each row the bits of the single-process kernel (distributed.cpp);
//   - an inner product or norm sums each rank's elements into an exact accumulator, and the
//     ranks' accumulators are merged exactly by one MPI_Allreduce before it is rounded once:
//     the correctly rounded sum of the whole vectors, as the single-process exact dot gives;
//   - the updates and Jacobi's division are element by element, each element the same
//     operations whichever rank holds it;
//   - the scalar steps run on every rank on those shared values, so every rank takes the same
//     branch, and the callback's wish to stop is shared by an allreduce.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "bicgstab.hpp"
#include "cg.hpp"
#include "distributed.hpp"
#include "gmres.hpp"
#include "jacobi.hpp"
#include "options.hpp"
#include "solver.hpp"
#include "spkernels/arith.hpp"
#include "spkernels/mpi.h"

namespace {

using namespace spk::mpi;
using spk::krylov::ExactSum;
using spk::krylov::Method;
using spk::krylov::Solve;
using spk::krylov::Span;
using spk::krylov::stored_value;
using spk::krylov::Team;

// The vectors split by the matrix's row blocks: each rank holds its rows' elements.
struct Distributed {
  const spk_mpi_matrix& A;
  Workspace& work;
  const MergeOp& merge_op;
  bool jacobi;
  int failed = SPK_OK;  // an MPI call that failed on this rank (SPK_ERR_MPI_COMM)
  int short_of_memory = -1;  // the lowest rank that could not allocate its work vectors

  int product(const double* v, double* q) { return multiply(A, work, v, q); }

  const double* precondition(const Team& team, const double* r, double* z, int* code) {
    *code = SPK_OK;
    if (!jacobi) return r;
    spk::krylov::divide_by_diagonal(team, A.rows, A.diagonal.data(), r, z);
    return z;
  }
  bool preconditioned() const { return jacobi; }

  double dot(const Team& team, int64_t n, const double* u, const double* v) {
    std::array<ExactSum, 1> sum;
    spk_exact_acc_add_dot(&sum[0].accumulator(), team.threads, n, u, v);
    merge(sum);
    return sum[0].value();
  }
  double norm(const Team& team, int64_t n, const double* u) {
    std::array<ExactSum, 1> sum;
    spk_exact_acc_add_dot(&sum[0].accumulator(), team.threads, n, u, u);
    merge(sum);
    return sum[0].root();
  }

  // Every rank's sums merged exactly: all ranks then hold the sums over the whole vectors. If
  // MPI fails the sums are NaN, which ends the iteration; the solve then reports the failure.
  template <std::size_t K>
  void merge(std::array<ExactSum, K>& sums) {
    spk_exact_acc mine[K], total[K];
    for (std::size_t k = 0; k < K; ++k) mine[k] = sums[k].accumulator();
    if (ok(MPI_Allreduce(mine, total, int(K), merge_op.words, merge_op.op, A.comm))) {
      for (std::size_t k = 0; k < K; ++k) sums[k].accumulator() = total[k];
      return;
    }
    failed = SPK_ERR_MPI_COMM;
    const double nan = std::numeric_limits<double>::quiet_NaN(), one = 1.0;
    for (ExactSum& sum : sums) {
      spk_exact_acc_clear(&sum.accumulator());
      spk_exact_acc_add_dot(&sum.accumulator(), 1, 1, &nan, &one);
    }
  }

  bool any(bool yes) {
    int mine = yes ? 1 : 0, all = 1;
    if (!ok(MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MAX, A.comm))) failed = SPK_ERR_MPI_COMM;
    return all != 0;
  }

  int allocated(bool done) {
    int rank = 0, size = 1;
    MPI_Comm_rank(A.comm, &rank);
    MPI_Comm_size(A.comm, &size);
    int mine = done ? size : rank, lowest = 0;
    if (!ok(MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, A.comm))) {
      failed = SPK_ERR_MPI_COMM;
      return SPK_ERR_MPI_COMM;
    }
    if (lowest == size) return SPK_OK;
    short_of_memory = lowest;
    return SPK_ERR_MPI_MEMORY;
  }
};

// ---- What each rank checks, and what the ranks agree on -------------------------------------

const char* method_call(Method method) {
  return method == Method::cg ? "spk_mpi_cg"
         : method == Method::bicgstab ? "spk_mpi_bicgstab" : "spk_mpi_gmres";
}

std::string show_method(int64_t v) { return method_call(Method(v)); }

std::string show_real(int64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

int64_t real_bits(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::string show_solver_scheme(int64_t v) {
  return v == SPK_SCHEME_SEPARATE ? "SPK_SCHEME_SEPARATE"
         : v == SPK_SCHEME_FUSED ? "SPK_SCHEME_FUSED" : std::to_string(v);
}

std::string show_precond(int64_t v) {
  return v == SPK_PRECOND_NONE ? "SPK_PRECOND_NONE"
         : v == SPK_PRECOND_JACOBI ? "SPK_PRECOND_JACOBI"
         : v == SPK_PRECOND_TRIANGULAR ? "SPK_PRECOND_TRIANGULAR" : std::to_string(v);
}

std::string show_given(int64_t v) { return v ? "given" : "NULL"; }

// The options this layer cannot take, beside those no solver takes (check_options, which has
// read the enum fields as the numbers stored and found them in range).
Failure check_layer_options(const spk_mpi_matrix& A, const spk_solver_options& o) {
  if (o.precond == SPK_PRECOND_TRIANGULAR)
    return fail(SPK_ERR_MPI_ARGUMENT,
                "precond = SPK_PRECOND_TRIANGULAR: the triangular preconditioner is "
                "single-process only (spk_cg, spk_bicgstab, spk_gmres), since a triangular "
                "solve does not split by rows; over the ranks, SPK_PRECOND_NONE or "
                "SPK_PRECOND_JACOBI");
  if (int(o.scheme) != A.scheme)
    return fail(SPK_ERR_MPI_ARGUMENT,
                "scheme = %s, but the matrix was made for %s: the products and the updates "
                "round alike", show_solver_scheme(o.scheme).c_str(),
                show_scheme(A.scheme).c_str());
  if (A.order == SPK_MPI_SYMMETRIC)
    return fail(SPK_ERR_MPI_ORDER,
                "the matrix was made for %s: the solvers take SPK_MPI_ROWS or "
                "SPK_MPI_COLUMNS, whose products are those of a single-process solve",
                show_order(A.order).c_str());
  return {};
}

// What this rank finds wrong in its own arguments, in the order the single-process solvers
// check theirs.
Failure check_solve(Method method, const spk_mpi_matrix& A, const double* b, const double* x0,
                    const double* x, const spk_solver_options* options,
                    const spk_solver_result* result) {
  if (!options) return fail(SPK_ERR_MPI_ARGUMENT, "options is null");
  if (!result) return fail(SPK_ERR_MPI_ARGUMENT, "result is null");
  const spk_solver_options& o = *options;
  char text[480] = "";
  spk::krylov::Report report{text, sizeof text};
  if (int code = spk::krylov::check_options(o, method, report)) return {code, text};
  if (Failure f = check_layer_options(A, o); f.code) return f;
  if (A.rows > 0 && (!b || !x))
    return fail(SPK_ERR_MPI_ARGUMENT, "%s is null but the block holds %lld rows",
                !b ? "b_local" : "x_local", (long long)A.rows);
  const size_t vec = size_t(A.rows) * sizeof(double);
  const Span inputs[] = {{"b_local", b, vec}, {"x0_local", x0 == x ? nullptr : x0, vec}};
  const Span outputs[] = {{"x_local", x, vec},
                          {"history", o.history, size_t(o.history_len) * sizeof(double)}};
  if (int code = spk::krylov::check_apart(outputs, inputs, std::size(inputs), report))
    return {code, text};
  if (o.precond == SPK_PRECOND_JACOBI && A.zero_diagonal >= 0)
    return fail(SPK_ERR_ZERO_DIVISOR, "A's diagonal is zero in row %lld (%s): Jacobi divides by it",
                (long long)(A.first + A.zero_diagonal),
                A.zero_diagonal_stored ? "its stored diagonal entries sum to 0"
                                       : "no entry stored");
  return {};
}

template <class Arith>
void run(Method method, Solve<Distributed>& s) {
  switch (method) {
    case Method::cg: return spk::krylov::cg<Arith>(s);
    case Method::bicgstab: return spk::krylov::bicgstab<Arith>(s);
    case Method::gmres: return spk::krylov::gmres<Arith>(s);
  }
}

int solve(Method method, const spk_mpi_matrix* A, const double* b, const double* x0, double* x,
          const spk_solver_options* options, spk_solver_result* result, char* message,
          size_t message_size) {
  if (message && message_size > 0) message[0] = '\0';
  Failure found = take_refusal();
  // Without a matrix there is no communicator to agree on: only this rank can say so.
  if (!A) return report(fail(SPK_ERR_MPI_ARGUMENT, "matrix is null"), message, message_size);
  if (!found.code) found = check_solve(method, *A, b, x0, x, options, result);
  std::vector<double> iterate;
  Workspace work;
  MergeOp merge;
  if (!found.code) {
    try {
      // Never null, even for an empty block: a callback tells the iterate of no rows from a
      // GMRES step within a cycle (x null).
      iterate.reserve(1);
      iterate.resize(size_t(A->rows));
      work.allocate(*A, 1);
    } catch (const std::bad_alloc&) {
      found = fail(SPK_ERR_MPI_MEMORY, "no memory for the solve's vectors (%lld rows)",
                   (long long)A->rows);
    }
  }
  if (!found.code && !merge.made)
    found = fail(SPK_ERR_MPI_COMM, "the MPI datatype or operation of the merge could not be made");

  // What every rank must give alike (a rank that found something wrong gives placeholders:
  // its finding is reported first). The enum fields are shared as the numbers stored: a rank's
  // may be out of range, and is not loaded as an enum before the verdict.
  const spk_solver_options o = options ? *options : spk_solver_options{};
  const int64_t maxiter = o.maxiter > 0 ? o.maxiter : 10 * A->global_rows;
  const Option agreed[] = {
      {"the solver", int64_t(method), SPK_ERR_MPI_ARGUMENT, "every rank must call the same solver",
       show_method},
      {"rtol", real_bits(o.rtol), SPK_ERR_MPI_ARGUMENT, "every rank must give the same rtol",
       show_real},
      {"atol", real_bits(o.atol), SPK_ERR_MPI_ARGUMENT, "every rank must give the same atol",
       show_real},
      {"maxiter", maxiter, SPK_ERR_MPI_ARGUMENT,
       "every rank must give the same maxiter (a negative one is 10 n)", show_number},
      {"restart", method == Method::gmres ? int64_t(o.restart) : 0, SPK_ERR_MPI_ARGUMENT,
       "every rank must give GMRES the same restart", show_number},
      {"scheme", stored_value(o.scheme), SPK_ERR_MPI_ARGUMENT,
       "every rank must give the same rounding scheme", show_solver_scheme},
      {"precond", stored_value(o.precond), SPK_ERR_MPI_ARGUMENT,
       "every rank must give the same preconditioner", show_precond},
      {"x0_local", x0 != nullptr, SPK_ERR_MPI_ARGUMENT,
       "every rank must give x0_local, or none (a rank with an empty block gives any "
       "non-null pointer)", show_given},
      {"callback", o.callback != nullptr, SPK_ERR_MPI_ARGUMENT,
       "every rank must give a callback, or none", show_given}};
  found = agree(A->comm, found, agreed, int(sizeof agreed / sizeof agreed[0]));
  if (found.code) return report(found, message, message_size);

  if (x0) std::copy(x0, x0 + A->rows, iterate.begin());
  spk_solver_result out = {};
  const int threads = o.threads > 0 ? o.threads : omp_get_max_threads();
  const Team team{threads, o.plan_flags & SPK_PLAN_ALWAYS_PARALLEL ? 0 : spk::krylov::kSplitMin};
  Distributed space{*A, work, merge, o.precond == SPK_PRECOND_JACOBI};
  Solve<Distributed> s{space, team, A->rows, b, x0 != nullptr, iterate.data(), o, out, maxiter};
  if (o.scheme == SPK_SCHEME_FUSED)
    run<spk::Fused>(method, s);
  else
    run<spk::Separate>(method, s);
  if (space.short_of_memory >= 0)
    return report(fail(SPK_ERR_MPI_MEMORY, "rank %d: no memory for the work vectors of %s",
                       space.short_of_memory, method_call(method)),
                  message, message_size);
  const int code = space.failed != SPK_OK ? space.failed : s.code;
  if (code != SPK_OK)
    return report(fail(code, "an MPI call failed during %s: this rank stopped", method_call(method)),
                  message, message_size);
  std::copy(iterate.begin(), iterate.end(), x);
  *result = out;
  return report({}, message, message_size);
}

}  // namespace

extern "C" {

SPK_MPI_API int spk_mpi_cg(const spk_mpi_matrix* A, const double* b_local,
                           const double* x0_local, double* x_local,
                           const spk_solver_options* options, spk_solver_result* result,
                           char* message, size_t message_size) {
  return solve(Method::cg, A, b_local, x0_local, x_local, options, result, message, message_size);
}

SPK_MPI_API int spk_mpi_bicgstab(const spk_mpi_matrix* A, const double* b_local,
                                 const double* x0_local, double* x_local,
                                 const spk_solver_options* options, spk_solver_result* result,
                                 char* message, size_t message_size) {
  return solve(Method::bicgstab, A, b_local, x0_local, x_local, options, result, message,
               message_size);
}

SPK_MPI_API int spk_mpi_gmres(const spk_mpi_matrix* A, const double* b_local,
                              const double* x0_local, double* x_local,
                              const spk_solver_options* options, spk_solver_result* result,
                              char* message, size_t message_size) {
  return solve(Method::gmres, A, b_local, x0_local, x_local, options, result, message,
               message_size);
}

}  // extern "C"
