/*
 * spkernels Krylov layer: exact dot products and norms, the reductions of iterative solvers
 * whose results must not depend on the number of threads or ranks.
 *
 * spk_dot gives sum x[i] * y[i] computed exactly and rounded once to the nearest double, ties
 * to even: the correctly rounded dot product. Being a function of the exact sum alone, it is
 * the same for every order of the terms, every thread count, every split of the vectors and
 * every number of MPI ranks (spk_mpi_dot in spkernels/mpi.h), and whatever rounding mode the
 * caller has set.
 *
 *   - Special values as IEEE arithmetic has them: a NaN operand gives NaN, and so do inf * 0
 *     and infinite products of both signs; otherwise an infinite product gives that infinity.
 *     A product of finite doubles is never infinite here: 1e200 * 1e200 is held exactly, and
 *     only an exact sum beyond the range of doubles gives +inf or -inf.
 *   - An exact zero (n = 0 among others) is +0.
 *   - The floating-point environment is left as the caller had it (control modes and
 *     exception flags).
 *
 * spk_norm gives sqrt(sum x[i]^2): the sum of squares is exact and rounded once to 53
 * significant bits (with no limit on its exponent, so no overflow or underflow there), its
 * square root is rounded to nearest, and a result below 2^-1022 is rounded once more to the
 * subnormal doubles. Wherever spk_dot(n, x, x) is a finite normal double, spk_norm is exactly
 * sqrt(spk_dot(n, x, x)) rounded to nearest; always within one unit in the last place of the
 * exact norm. NaN in x gives NaN, otherwise an infinity gives +inf.
 *
 * Errors. Every function that can fail returns SPK_OK (0) or an error code and on an error
 * stores NaN in *result (when result is not NULL):
 *   SPK_ERR_DIMENSION         n < 0
 *   SPK_ERR_NULL              x or y NULL with n > 0, or result (acc) NULL
 *   SPK_ERR_KRYLOV_ARGUMENT   threads < 0
 *
 * Threads: the _threads variants hand the vectors out to OpenMP threads in chunks of 2^16
 * elements as the threads come free, each thread summing exactly into an accumulator of its
 * own, and merge the threads' accumulators exactly; `threads` = 0 means OpenMP's default
 * (omp_get_max_threads(): OMP_NUM_THREADS or the processor count). Vectors too short to gain
 * from threads (below 2^15 elements a thread) run on fewer. The plain functions use the
 * calling thread alone. The bits are the same either way.
 *
 * Cost: on x86-64 with AVX-512 or AVX2 the products and their rounding errors are summed in
 * vectors of floating-point expansions, a few cycles per element; terms those cannot hold
 * exactly (products beyond 2^1000 or below 2^-968, zeros, infinities, NaN, and the rare
 * remainder of an expansion) are added one by one in integer arithmetic, as every term is on
 * other processors.
 */
#ifndef SPKERNELS_KRYLOV_H
#define SPKERNELS_KRYLOV_H

#include <stddef.h>
#include <stdint.h>

#include "spkernels/check.h" /* SPK_OK, SPK_ERR_DIMENSION, SPK_ERR_NULL */

#if defined(__GNUC__)
#define SPK_KRYLOV_API __attribute__((visibility("default")))
#else
#define SPK_KRYLOV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error code of this layer (beside the checker's SPK_OK .. SPK_ERR_KERNEL). */
enum {
  SPK_ERR_KRYLOV_ARGUMENT = 56 /* a negative thread count (48 .. 51 are the OpenCL back end's) */
};

/* *result = sum x[i] * y[i], i < n, correctly rounded. */
SPK_KRYLOV_API int spk_dot(int64_t n, const double* x, const double* y, double* result);
SPK_KRYLOV_API int spk_dot_threads(int threads, int64_t n, const double* x, const double* y,
                                   double* result);

/* *result = sqrt(sum x[i]^2), i < n, as described above. */
SPK_KRYLOV_API int spk_norm(int64_t n, const double* x, double* result);
SPK_KRYLOV_API int spk_norm_threads(int threads, int64_t n, const double* x, double* result);

/* ---- The exact accumulator ----
 *
 * A fixed-size plain value: SPK_EXACT_ACC_WORDS signed 64-bit integers, with no pointers and
 * no byte-order dependence, so it can be copied, stored and sent between processes as
 * SPK_EXACT_ACC_WORDS integers of 64 bits (MPI_INT64_T). It holds a sum of products exactly,
 * whatever their number (up to 2^63) and range, and which special values were met. Parts
 * summed into separate accumulators and merged, in any grouping and order, hold the sum that
 * one accumulator over every term holds; after a merge the words are canonical (the same words
 * for the same sum). A cleared accumulator holds +0; an all-zero word array is a cleared one.
 * An accumulator must be cleared before its first use.
 */
#define SPK_EXACT_ACC_WORDS 138

typedef struct spk_exact_acc {
  int64_t word[SPK_EXACT_ACC_WORDS];
} spk_exact_acc;

/* *acc = 0. NULL is ignored. */
SPK_KRYLOV_API void spk_exact_acc_clear(spk_exact_acc* acc);

/* *acc += sum x[i] * y[i], i < n, exactly; threads as for spk_dot_threads. On an error acc is
 * left as it was. */
SPK_KRYLOV_API int spk_exact_acc_add_dot(spk_exact_acc* acc, int threads, int64_t n,
                                         const double* x, const double* y);

/* *into += *from, exactly (from may be into). Commutative and associative, as an MPI_Op's
 * function must be for MPI_Op_create(..., commute = 1, ...) over SPK_EXACT_ACC_WORDS
 * MPI_INT64_T: the MPI layer merges the ranks' accumulators this way. Afterwards *into is in
 * its canonical form (the same words for the same sum and special values). NULL is ignored. */
SPK_KRYLOV_API void spk_exact_acc_merge(spk_exact_acc* into, const spk_exact_acc* from);

/* The sum held, rounded once to nearest, ties to even (as spk_dot). NULL gives NaN. */
SPK_KRYLOV_API double spk_exact_acc_round(const spk_exact_acc* acc);

/* The square root of the sum held, rounded as spk_norm (a negative sum gives NaN, as -inf
 * does). NULL gives NaN. */
SPK_KRYLOV_API double spk_exact_acc_sqrt(const spk_exact_acc* acc);

/* The name of a code of this layer or of the checker, e.g. "SPK_ERR_KRYLOV_ARGUMENT". */
SPK_KRYLOV_API const char* spk_krylov_error_name(int code);

#ifdef __cplusplus
}
#endif

#endif /* SPKERNELS_KRYLOV_H */
