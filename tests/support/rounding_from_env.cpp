// Every test program links this: SPK_TEST_ROUNDING (nearest, downward, upward, towardzero)
// sets the rounding mode before main, so that the randomised tests, which compare each kernel
// with its reference in the same mode, can run in every mode. Unset, the mode is left alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/rounding.hpp"

namespace {

const bool kRoundingSet = [] {
  const char* wanted = std::getenv("SPK_TEST_ROUNDING");
  if (!wanted || !*wanted) return false;
  for (const auto& mode : spk::test::kRoundingModes)
    if (std::strcmp(wanted, spk::test::rounding_key(mode)) == 0) {
      if (std::fesetround(mode.mode) != 0) break;
      std::fprintf(stderr, "rounding %s\n", mode.name);
      return true;
    }
  std::fprintf(stderr, "SPK_TEST_ROUNDING=%s: not a rounding mode this target can set "
                       "(nearest, downward, upward, towardzero)\n", wanted);
  std::exit(2);
}();

}  // namespace
