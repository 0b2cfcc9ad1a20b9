/* For the tests only (not installed): make a device failure happen where a test wants it. */
#ifndef SPK_OPENCL_TESTING_H
#define SPK_OPENCL_TESTING_H

#include "spkernels/opencl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The count-th OpenCL call the library makes from now fails as if the device were out of
 * resources; 0 switches this off. */
SPK_CL_API void spk_cl_test_fail_after(long count);

#ifdef __cplusplus
}
#endif

#endif /* SPK_OPENCL_TESTING_H */
