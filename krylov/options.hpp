// The checks of a solve's options that do not depend on where its vectors live: the same for
// a solve on one process and over MPI ranks.
#ifndef SPKERNELS_KRYLOV_OPTIONS_HPP
#define SPKERNELS_KRYLOV_OPTIONS_HPP

#include "report.hpp"
#include "spkernels/solvers.h"

namespace spk::krylov {

enum class Method { cg, bicgstab, gmres };

inline int check_options(const spk_solver_options& o, Method method, Report& report) {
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
  if (o.scheme != SPK_SCHEME_SEPARATE && o.scheme != SPK_SCHEME_FUSED)
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "scheme = %d is neither SPK_SCHEME_SEPARATE nor SPK_SCHEME_FUSED",
                       int(o.scheme));
  if (o.history_len < 0 || (o.history_len > 0 && !o.history))
    return report.fail(SPK_ERR_SOLVER_ARGUMENT,
                       "history_len = %lld with history %s: a history of history_len >= 0 "
                       "elements, or none",
                       (long long)o.history_len, o.history ? "given" : "NULL");
  return SPK_OK;
}

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_OPTIONS_HPP
