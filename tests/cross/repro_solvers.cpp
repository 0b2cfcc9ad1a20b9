// spk_repro_solvers: SHA-256 digests of the Krylov solvers' results, from operands that every
// architecture builds alike, for a cross build to compare with the native one.
//
// CG, BiCGSTAB and GMRES each run on a small 5-point operator (a Laplacian for CG, with
// convection for the others; BiCGSTAB's held by columns), with no preconditioner, Jacobi, and
// a pair of triangular factors (the lower triangle of A by rows and the upper by columns),
// under both rounding schemes and on 1, 2, 3 and 4 threads, every product, solve and update
// split however short (SPK_PLAN_ALWAYS_PARALLEL). Each run prints two lines:
//
//   SCHEME METHOD_PRECOND_tT       the SHA-256 of x's bits, each element little-endian (as
//                                  spk_host solve prints it)
//   SCHEME METHOD_PRECOND_tT_run   the SHA-256 of info, iterations, products and every residual
//                                  norm the stopping rule tested, each 8 bytes little-endian
//
// and on one thread a comment line with the outcome.
//
// The matrix values are small integers and halves and b is integers over 256, so no
// floating-point conversion of the platform takes part in making them.
//
//   spk_repro_solvers [--rounding nearest|downward|upward|towardzero]
#include <bit>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sha256.hpp"
#include "spkernels/solvers.h"

namespace {

using Vec = std::vector<double>;
using Idx = std::vector<int32_t>;

struct Matrix {
  int32_t n = 0;
  Idx ptr{0}, ind;
  Vec val;
};

// The 5-point stencil on a k x k grid by rows: 4, 4.5 or 5 on the diagonal (by the row's
// remainder mod 3, so that Jacobi is not a scaling by a power of 2), -1 - c and -1 + c to the
// left and right, -1 - c / 2 and -1 + c / 2 below and above. `keep` picks the entries by their
// position relative to the diagonal (-1 left of it, 0 on it, 1 right of it).
template <class Keep>
Matrix five_point(int32_t k, double c, Keep keep) {
  Matrix A;
  A.n = k * k;
  auto add = [&](int32_t i, int32_t j, double v) {
    if (!keep(j < i ? -1 : j > i ? 1 : 0)) return;
    A.ind.push_back(j);
    A.val.push_back(v);
  };
  for (int32_t y = 0; y < k; ++y)
    for (int32_t x = 0; x < k; ++x) {
      const int32_t i = y * k + x;
      if (y > 0) add(i, i - k, -1 - c / 2);
      if (x > 0) add(i, i - 1, -1 - c);
      add(i, i, 4 + (i % 3) / 2.0);
      if (x < k - 1) add(i, i + 1, -1 + c);
      if (y < k - 1) add(i, i + k, -1 + c / 2);
      A.ptr.push_back(static_cast<int32_t>(A.ind.size()));
    }
  return A;
}

// The arrays as the solver takes them; by columns they are those of the transpose.
spk_solver_matrix view(const Matrix& A, spk_storage storage) {
  return {storage,      A.n,        A.n,          A.val.data(), A.val.size(),
          A.ind.data(), A.ind.size(), A.ptr.data(), A.ptr.size()};
}

// splitmix64, then integers in -1000 .. 1000 over 256: exact doubles.
Vec right_hand_side(int32_t n) {
  std::uint64_t state = 12345;
  Vec b(static_cast<std::size_t>(n));
  for (double& v : b) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    v = static_cast<double>(static_cast<int>(z % 2001) - 1000) / 256;
  }
  return b;
}

class Words {
 public:
  void add(std::uint64_t w) {
    unsigned char le[8];
    for (int k = 0; k < 8; ++k) le[k] = static_cast<unsigned char>(w >> (8 * k));
    hash_.update(le, 8);
  }
  void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  std::string hex() { return spk::digest::hex(hash_.finish()); }

 private:
  spk::digest::Sha256 hash_;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "spk_repro_solvers: %s\n", message.c_str());
  std::exit(2);
}

using Solver = int (*)(const spk_solver_matrix*, const double*, const double*, double*,
                       const spk_solver_options*, spk_solver_result*, char*, size_t);

struct Method {
  const char* name;
  Solver solve;
  double convection;  // 0: the Laplacian, symmetric positive definite
  spk_storage storage;
};

void run(const Method& m, const char* precond, spk_scheme scheme, int threads) {
  constexpr int32_t k = 12;
  const auto all = [](int) { return true; };
  const Matrix A = five_point(k, m.convection, all);
  const Matrix L = five_point(k, m.convection, [](int side) { return side <= 0; });
  // The upper triangle by columns: the arrays of the lower triangle of A's transpose by rows.
  const Matrix Ut = five_point(k, -m.convection, [](int side) { return side <= 0; });
  const Vec b = right_hand_side(A.n);
  Vec x(b.size()), history(2 * 200 + 1);

  spk_solver_options o;
  spk_solver_options_init(&o);
  o.rtol = 1e-10;
  o.maxiter = 200;
  o.restart = 10;
  o.threads = threads;
  o.plan_flags = SPK_PLAN_ALWAYS_PARALLEL;
  o.scheme = scheme;
  o.history = history.data();
  o.history_len = static_cast<int64_t>(history.size());
  if (std::strcmp(precond, "jacobi") == 0) o.precond = SPK_PRECOND_JACOBI;
  if (std::strcmp(precond, "triangular") == 0) {
    o.precond = SPK_PRECOND_TRIANGULAR;
    o.L = view(L, SPK_STORAGE_ROWS);
    o.U = view(Ut, SPK_STORAGE_COLUMNS);
  }
  // By columns, A's arrays are its transpose's by rows: the same operator with the convection
  // reversed, held by columns.
  const Matrix held = m.storage == SPK_STORAGE_COLUMNS ? five_point(k, -m.convection, all) : A;
  const spk_solver_matrix a = view(held, m.storage);
  spk_solver_result r{};
  char message[512] = "";
  const int code = m.solve(&a, b.data(), nullptr, x.data(), &o, &r, message, sizeof message);
  const char* scheme_name = scheme == SPK_SCHEME_FUSED ? "fused" : "separate";
  const std::string name = std::string(m.name) + "_" + precond + "_t" + std::to_string(threads);
  if (code != SPK_OK)
    fail(name + " (" + scheme_name + ") refused: " + message + " [" + spk_solver_error_name(code) + "]");
  if (r.history_count > o.history_len) fail(name + ": more residual norms than the history holds");
  Words run;
  run.add(static_cast<std::uint64_t>(r.info));
  run.add(static_cast<std::uint64_t>(r.iterations));
  run.add(static_cast<std::uint64_t>(r.products));
  for (int64_t i = 0; i < r.history_count; ++i) run.add(history[static_cast<std::size_t>(i)]);
  std::printf("%s %s %s\n", scheme_name, name.c_str(),
              spk::digest::sha256_of_doubles(x.data(), x.size()).c_str());
  std::printf("%s %s_run %s\n", scheme_name, name.c_str(), run.hex().c_str());
  if (threads == 1)
    std::printf("# %s %s: info %lld after %lld iterations, residual %.3e\n", scheme_name,
                name.c_str(), static_cast<long long>(r.info), static_cast<long long>(r.iterations),
                r.residual_norm);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* rounding = "nearest";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounding") != 0 || i + 1 == argc)
      fail(std::string("unknown argument '") + argv[i] +
           "' (usage: spk_repro_solvers [--rounding nearest|downward|upward|towardzero])");
    rounding = argv[++i];
  }
  const struct {
    const char* name;
    int mode;
  } modes[] = {{"nearest", FE_TONEAREST}, {"downward", FE_DOWNWARD}, {"upward", FE_UPWARD},
               {"towardzero", FE_TOWARDZERO}};
  int mode = -1;
  for (const auto& m : modes)
    if (std::strcmp(rounding, m.name) == 0) mode = m.mode;
  if (mode == -1 || std::fesetround(mode) != 0)
    fail(std::string("--rounding '") + rounding +
         "': expected nearest, downward, upward or towardzero (one this target can set)");

  const Method methods[] = {{"cg", spk_cg, 0.0, SPK_STORAGE_ROWS},
                            {"bicgstab", spk_bicgstab, 0.5, SPK_STORAGE_COLUMNS},
                            {"gmres", spk_gmres, 0.5, SPK_STORAGE_ROWS}};
  std::printf("# rounding %s, 5-point operators on a 12 x 12 grid, every update split\n",
              rounding);
  for (spk_scheme scheme : {SPK_SCHEME_SEPARATE, SPK_SCHEME_FUSED})
    for (const Method& m : methods)
      for (const char* precond : {"none", "jacobi", "triangular"})
        for (int threads : {1, 2, 3, 4}) run(m, precond, scheme, threads);
  return 0;
}
