// The exported triangular solves under the build's rounding scheme, made from the table's
// solve rows. The public header comes first so that every definition sees its exported
// declaration.
#include "spkernels/spkernels.h"

#include "spkernels/kernel_table.hpp"

#include "csc_triangular.hpp"
#include "csr_triangular.hpp"

using Arith = spk::BuildArith;
using namespace spk;

#define SPK_DEFINE_PRODUCT(NAME, SIG, CALL)
#define SPK_DEFINE_SOLVE(NAME, SIG, CALL) \
  void NAME##_double(SPK_PARAMS_##SIG) { CALL; }
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  SPK_DEFINE_##FAMILY(NAME, SIG, CALL)

extern "C" {
#include "spkernels/kernels.def"
}  // extern "C"
