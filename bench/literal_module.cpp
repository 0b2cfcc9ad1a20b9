// The literal loops (the tests' reference loops, reference/kernels.hpp) exported under the
// kernels' names, one module per rounding scheme (SPK_LITERAL_FUSED), built with the bundles'
// settings. The benchmark times them beside the same loops inlined: the same loop compiled as
// an exported function of a loaded module, reached through a pointer as ours is, shows what
// that form costs by itself, apart from any schedule of ours.
#include <cstdint>

#include "reference/kernels.hpp"

namespace {

#ifdef SPK_LITERAL_FUSED
using A = spk::Fused;
#else
using A = spk::Separate;
#endif

}  // namespace

#define SPK_LITERAL_EXPORT extern "C" __attribute__((visibility("default")))

// One export per row of the table, with the kernel's own parameter list.
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)   \
  SPK_LITERAL_EXPORT void NAME##_double(SPK_PARAMS_##SIG) {             \
    spk::ref::loop<SPK_##NAME, A>()(SPK_ARGS_##SIG);                    \
  }
#include "spkernels/kernels.def"
