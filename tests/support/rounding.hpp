// The four IEEE rounding modes, for running tests in each. The kernels neither read nor set
// the mode: they round in whatever mode their caller has set, so every result must match the
// reference computed in that same mode.
#ifndef SPK_TESTS_ROUNDING_HPP
#define SPK_TESTS_ROUNDING_HPP

#include <cfenv>
#include <cstdlib>
#include <cstring>

namespace spk::test {

struct RoundingMode {
  const char* name;
  int mode;
  bool nearest;
};

// In the order nearest, downward, upward, toward zero.
inline constexpr RoundingMode kRoundingModes[4] = {{"to nearest", FE_TONEAREST, true},
                                                    {"downward", FE_DOWNWARD, false},
                                                    {"upward", FE_UPWARD, false},
                                                    {"toward zero", FE_TOWARDZERO, false}};

// The mode's name in SPK_TEST_ROUNDING and in test names.
inline const char* rounding_key(const RoundingMode& mode) {
  switch (mode.mode) {
    case FE_DOWNWARD: return "downward";
    case FE_UPWARD: return "upward";
    case FE_TOWARDZERO: return "towardzero";
    default: return "nearest";
  }
}

// Sets a mode for the life of the object, then restores the one before.
class ScopedRounding {
 public:
  explicit ScopedRounding(const RoundingMode& mode)
      : before_(std::fegetround()), ok_(std::fesetround(mode.mode) == 0) {}
  ~ScopedRounding() { std::fesetround(before_); }
  ScopedRounding(const ScopedRounding&) = delete;
  ScopedRounding& operator=(const ScopedRounding&) = delete;
  bool ok() const { return ok_; }

 private:
  int before_;
  bool ok_;
};

}  // namespace spk::test

#endif  // SPK_TESTS_ROUNDING_HPP
