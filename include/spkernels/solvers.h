/*
 * spkernels Krylov solvers: conjugate gradients, BiCGSTAB and restarted GMRES(m) on a sparse
 * matrix held by rows or by columns, with no preconditioner, Jacobi, or a pair of triangular
 * factors M = L U.
 *
 * Every iterate has the same bits for any thread count: the products and the triangular
 * solves run through plans of the parallel layer (spkernels/parallel.h), which give the
 * sequential kernels' bits; every inner product and norm is the exact, correctly rounded dot
 * of libspkernels_krylov; every vector update is element-wise, each element computed by the
 * same operations in the same order whatever the split. The stopping rule compares exact
 * norms, so the iteration count is fixed too. The order of every operation, step by step, is
 * in docs/solvers.md: it is part of the contract.
 *
 * A solver returns SPK_OK, with the outcome of the iteration in spk_solver_result.info, or an
 * error code (the checker's, the parallel layer's, or SPK_ERR_SOLVER_*) with a message naming
 * the operand, the array, the position and the rule; on an error x is not written.
 */
#ifndef SPKERNELS_SOLVERS_H
#define SPKERNELS_SOLVERS_H

#include <stddef.h>
#include <stdint.h>

#include "spkernels/check.h"
#include "spkernels/kernels.h"
#include "spkernels/parallel.h"

#if defined(__GNUC__)
#define SPK_SOLVERS_API __attribute__((visibility("default")))
#else
#define SPK_SOLVERS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of the solvers (beside the checker's and the parallel layer's). */
enum {
  SPK_ERR_SOLVER_ARGUMENT = 64, /* an option out of its range: tolerance, restart, kind, scheme */
  SPK_ERR_SOLVER_MEMORY = 65    /* the work vectors could not be allocated */
};

/* spk_solver_result.info: 0 converged; > 0 the number of iterations run without converging
 * (maxiter); < 0 the iteration could not go on: */
enum {
  SPK_SOLVER_CONVERGED = 0,
  SPK_SOLVER_BREAKDOWN_RHO = -10,      /* CG r.z, BiCGSTAB r0.r: zero or not finite */
  SPK_SOLVER_BREAKDOWN_OMEGA = -11,    /* BiCGSTAB t.t zero, or omega zero or not finite */
  SPK_SOLVER_BREAKDOWN_PIVOT = -12,    /* CG p.Ap, BiCGSTAB r0.v: zero, or alpha not finite */
  SPK_SOLVER_BREAKDOWN_SINGULAR = -13, /* GMRES: the rotated Hessenberg has a zero diagonal */
  SPK_SOLVER_NOT_FINITE = -14,         /* a residual norm is NaN or infinite */
  SPK_SOLVER_STOPPED = -20             /* the callback returned nonzero */
};

/* The preconditioner. */
typedef enum spk_precond {
  SPK_PRECOND_NONE = 0,
  SPK_PRECOND_JACOBI = 1,    /* z = r ./ diag(A), element by element; no zero on the diagonal */
  SPK_PRECOND_TRIANGULAR = 2 /* z = U \ (L \ r): L lower, U upper triangular, n x n */
} spk_precond;

/* A compressed matrix: rows x cols, held by rows (SPK_STORAGE_ROWS: Aptr has rows + 1 start
 * positions, Aind column indices) or by columns (SPK_STORAGE_COLUMNS), each array with its
 * length in elements. Aptr[0] must be 0. */
typedef struct spk_solver_matrix {
  spk_storage storage;
  int32_t rows, cols;
  const double* Aval;
  size_t Aval_len;
  const int32_t* Aind;
  size_t Aind_len;
  const int32_t* Aptr;
  size_t Aptr_len;
} spk_solver_matrix;

/* What the callback sees after each iteration (GMRES: also after each Arnoldi step). */
typedef struct spk_solver_progress {
  int64_t iteration;    /* iterations done: 1, 2, ... (GMRES: restart cycles done) */
  int64_t products;     /* products with A so far (the initial residual's included) */
  const double* x;      /* the iterate, n elements; NULL after a GMRES step within a cycle */
  double residual_norm; /* ||b - A x|| as the iteration knows it (GMRES within a cycle: the
                           least-squares estimate |g[j+1]|) */
} spk_solver_progress;

/* Return nonzero to stop: the solver returns SPK_OK with info SPK_SOLVER_STOPPED. */
typedef int (*spk_solver_callback)(void* data, const spk_solver_progress* progress);

typedef struct spk_solver_options {
  double rtol, atol;      /* stop once ||r|| <= max(rtol * ||b||, atol); both >= 0 */
  int64_t maxiter;        /* iterations at most (GMRES: restart cycles); < 0: 10 n */
  int32_t restart;        /* GMRES: Arnoldi steps per cycle, >= 1 */
  int threads;            /* threads of every product, solve, dot and update; 0: OpenMP's
                             default (omp_get_max_threads() at the call) */
  unsigned plan_flags;    /* flags of every plan (spk_plan_create); SPK_PLAN_ALWAYS_PARALLEL
                             also splits every vector update, however short (for tests) */
  spk_scheme scheme;      /* the rounding scheme of the kernels and of every update */
  spk_precond precond;
  spk_solver_matrix L, U; /* SPK_PRECOND_TRIANGULAR: the factors, each n x n, by rows or by
                             columns, each with the divisor of every row stored */
  double* history;        /* if not NULL: ||r|| at each test of the stopping rule, the first
                             for the initial residual (GMRES: one a cycle); as many as fit */
  int64_t history_len;
  spk_solver_callback callback; /* NULL: none */
  void* callback_data;
} spk_solver_options;

typedef struct spk_solver_result {
  int64_t info;          /* SPK_SOLVER_* above, or > 0: iterations run without converging */
  int64_t iterations;    /* iterations run (GMRES: restart cycles) */
  int64_t products;      /* products with A (the initial residual's and GMRES's true
                            residuals at restarts included; none for a NULL x0) */
  double residual_norm;  /* ||r|| at the last test of the stopping rule */
  double b_norm;         /* ||b|| */
  double tolerance;      /* max(rtol * ||b||, atol) */
  int64_t history_count; /* how many norms the history took (may exceed history_len: only
                            the first history_len were written) */
} spk_solver_result;

/* rtol 1e-5, atol 0, maxiter -1 (10 n), restart 20, threads 0, scheme fused, no
 * preconditioner, no history, no callback. */
SPK_SOLVERS_API void spk_solver_options_init(spk_solver_options* options);

/*
 * Solves A x = b, A n x n, from x0 (NULL: zeros). b, x0 and x hold n elements; x0 may be x
 * itself, otherwise no two of them may overlap. CG needs A symmetric positive definite (and M
 * too); BiCGSTAB and GMRES take any nonsingular A. The operands are checked first, every array
 * with the operand checker (a triangular factor as its solve needs it: triangular, with a
 * nonzero divisor in every row); only then is x written. message (if message_size > 0) says
 * what was refused, or is empty.
 */
SPK_SOLVERS_API int spk_cg(const spk_solver_matrix* A, const double* b, const double* x0,
                           double* x, const spk_solver_options* options,
                           spk_solver_result* result, char* message, size_t message_size);
SPK_SOLVERS_API int spk_bicgstab(const spk_solver_matrix* A, const double* b, const double* x0,
                                 double* x, const spk_solver_options* options,
                                 spk_solver_result* result, char* message, size_t message_size);
SPK_SOLVERS_API int spk_gmres(const spk_solver_matrix* A, const double* b, const double* x0,
                              double* x, const spk_solver_options* options,
                              spk_solver_result* result, char* message, size_t message_size);

/* The name of an info value ("SPK_SOLVER_BREAKDOWN_RHO"; "iterations" for one > 0), or of an
 * error code of this library, the parallel layer or the checker ("SPK_ERR_SOLVER_ARGUMENT"). */
SPK_SOLVERS_API const char* spk_solver_info_name(int64_t info);
SPK_SOLVERS_API const char* spk_solver_error_name(int code);

#ifdef __cplusplus
}
#endif

#endif /* SPKERNELS_SOLVERS_H */
