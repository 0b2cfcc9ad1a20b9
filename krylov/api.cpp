// The solvers' C interface (solvers.h): the options and every operand checked before anything
// is written, the work arrays allocated (and freed on every path), then the method under the
// scheme the options name, on the library's own copy of the iterate, which goes to the
// caller's x only when the solve has run.
#include "spkernels/solvers.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "bicgstab.hpp"
#include "cg.hpp"
#include "gmres.hpp"
#include "operands.hpp"
#include "options.hpp"
#include "precond.hpp"
#include "solver.hpp"
#include "spkernels/arith.hpp"

namespace {

using namespace spk::krylov;

// The vectors whole in this process: the product and the preconditioner through plans, the
// reductions the exact dot and norm on the solve's threads.
struct Local {
  // Both are references to the Product and Preconditioner that solve() declares, which live until
  // after the method has run with this Local.
  const Product& A;
  const Preconditioner& M;

  int product(const double* v, double* q) { return A.run(v, q); }
  const double* precondition(const Team& team, const double* r, double* z, int* code) {
    return M.apply(team, r, z, code);
  }
  bool preconditioned() const { return !M.none(); }
  double dot(const Team& team, int64_t n, const double* u, const double* v) {
    return spk::krylov::dot(team.threads, n, u, v);
  }
  double norm(const Team& team, int64_t n, const double* u) {
    return spk::krylov::norm(team.threads, n, u);
  }
  template <std::size_t K>
  void merge(std::array<ExactSum, K>&) {}  // the sums are of the whole vectors already
  // With the vectors whole in this process, the local answer is already the answer for the whole
  // solve, so it is returned as it stands.
  bool any(bool yes) { return yes; }
  // A memory failure comes back as SPK_ERR_SOLVER_MEMORY, which solve() turns into std::bad_alloc
  // so that its single catch writes the message.
  int allocated(bool ok) { return ok ? int(SPK_OK) : int(SPK_ERR_SOLVER_MEMORY); }
};

// x and the history, which the solve writes, share no storage with any input or each other
// (x0 may be x itself).
int check_overlaps(const spk_solver_matrix& A, const double* b, const double* x0, double* x,
                   const spk_solver_options& o, int32_t n, Report& report) {
  // n has already been clamped to at least 0, so this byte length cannot come from a negative
  // count.
  const size_t vec = size_t(n) * sizeof(double);
  // x0 equal to x is entered as null, like an absent x0, because the header lets x0 be x itself.
  std::vector<Span> inputs = {{"b", b, vec}, {"x0", x0 == x ? nullptr : x0, vec}};
  auto add_matrix = [&](const char* val, const char* ind, const char* ptr,
                        const spk_solver_matrix& M) {
    inputs.push_back({val, M.Aval, M.Aval_len * sizeof(double)});
    inputs.push_back({ind, M.Aind, M.Aind_len * sizeof(int32_t)});
    inputs.push_back({ptr, M.Aptr, M.Aptr_len * sizeof(int32_t)});
  };
  add_matrix("A.Aval", "A.Aind", "A.Aptr", A);
  // The factors' arrays are only read under the triangular preconditioner, so only then are they
  // checked for overlap.
  if (o.precond == SPK_PRECOND_TRIANGULAR) {
    add_matrix("L.Aval", "L.Aind", "L.Aptr", o.L);
    add_matrix("U.Aval", "U.Aind", "U.Aptr", o.U);
  }
  const Span outputs[] = {{"x", x, vec},
                          {"history", o.history, size_t(o.history_len) * sizeof(double)}};
  return check_apart(outputs, inputs.data(), inputs.size(), report);
}

// Arith fixes the rounding scheme at compile time, so each method is built once for each scheme.
template <class Arith>
void run(Method method, Solve<Local>& s) {
  switch (method) {
    case Method::cg: return cg<Arith>(s);
    case Method::bicgstab: return bicgstab<Arith>(s);
    case Method::gmres: return gmres<Arith>(s);
  }
}

int solve(Method method, const spk_solver_matrix* A, const double* b, const double* x0,
          double* x, const spk_solver_options* options, spk_solver_result* result,
          char* message, size_t message_size) {
  Report report{message, message_size};
  // The message is emptied first, so every return that does not fail leaves it empty, as the
  // header promises.
  if (message && message_size > 0) message[0] = '\0';
  // Only the first null in the order A, b, x, options, result is named; x0 may be null.
  if (!A || !b || !x || !options || !result)
    return report.fail(SPK_ERR_NULL, "%s is null", !A ? "A" : !b ? "b" : !x ? "x" : !options
                                                                    ? "options" : "result");
  const spk_solver_options& o = *options;
  // The options are checked before any array they point to (L, U, history) is used.
  if (int code = check_options(o, method, report)) return code;
  const int32_t n = std::max<int32_t>(A->rows, 0);
  if (int code = check_overlaps(*A, b, x0, x, o, n, report)) return code;
  // The thread count is fixed once here, so every plan, reduction and update of this solve uses
  // the same count.
  const int threads = o.threads > 0 ? o.threads : omp_get_max_threads();
  try {
    // iterate is the library's own copy of the iterate; scratch is only work space for the two
    // prepare calls.
    std::vector<double> iterate(static_cast<size_t>(n)), scratch(static_cast<size_t>(n));
    Product product;
    if (int code = product.prepare("A", *A, o.scheme, threads, o.plan_flags, iterate.data(),
                                   scratch.data(), report))
      return code;
    Preconditioner M;
    if (int code = M.prepare(o, product, threads, iterate.data(), scratch.data(), report))
      return code;
    // x0 is copied only after both prepares have succeeded; without x0 the iterate keeps the zeros
    // it was built with.
    if (x0) std::copy(x0, x0 + n, iterate.begin());
    // Assigning an empty vector releases scratch's storage before the iteration starts.
    scratch = {};
    spk_solver_result out = {};
    // Any maxiter of 0 or below means 10 n, worked in 64 bits so it cannot overflow: n = 1000
    // gives 10000.
    const int64_t maxiter = o.maxiter > 0 ? o.maxiter : 10 * int64_t(n);
    // The split threshold is 0 under SPK_PLAN_ALWAYS_PARALLEL, so every update is split however
    // short; otherwise kSplitMin applies.
    const Team team{threads, o.plan_flags & SPK_PLAN_ALWAYS_PARALLEL ? 0 : kSplitMin};
    Local space{product, M};
    Solve<Local> s{space, team, n, b, x0 != nullptr, iterate.data(), o, out, maxiter};
    if (o.scheme == SPK_SCHEME_FUSED)
      run<spk::Fused>(method, s);
    else
      run<spk::Separate>(method, s);
    // A memory failure inside the method joins the same catch as a failed allocation here.
    if (s.code == SPK_ERR_SOLVER_MEMORY) throw std::bad_alloc();
    if (s.code != SPK_OK)
      return report.fail(s.code, "a product or solve through a plan failed (%s) after the "
                         "checks passed", spk_parallel_error_name(s.code));
    // x and *result are written only on this path; every earlier return leaves both untouched.
    std::copy(iterate.begin(), iterate.end(), x);
    *result = out;
    return SPK_OK;
  } catch (const std::bad_alloc&) {
    return report.fail(SPK_ERR_SOLVER_MEMORY, "out of memory for the work vectors of n = %d",
                       int(n));
  }
}

}  // namespace

extern "C" {

// A null pointer is ignored. Value-initialising first leaves history, callback and the factors
// null and plan_flags 0.
SPK_SOLVERS_API void spk_solver_options_init(spk_solver_options* o) {
  if (!o) return;
  *o = spk_solver_options{};
  o->rtol = 1e-5;
  o->atol = 0.0;
  o->maxiter = -1;
  o->restart = 20;
  o->threads = 0;
  o->scheme = SPK_SCHEME_FUSED;
  o->precond = SPK_PRECOND_NONE;
}

SPK_SOLVERS_API int spk_cg(const spk_solver_matrix* A, const double* b, const double* x0,
                           double* x, const spk_solver_options* options,
                           spk_solver_result* result, char* message, size_t message_size) {
  return solve(Method::cg, A, b, x0, x, options, result, message, message_size);
}

SPK_SOLVERS_API int spk_bicgstab(const spk_solver_matrix* A, const double* b, const double* x0,
                                 double* x, const spk_solver_options* options,
                                 spk_solver_result* result, char* message, size_t message_size) {
  return solve(Method::bicgstab, A, b, x0, x, options, result, message, message_size);
}

SPK_SOLVERS_API int spk_gmres(const spk_solver_matrix* A, const double* b, const double* x0,
                              double* x, const spk_solver_options* options,
                              spk_solver_result* result, char* message, size_t message_size) {
  return solve(Method::gmres, A, b, x0, x, options, result, message, message_size);
}

SPK_SOLVERS_API const char* spk_solver_info_name(int64_t info) {
  // Every positive value means iterations run without converging, so they all share one name.
  if (info > 0) return "iterations";
  switch (info) {
    case SPK_SOLVER_CONVERGED: return "SPK_SOLVER_CONVERGED";
    case SPK_SOLVER_BREAKDOWN_RHO: return "SPK_SOLVER_BREAKDOWN_RHO";
    case SPK_SOLVER_BREAKDOWN_OMEGA: return "SPK_SOLVER_BREAKDOWN_OMEGA";
    case SPK_SOLVER_BREAKDOWN_PIVOT: return "SPK_SOLVER_BREAKDOWN_PIVOT";
    case SPK_SOLVER_BREAKDOWN_SINGULAR: return "SPK_SOLVER_BREAKDOWN_SINGULAR";
    case SPK_SOLVER_NOT_FINITE: return "SPK_SOLVER_NOT_FINITE";
    case SPK_SOLVER_STOPPED: return "SPK_SOLVER_STOPPED";
    default: return "unknown";
  }
}

SPK_SOLVERS_API const char* spk_solver_error_name(int code) {
  switch (code) {
    case SPK_ERR_SOLVER_ARGUMENT: return "SPK_ERR_SOLVER_ARGUMENT";
    case SPK_ERR_SOLVER_MEMORY: return "SPK_ERR_SOLVER_MEMORY";
    // Codes outside this library's two go to the parallel layer's naming function.
    default: return spk_parallel_error_name(code);
  }
}

}  // extern "C"
