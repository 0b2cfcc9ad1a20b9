/* A Krylov solve over MPI ranks, with a digest of x's bits: run it under 1, 2, 3 or 4 ranks
 * and the last line is the same, as it is for `spk_host solve` with the same options on one
 * process.
 *
 *   mpirun -np P mpi_solve [--method cg|bicgstab|gmres] [--precond none|jacobi]
 *       [--scheme fused|separate] [--rtol R] [--restart M] (--laplace2d N | --mtx FILE)
 *
 * The matrix is the 2-D Laplacian of an N x N grid (order N^2, 4 on the diagonal, -1 for each
 * neighbour) or a real Matrix Market coordinate file (general or symmetric), held by rows with
 * each row's entries in ascending column, its rows split evenly across the ranks. b is all
 * ones, x starts at zero; rtol 1e-5, atol 0, maxiter 10 n, restart 20, the fused scheme, no
 * preconditioner unless asked. Rank 0 prints the outcome, then
 *
 *   sha256 <64 hex digits> of x's <n> doubles, little-endian
 *
 * the SHA-256 of x gathered on rank 0, each element's IEEE bytes least significant first, so
 * that every machine hashes the same bytes. Exit status: 0 converged, 1 not converged, 2 bad
 * input (on every rank alike). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "digest.h"
#include "spkernels/mpi.h"

/* ---- This rank's rows of the matrix ---- */

typedef struct {
  int64_t row, col;
  double val;
} entry;

typedef struct {
  char name[300];
  int64_t n, first, rows;
  int64_t *ptr, *col;
  double* val;
} block;

/* Rows first .. first + rows - 1 of the entries, by rows, each row in ascending column (equal
 * columns in reading order): a stable counting sort by row, then a stable insertion sort of
 * each row by column. */
static int fill_block(block* B, const entry* e, int64_t count) {
  B->ptr = calloc((size_t)B->rows + 1, sizeof *B->ptr);
  if (!B->ptr) return 0;
  for (int64_t t = 0; t < count; ++t)
    if (e[t].row >= B->first && e[t].row < B->first + B->rows) ++B->ptr[e[t].row - B->first + 1];
  for (int64_t r = 0; r < B->rows; ++r) B->ptr[r + 1] += B->ptr[r];
  const int64_t kept = B->ptr[B->rows];
  B->col = malloc((size_t)(kept + 1) * sizeof *B->col);
  B->val = malloc((size_t)(kept + 1) * sizeof *B->val);
  int64_t* next = malloc(((size_t)B->rows + 1) * sizeof *next);
  if (!B->col || !B->val || !next) return free(next), 0;
  memcpy(next, B->ptr, ((size_t)B->rows + 1) * sizeof *next);
  for (int64_t t = 0; t < count; ++t)
    if (e[t].row >= B->first && e[t].row < B->first + B->rows) {
      const int64_t at = next[e[t].row - B->first]++;
      B->col[at] = e[t].col, B->val[at] = e[t].val;
    }
  free(next);
  for (int64_t r = 0; r < B->rows; ++r)
    for (int64_t p = B->ptr[r] + 1; p < B->ptr[r + 1]; ++p)
      for (int64_t q = p; q > B->ptr[r] && B->col[q - 1] > B->col[q]; --q) {
        const int64_t c = B->col[q];
        const double v = B->val[q];
        B->col[q] = B->col[q - 1], B->val[q] = B->val[q - 1];
        B->col[q - 1] = c, B->val[q - 1] = v;
      }
  return 1;
}

static int laplace2d(block* B, int64_t N, int rank, int size) {
  B->n = N * N;
  B->first = B->n * rank / size;
  B->rows = B->n * (rank + 1) / size - B->first;
  snprintf(B->name, sizeof B->name, "laplace2d(%lld)", (long long)N);
  B->ptr = malloc(((size_t)B->rows + 1) * sizeof *B->ptr);
  B->col = malloc((size_t)(5 * B->rows + 1) * sizeof *B->col);
  B->val = malloc((size_t)(5 * B->rows + 1) * sizeof *B->val);
  if (!B->ptr || !B->col || !B->val) return 0;
  int64_t p = 0;
  B->ptr[0] = 0;
  for (int64_t i = B->first; i < B->first + B->rows; ++i) {
    const int64_t gx = i % N, gy = i / N;
    if (gy > 0) B->col[p] = i - N, B->val[p++] = -1.0;
    if (gx > 0) B->col[p] = i - 1, B->val[p++] = -1.0;
    B->col[p] = i, B->val[p++] = 4.0;
    if (gx + 1 < N) B->col[p] = i + 1, B->val[p++] = -1.0;
    if (gy + 1 < N) B->col[p] = i + N, B->val[p++] = -1.0;
    B->ptr[i - B->first + 1] = p;
  }
  return 1;
}

/* A real coordinate file, general or symmetric (the lower triangle, each entry off the
 * diagonal standing for its mirror too). Returns 0 with a message on failure. */
static int read_mtx(block* B, const char* path, int rank, int size, char* why, size_t why_size) {
  FILE* f = fopen(path, "r");
  if (!f) return snprintf(why, why_size, "%s: cannot be opened", path), 0;
  char line[1024], object[64], format[64], field[64], symmetry[64];
  long long m = 0, n = 0, nnz = 0;
  int ok = fgets(line, sizeof line, f) &&
           sscanf(line, "%%%%MatrixMarket %63s %63s %63s %63s", object, format, field, symmetry) == 4;
  const int symmetric = ok && strcmp(symmetry, "symmetric") == 0;
  if (!ok || strcmp(object, "matrix") || strcmp(format, "coordinate") ||
      (strcmp(field, "real") && strcmp(field, "integer")) ||
      (!symmetric && strcmp(symmetry, "general"))) {
    fclose(f);
    return snprintf(why, why_size, "%s: not a real or integer coordinate matrix, general or "
                    "symmetric", path), 0;
  }
  do ok = fgets(line, sizeof line, f) != NULL; while (ok && line[0] == '%');
  if (!ok || sscanf(line, "%lld %lld %lld", &m, &n, &nnz) != 3 || m != n || n < 0 || nnz < 0) {
    fclose(f);
    return snprintf(why, why_size, "%s: the size line is missing, or the matrix is not square", path), 0;
  }
  entry* e = malloc((size_t)(2 * nnz + 1) * sizeof *e);
  int64_t count = 0;
  for (long long t = 0; e && t < nnz; ++t) {
    long long i, j;
    double v;
    if (fscanf(f, "%lld %lld %lf", &i, &j, &v) != 3 || i < 1 || i > n || j < 1 || j > n) {
      fclose(f);
      free(e);
      return snprintf(why, why_size, "%s: entry %lld is malformed or outside the matrix", path,
                      t + 1), 0;
    }
    e[count++] = (entry){i - 1, j - 1, v};
    if (symmetric && i != j) e[count++] = (entry){j - 1, i - 1, v};
  }
  fclose(f);
  if (!e) return snprintf(why, why_size, "%s: no memory for its entries", path), 0;
  snprintf(B->name, sizeof B->name, "%s", path);
  B->n = n;
  B->first = n * rank / size;
  B->rows = n * (rank + 1) / size - B->first;
  ok = fill_block(B, e, count);
  free(e);
  if (!ok) snprintf(why, why_size, "no memory for the matrix");
  return ok;
}

/* ---- The solve ---- */

static int usage(int rank, const char* why) {
  if (rank == 0)
    fprintf(stderr, "mpi_solve: %s\nusage: mpi_solve [--method cg|bicgstab|gmres] "
            "[--precond none|jacobi] [--scheme fused|separate] [--rtol R] [--restart M] "
            "(--laplace2d N | --mtx FILE)\n", why);
  MPI_Finalize();
  return 2;
}

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  const char *method = "cg", *mtx = NULL;
  long long N = -1;
  spk_solver_options o;
  spk_solver_options_init(&o);
  for (int a = 1; a < argc; a += 2) {
    const char* value = a + 1 < argc ? argv[a + 1] : NULL;
    if (!value) return usage(rank, "an option without its value");
    if (!strcmp(argv[a], "--method")) method = value;
    else if (!strcmp(argv[a], "--precond") && !strcmp(value, "jacobi")) o.precond = SPK_PRECOND_JACOBI;
    else if (!strcmp(argv[a], "--precond") && !strcmp(value, "none")) o.precond = SPK_PRECOND_NONE;
    else if (!strcmp(argv[a], "--scheme") && !strcmp(value, "separate")) o.scheme = SPK_SCHEME_SEPARATE;
    else if (!strcmp(argv[a], "--scheme") && !strcmp(value, "fused")) o.scheme = SPK_SCHEME_FUSED;
    else if (!strcmp(argv[a], "--rtol")) o.rtol = atof(value);
    else if (!strcmp(argv[a], "--restart")) o.restart = atoi(value);
    else if (!strcmp(argv[a], "--laplace2d")) N = atoll(value);
    else if (!strcmp(argv[a], "--mtx")) mtx = value;
    else return usage(rank, "an unknown option or value");
  }
  int (*solver)(const spk_mpi_matrix*, const double*, const double*, double*,
                const spk_solver_options*, spk_solver_result*, char*, size_t) =
      !strcmp(method, "cg") ? spk_mpi_cg : !strcmp(method, "bicgstab") ? spk_mpi_bicgstab
      : !strcmp(method, "gmres") ? spk_mpi_gmres : NULL;
  if (!solver) return usage(rank, "--method is cg, bicgstab or gmres");
  if ((N < 0) == (mtx == NULL)) return usage(rank, "give --laplace2d N (N >= 0) or --mtx FILE");

  /* Every rank reads the same file: all fail alike, or none. */
  block B = {0};
  char why[400] = "no memory for the matrix";
  if (!(mtx ? read_mtx(&B, mtx, rank, size, why, sizeof why) : laplace2d(&B, N, rank, size)))
    return usage(rank, why);

  spk_mpi_matrix* A = NULL;
  char message[512];
  if (spk_mpi_matrix_create(&A, MPI_COMM_WORLD, SPK_MPI_ROWS, (int)o.scheme, B.n, B.first,
                            B.rows, B.ptr, B.col, B.val, 0, message, sizeof message) != SPK_OK)
    return usage(rank, message);
  double* b = malloc(((size_t)B.rows + 1) * sizeof *b);
  double* x = malloc(((size_t)B.rows + 1) * sizeof *x);
  for (int64_t i = 0; i < B.rows; ++i) b[i] = 1.0;
  spk_solver_result r;
  if (solver(A, b, NULL, x, &o, &r, message, sizeof message) != SPK_OK) return usage(rank, message);

  /* x gathered on rank 0, hashed there. */
  int* counts = malloc((size_t)size * sizeof *counts);
  int* displs = malloc((size_t)size * sizeof *displs);
  for (int p = 0; p < size; ++p)
    displs[p] = (int)(B.n * p / size), counts[p] = (int)(B.n * (p + 1) / size) - displs[p];
  double* whole = rank == 0 ? malloc(((size_t)B.n + 1) * sizeof *whole) : NULL;
  MPI_Gatherv(x, (int)B.rows, MPI_DOUBLE, whole, counts, displs, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    char line[SPK_DIGEST_LINE_SIZE];
    spk_digest_line(whole, (size_t)B.n, line, sizeof line);
    printf("%s on %s, n = %lld, %d rank%s: info %lld (%s) after %lld iterations, residual "
           "%.17g, tolerance %.17g\n", method, B.name, (long long)B.n, size, size == 1 ? "" : "s",
           (long long)r.info, spk_solver_info_name(r.info), (long long)r.iterations,
           r.residual_norm, r.tolerance);
    printf("%s\n", line);
  }
  spk_mpi_matrix_destroy(A);
  free(whole), free(counts), free(displs), free(b), free(x), free(B.ptr), free(B.col), free(B.val);
  MPI_Finalize();
  return r.info == SPK_SOLVER_CONVERGED ? 0 : 1;
}
