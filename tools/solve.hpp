// spk_host solve: a Krylov solver of libspkernels_krylov on one matrix, its residual at each
// iteration, and the SHA-256 of the solution's bits, which is the same on every thread count
// and every machine.
#ifndef SPK_TOOLS_SOLVE_HPP
#define SPK_TOOLS_SOLVE_HPP

#include <cstdint>
#include <string>

#include "matrix_market.hpp"

namespace spk::host {

struct SolveOptions {
  std::string method;        // cg, bicgstab or gmres
  std::string rhs = "ones";  // "ones", or a Matrix Market array file of one column
  bool jacobi = false;       // the Jacobi preconditioner; otherwise none
  double rtol = 1e-5, atol = 0.0;
  std::int64_t maxiter = -1;  // iterations (GMRES: restart cycles); -1: 10 n
  std::int32_t restart = 20;  // GMRES: Arnoldi steps per cycle
  int threads = 0;            // 0: OpenMP's default
  bool separate = false;      // the separate rounding scheme; otherwise fused
  std::int64_t every = 0;     // print every k-th iteration; 0: at most about 100 lines
};

// Solves A x = b from x = 0, held by rows. The report goes to `out`; returns 0 when the
// iteration converged and 1 when it did not (maxiter, or a breakdown). Throws InputError for
// a matrix or right-hand side the solver cannot take, with the library's message.
int run_solve(const CoordMatrix& a, const SolveOptions& options, std::string& out);

}  // namespace spk::host

#endif  // SPK_TOOLS_SOLVE_HPP
