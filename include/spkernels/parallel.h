/*
 * spkernels parallel layer: the thirteen kernels run by OpenMP threads, each result with the
 * bits of the sequential kernel under the same rounding scheme, whatever the thread count.
 *
 * Inspector / executor. spk_plan_create looks at the structure of one compressed operand
 * (dimensions, Aptr and Aind; never values), checks it with the operand checker
 * (spkernels/check.h) and decides how a kernel is split over threads; the plan holds that
 * decision and whatever structure the split needs (chunks of output rows and the runs of
 * entries each chunk scatters, a level schedule).
 * An executor spk_parallel_<kernel> then takes the plan followed by the kernel's own
 * parameters, in the kernel's order (spkernels/spkernels.h), and may be called any number of
 * times with new values, right-hand sides and outputs, as long as Aptr and Aind hold what they
 * held when the plan was made.
 *
 * A plan is immutable: any number of threads may run executors on one plan at once, each with
 * its own outputs. A plan keeps pointers to the caller's Aptr and Aind (to recognise them), not
 * copies of them (but for the compressed copy of SPK_PLAN_COMPRESS); it reads them again only
 * while an executor runs.
 *
 * Every function returns SPK_OK (0) or an error code: the checker's codes (check.h) and the
 * SPK_ERR_PLAN_* codes below. An executor that returns an error has written nothing.
 */
#ifndef SPKERNELS_PARALLEL_H
#define SPKERNELS_PARALLEL_H

#include <stddef.h>
#include <stdint.h>

#include "spkernels/check.h"

#if defined(__GNUC__)
#define SPK_PARALLEL_API __attribute__((visibility("default")))
#else
#define SPK_PARALLEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* enum spk_kernel, the kernels in the order of spkernels.h, is in kernels.h. */

/* The rounding scheme, recorded by the plan: every executor on it computes under it. */
typedef enum spk_scheme {
  SPK_SCHEME_SEPARATE = 0, /* every operation rounded on its own ("MATLAB R14 native", x86) */
  SPK_SCHEME_FUSED = 1     /* multiply-add pairs rounded once ("MATLAB R13 native", PowerPC) */
} spk_scheme;

/* Error codes of this layer (beside the checker's SPK_OK .. SPK_ERR_NULL). */
enum {
  SPK_ERR_PLAN_KERNEL = 32,   /* the plan was made for another kernel */
  SPK_ERR_PLAN_OPERAND = 33,  /* other dimensions, or other Aptr / Aind, than the plan's */
  SPK_ERR_PLAN_ARGUMENT = 34, /* null plan, unknown kernel or scheme, negative thread count */
  SPK_ERR_PLAN_MEMORY = 35    /* the plan's structure could not be allocated */
};

/* Which path an executor on the plan takes. */
typedef enum spk_path {
  SPK_PATH_PARALLEL = 0,  /* split over threads */
  SPK_PATH_SEQUENTIAL = 1 /* the sequential kernel, on the calling thread */
} spk_path;

/* flags of spk_plan_create (other bits are ignored) */
#define SPK_PLAN_ALWAYS_PARALLEL 1u /* split even small or deep operands (tests, benchmarks) */
/* The row-compressed products (CSR_VecMult_CAB, CSR_VecMult_CaABC, CSR_CmplxVecMult_CAB) check
 * every index and start position a call reads, so that the caller's Aind and Aptr may change
 * between calls (Aptr[0] and Aptr[n] staying what they were, else SPK_ERR_PLAN_OPERAND). The
 * real product, where its kernel would sum one row at a time, reads the caller's Aptr and
 * checks each start position and index as the loop reads it. Otherwise a part of the rows is
 * checked just before it runs (on one thread too), while it is in cache: it runs from the
 * plan's copy of its start positions, which the caller's must still equal, and its indices must
 * be in range. A call that
 * meets an index outside 0 .. m - 1 returns SPK_ERR_INDEX without reading it; start positions
 * that go back or leave 0 .. Aptr[n], SPK_ERR_APTR or SPK_ERR_PLAN_OPERAND; changed start
 * positions of a part that runs from the plan's copy, SPK_ERR_PLAN_OPERAND (a new plan follows
 * them). Such a call may have written any part of C (and CIm): the flag is for callers whose
 * outputs are new arrays they discard on an error. A plan on the sequential path keeps no copy:
 * there Aptr must still hold what it held. Other kernels ignore the flag. */
#define SPK_PLAN_CHECK_INDICES 2u
/* The products' executors read a compressed copy of the structure that the plan holds: each
 * index in 1, 2, 3 or 4 bytes as the distance from the one before (the first from the vector's
 * own number), a vector of the same indices as the one before shifted by one (the interior
 * rows of a stencil) as a count, consecutive indices as a length, and no start positions; the
 * values are the caller's, read where they stand, and every sum takes its terms in the order
 * it takes them from the caller's arrays, so the bits are the same. The copy is made when the
 * plan is: a call must still pass the arrays the plan was made from (they are recognised by
 * address and by their first and last start positions, and a call whose outputs share storage
 * with an input runs the sequential kernel on them), holding what they held. Where it does not
 * pay (an operand the caches hold, a split made of far jumps, a plan on the sequential path or
 * made with SPK_PLAN_CHECK_INDICES, the solves) the plan keeps the plain layout:
 * spk_plan_layout says which and why. A split plan with the compressed layout runs it on one
 * thread too, its parts in order; SPK_PLAN_ALWAYS_PARALLEL compresses whatever the size. */
#define SPK_PLAN_COMPRESS 4u

typedef struct spk_plan spk_plan;

/*
 * Makes a plan for calls of `kernel` under `scheme`.
 *   d0, d1, d2  the kernel's dimensions in its own order: (m, n) for the vector products,
 *               (n, m) for the symmetric ones, (m, n, k) for the matrix product, (n) for the
 *               solves; a dimension the kernel does not have is passed as 0.
 *   Aind, Aptr  the structure, with their lengths in elements.
 *   threads     threads of every executor on the plan; 0: what OpenMP would use at the time
 *               of the call (omp_get_max_threads(), i.e. OMP_NUM_THREADS or the number of
 *               processors).
 * On SPK_OK, *plan is a new plan (free it with spk_plan_destroy). Otherwise *plan is NULL and
 * message (if message_size > 0) holds why: for a malformed operand the checker's code and
 * message. The checker is run on the structure alone (values and dense arrays are the
 * executor's); two things the checker refuses but the sequential kernel defines are planned
 * sequential instead: a row-compressed product whose Aptr[0] is not 0 (values read through a
 * cursor from Aval[0]) and a solve whose operand is not of the triangular form (its indices
 * must still lie in 0 .. n - 1).
 */
SPK_PARALLEL_API int spk_plan_create(spk_plan** plan, spk_kernel kernel, spk_scheme scheme,
                                     int32_t d0, int32_t d1, int32_t d2, const int32_t* Aind,
                                     size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
                                     int threads, unsigned flags, char* message,
                                     size_t message_size);

/* Frees a plan; NULL is ignored. No executor may be running on it. */
SPK_PARALLEL_API void spk_plan_destroy(spk_plan* plan);

/* What the plan was made for. The queries below accept NULL: kernel and scheme -1, threads 0,
 * path SPK_PATH_SEQUENTIAL, reason "no plan". */
SPK_PARALLEL_API spk_kernel spk_plan_kernel(const spk_plan* plan);
SPK_PARALLEL_API spk_scheme spk_plan_scheme(const spk_plan* plan);
/* The thread count given to spk_plan_create (0: OpenMP's default at each call). */
SPK_PARALLEL_API int spk_plan_threads(const spk_plan* plan);

/* The path the executors take, and why, in one line owned by the plan. An executor still runs
 * the sequential kernel for a call whose outputs share storage with an input (then the split
 * would change what a read sees) and for a call that would run on one thread (unless
 * SPK_PLAN_ALWAYS_PARALLEL); spk_parallel_last_call_path tells which path a call took. */
SPK_PARALLEL_API spk_path spk_plan_path(const spk_plan* plan);
SPK_PARALLEL_API const char* spk_plan_reason(const spk_plan* plan);
/* The path the calling thread's last executor call took (SPK_PATH_SEQUENTIAL before any). */
SPK_PARALLEL_API spk_path spk_parallel_last_call_path(void);

/* The layout of the structure the executors read, and why, in one line owned by the plan:
 * "compressed: index bytes 4.80 -> 0.03 per entry ..." or "plain: ..." (SPK_PLAN_COMPRESS).
 * spk_plan_compressed is 1 for the compressed layout, else 0 (also for NULL);
 * spk_plan_index_bytes gives the bytes of structure (indices and start positions) an executor
 * call reads per stored entry in the plan's layout, 0 for no plan or no stored entries. */
SPK_PARALLEL_API const char* spk_plan_layout(const spk_plan* plan);
SPK_PARALLEL_API int spk_plan_compressed(const spk_plan* plan);
SPK_PARALLEL_API double spk_plan_index_bytes(const spk_plan* plan);

/* The plan's split, for reports. Its parts are the chunks of a product (threads take them one
 * at a time, in order) or the levels of a solve (the blocks of rows whose inputs are all
 * solved once the levels before it are); a plan on the sequential path has none.
 * spk_plan_part gives part i's output rows and its work: the stored entries it reads plus its
 * rows (per column of B for the matrix product). It reads Aptr like an executor: they must hold what they held when
 * the plan was made. */
SPK_PARALLEL_API int32_t spk_plan_parts(const spk_plan* plan);
SPK_PARALLEL_API int spk_plan_part(const spk_plan* plan, int32_t i, int64_t* rows,
                                   int64_t* work);
/* The speed-up over the sequential kernel that the split's division of the work allows on the
 * threads the plan was made for (OpenMP's default then: at least two), were bandwidth unlimited,
 * waits free and every thread as fast per entry as the kernel: for a product, the chunks' work
 * over the busiest thread's share, threads taking chunks in order as each frees up (or whole
 * dense columns of the matrix product, an equal count each); for a solve, its blocks' work over
 * the span of their schedule, each thread running its blocks in sweep order and each block
 * starting once those it reads are done. 1 on the sequential path. */
SPK_PARALLEL_API double spk_plan_gain(const spk_plan* plan);

/* The name of a kernel ("CSC_VecMult_CAB_double"), or "unknown". */
SPK_PARALLEL_API const char* spk_kernel_name(int kernel);
/* The name of any code of this layer or the checker, e.g. "SPK_ERR_PLAN_KERNEL". */
SPK_PARALLEL_API const char* spk_parallel_error_name(int code);

/* ---- Checked structures: one operand's structure, kept for many calls ------------------
 *
 * What a binding keeps of a matrix it is given again and again: a private copy of its
 * structure, the kernels and dimensions the operand checker has passed on it (a call on them
 * need not be checked again, but for what the structure cannot vouch for: overlap of the
 * outputs and, for a solve, its divisors' values), the plans made over it and the positions of
 * its solves' divisors. All its functions may be called from several threads at once; the
 * plans it hands out live until spk_structure_restart or spk_structure_destroy.
 */
typedef struct spk_structure spk_structure;

/* flags of spk_structure_create (other bits are ignored) */
/* Copy Aptr only: Aind stays the caller's, recognised by address (the caller keeps it alive and
 * checks it at every call, e.g. with plans made with SPK_PLAN_CHECK_INDICES). */
#define SPK_STRUCTURE_STARTS_ONLY 1u
/* With SPK_STRUCTURE_STARTS_ONLY: calls and plans read the caller's Aptr too, recognised by
 * address; the copy is kept only to tell when it has changed (spk_structure_starts_changed). */
#define SPK_STRUCTURE_FOLLOW_STARTS 2u

/* Makes a structure for an operand of rows x cols (what the binding's matrix is; kept for it
 * to read back) from Aind and Aptr, copied as the flags say. Nothing is checked yet. On SPK_OK
 * *structure is new (free it with spk_structure_destroy); SPK_ERR_PLAN_ARGUMENT for a null
 * out-pointer, a negative dimension or a null array of nonzero length,
 * SPK_ERR_PLAN_MEMORY when the copy cannot be made; *structure is then NULL. */
SPK_PARALLEL_API int spk_structure_create(spk_structure** structure, int32_t rows, int32_t cols,
                                          const int32_t* Aind, size_t Aind_len,
                                          const int32_t* Aptr, size_t Aptr_len, unsigned flags);
/* Frees the structure and every plan made on it; NULL is ignored. */
SPK_PARALLEL_API void spk_structure_destroy(spk_structure* structure);

/* The arrays calls on the structure pass as Aind and Aptr (its copies, or the caller's ones
 * that the flags say it reads), their lengths, and the dimensions it was made for. */
SPK_PARALLEL_API const int32_t* spk_structure_indices(const spk_structure* structure);
SPK_PARALLEL_API size_t spk_structure_indices_length(const spk_structure* structure);
SPK_PARALLEL_API const int32_t* spk_structure_starts(const spk_structure* structure);
SPK_PARALLEL_API size_t spk_structure_starts_length(const spk_structure* structure);
SPK_PARALLEL_API void spk_structure_dims(const spk_structure* structure, int32_t* rows,
                                         int32_t* cols);

/* 1 when Aind and Aptr hold the structure: the same bytes as its copies (compared on `threads`
 * threads, 0: OpenMP's default, for large arrays), or the very arrays it reads of the
 * caller's; else 0. */
SPK_PARALLEL_API int spk_structure_holds(const spk_structure* structure, const int32_t* Aind,
                                         size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
                                         int threads);
/* With SPK_STRUCTURE_FOLLOW_STARTS: 1 when the caller's Aptr no longer holds the copy's bytes;
 * else 0. */
SPK_PARALLEL_API int spk_structure_starts_changed(const spk_structure* structure, int threads);
/* Takes the caller's Aptr as it now is (with SPK_STRUCTURE_FOLLOW_STARTS: a new copy) and
 * forgets every verdict and plan (the plans are freed: no executor may be running on them). */
SPK_PARALLEL_API int spk_structure_restart(spk_structure* structure);

/* The checker's verdict. spk_structure_pass records that the operand checker has passed a
 * call of `kernel` on the structure with dimensions d0, d1, d2 (as spk_plan_create takes them);
 * spk_structure_passed tells whether one was recorded (1) or not (0). Other dimensions are
 * another verdict. */
SPK_PARALLEL_API int spk_structure_pass(spk_structure* structure, spk_kernel kernel, int32_t d0,
                                        int32_t d1, int32_t d2);
SPK_PARALLEL_API int spk_structure_passed(const spk_structure* structure, spk_kernel kernel,
                                          int32_t d0, int32_t d1, int32_t d2);
/* The verdicts recorded, in the order they were first recorded: spk_structure_verdict gives the
 * i-th one's kernel and dimensions (SPK_ERR_PLAN_ARGUMENT when there is no i-th). */
SPK_PARALLEL_API int32_t spk_structure_verdicts(const spk_structure* structure);
SPK_PARALLEL_API int spk_structure_verdict(const spk_structure* structure, int32_t i,
                                           spk_kernel* kernel, int32_t dims[3]);

/* The plan for calls of `kernel` under `scheme` with dimensions d0, d1, d2 on `threads` threads
 * with `flags` (as spk_plan_create takes them) over spk_structure_indices and _starts: made at
 * the first request, then the same one. On SPK_OK *plan is the structure's (not to be
 * destroyed); otherwise *plan is NULL, message holds spk_plan_create's reason and nothing is
 * kept (a later request tries again). spk_structure_kept_plan gives the plan already made for
 * those, or NULL. */
SPK_PARALLEL_API int spk_structure_plan(spk_structure* structure, spk_kernel kernel,
                                        spk_scheme scheme, int32_t d0, int32_t d1, int32_t d2,
                                        int threads, unsigned flags, const spk_plan** plan,
                                        char* message, size_t message_size);
SPK_PARALLEL_API const spk_plan* spk_structure_kept_plan(const spk_structure* structure,
                                                         spk_kernel kernel, spk_scheme scheme,
                                                         int32_t d0, int32_t d1, int32_t d2,
                                                         int threads, unsigned flags);

/* For a solve whose call the checker has passed on the structure: 1 when one of its divisors
 * in Aval (Aval_len values, one per stored entry) is zero, else 0; -1 for a kernel that is not
 * a solve or values too short. The divisors' positions are found once per kernel: the first
 * entry of each vector (column-compressed lower, row-compressed upper), the last
 * (column-compressed upper), or every entry on the diagonal (row-compressed lower, which finds
 * its divisor by index). */
SPK_PARALLEL_API int spk_structure_zero_divisor(spk_structure* structure, spk_kernel kernel,
                                                const double* Aval, size_t Aval_len);

/* ---- Executors: the plan, then the kernel's parameters --------------------------------- */
SPK_PARALLEL_API int spk_parallel_CSC_VecMult_CAB(const spk_plan* plan, int32_t m, int32_t n,
                                                  const double* Aval, const int32_t* Aind,
                                                  const int32_t* Aptr, const double* B,
                                                  double* C);
SPK_PARALLEL_API int spk_parallel_CSR_VecMult_CAB(const spk_plan* plan, int32_t m, int32_t n,
                                                  const double* Aval, const int32_t* Aind,
                                                  const int32_t* Aptr, const double* B,
                                                  double* C);
SPK_PARALLEL_API int spk_parallel_CSC_VecMult_CaABC(const spk_plan* plan, int32_t m, int32_t n,
                                                    double a, const double* Aval,
                                                    const int32_t* Aind, const int32_t* Aptr,
                                                    const double* B, double* C);
SPK_PARALLEL_API int spk_parallel_CSR_VecMult_CaABC(const spk_plan* plan, int32_t m, int32_t n,
                                                    double a, const double* Aval,
                                                    const int32_t* Aind, const int32_t* Aptr,
                                                    const double* B, double* C);
SPK_PARALLEL_API int spk_parallel_CSC_CmplxVecMult_CAB(const spk_plan* plan, int32_t m,
                                                       int32_t n, const double* Aval,
                                                       const double* AvalIm,
                                                       const int32_t* Aind, const int32_t* Aptr,
                                                       const double* B, const double* BIm,
                                                       double* C, double* CIm);
SPK_PARALLEL_API int spk_parallel_CSR_CmplxVecMult_CAB(const spk_plan* plan, int32_t m,
                                                       int32_t n, const double* Aval,
                                                       const double* AvalIm,
                                                       const int32_t* Aind, const int32_t* Aptr,
                                                       const double* B, const double* BIm,
                                                       double* C, double* CIm);
SPK_PARALLEL_API int spk_parallel_CSRsymm_VecMult_CAB(const spk_plan* plan, int32_t n,
                                                      int32_t m, const double* Aval,
                                                      const int32_t* Aind, const int32_t* Aptr,
                                                      const double* B, double* C);
SPK_PARALLEL_API int spk_parallel_CSRsymm_CmplxVecMult_CAB(
    const spk_plan* plan, int32_t n, int32_t m, const double* Aval, const double* AvalIm,
    const int32_t* Aind, const int32_t* Aptr, const double* B, const double* BIm, double* C,
    double* CIm);
SPK_PARALLEL_API int spk_parallel_CSC_MatMult_CAB(const spk_plan* plan, int32_t m, int32_t n,
                                                  int32_t k, const double* Aval,
                                                  const int32_t* Aind, const int32_t* Aptr,
                                                  const double* B, int32_t spare, double* C);
SPK_PARALLEL_API int spk_parallel_CSC_VecTriangSlvLD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C);
SPK_PARALLEL_API int spk_parallel_CSC_VecTriangSlvUD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C);
SPK_PARALLEL_API int spk_parallel_CSR_VecTriangSlvLD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C);
SPK_PARALLEL_API int spk_parallel_CSR_VecTriangSlvUD_CAB(const spk_plan* plan, int32_t n,
                                                         const double* Aval, const int32_t* Aind,
                                                         const int32_t* Aptr, const double* B,
                                                         double* C);

#ifdef __cplusplus
}
#endif

#endif /* SPKERNELS_PARALLEL_H */
