// The square operands of the solver tests, single-process and over MPI ranks alike: a matrix
// by rows, the 5-point stencils, the transpose (the same matrix by columns), the
// spk_solver_matrix that holds one, and seeded vectors.
#ifndef SPK_TESTS_SOLVER_OPERANDS_HPP
#define SPK_TESTS_SOLVER_OPERANDS_HPP

#include <cstdint>
#include <random>
#include <vector>

#include "spkernels/solvers.h"

namespace spk::test {

// A square matrix by rows (or, read as its transpose's, by columns).
struct Csr {
  int32_t n = 0;
  std::vector<int32_t> ptr{0}, ind;
  std::vector<double> val;
  void add(int32_t col, double v) {
    ind.push_back(col);
    val.push_back(v);
  }
  void end_row() { ptr.push_back(int32_t(ind.size())); }
};

// The 5-point stencil on a k x k grid: 4 + (i mod 7) diagonal_step on the diagonal of row i,
// -1 - b and -1 + b to the left and right neighbours, -1 - c and -1 + c below and above
// (b = c = 0: the Laplacian; a diagonal_step of 1/8 makes a diagonal that Jacobi does not
// divide by exactly).
inline Csr five_point(int32_t k, double b = 0, double c = 0, double diagonal_step = 0) {
  Csr A;
  A.n = k * k;
  for (int32_t y = 0; y < k; ++y)
    for (int32_t x = 0; x < k; ++x) {
      const int32_t i = y * k + x;
      if (y > 0) A.add(i - k, -1 - c);
      if (x > 0) A.add(i - 1, -1 - b);
      A.add(i, 4 + (i % 7) * diagonal_step);
      if (x < k - 1) A.add(i + 1, -1 + b);
      if (y < k - 1) A.add(i + k, -1 + c);
      A.end_row();
    }
  return A;
}

// A by columns (rows ascending within a column), which is A's transpose by rows.
inline Csr transpose(const Csr& A) {
  Csr T;
  T.n = A.n;
  for (int32_t j = 0; j < A.n; ++j) {
    for (int32_t i = 0; i < A.n; ++i)
      for (int32_t p = A.ptr[size_t(i)]; p < A.ptr[size_t(i) + 1]; ++p)
        if (A.ind[size_t(p)] == j) T.add(i, A.val[size_t(p)]);
    T.end_row();
  }
  return T;
}

inline spk_solver_matrix held(const Csr& A, spk_storage storage) {
  return {storage,      A.n,          A.n,          A.val.data(), A.val.size(),
          A.ind.data(), A.ind.size(), A.ptr.data(), A.ptr.size()};
}

// n values uniform in [-1, 1) from the seed.
inline std::vector<double> random_vector(int32_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& e : v) e = u(rng);
  return v;
}

}  // namespace spk::test

#endif  // SPK_TESTS_SOLVER_OPERANDS_HPP
