/* CG with a Jacobi preconditioner on the 1-D Laplacian of order 100 (2 on the diagonal, -1 beside
 * it), on two threads: the iterations, the residual, and whether one thread gives the same bits. */
#include <stdio.h>
#include <string.h>

#include <spkernels/solvers.h>

enum { n = 100, nnz = 3 * n - 2 };

int main(void) {
  static double Aval[nnz], b[n], x[n], x1[n];
  static int32_t Aind[nnz], Aptr[n + 1];
  int32_t p = 0;
  for (int32_t i = 0; i < n; ++i) {
    Aptr[i] = p;
    for (int32_t j = i - 1; j <= i + 1; ++j)
      if (j >= 0 && j < n) {
        Aind[p] = j;
        Aval[p++] = i == j ? 2.0 : -1.0;
      }
    b[i] = 1.0;
  }
  Aptr[n] = p;

/* As docs/solvers.md shows it: */
spk_solver_options o;
spk_solver_options_init(&o);      /* rtol 1e-5, atol 0, maxiter 10 n, restart 20, fused */
o.threads = 2;
o.precond = SPK_PRECOND_JACOBI;
spk_solver_matrix A = {SPK_STORAGE_ROWS, n, n, Aval, nnz, Aind, nnz, Aptr, n + 1};
spk_solver_result r;
char message[512];
int code = spk_cg(&A, b, NULL /* x0: zeros */, x, &o, &r, message, sizeof message);
/* code != SPK_OK: an operand or option was refused, message says which; x is not written.
   Otherwise r.info: 0 converged, > 0 not converged in that many iterations, < 0 a breakdown. */

  if (code != SPK_OK) {
    printf("refused: %s\n", message);
    return 1;
  }
  printf("info %lld after %lld iterations, residual %.3g of %.3g\n", (long long)r.info,
         (long long)r.iterations, r.residual_norm, r.b_norm);
  spk_solver_result r1;
  o.threads = 1;
  if (spk_cg(&A, b, NULL, x1, &o, &r1, message, sizeof message) != SPK_OK) return 1;
  printf("one thread: %s\n",
         memcmp(x, x1, sizeof x) == 0 && r.iterations == r1.iterations ? "the same bits"
                                                                        : "different bits");
  return 0;
}
