// The exported product kernels: each a call of its template under the build's rounding
// scheme, made from the table's product rows. The public header comes first so that every
// definition sees its exported declaration; a definition that did not would be hidden and
// drop out of the export set (and one whose parameters differ from it does not compile).
#include "spkernels/spkernels.h"

#include "spkernels/kernel_table.hpp"

#include "complex_vec.hpp"
#include "mat_mult.hpp"
#include "real_vec.hpp"
#include "symm_vec.hpp"

using Arith = spk::BuildArith;
using namespace spk;

// A parameter a template does not read (m of the row-compressed products, for one: which
// elements of B the rows reach is decided from the indices themselves) is left unnamed in
// its call.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define SPK_DEFINE_PRODUCT(NAME, SIG, CALL) \
  void NAME##_double(SPK_PARAMS_##SIG) { CALL; }
#define SPK_DEFINE_SOLVE(NAME, SIG, CALL)
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  SPK_DEFINE_##FAMILY(NAME, SIG, CALL)

extern "C" {
#include "spkernels/kernels.def"
}  // extern "C"
