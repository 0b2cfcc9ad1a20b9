/*
 * spkernels: the kernels as data. enum spk_kernel numbers the thirteen kernels in the order of
 * spkernels.h; spk_kernel_info (check.h) describes each one: its name, what it computes, how
 * its operand is stored and its parameter list. Both are made from the one table of the
 * kernels, kernels.def, so a binding that reads them needs no list of its own.
 */
#ifndef SPKERNELS_KERNELS_H
#define SPKERNELS_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kernels, in the order of spkernels.h: SPK_CSC_VecMult_CAB = 0, SPK_CSR_VecMult_CAB,
 * SPK_CSC_VecMult_CaABC, SPK_CSR_VecMult_CaABC, SPK_CSC_CmplxVecMult_CAB,
 * SPK_CSR_CmplxVecMult_CAB, SPK_CSRsymm_VecMult_CAB, SPK_CSRsymm_CmplxVecMult_CAB,
 * SPK_CSC_MatMult_CAB, SPK_CSC_VecTriangSlvLD_CAB, SPK_CSC_VecTriangSlvUD_CAB,
 * SPK_CSR_VecTriangSlvLD_CAB, SPK_CSR_VecTriangSlvUD_CAB = 12. */
typedef enum spk_kernel {
#define SPK_KERNEL(NAME, ...) SPK_##NAME,
#include "spkernels/kernels.def"
} spk_kernel;

/* How many kernels there are: spk_kernel runs from 0 to SPK_KERNEL_COUNT - 1. */
enum {
  SPK_KERNEL_COUNT = 0
#define SPK_KERNEL(...) + 1
#include "spkernels/kernels.def"
};

/* What a kernel computes. */
typedef enum spk_family {
  SPK_FAMILY_PRODUCT = 0, /* C = A B, or C = a A B + C */
  SPK_FAMILY_SOLVE = 1    /* A C = B, A triangular */
} spk_family;

/* How its operand is compressed. */
typedef enum spk_storage {
  SPK_STORAGE_COLUMNS = 0,  /* by columns: Aptr has a start for each column */
  SPK_STORAGE_ROWS = 1,     /* by rows */
  SPK_STORAGE_SYMMETRIC = 2 /* by rows, the diagonal and upper triangle of a symmetric matrix */
} spk_storage;

/* The triangle a solve's operand holds (SPK_TRIANGLE_NONE for a product). */
typedef enum spk_triangle {
  SPK_TRIANGLE_NONE = 0,
  SPK_TRIANGLE_LOWER = 1,
  SPK_TRIANGLE_UPPER = 2
} spk_triangle;

/* spk_kernel_desc.flags */
#define SPK_KERNEL_COMPLEX 1u /* split complex: AvalIm, BIm and CIm beside Aval, B and C */
#define SPK_KERNEL_SCALED 2u  /* C = a A B + C: takes a and reads C */
#define SPK_KERNEL_MATRIX 4u  /* B and C are dense matrices, column by column */
#define SPK_KERNEL_CLEARS 8u  /* C is written over its m rows even when A has no vector */

typedef struct spk_kernel_desc {
  const char* name;     /* the exported symbol, e.g. "CSR_VecMult_CaABC_double" */
  spk_family family;
  spk_storage storage;
  spk_triangle triangle;
  unsigned flags;       /* SPK_KERNEL_* */
  int32_t dims;         /* leading dimensions of the parameter list: 1, 2 or 3 */
  const char* args;     /* one letter a parameter: i a 32-bit integer, a a double by value,
                           D an array of doubles, I an array of 32-bit integers */
  const char* params;   /* the parameters' names, separated by spaces, e.g.
                           "m n a Aval Aind Aptr B C" */
} spk_kernel_desc;

#ifdef __cplusplus
}
#endif

#endif /* SPKERNELS_KERNELS_H */
