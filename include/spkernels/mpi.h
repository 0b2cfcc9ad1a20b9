/*
 * spkernels over MPI: sparse products of a matrix split by rows across the ranks of a
 * communicator, each result with the bits of the single-process kernel on the whole matrix,
 * for any number of ranks and any split; the exact dot product of split vectors; and the
 * Krylov solvers on such a matrix, with the bits of the single-process solvers.
 *
 * Each rank holds a contiguous block of global rows in row-compressed form with global column
 * indices (64-bit), and the same rows of every dense vector. spk_mpi_matrix_create, called by
 * every rank of the communicator, checks the blocks, renumbers the columns each rank touches
 * (its own and its ghosts) in ascending global order into 32-bit local indices, and builds the
 * neighbour exchange of ghost values on a distributed graph communicator. A product then
 * exchanges the ghost values and runs the local kernel on them.
 *
 * The three orders of summation a matrix can be made for:
 *   SPK_MPI_ROWS       every row's terms in storage order, as the row-compressed products
 *                      (CSR_VecMult_CAB_double, CSR_VecMult_CaABC_double);
 *   SPK_MPI_COLUMNS    every element's terms in ascending global column, entries of one
 *                      column in ascending row and then storage order, as the
 *                      column-compressed products (CSC_VecMult_CAB_double,
 *                      CSC_MatMult_CAB_double) on the column-compressed form of the matrix;
 *   SPK_MPI_SYMMETRIC  the matrix symmetric from its diagonal and upper triangle (entries
 *                      below the diagonal are passed over), as CSRsymm_VecMult_CAB_double:
 *                      every element first takes the mirrored terms of the rows above it, in
 *                      ascending row and storage order, then its own row's terms in storage
 *                      order. The mirrored entries are sent to the rank that owns their element
 *                      when the matrix is made.
 * The matrix must be square (x is distributed by the same row blocks as y).
 *
 * Every function is collective over the matrix's communicator and returns the same code on
 * every rank: SPK_OK (0), a code of the operand checker (spkernels/check.h) for a malformed
 * block, or an SPK_ERR_MPI_* code below. Each call opens with one small allreduce in which the
 * ranks agree on what each found in its own arguments and on the options every rank must give
 * alike (order, scheme and global order when the matrix is made; the product and k when it is
 * multiplied; the solver and its options when it solves), before anything that could wait on
 * another rank. On an error nothing is
 * written, on any rank, and every rank has the same message (spk_mpi_last_message): that of
 * the lowest rank that found something wrong in its own arguments, "rank R: ...", or else
 * the first option the ranks differ on, naming the rank at fault (the lowest one that differs
 * from what most ranks give; between two ranks, rank 1). Only a failure of MPI itself
 * (SPK_ERR_MPI_COMM) may be seen by some ranks and not by others.
 *
 * Build with the compiler wrapper of the MPI this library was built with (Debian's OpenMPI),
 * link -lspkernels_mpi (pkg-config spkernels_mpi, CMake spkernels::mpi).
 */
#ifndef SPKERNELS_MPI_H
#define SPKERNELS_MPI_H

#include <stddef.h>
#include <stdint.h>

#include <mpi.h>

#include "spkernels/check.h"
#include "spkernels/solvers.h"

#if defined(__GNUC__)
#define SPK_MPI_API __attribute__((visibility("default")))
#else
#define SPK_MPI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The order of summation (see above). */
enum { SPK_MPI_ROWS = 0, SPK_MPI_COLUMNS = 1, SPK_MPI_SYMMETRIC = 2 };

/* The rounding scheme: every operation rounded on its own, or multiply-add pairs fused. */
enum { SPK_MPI_SEPARATE = 0, SPK_MPI_FUSED = 1 };

/* Error codes of this layer, beside the checker's. */
enum {
  SPK_ERR_MPI_SPLIT = 40,    /* the row blocks do not cover the rows once, in rank order, or
                                the ranks give different global orders */
  SPK_ERR_MPI_ORDER = 41,    /* the product is not defined for the matrix's order */
  SPK_ERR_MPI_ARGUMENT = 42, /* a null matrix or array, an unknown order or scheme, k < 0,
                                ranks that differ on the order, scheme, product or k */
  SPK_ERR_MPI_COMM = 43,     /* an MPI call failed */
  SPK_ERR_MPI_MEMORY = 44    /* the matrix's structures could not be allocated */
};

typedef struct spk_mpi_matrix spk_mpi_matrix;

/*
 * Makes the distributed matrix; collective over comm.
 *   order, scheme        SPK_MPI_ROWS / _COLUMNS / _SYMMETRIC, SPK_MPI_SEPARATE / _FUSED
 *   rows                 the global order of the square matrix
 *   first_row            the first global row this rank holds
 *   local_rows           how many rows it holds (0 for an empty block)
 *   Aptr                 local_rows + 1 start positions, from 0, non-decreasing; at most
 *                        2^31 - 1 stored entries per rank
 *   Acol, Aval           the global column index and the value of each stored entry
 *   threads              threads of every product inside this rank (OpenMP); 0: OpenMP's
 *                        default; the bits do not depend on it
 * The arrays are copied: the caller may free or change them afterwards.
 */
SPK_MPI_API int spk_mpi_matrix_create(spk_mpi_matrix** matrix, MPI_Comm comm, int order,
                                      int scheme, int64_t rows, int64_t first_row,
                                      int64_t local_rows, const int64_t* Aptr,
                                      const int64_t* Acol, const double* Aval, int threads,
                                      char* message, size_t message_size);

/* Frees the matrix (collective, since it frees a communicator); NULL is ignored. */
SPK_MPI_API void spk_mpi_matrix_destroy(spk_mpi_matrix* matrix);

/* y = A x on the local rows: x_local and y_local hold local_rows elements each. */
SPK_MPI_API int spk_mpi_matvec(const spk_mpi_matrix* matrix, const double* x_local,
                               double* y_local);

/* y = alpha A x + y on the local rows; SPK_MPI_ROWS matrices only, the order of
 * CSR_VecMult_CaABC_double: each term (alpha * x[col]) * value. */
SPK_MPI_API int spk_mpi_matvec_add(const spk_mpi_matrix* matrix, double alpha,
                                   const double* x_local, double* y_local);

/* Y = A X for k right-hand sides at once, column-major: element (r, j) of the local rows at
 * X_local[r + j * ldx] and Y_local[r + j * ldy], ld >= local_rows. Column j of Y has the bits
 * of spk_mpi_matvec on column j of X. */
SPK_MPI_API int spk_mpi_matmat(const spk_mpi_matrix* matrix, int32_t k, const double* X_local,
                               int64_t ldx, double* Y_local, int64_t ldy);

/* What the matrix holds on this rank (not collective): local rows, local stored entries
 * (mirrored ones included for SPK_MPI_SYMMETRIC), ghost values received and values sent per
 * product, and the neighbours it receives from and sends to. Any pointer may be NULL. */
SPK_MPI_API void spk_mpi_matrix_info(const spk_mpi_matrix* matrix, int64_t* local_rows,
                                     int64_t* local_stored, int64_t* ghosts_received,
                                     int64_t* values_sent, int* sources, int* destinations);

/* The exact dot product of vectors split across the ranks: *result = the sum over every rank
 * of x_local[i] * y_local[i], i < n_local, computed exactly and rounded once to nearest, ties
 * to even, with the special values of spk_dot (spkernels/krylov.h). The same bits on every
 * rank, for any number of ranks and any split (n_local may differ between ranks, 0 for an
 * empty block), and the bits of spk_dot on the gathered vectors. Each rank sums its block
 * exactly with OpenMP's default thread count; MPI_Allreduce merges the ranks' exact
 * accumulators with an operation of this layer (exact, commutative). Collective over comm
 * (the caller's, not duplicated); on an error (n_local < 0: SPK_ERR_DIMENSION; a null array
 * with n_local > 0 or a null result: SPK_ERR_MPI_ARGUMENT) every rank returns the same code
 * and stores NaN in *result where it can. */
SPK_MPI_API int spk_mpi_dot(MPI_Comm comm, int64_t n_local, const double* x_local,
                            const double* y_local, double* result);

/* The norm of a vector split across the ranks: *result = the square root of the sum over every
 * rank of x_local[i]^2, i < n_local, the sum exact and merged as spk_mpi_dot's, then rounded as
 * spk_norm rounds it: the bits of spk_norm on the gathered vector, on every rank, for any number
 * of ranks and any split. Collective over comm; errors as spk_mpi_dot's (x_local null with
 * n_local > 0: SPK_ERR_MPI_ARGUMENT). */
SPK_MPI_API int spk_mpi_norm(MPI_Comm comm, int64_t n_local, const double* x_local,
                             double* result);

/* ---- Krylov solvers over the ranks ----
 *
 * Solve A x = b by CG, BiCGSTAB or GMRES(m) (spkernels/solvers.h, docs/solvers.md), A made for
 * SPK_MPI_ROWS or SPK_MPI_COLUMNS, each rank giving its rows of b, x0 and x. Gathered, x, the
 * result (info, iterations, products, norms, tolerance) and the history have the bits of
 * spk_cg, spk_bicgstab and spk_gmres on the whole matrix (held by rows, or by columns for
 * SPK_MPI_COLUMNS) with the same options, for any number of ranks, any split of the rows and
 * any thread counts: the same methods run on each rank's rows, every inner product and norm
 * is the exact dot merged across the ranks and rounded once, and every update is element by
 * element. Collective over the matrix's communicator.
 *
 * The options as for one process, with these differences:
 *   scheme      must be the matrix's (SPK_SCHEME_SEPARATE = SPK_MPI_SEPARATE, ...);
 *   precond     SPK_PRECOND_NONE or SPK_PRECOND_JACOBI; the triangular pair is single-process
 *               only (a triangular solve does not split by rows): SPK_ERR_MPI_ARGUMENT;
 *   threads     this rank's threads for the dots and updates (the products use those the
 *               matrix was made with); plan_flags' SPK_PLAN_ALWAYS_PARALLEL splits every update;
 *   history     this rank's own buffer; every rank's gets the same norms;
 *   callback    given on every rank or on none; each rank's is told of its own rows of x
 *               (progress->x), and if any rank's returns nonzero, every rank stops with
 *               SPK_SOLVER_STOPPED (an allreduce after each call);
 *   maxiter     a negative one is 10 n, n the global order.
 * The ranks must agree on the solver, rtol, atol, maxiter, GMRES's restart, the scheme, the
 * preconditioner, whether x0_local is given (a rank with an empty block gives any non-null
 * pointer when the others give theirs) and whether a callback is: a difference fails every
 * rank with SPK_ERR_MPI_ARGUMENT naming the rank at fault. Each rank also checks its own
 * arguments as the single-process solvers do (options out of range: SPK_ERR_SOLVER_ARGUMENT;
 * x_local or history overlapping an input: SPK_ERR_OVERLAP; Jacobi and a zero on the
 * diagonal: SPK_ERR_ZERO_DIVISOR, naming the global row), and a null b_local or x_local with
 * rows to hold (SPK_ERR_MPI_ARGUMENT), a matrix of the symmetric order (SPK_ERR_MPI_ORDER).
 * Every rank returns the same code and message (also in spk_mpi_last_message), and on an
 * error writes neither x_local nor result. b_local, x0_local (NULL: zeros; may be x_local)
 * and x_local hold the rank's local_rows elements.
 */
SPK_MPI_API int spk_mpi_cg(const spk_mpi_matrix* A, const double* b_local,
                           const double* x0_local, double* x_local,
                           const spk_solver_options* options, spk_solver_result* result,
                           char* message, size_t message_size);
SPK_MPI_API int spk_mpi_bicgstab(const spk_mpi_matrix* A, const double* b_local,
                                 const double* x0_local, double* x_local,
                                 const spk_solver_options* options, spk_solver_result* result,
                                 char* message, size_t message_size);
SPK_MPI_API int spk_mpi_gmres(const spk_mpi_matrix* A, const double* b_local,
                              const double* x0_local, double* x_local,
                              const spk_solver_options* options, spk_solver_result* result,
                              char* message, size_t message_size);

/* The layout of the structure this rank's local products read, and why, in one line owned by
 * the matrix: the parallel layer's plan of the local operand holds it compressed where that pays
 * (SPK_PLAN_COMPRESS, parallel.h: "compressed: index bytes ..."), else "plain: ...". Not
 * collective; "no matrix" for NULL. */
SPK_MPI_API const char* spk_mpi_matrix_layout(const spk_mpi_matrix* matrix);

/* The message of the last call of this layer on the calling thread, the same on every rank
 * ("rank R: ..."); "" when that call succeeded. The products have no message argument: their
 * message is read here. */
SPK_MPI_API const char* spk_mpi_last_message(void);

/* For a binding that checks more than this layer can see (the element type of a vector, say):
 * the next collective call of this layer on the calling thread fails on every rank with this
 * code (non-zero) and "rank R: message", as though this rank's arguments were malformed,
 * whatever arguments it is given; it makes nothing and writes nothing. A code of SPK_OK
 * withdraws a refusal not yet used. */
SPK_MPI_API void spk_mpi_refuse_next_call(int code, const char* message);

/* The name of a code of this layer, of the checker or of the solvers, e.g.
 * "SPK_ERR_MPI_SPLIT". */
SPK_MPI_API const char* spk_mpi_error_name(int code);

#ifdef __cplusplus
}
#endif

#endif /* SPKERNELS_MPI_H */
