// A parallel region whose threads compute as the calling thread would: under the caller's
// floating-point controls (OpenMP's pooled threads keep whatever they had), the exceptions they
// raise raised on the caller afterwards, as a sequential kernel would have raised them. Shared
// by the parallel layer's executors and the solvers' loops; not installed.
#ifndef SPKERNELS_CALLER_REGION_HPP
#define SPKERNELS_CALLER_REGION_HPP

#include <cfenv>

namespace spk {

// The caller's floating-point controls, carried to a pooled thread. On x86 the whole
// environment: its rounding direction and its handling of subnormals (MXCSR's flush and
// denormals-are-zero bits). Elsewhere the rounding direction, which is what the kernels read of
// it; the PowerPC environment functions of glibc use an instruction (mffsl) that emulators of
// the 32-bit processors reject.
#if defined(__x86_64__) || defined(__i386__)
using FloatControls = std::fenv_t;
inline FloatControls float_controls() {
  std::fenv_t env;
  std::fegetenv(&env);
  return env;
}
inline void set_float_controls(const FloatControls& env) { std::fesetenv(&env); }
#else
using FloatControls = int;
inline FloatControls float_controls() { return std::fegetround(); }
inline void set_float_controls(FloatControls mode) { std::fesetround(mode); }
#endif

// Runs work() on each of `threads` threads as if on the calling thread.
template <class Work>
void in_caller_region(int threads, Work work) {
  const FloatControls caller = float_controls();
  int raised = 0;
#pragma omp parallel num_threads(threads) reduction(| : raised)
  {
    const FloatControls own = float_controls();
    set_float_controls(caller);
    std::feclearexcept(FE_ALL_EXCEPT);
    work();
    raised |= std::fetestexcept(FE_ALL_EXCEPT);
    set_float_controls(own);
  }
  std::feraiseexcept(raised);
}

}  // namespace spk

#endif  // SPKERNELS_CALLER_REGION_HPP
