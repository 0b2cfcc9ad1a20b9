/*
 * spkernels on OpenCL devices: the thirteen kernels with the bits of the sequential kernels,
 * under either rounding scheme, on any OpenCL device with double precision (a GPU, or a CPU
 * through PoCL).
 *
 * Every call is checked by the operand checker (check.h) before any device work: a refused call
 * returns the checker's code and message and touches nothing. A device failure (out of device
 * memory, a program that does not build cleanly, a refused launch) returns an SPK_ERR_CL_* code
 * with a message, and leaves every output as it was: results reach the caller's arrays only
 * once all device work has succeeded.
 *
 * Results: each output element is formed by one work-item from the same operands, in the same
 * order and grouping as the sequential kernel, with contraction off and no fast-math option;
 * OpenCL's double arithmetic is correctly rounded (round to nearest even, subnormals kept), so
 * the bits are the CPU kernel's. Each program is tried once on the device after it is built,
 * and refused if the device's multiply-add does not round as the scheme needs.
 *
 * Threads: calls on one device or one matrix may come from several threads; they run one at a
 * time.
 */
#ifndef SPKERNELS_OPENCL_H
#define SPKERNELS_OPENCL_H

#include <stddef.h>
#include <stdint.h>

#include "spkernels/check.h"

#if defined(__GNUC__)
#define SPK_CL_API __attribute__((visibility("default")))
#else
#define SPK_CL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The rounding scheme (the same numbers as spk_scheme of parallel.h). */
typedef enum spk_cl_scheme {
  SPK_CL_SEPARATE = 0, /* every operation rounded on its own */
  SPK_CL_FUSED = 1     /* each multiply-add pair rounded once */
} spk_cl_scheme;

/* Error codes of this layer (beside the checker's SPK_OK .. SPK_ERR_KERNEL). */
enum {
  SPK_ERR_CL_NO_DEVICE = 48, /* no OpenCL device of that number, or one without the double
                                precision the kernels need (cl_khr_fp64, with fma, subnormals,
                                infinities and NaN, round to nearest) */
  SPK_ERR_CL_BUILD = 49,     /* the program did not build cleanly (the message holds the build
                                log), or the device's arithmetic did not give the host's bits */
  SPK_ERR_CL_DEVICE = 50,    /* an OpenCL call failed: out of device or host memory, a launch
                                refused, a lost device */
  SPK_ERR_CL_ARGUMENT = 51   /* a null device or matrix, an unknown kernel or scheme, values of
                                another length than the matrix's, a matrix whose values were
                                lost by a failed refresh */
};

/* ---- Devices -------------------------------------------------------------------------------- */

/* What spk_cl_device_describe says of a device. */
typedef struct spk_cl_device_desc {
  char platform[128]; /* the platform's name, e.g. "Portable Computing Language" */
  char name[128];     /* the device's name */
  char version[128];  /* its OpenCL version and driver, e.g. "OpenCL 3.0 PoCL ..." */
  int32_t is_gpu;     /* 1 for a GPU, 0 otherwise */
  int32_t usable;     /* 1 when the device has what the kernels need (see SPK_ERR_CL_NO_DEVICE) */
  int32_t compute_units;
  uint64_t memory;    /* global memory, bytes */
} spk_cl_device_desc;

/* The devices of every OpenCL platform, numbered 0 .. count - 1 platform by platform; 0 where
 * there is no OpenCL platform. */
SPK_CL_API int32_t spk_cl_device_count(void);
/* Fills *desc for device `index`: SPK_OK, or SPK_ERR_CL_NO_DEVICE (no such device), or
 * SPK_ERR_CL_ARGUMENT (desc NULL). */
SPK_CL_API int spk_cl_device_describe(int32_t index, spk_cl_device_desc* desc);

typedef struct spk_cl_device spk_cl_device;

/* Opens device `index` (-1: the first usable device) for the calls below: a context and a
 * command queue. Each scheme's program is built, and tried, at its first call. Returns SPK_OK,
 * SPK_ERR_CL_NO_DEVICE with a message saying what is missing, or SPK_ERR_CL_DEVICE. */
SPK_CL_API int spk_cl_device_open(spk_cl_device** device, int32_t index, char* message,
                                  size_t message_size);
/* Frees the device; NULL is ignored. Every matrix made on it must be destroyed first. */
SPK_CL_API void spk_cl_device_close(spk_cl_device* device);
/* Its description (as spk_cl_device_describe). */
SPK_CL_API int spk_cl_device_info(const spk_cl_device* device, spk_cl_device_desc* desc);
/* Builds and tries the program of `scheme` now (else done at its first call). */
SPK_CL_API int spk_cl_device_prepare(spk_cl_device* device, spk_cl_scheme scheme, char* message,
                                     size_t message_size);

/* The name of any code of this layer or of the checker, e.g. "SPK_ERR_CL_BUILD". */
SPK_CL_API const char* spk_cl_error_name(int code);

/* ---- Calls of one kernel: check, copy in, run, copy out --------------------------------------
 * spk_cl_<kernel> takes the device and the scheme, then exactly the parameters of the kernel's
 * check (check.h): the kernel's own parameters, each array followed by its length, then flags
 * (SPK_CHECK_ZERO_DIVISOR), message and message_size. The structure and values are copied to
 * the device for this call only; spk_cl_matrix keeps them there. */
SPK_CL_API int spk_cl_CSC_VecMult_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t m, int32_t n, const double* Aval,
    size_t Aval_len, const int32_t* Aind, size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
    const double* B, size_t B_len, double* C, size_t C_len, unsigned flags, char* message,
    size_t message_size);
SPK_CL_API int spk_cl_CSR_VecMult_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t m, int32_t n, const double* Aval,
    size_t Aval_len, const int32_t* Aind, size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
    const double* B, size_t B_len, double* C, size_t C_len, unsigned flags, char* message,
    size_t message_size);
SPK_CL_API int spk_cl_CSC_VecMult_CaABC(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t m, int32_t n, double a,
    const double* Aval, size_t Aval_len, const int32_t* Aind, size_t Aind_len,
    const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len, double* C,
    size_t C_len, unsigned flags, char* message, size_t message_size);
SPK_CL_API int spk_cl_CSR_VecMult_CaABC(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t m, int32_t n, double a,
    const double* Aval, size_t Aval_len, const int32_t* Aind, size_t Aind_len,
    const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len, double* C,
    size_t C_len, unsigned flags, char* message, size_t message_size);
SPK_CL_API int spk_cl_CSC_CmplxVecMult_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t m, int32_t n, const double* Aval,
    size_t Aval_len, const double* AvalIm, size_t AvalIm_len, const int32_t* Aind,
    size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len,
    const double* BIm, size_t BIm_len, double* C, size_t C_len, double* CIm, size_t CIm_len,
    unsigned flags, char* message, size_t message_size);
SPK_CL_API int spk_cl_CSR_CmplxVecMult_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t m, int32_t n, const double* Aval,
    size_t Aval_len, const double* AvalIm, size_t AvalIm_len, const int32_t* Aind,
    size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len,
    const double* BIm, size_t BIm_len, double* C, size_t C_len, double* CIm, size_t CIm_len,
    unsigned flags, char* message, size_t message_size);
SPK_CL_API int spk_cl_CSRsymm_VecMult_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t n, int32_t m, const double* Aval,
    size_t Aval_len, const int32_t* Aind, size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
    const double* B, size_t B_len, double* C, size_t C_len, unsigned flags, char* message,
    size_t message_size);
SPK_CL_API int spk_cl_CSRsymm_CmplxVecMult_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t n, int32_t m, const double* Aval,
    size_t Aval_len, const double* AvalIm, size_t AvalIm_len, const int32_t* Aind,
    size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len,
    const double* BIm, size_t BIm_len, double* C, size_t C_len, double* CIm, size_t CIm_len,
    unsigned flags, char* message, size_t message_size);
SPK_CL_API int spk_cl_CSC_MatMult_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t m, int32_t n, int32_t k,
    const double* Aval, size_t Aval_len, const int32_t* Aind, size_t Aind_len,
    const int32_t* Aptr, size_t Aptr_len, const double* B, size_t B_len, int32_t spare,
    double* C, size_t C_len, unsigned flags, char* message, size_t message_size);
SPK_CL_API int spk_cl_CSC_VecTriangSlvLD_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t n, const double* Aval, size_t Aval_len,
    const int32_t* Aind, size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
    const double* B, size_t B_len, double* C, size_t C_len, unsigned flags, char* message,
    size_t message_size);
SPK_CL_API int spk_cl_CSC_VecTriangSlvUD_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t n, const double* Aval, size_t Aval_len,
    const int32_t* Aind, size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
    const double* B, size_t B_len, double* C, size_t C_len, unsigned flags, char* message,
    size_t message_size);
SPK_CL_API int spk_cl_CSR_VecTriangSlvLD_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t n, const double* Aval, size_t Aval_len,
    const int32_t* Aind, size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
    const double* B, size_t B_len, double* C, size_t C_len, unsigned flags, char* message,
    size_t message_size);
SPK_CL_API int spk_cl_CSR_VecTriangSlvUD_CAB(
    spk_cl_device* device, spk_cl_scheme scheme, int32_t n, const double* Aval, size_t Aval_len,
    const int32_t* Aind, size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
    const double* B, size_t B_len, double* C, size_t C_len, unsigned flags, char* message,
    size_t message_size);

/* ---- Matrices kept on the device -------------------------------------------------------------
 * A matrix holds one compressed operand (Aptr, Aind, Aval and optionally AvalIm, as long as
 * given) on the device, and a copy on the host for the checker. It is not tied to one kernel:
 * every kernel that takes its storage runs on it, each call naming the kernel and its
 * dimensions. What a kernel needs beyond the arrays (the transposed order of a column-
 * compressed product's terms, a solve's level sets) is made at the first call of that kernel
 * and those dimensions and kept. A matrix made without AvalIm has zero imaginary parts. */
typedef struct spk_cl_matrix spk_cl_matrix;

/* Copies the arrays to the device. Returns SPK_OK, SPK_ERR_NULL (a null array of non-zero
 * length), SPK_ERR_CL_ARGUMENT (device NULL, unknown scheme, AvalIm_len other than Aval_len)
 * or SPK_ERR_CL_DEVICE. Nothing is checked against a kernel until a call names one. */
SPK_CL_API int spk_cl_matrix_create(spk_cl_matrix** matrix, spk_cl_device* device,
                                    spk_cl_scheme scheme, const double* Aval, size_t Aval_len,
                                    const double* AvalIm, size_t AvalIm_len, const int32_t* Aind,
                                    size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
                                    char* message, size_t message_size);
/* Frees the matrix; NULL is ignored. */
SPK_CL_API void spk_cl_matrix_destroy(spk_cl_matrix* matrix);

/* New values of the same length (AvalIm NULL with length 0: zero imaginary parts), copied to
 * the device; the structure and what was made from it are kept. On SPK_ERR_CL_DEVICE the
 * matrix's values are lost: calls return SPK_ERR_CL_ARGUMENT until values are set again. */
SPK_CL_API int spk_cl_matrix_set_values(spk_cl_matrix* matrix, const double* Aval,
                                        size_t Aval_len, const double* AvalIm, size_t AvalIm_len,
                                        char* message, size_t message_size);

/* One call of `kernel` on the matrix: d0, d1, d2 the kernel's dimensions in its own order ((m,
 * n) for the vector products, (n, m) for the symmetric ones, (m, n, k) for the matrix product,
 * (n) for the solves; a dimension it does not have is ignored), `a` the scale of the scaled
 * products (ignored by the others), then the dense arrays the kernel takes (BIm and CIm only
 * for the complex kernels, else NULL and 0). Checked by the kernel's check on the matrix's
 * arrays and these, then run. */
SPK_CL_API int spk_cl_matrix_run(spk_cl_matrix* matrix, spk_kernel kernel, int32_t d0,
                                 int32_t d1, int32_t d2, double a, const double* B, size_t B_len,
                                 const double* BIm, size_t BIm_len, double* C, size_t C_len,
                                 double* CIm, size_t CIm_len, unsigned flags, char* message,
                                 size_t message_size);
/* The check of that call alone: nothing runs and nothing is written. */
SPK_CL_API int spk_cl_matrix_check(spk_cl_matrix* matrix, spk_kernel kernel, int32_t d0,
                                   int32_t d1, int32_t d2, double a, const double* B,
                                   size_t B_len, const double* BIm, size_t BIm_len,
                                   const double* C, size_t C_len, const double* CIm,
                                   size_t CIm_len, unsigned flags, char* message,
                                   size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* SPKERNELS_OPENCL_H */
