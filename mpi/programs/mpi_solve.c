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

#include "spkernels/mpi.h"

/* ---- SHA-256 (FIPS 180-4) ---- */

typedef struct {
  uint32_t h[8];
  uint8_t block[64];
  size_t used;
  uint64_t bytes;
} sha256;

static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void sha256_block(sha256* s) {
  uint32_t w[64], v[8];
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t)s->block[4 * t] << 24 | (uint32_t)s->block[4 * t + 1] << 16 |
           (uint32_t)s->block[4 * t + 2] << 8 | s->block[4 * t + 3];
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  memcpy(v, s->h, sizeof v);
  for (int t = 0; t < 64; ++t) {
    const uint32_t e = v[4], a = v[0];
    const uint32_t t1 = v[7] + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & v[5]) ^ (~e & v[6])) + K[t] + w[t];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
    memmove(v + 1, v, 7 * sizeof v[0]);
    v[4] += t1;
    v[0] = t1 + t2;
  }
  for (int i = 0; i < 8; ++i) s->h[i] += v[i];
}

static void sha256_init(sha256* s) {
  static const uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(s->h, h0, sizeof h0);
  s->used = 0;
  s->bytes = 0;
}

static void sha256_byte(sha256* s, uint8_t byte) {
  s->block[s->used++] = byte;
  ++s->bytes;
  if (s->used == 64) sha256_block(s), s->used = 0;
}

/* The digest in hex (65 chars with the terminator). */
static void sha256_hex(sha256* s, char* hex) {
  const uint64_t bits = s->bytes * 8;
  sha256_byte(s, 0x80);
  while (s->used != 56) sha256_byte(s, 0);
  for (int i = 7; i >= 0; --i) sha256_byte(s, (uint8_t)(bits >> (8 * i)));
  for (int i = 0; i < 8; ++i) sprintf(hex + 8 * i, "%08x", (unsigned)s->h[i]);
}

/* SHA-256 of x's doubles, each its 8 IEEE bytes least significant first. */
static void digest_doubles(const double* x, int64_t n, char* hex) {
  sha256 s;
  sha256_init(&s);
  for (int64_t i = 0; i < n; ++i) {
    uint64_t bits;
    memcpy(&bits, &x[i], sizeof bits);
    for (int b = 0; b < 8; ++b) sha256_byte(&s, (uint8_t)(bits >> (8 * b)));
  }
  sha256_hex(&s, hex);
}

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
    char hex[65];
    digest_doubles(whole, B.n, hex);
    printf("%s on %s, n = %lld, %d rank%s: info %lld (%s) after %lld iterations, residual "
           "%.17g, tolerance %.17g\n", method, B.name, (long long)B.n, size, size == 1 ? "" : "s",
           (long long)r.info, spk_solver_info_name(r.info), (long long)r.iterations,
           r.residual_norm, r.tolerance);
    printf("sha256 %s of x's %lld doubles, little-endian\n", hex, (long long)B.n);
  }
  spk_mpi_matrix_destroy(A);
  free(whole), free(counts), free(displs), free(b), free(x), free(B.ptr), free(B.col), free(B.val);
  MPI_Finalize();
  return r.info == SPK_SOLVER_CONVERGED ? 0 : 1;
}
