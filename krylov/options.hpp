// The checks of a solve's options, and of its arrays' overlaps, that do not depend on where its
// vectors live: the same for a solve on one process and over MPI ranks.
#ifndef SPKERNELS_KRYLOV_OPTIONS_HPP
#define SPKERNELS_KRYLOV_OPTIONS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "report.hpp"
#include "spkernels/solvers.h"

namespace spk::krylov {

enum class Method { cg, bicgstab, gmres };

// The number a C caller stored in an enum field, read without loading it as the enum: a value
// outside the enum's range may not be loaded as one in C++.
template <class E>
long long stored_value(const E& field) {
  std::underlying_type_t<E> value;
  std::memcpy(&value, &field, sizeof value);
  return static_cast<long long>(value);
}

// An array the solve reads or writes, by its bytes.
struct Span {
  const char* name;
  const void* data;
  std::size_t bytes;
};

// Whether a and b share a byte. The ends are computed in 64 bits, which no address range of a
// 32-bit target wraps.
inline bool overlap(const Span& a, const Span& b) {
  if (!a.data || !b.data || a.bytes == 0 || b.bytes == 0) return false;
  const std::uint64_t a0 = std::uintptr_t(a.data), b0 = std::uintptr_t(b.data);
  return a0 < b0 + b.bytes && b0 < a0 + a.bytes;
}

// The solve's two outputs, x and the history, share no byte with an input or each other.
inline int check_apart(const Span (&outputs)[2], const Span* inputs, std::size_t count,
                       Report& report) {
  for (const Span& out : outputs)
    for (std::size_t i = 0; i < count; ++i)
      if (overlap(out, inputs[i]))
        return report.fail(SPK_ERR_OVERLAP, "%s overlaps %s: the solve writes %s", out.name,
                           inputs[i].name, out.name);
  if (overlap(outputs[0], outputs[1]))
    return report.fail(SPK_ERR_OVERLAP, "%s overlaps %s: the solve writes both",
                       outputs[1].name, outputs[0].name);
  return SPK_OK;
}

inline int check_options(const spk_solver_options& o, Method method, Report& report) {
  // The enum fields first: every later read loads them as enums.
  const long long scheme = stored_value(o.scheme), precond = stored_value(o.precond);
  if (scheme != SPK_SCHEME_SEPARATE && scheme != SPK_SCHEME_FUSED)
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "scheme = %lld is neither SPK_SCHEME_SEPARATE nor SPK_SCHEME_FUSED",
                       scheme);
  if (precond != SPK_PRECOND_NONE && precond != SPK_PRECOND_JACOBI &&
      precond != SPK_PRECOND_TRIANGULAR)
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "precond = %lld is none of SPK_PRECOND_NONE, SPK_PRECOND_JACOBI and "
                       "SPK_PRECOND_TRIANGULAR",
                       precond);
  if (!(o.rtol >= 0.0) || !(o.atol >= 0.0))
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "rtol = %g, atol = %g: both tolerances must be at least 0", o.rtol, o.atol);
  if (o.maxiter == 0)
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "maxiter = 0: at least one iteration (a negative maxiter means 10 n)");
  if (method == Method::gmres && o.restart < 1)
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "restart = %d: GMRES needs at least one Arnoldi step per cycle",
                       int(o.restart));
  if (o.threads < 0)
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "threads = %d is negative (0 means OpenMP's default)", o.threads);
  if (o.history_len < 0 || (o.history_len > 0 && !o.history))
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "history_len = %lld with history %s: a history of history_len >= 0 "
                       "elements, or none",
                       (long long)o.history_len, o.history ? "given" : "NULL");
  return SPK_OK;
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_OPTIONS_HPP
