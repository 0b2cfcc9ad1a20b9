// The benchmark's cases: the bundles, the matrices, and the case of one kernel on one matrix
// (the literal loops in both schemes, ours, and the peers: Eigen, CXSparse, librsb).
#include "cases.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "peers.hpp"
#include "reference/kernels.hpp"

namespace spk::bench {

namespace {

using peers::Complex;
using peers::View;

Vec random_vec(size_t n, uint64_t seed) {
  Vec v(n);
  for (size_t t = 0; t < n; ++t) v[t] = hashed_value(t, seed, 11) - 1.0;
  return v;
}

std::vector<Complex> interleave(const double* re, const double* im, size_t n) {
  std::vector<Complex> z(n);
  for (size_t t = 0; t < n; ++t) z[t] = Complex(re[t], im[t]);
  return z;
}

Vec split(const std::vector<Complex>& z) {
  Vec v(2 * z.size());
  for (size_t t = 0; t < z.size(); ++t) v[t] = z[t].real(), v[z.size() + t] = z[t].imag();
  return v;
}

View view(const Csr& a) {
  return View{a.rows, a.cols, a.ptr.data(), a.ind.data(), a.val.data(), a.stored()};
}
// The same arrays read column-compressed: the columns are the rows above.
View view_csc(const Csr& a) { return view(a); }

constexpr double kScale = 0.75;
const double kUnwritten = std::nan("0x5eed");
const double kOne = 1.0, kZero = 0.0;
constexpr int32_t kMatMultColumns = 16;

// y = A x, or y += kScale A x, with Eigen's product (threaded when Eigen is, row-major only).
template <class Sp>
void eigen_vec_mult(const Sp& A, const Vec* B, bool add, double* o) {
  Eigen::Map<const Eigen::VectorXd> x(B->data(), A.cols());
  Eigen::Map<Eigen::VectorXd> y(o, A.rows());
  if (add) y.noalias() += kScale * (A * x);
  else y.noalias() = A * x;
}

peers::RsbMatrix* make_rsb(Buffers& buf) { return buf.hold<peers::RsbMatrix>(); }

using peers::SpCol;
using peers::SpColZ;
using peers::SpRow;
using peers::SpRowZ;

// Adds the literal loops and ours for a kernel whose only output is a real vector of length
// len (or two of them, complex), given one call per implementation; adds the peers.
//
// Every implementation of a case writes the same output buffer. Where the output lies against
// the inputs decides how often a scattered store and a later load share their low twelve
// address bits (the load then waits for the store): the same literal loop timed into two
// separately allocated outputs ran 8-13 % apart on matrices held in cache, which a per-case
// output would have charged to the implementations. Each one's result is taken right after
// its checking run, before the next one runs.
struct Builder {
  Case& c;
  Buffers& buf;
  const Setup& setup;
  Vec* shared_out = nullptr;

  Vec* output_of_length(size_t len) {
    if (!shared_out || shared_out->size() != len) shared_out = buf.make(len);
    return shared_out;
  }

  // An implementation writing a real output of length len, from *start when start is given.
  void add(std::string name, Kind kind, bool is_fused, bool timed, size_t len, const Vec* start,
           std::function<void(double*)> call) {
    Vec* out = output_of_length(len);
    Impl im;
    im.name = std::move(name);
    im.kind = kind;
    im.fused = is_fused;
    im.timed = timed;
    // Without a starting state the output is filled with a NaN of its own payload, so that an
    // element an implementation fails to write cannot keep the previous one's result.
    im.reset = [out, start] {
      if (start) *out = *start;
      else std::fill(out->begin(), out->end(), kUnwritten);
    };
    im.run = [call, out] { call(out->data()); };
    im.output = [out] { return *out; };
    c.impls.push_back(std::move(im));
  }

  // ours(kernels, out) runs a table of kernels into out and literal(arith, out) the literal
  // loop under the scheme of arith's type.
  template <class Literal>
  void ours_and_baseline(size_t len, const Vec* start,
                         std::function<void(const Bundle&, double*)> ours, Literal literal) {
    const bool timed = setup.baselines_timed;
    add("baseline", Kind::Baseline, false, timed, len, start,
        [literal](double* o) { literal(spk::Separate{}, o); });
    add("baseline fused", Kind::FusedBaseline, true, timed, len, start,
        [literal](double* o) { literal(spk::Fused{}, o); });
    for (const Ours& e : setup.ours) {
      const Bundle* k = e.kernels;
      add(e.name, Kind::Ours, e.fused, e.timed, len, start, [ours, k](double* o) { ours(*k, o); });
    }
    for (const Ours& e : setup.literal_modules) {
      const Bundle* k = e.kernels;
      add(e.name, Kind::LiteralModule, e.fused, e.timed, len, start, [ours, k](double* o) { ours(*k, o); });
    }
  }

  // Kernel K from each table of ours and its literal loop (the tests' reference loop) in both
  // schemes, each called as args(f, out) calls it, with the kernel's parameter list; the
  // literal loop under the fused scheme also gives the case's reference bits.
  template <spk_kernel K, class Args>
  void kernel_and_literal(size_t len, const Vec* start, Args args) {
    Vec ref = start ? *start : Vec(len);
    args(spk::ref::loop<K, spk::Fused>(), ref.data());
    c.ref_fused = std::move(ref);
    ours_and_baseline(
        len, start, [args](const Bundle& k, double* o) { args(k.get<K>(), o); },
        [args](auto arith, double* o) { args(spk::ref::loop<K, decltype(arith)>(), o); });
  }

  void peer(std::string name, size_t len, const Vec* start, std::function<void(double*)> call) {
    add(std::move(name), Kind::Peer, false, true, len, start, std::move(call));
  }

  // librsb's real product, y = A x or y += kScale A x, on A read by rows or by columns.
  void rsb_vec_mult(const View& A, bool rows_compressed, size_t len, const Vec* start, const Vec* B,
                    bool add) {
    peers::RsbMatrix* R = make_rsb(buf);
    if (peers::rsb_build(*R, A, A.val, false, rows_compressed, RSB_FLAG_NOFLAGS))
      peer("librsb", len, start, [R, B, add](double* o) {
        const double beta = add ? 1.0 : 0.0, alpha = add ? kScale : 1.0;
        rsb_spmv(RSB_TRANSPOSITION_N, &alpha, R->m, B->data(), 1, &beta, o, 1);
      });
  }

  // A complex peer writing interleaved complex numbers.
  void peer_z(std::string name, size_t len, std::function<void(Complex*)> call) {
    std::vector<Complex>* out = buf.make_z(len);
    Impl im;
    im.name = std::move(name);
    im.kind = Kind::Peer;
    im.reset = [] {};
    im.run = [call, out] { call(out->data()); };
    im.output = [out] { return split(*out); };
    c.impls.push_back(std::move(im));
  }
};

// The case of kernel K on w, chosen by what its row of the table says it computes; false when
// the kernel does not apply to the matrix.
template <spk_kernel K>
bool build_case_of(Workspace& w, const Setup& setup, Buffers& buf, Case& c) {
  constexpr spk_kernel_desc row = spk::kernel_rows[K];
  constexpr bool add = row.flags & SPK_KERNEL_SCALED;  // C = a A B + C
  constexpr bool real_vector = !(row.flags & (SPK_KERNEL_COMPLEX | SPK_KERNEL_MATRIX));
  Builder b{c, buf, setup};
  const Csr& g = w.general;
  const View G = view(g);
  const int32_t rows = g.rows, cols = g.cols;
  const double A_bytes = 12.0 * double(g.stored()) + 4.0 * (double(rows) + 1);

  if constexpr (row.family == SPK_FAMILY_PRODUCT && row.storage == SPK_STORAGE_ROWS && real_vector) {
    const Vec* B = buf.make(0);
    *const_cast<Vec*>(B) = random_vec(size_t(cols), 1);
    const Vec* C0 = add ? buf.make(0) : nullptr;
    if (add) *const_cast<Vec*>(C0) = random_vec(size_t(rows), 2);
    c.bytes = A_bytes + 8.0 * cols + 8.0 * rows * (add ? 2 : 1);
    b.kernel_and_literal<K>(size_t(rows), C0, [&g, B, rows, cols](auto&& f, double* o) {
      if constexpr (add) f(cols, rows, kScale, g.val.data(), g.ind.data(), g.ptr.data(), B->data(), o);
      else f(cols, rows, g.val.data(), g.ind.data(), g.ptr.data(), B->data(), o);
    });
    b.peer("eigen row-major", size_t(rows), C0, [G, B, add](double* o) {
      eigen_vec_mult(peers::eigen_map<SpRow>(G, G.val, true), B, add, o);
    });
    b.rsb_vec_mult(G, true, size_t(rows), C0, B, add);
    return true;
  } else if constexpr (row.family == SPK_FAMILY_PRODUCT && row.storage == SPK_STORAGE_COLUMNS &&
                       real_vector) {
    // The arrays read column-compressed: m = extent (cols of g), n = vectors (rows of g).
    const int32_t m = cols, n = rows;
    Vec* B = buf.make(0);
    *B = random_vec(size_t(n), 3);
    Vec* C0 = add ? buf.make(0) : nullptr;
    if (add) *C0 = random_vec(size_t(m), 4);
    c.bytes = A_bytes + 8.0 * n + 16.0 * m;
    b.kernel_and_literal<K>(size_t(m), C0, [&g, B, m, n](auto&& f, double* o) {
      if constexpr (add) f(m, n, kScale, g.val.data(), g.ind.data(), g.ptr.data(), B->data(), o);
      else f(m, n, g.val.data(), g.ind.data(), g.ptr.data(), B->data(), o);
    });
    b.peer("eigen col-major", size_t(m), C0, [G, B, add](double* o) {
      eigen_vec_mult(peers::eigen_map<SpCol>(G, G.val, false), B, add, o);
    });
    if (setup.threaded_peers) {
      const SpRow* R = buf.hold<SpRow>(peers::eigen_map<SpCol>(G, G.val, false));
      b.peer("eigen row-major copy", size_t(m), C0, [R, B, add](double* o) { eigen_vec_mult(*R, B, add, o); });
    }
    if (!add)
      b.peer("cs_gaxpy", size_t(m), nullptr, [G, B, m](double* o) {
        cs_di A = peers::cs_view(G);
        std::fill(o, o + m, 0.0);
        cs_di_gaxpy(&A, B->data(), o);
      });
    b.rsb_vec_mult(G, false, size_t(m), C0, B, add);
    return true;
  } else if constexpr (row.family == SPK_FAMILY_PRODUCT && row.storage != SPK_STORAGE_SYMMETRIC &&
                       (row.flags & SPK_KERNEL_COMPLEX)) {
    constexpr bool rowwise = row.storage == SPK_STORAGE_ROWS;
    const int32_t in_len = rowwise ? cols : rows, out_len = rowwise ? rows : cols;
    if (w.general_im.empty()) w.general_im = imaginary_parts(g);
    if (w.general_z.empty()) w.general_z = interleave(g.val.data(), w.general_im.data(), g.val.size());
    const double* im = w.general_im.data();
    Vec* B = buf.make(0);
    *B = random_vec(size_t(in_len), 5);
    Vec* BIm = buf.make(0);
    *BIm = random_vec(size_t(in_len), 6);
    std::vector<Complex>* Bz = buf.make_z(0);
    *Bz = interleave(B->data(), BIm->data(), B->size());
    c.bytes = 20.0 * double(g.stored()) + 4.0 * (rows + 1) + 16.0 * in_len +
              16.0 * out_len * (rowwise ? 1 : 2);
    const size_t len = size_t(out_len);
    // C and CIm one after the other in the case's output.
    b.kernel_and_literal<K>(2 * len, nullptr, [&g, im, B, BIm, rows, cols, len](auto&& f, double* o) {
      f(cols, rows, g.val.data(), im, g.ind.data(), g.ptr.data(), B->data(), BIm->data(), o, o + len);
    });
    const Complex* z = w.general_z.data();
    b.peer_z(rowwise ? "eigen row-major" : "eigen col-major", len, [G, z, Bz, rowwise, in_len, out_len](Complex* o) {
      Eigen::Map<const Eigen::VectorXcd> x(Bz->data(), in_len);
      Eigen::Map<Eigen::VectorXcd> y(o, out_len);
      if (rowwise) y.noalias() = peers::eigen_map<SpRowZ>(G, z, true) * x;
      else y.noalias() = peers::eigen_map<SpColZ>(G, z, false) * x;
    });
    if (!rowwise && setup.threaded_peers) {
      const SpRowZ* R = buf.hold<SpRowZ>(peers::eigen_map<SpColZ>(G, z, false));
      b.peer_z("eigen row-major copy", len, [R, Bz, in_len, out_len](Complex* o) {
        Eigen::Map<Eigen::VectorXcd>(o, out_len).noalias() = *R * Eigen::Map<const Eigen::VectorXcd>(Bz->data(), in_len);
      });
    }
    if (!rowwise)
      b.peer_z("cs_gaxpy", len, [G, z, Bz, out_len](Complex* o) {
        cs_ci A = peers::cs_view(G, z);
        std::fill(o, o + out_len, Complex(0.0, 0.0));
        cs_ci_gaxpy(&A, Bz->data(), o);
      });
    peers::RsbMatrix* R = make_rsb(buf);
    if (peers::rsb_build(*R, G, z, true, rowwise, RSB_FLAG_NOFLAGS))
      b.peer_z("librsb", len, [R, Bz](Complex* o) {
        const Complex alpha(1.0, 0.0), beta(0.0, 0.0);
        rsb_spmv(RSB_TRANSPOSITION_N, &alpha, R->m, Bz->data(), 1, &beta, o, 1);
      });
    return true;
  } else if constexpr (row.family == SPK_FAMILY_PRODUCT && row.storage == SPK_STORAGE_SYMMETRIC) {
    if (!w.square) return false;
    constexpr bool complex = row.flags & SPK_KERNEL_COMPLEX;
    if (w.upper_sym.rows == 0) w.upper_sym = upper_part(g);
    const Csr& u = w.upper_sym;
    const View U = view(u);
    const int32_t n = u.rows;
    const size_t len = size_t(n);
    Vec* B = buf.make(0);
    *B = random_vec(len, 7);
    if constexpr (!complex) {
      c.bytes = 12.0 * double(u.stored()) + 4.0 * (n + 1) + 8.0 * n + 16.0 * n;
      b.kernel_and_literal<K>(len, nullptr, [&u, B, n](auto&& f, double* o) {
        f(n, n, u.val.data(), u.ind.data(), u.ptr.data(), B->data(), o);
      });
      b.peer("eigen selfadjoint upper", len, nullptr, [U, B, n](double* o) {
        auto A = peers::eigen_map<SpRow>(U, U.val, true);
        Eigen::Map<const Eigen::VectorXd> x(B->data(), n);
        Eigen::Map<Eigen::VectorXd> y(o, n);
        y.noalias() = A.selfadjointView<Eigen::Upper>() * x;
      });
      if (setup.threaded_peers && w.symmetric)  // the whole matrix, row-major
        b.peer("eigen row-major full", len, nullptr, [G, B](double* o) {
          eigen_vec_mult(peers::eigen_map<SpRow>(G, G.val, true), B, false, o);
        });
      peers::RsbMatrix* R = make_rsb(buf);
      if (peers::rsb_build(*R, U, U.val, false, true, RSB_FLAG_UPPER_SYMMETRIC))
        b.peer("librsb", len, nullptr, [R, B](double* o) {
          rsb_spmv(RSB_TRANSPOSITION_N, &kOne, R->m, B->data(), 1, &kZero, o, 1);
        });
      return true;
    } else {
      if (w.upper_sym_im.empty()) {
        if (w.general_im.empty()) w.general_im = imaginary_parts(g);
        Csr with_im = g;
        with_im.im = w.general_im;
        w.upper_sym_im = upper_part(with_im).im;
        w.upper_sym_z = interleave(u.val.data(), w.upper_sym_im.data(), u.val.size());
      }
      const double* im = w.upper_sym_im.data();
      Vec* BIm = buf.make(0);
      *BIm = random_vec(len, 8);
      std::vector<Complex>* Bz = buf.make_z(0);
      *Bz = interleave(B->data(), BIm->data(), len);
      c.bytes = 20.0 * double(u.stored()) + 4.0 * (n + 1) + 16.0 * n + 32.0 * n;
      b.kernel_and_literal<K>(2 * len, nullptr, [&u, im, B, BIm, n, len](auto&& f, double* o) {
        f(n, n, u.val.data(), im, u.ind.data(), u.ptr.data(), B->data(), BIm->data(), o, o + len);
      });
      // Eigen's selfadjointView is Hermitian for complex scalars: not the same product.
      peers::RsbMatrix* R = make_rsb(buf);
      const Complex* z = w.upper_sym_z.data();
      if (peers::rsb_build(*R, U, z, true, true, RSB_FLAG_UPPER_SYMMETRIC))
        b.peer_z("librsb", len, [R, Bz](Complex* o) {
          const Complex alpha(1.0, 0.0), beta(0.0, 0.0);
          rsb_spmv(RSB_TRANSPOSITION_N, &alpha, R->m, Bz->data(), 1, &beta, o, 1);
        });
      return true;
    }
  } else if constexpr (row.family == SPK_FAMILY_PRODUCT && row.storage == SPK_STORAGE_COLUMNS &&
                       (row.flags & SPK_KERNEL_MATRIX)) {
    // A is m x k column-compressed (our arrays read by columns), B and C have stride m.
    const int32_t m = cols, k = rows, n = kMatMultColumns;
    const size_t b_len = size_t(n - 1) * size_t(m) + size_t(k), c_len = size_t(m) * n;
    Vec* B = buf.make(0);
    *B = random_vec(b_len, 9);
    c.bytes = A_bytes + 8.0 * double(b_len) + 16.0 * double(c_len);
    // No spare rows between the columns of B and C.
    b.kernel_and_literal<K>(c_len, nullptr, [&g, B, m, n, k](auto&& f, double* o) {
      f(m, n, k, g.val.data(), g.ind.data(), g.ptr.data(), B->data(), 0, o);
    });
    b.peer("eigen col-major", c_len, nullptr, [G, B, m, n, k](double* o) {
      auto A = peers::eigen_map<SpCol>(G, G.val, false);
      Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> x(B->data(), k, n, Eigen::OuterStride<>(m));
      Eigen::Map<Eigen::MatrixXd> y(o, m, n);
      y.noalias() = A * x;
    });
    if (setup.threaded_peers) {
      const SpRow* R = buf.hold<SpRow>(peers::eigen_map<SpCol>(G, G.val, false));
      b.peer("eigen row-major copy", c_len, nullptr, [R, B, m, n, k](double* o) {
        Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> x(B->data(), k, n, Eigen::OuterStride<>(m));
        Eigen::Map<Eigen::MatrixXd>(o, m, n).noalias() = *R * x;
      });
    }
    b.peer("cs_gaxpy per column", c_len, nullptr, [G, B, m, n](double* o) {
      cs_di A = peers::cs_view(G);
      std::fill(o, o + size_t(m) * n, 0.0);
      for (int32_t col = 0; col < n; ++col) cs_di_gaxpy(&A, B->data() + size_t(col) * m, o + size_t(col) * m);
    });
    if (m == k) {  // librsb wants B with k rows at leading dimension k
      peers::RsbMatrix* R = make_rsb(buf);
      if (peers::rsb_build(*R, G, G.val, false, false, RSB_FLAG_NOFLAGS))
        b.peer("librsb", c_len, nullptr, [R, B, m, n](double* o) {
          rsb_spmm(RSB_TRANSPOSITION_N, &kOne, R->m, n, RSB_FLAG_WANT_COLUMN_MAJOR_ORDER, B->data(), m, &kZero, o, m);
        });
    }
    return true;
  } else if constexpr (row.family == SPK_FAMILY_SOLVE && row.storage != SPK_STORAGE_SYMMETRIC) {
    constexpr bool lower = row.triangle == SPK_TRIANGLE_LOWER;
    constexpr bool rowwise = row.storage == SPK_STORAGE_ROWS;
    constexpr bool csc_lower = !rowwise && lower, csc_upper = !rowwise && !lower,
                   csr_lower = rowwise && lower;
    if (!w.square) return false;
    // The lower triangle by rows is the upper triangle by columns, and the other way round.
    const bool need_lower_rows = csr_lower || csc_upper;
    if (need_lower_rows && w.lower.rows == 0) w.lower = triangle(g, true);
    if (!need_lower_rows && w.upper.rows == 0) w.upper = triangle(g, false);
    const Csr& t = need_lower_rows ? w.lower : w.upper;
    const View T = view(t);
    const int32_t n = t.rows;
    const size_t len = size_t(n);
    Vec* B = buf.make(0);
    *B = random_vec(len, 10);
    c.bytes = 12.0 * double(t.stored()) + 4.0 * (n + 1) + 8.0 * n + 16.0 * n;
    b.kernel_and_literal<K>(len, nullptr, [&t, B, n](auto&& f, double* o) {
      f(n, t.val.data(), t.ind.data(), t.ptr.data(), B->data(), o);
    });
    // Which triangle the matrix is, as the peer sees it.
    const bool lower_matrix = lower;
    b.peer(rowwise ? "eigen row-major" : "eigen col-major", len, nullptr, [T, B, n, rowwise, lower_matrix](double* o) {
      Eigen::Map<Eigen::VectorXd> x(o, n);
      x = Eigen::Map<const Eigen::VectorXd>(B->data(), n);
      if (rowwise) {
        auto A = peers::eigen_map<SpRow>(T, T.val, true);
        if (lower_matrix) A.triangularView<Eigen::Lower>().solveInPlace(x);
        else A.triangularView<Eigen::Upper>().solveInPlace(x);
      } else {
        auto A = peers::eigen_map<SpCol>(T, T.val, false);
        if (lower_matrix) A.triangularView<Eigen::Lower>().solveInPlace(x);
        else A.triangularView<Eigen::Upper>().solveInPlace(x);
      }
    });
    // CXSparse is column-compressed: a row-compressed triangle is the transpose of the
    // column-compressed one, solved with the transposed solves.
    const char* cs_name = csc_lower ? "cs_lsolve" : csc_upper ? "cs_usolve"
                          : csr_lower ? "cs_utsolve (transposed)" : "cs_ltsolve (transposed)";
    b.peer(cs_name, len, nullptr, [T, B, n, csc_lower, csc_upper, csr_lower](double* o) {
      std::copy(B->data(), B->data() + n, o);
      cs_di A = peers::cs_view(T);
      if (csc_lower) cs_di_lsolve(&A, o);
      else if (csc_upper) cs_di_usolve(&A, o);
      else if (csr_lower) cs_di_utsolve(&A, o);
      else cs_di_ltsolve(&A, o);
    });
    peers::RsbMatrix* R = make_rsb(buf);
    const rsb_flags_t tri = lower_matrix ? RSB_FLAG_LOWER_TRIANGULAR : RSB_FLAG_UPPER_TRIANGULAR;
    if (peers::rsb_build(*R, T, T.val, false, rowwise, tri))
      b.peer("librsb", len, nullptr, [R, B](double* o) {
        rsb_spsv(RSB_TRANSPOSITION_N, &kOne, R->m, B->data(), 1, o, 1);
      });
    return true;
  } else {
    static_assert(K != K, "a row of kernels.def that no case here knows how to build");
  }
}

}  // namespace

bool build_case(const std::string& kernel, Workspace& w, const Setup& setup, Buffers& buf, Case& c) {
  c.kernel = kernel;
  bool built = false;
  for_each_kernel([&](auto K) {
    if (kernel == spk::kernel_name(K)) built = build_case_of<decltype(K)::value>(w, setup, buf, c);
  });
  return built;
}


Bundle load_bundle(const std::string& path, const std::string& label) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "spk_bench: cannot load bundle %s: %s (build the bundles first)\n",
                 path.c_str(), dlerror());
    std::exit(1);
  }
  auto sym = [&](const char* name) {
    void* f = dlsym(h, name);
    if (!f) {
      std::fprintf(stderr, "spk_bench: bundle %s does not export %s\n", path.c_str(), name);
      std::exit(1);
    }
    return f;
  };
  Bundle b;
  b.label = label;
  for_each_kernel([&](auto K) {
    constexpr spk_kernel k = decltype(K)::value;
    b.get<k>() = reinterpret_cast<spk::kernel_fn<spk::signature_of(k)>*>(sym(spk::kernel_name(k)));
  });
  return b;
}

// ---- The matrices --------------------------------------------------------------------------

std::vector<MatrixSource> matrix_list(const Options& o, const char* program) {
  std::vector<MatrixSource> list;
  auto gen = [&](std::string name, std::string group, std::function<Csr()> f) {
    list.push_back({std::move(name), std::move(group), [f](bool& sym) {
                      Csr a = f();
                      sym = is_symmetric(a);
                      return a;
                    }});
  };
  if (!o.quick) {
    gen("lap2d-1000", "large", [] { return laplacian_2d(1000); });
    gen("stencil27-100", "large", [] { return stencil_27(100); });
    gen("random10-50-1M", "large", [] { return random_rows(1 << 20, 10, 50, 42); });
    gen("rmat-20", "large", [] { return rmat(20, 16, 43); });
  }
  gen("lap2d-64", "in-cache", [] { return laplacian_2d(64); });
  gen("stencil27-12", "in-cache", [] { return stencil_27(12); });
  gen("random10-50-2k", "in-cache", [] { return random_rows(2048, 10, 50, 44); });
  gen("rmat-12", "in-cache", [] { return rmat(12, 16, 45); });
  // The real matrices, where present.
  struct stat st;
  if (stat(o.matrices.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::vector<std::string> files;
    std::unique_ptr<FILE, int (*)(FILE*)> ls(popen(("ls '" + o.matrices + "'").c_str(), "r"), pclose);
    char line[4096];
    while (ls && std::fgets(line, sizeof line, ls.get())) {
      std::string f = line;
      while (!f.empty() && (f.back() == '\n' || f.back() == '\r')) f.pop_back();
      if (f.size() > 4 && (f.ends_with(".mtx") || f.ends_with(".mtx.gz"))) files.push_back(f);
    }
    std::sort(files.begin(), files.end());
    const std::vector<std::string> quick_set = {"west0479.mtx", "bcsstk13.mtx", "young1c.mtx"};
    for (const std::string& f : files) {
      if (o.quick && std::find(quick_set.begin(), quick_set.end(), f) == quick_set.end()) continue;
      const std::string path = o.matrices + "/" + f;
      std::string name = f.substr(0, f.find(".mtx"));
      list.push_back({name, "real", [path](bool& sym) {
                        bool symmetric_file = false;
                        Csr a = read_matrix_market(path, symmetric_file);
                        sym = is_symmetric(a);
                        return a;
                      }});
    }
  } else {
    std::fprintf(stderr, "%s: %s is absent: the real matrices are skipped\n", program, o.matrices.c_str());
  }
  return list;
}

bool load_workspace(const MatrixSource& source, Workspace& w, const char* program) {
  w.name = source.name;
  try {
    w.general = source.make(w.symmetric);
  } catch (const ReadError& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return false;
  }
  w.square = w.general.rows == w.general.cols;
  std::printf("%s: %d x %d, %lld stored%s\n", source.name.c_str(), w.general.rows, w.general.cols,
              (long long)w.general.stored(), w.symmetric ? ", symmetric" : "");
  std::fflush(stdout);
  return true;
}

}  // namespace spk::bench
