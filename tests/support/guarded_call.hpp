// One kernel call on guarded copies of its arrays (guard_pages.hpp): inputs read-only, outputs
// writable, each flush against an inaccessible page at the chosen end; B and C one array when
// in_place. Shared by the guard-page tests of the kernels and of the parallel layer.
#ifndef SPK_TESTS_GUARDED_CALL_HPP
#define SPK_TESTS_GUARDED_CALL_HPP

#include "support/guard_pages.hpp"
#include "support/kernel_call.hpp"

namespace spk::test {

inline Call guarded_call(GuardedArena& arena, const Arrays& arrays, Flush flush, bool in_place) {
  Arrays a = arrays;
  Call c = a.bind();
  c.Aval = arena.copy(a.Aval, flush, false);
  c.AvalIm = arena.copy(a.AvalIm, flush, false);
  c.Aind = arena.copy(a.Aind, flush, false);
  c.Aptr = arena.copy(a.Aptr, flush, false);
  c.BIm = arena.copy(a.BIm, flush, false);
  c.CIm = arena.copy(a.CIm, flush, true);
  if (in_place) {
    c.C = arena.copy(a.B, flush, true);
    c.B = c.C;
  } else {
    c.B = arena.copy(a.B, flush, false);
    c.C = arena.copy(a.C, flush, true);
  }
  return c;
}

}  // namespace spk::test

#endif  // SPK_TESTS_GUARDED_CALL_HPP
