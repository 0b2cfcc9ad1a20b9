/* y = A x for the 1-D Laplacian of order 8 split by rows across the ranks, and the same
 * product on rank 0 alone: the two results have the same bits. Build with mpicc and
 * -lspkernels_mpi, run with mpirun -np 2 (any number of ranks up to 8 works). */
#include <stdio.h>
#include <string.h>

#include "spkernels/mpi.h"

enum { N = 8 };

/* This rank's rows of the matrix, 2 on the diagonal and -1 beside it. */
static int64_t block(int64_t first, int64_t rows, int64_t* ptr, int64_t* col, double* val) {
  int64_t stored = 0;
  ptr[0] = 0;
  for (int64_t i = first; i < first + rows; ++i) {
    for (int64_t j = i - 1; j <= i + 1; ++j)
      if (j >= 0 && j < N) col[stored] = j, val[stored++] = j == i ? 2.0 : -1.0;
    ptr[i - first + 1] = stored;
  }
  return stored;
}

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int64_t first = N * rank / size, rows = N * (rank + 1) / size - first;
  int64_t ptr[N + 1], col[3 * N];
  double val[3 * N], x[N], y[N], whole[N];
  block(first, rows, ptr, col, val);
  for (int i = 0; i < N; ++i) x[i] = 1.0 / (i + 1);

  spk_mpi_matrix* A = NULL;
  char message[256];
  if (spk_mpi_matrix_create(&A, MPI_COMM_WORLD, SPK_MPI_ROWS, SPK_MPI_FUSED, N, first, rows,
                            ptr, col, val, 1, message, sizeof message) != SPK_OK) {
    fprintf(stderr, "%s\n", message);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  spk_mpi_matvec(A, x + first, y);
  int counts[64], displs[64];
  for (int p = 0; p < size; ++p)
    displs[p] = N * p / size, counts[p] = N * (p + 1) / size - displs[p];
  MPI_Gatherv(y, (int)rows, MPI_DOUBLE, whole, counts, displs, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  spk_mpi_matrix_destroy(A);

  /* The whole matrix on rank 0 alone. */
  MPI_Comm alone;
  MPI_Comm_split(MPI_COMM_WORLD, rank == 0 ? 0 : MPI_UNDEFINED, 0, &alone);
  if (rank == 0) {
    block(0, N, ptr, col, val);
    spk_mpi_matrix_create(&A, alone, SPK_MPI_ROWS, SPK_MPI_FUSED, N, 0, N, ptr, col, val, 1,
                          message, sizeof message);
    spk_mpi_matvec(A, x, y);
    spk_mpi_matrix_destroy(A);
    MPI_Comm_free(&alone);
    printf("%d ranks: y[0] = %.17g, same bits as one rank: %s\n", size, whole[0],
           memcmp(whole, y, sizeof y) == 0 ? "yes" : "no");
  }
  MPI_Finalize();
  return 0;
}
