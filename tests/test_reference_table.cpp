// The literal reference loop each row of the table finds (reference/kernels.hpp) is the loop of
// that row's kernel: on random calls the checker accepts, it gives the bits of the kernel
// template the row calls, under both rounding schemes. A row matched to a neighbour's loop
// (lower for upper, rows for columns, the plain product for the scaled one) differs.
#include <gtest/gtest.h>

#include "reference/kernels.hpp"
#include "support/bits.hpp"
#include "support/kernel_call.hpp"
#include "support/operands.hpp"
#include "support/schemes.hpp"
#include "support/valid_calls.hpp"

namespace {

using namespace spk::test;

// The reference loop of a call's kernel, called with the kernel's parameter list.
template <class Arith>
void run_reference(const Call& c) {
  SPK_TEST_UNPACK(c);
  switch (c.kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)  \
  case Kernel::NAME: {                                                 \
    SPK_TEST_DIMS_##SIG                                                \
    return spk::ref::loop<SPK_##NAME, Arith>()(SPK_ARGS_##SIG);        \
  }
#include "spkernels/kernels.def"
  }
}

template <class Arith>
class ReferenceTable : public ::testing::Test {};
TYPED_TEST_SUITE(ReferenceTable, Schemes, SchemeName);

TYPED_TEST(ReferenceTable, EachRowFindsTheLoopOfItsOwnKernel) {
  const int iterations = scaled(200);
  for (Kernel k : kAllKernels) {
    for (int t = 0; t < iterations; ++t) {
      const std::uint64_t seed = 7000 * static_cast<int>(k) + t;
      Rng rng(seed);
      Arrays from_template = random_valid_call(rng, k);
      Arrays from_reference = from_template;
      run_template<TypeParam>(from_template.bind());
      run_reference<TypeParam>(from_reference.bind());
      ASSERT_TRUE(same_bits(from_reference.C, from_template.C)) << symbol(k) << " C, " << seed_note(seed);
      ASSERT_TRUE(same_bits(from_reference.CIm, from_template.CIm))
          << symbol(k) << " CIm, " << seed_note(seed);
    }
  }
}

}  // namespace
