/* CG with a Jacobi preconditioner on a tridiagonal matrix of order 100 (-1 beside the
 * diagonal, 2 + (i mod 4) / 4 on it) split by rows across the ranks, and the same solve by
 * spk_cg on rank 0 alone: x has the same bits. Build with mpicc and -lspkernels_mpi
 * -lspkernels_krylov, run with mpirun -np 3 (any number of ranks up to 100 works). */
#include <stdio.h>
#include <string.h>

#include "spkernels/mpi.h"

enum { N = 100 };

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int64_t first = N * rank / size, rows = N * (rank + 1) / size - first;

  /* The whole matrix by rows; this rank's rows of it with 64-bit global indices. */
  static int32_t ptr[N + 1], col[3 * N];
  static int64_t block_ptr[N + 1], block_col[3 * N];
  static double val[3 * N], b[N], x[N], whole[N], alone[N];
  int32_t stored = 0;
  for (int32_t i = 0; i < N; ++i) {
    ptr[i] = stored;
    for (int32_t j = i - 1; j <= i + 1; ++j)
      if (j >= 0 && j < N) col[stored] = j, val[stored++] = j == i ? 2 + (i % 4) / 4.0 : -1.0;
    b[i] = 1.0;
  }
  ptr[N] = stored;
  for (int64_t r = 0; r <= rows; ++r) block_ptr[r] = ptr[first + r] - ptr[first];
  for (int32_t p = ptr[first]; p < ptr[first + rows]; ++p) block_col[p - ptr[first]] = col[p];

  spk_mpi_matrix* A = NULL;
  char message[512];
  if (spk_mpi_matrix_create(&A, MPI_COMM_WORLD, SPK_MPI_ROWS, SPK_MPI_FUSED, N, first, rows,
                            block_ptr, block_col, val + ptr[first], 1, message,
                            sizeof message) != SPK_OK) {
    fprintf(stderr, "%s\n", message);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }

/* As docs/mpi.md shows it: */
spk_solver_options o;
spk_solver_options_init(&o);      /* rtol 1e-5, atol 0, maxiter 10 n, fused: the matrix's scheme */
o.precond = SPK_PRECOND_JACOBI;   /* or SPK_PRECOND_NONE; the triangular pair is one process's */
spk_solver_result r;
int code = spk_mpi_cg(A, b + first, NULL /* x0: zeros */, x + first, &o, &r, message,
                      sizeof message);
/* Every rank returns the same code, message and result; on an error nothing is written. */

  if (code != SPK_OK) {
    if (rank == 0) printf("refused: %s\n", message);
    MPI_Finalize();
    return 1;
  }
  int counts[N], displs[N];
  for (int p = 0; p < size; ++p)
    displs[p] = N * p / size, counts[p] = N * (p + 1) / size - displs[p];
  MPI_Gatherv(x + first, (int)rows, MPI_DOUBLE, whole, counts, displs, MPI_DOUBLE, 0,
              MPI_COMM_WORLD);
  spk_mpi_matrix_destroy(A);

  if (rank == 0) {
    spk_solver_matrix M = {SPK_STORAGE_ROWS, N, N, val, (size_t)stored, col, (size_t)stored,
                           ptr, N + 1};
    spk_solver_result r1;
    o.threads = 1;
    if (spk_cg(&M, b, NULL, alone, &o, &r1, message, sizeof message) != SPK_OK) return 1;
    printf("%d ranks: info %lld after %lld iterations; spk_cg on one process: %s\n", size,
           (long long)r.info, (long long)r.iterations,
           memcmp(whole, alone, sizeof alone) == 0 && r.iterations == r1.iterations
               ? "the same bits"
               : "different bits");
  }
  MPI_Finalize();
  return 0;
}
