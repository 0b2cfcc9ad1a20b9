// The benchmark's cases: the kernels of a bundle (or any table of the thirteen kernels), the
// matrices, and one case per kernel and matrix with the literal loops and the peers beside
// ours. Shared by spk_bench and spk_bench_threads.
#ifndef SPK_BENCH_CASES_HPP
#define SPK_BENCH_CASES_HPP

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "matrices.hpp"
#include "spkernels/kernel_table.hpp"
#include "table.hpp"

namespace spk::bench {

// ---- The thirteen kernels ------------------------------------------------------------------

// Kernel K as a callable of its C parameter list.
template <spk_kernel K>
using KernelFn = std::function<spk::kernel_fn<spk::signature_of(K)>>;

template <class Kernels>
struct KernelTuple;
template <std::size_t... K>
struct KernelTuple<std::index_sequence<K...>> {
  using type = std::tuple<KernelFn<spk_kernel(K)>...>;
};

// A table of the thirteen kernels with the bundles' signatures, one entry per row of the table
// of the kernels: a loaded bundle, or calls into another implementation (the parallel layer's
// executors, see spk_bench_threads).
struct Bundle {
  std::string label;
  typename KernelTuple<std::make_index_sequence<SPK_KERNEL_COUNT>>::type kernels;
  template <spk_kernel K>
  KernelFn<K>& get() { return std::get<K>(kernels); }
  template <spk_kernel K>
  const KernelFn<K>& get() const { return std::get<K>(kernels); }
};

// Loads a built bundle (exits with a message when it cannot).
Bundle load_bundle(const std::string& path, const std::string& label);

constexpr auto kKernels = spk::kernel_names;

// ---- Cases ---------------------------------------------------------------------------------

// Everything one matrix needs for all thirteen kernels, built once.
struct Workspace {
  std::string name;
  bool symmetric = false, square = false;
  Csr general, lower, upper, upper_sym;
  Vec general_im, upper_sym_im;
  std::vector<std::complex<double>> general_z, upper_sym_z;
};

// Holds every buffer of a case alive for as long as the case runs.
struct Buffers {
  std::vector<std::unique_ptr<Vec>> real;
  std::vector<std::unique_ptr<std::vector<std::complex<double>>>> complex;
  std::vector<std::shared_ptr<void>> other;  // peers' own storage
  Vec* make(size_t n, double fill = 0.0) {
    real.push_back(std::make_unique<Vec>(n, fill));
    return real.back().get();
  }
  std::vector<std::complex<double>>* make_z(size_t n) {
    complex.push_back(std::make_unique<std::vector<std::complex<double>>>(n));
    return complex.back().get();
  }
  template <class T, class... Args>
  T* hold(Args&&... args) {
    auto p = std::make_shared<T>(std::forward<Args>(args)...);
    other.push_back(p);
    return p.get();
  }
};

// One implementation of ours in a case: a table of kernels run under one scheme.
struct Ours {
  std::string name;
  const Bundle* kernels;
  bool fused;
  bool timed = true;
};

// What a case holds beside the literal loops: ours, and whether the literal loops are timed.
// threaded_peers adds the peers that run on several threads where a product has none
// (Eigen's row-major product on a row-major copy).
struct Setup {
  std::vector<Ours> ours;
  std::vector<Ours> literal_modules;  // timed beside ours, checked like ours
  bool baselines_timed = true;
  bool threaded_peers = false;
};

// Builds the case of one kernel on one matrix; returns false when the kernel does not apply.
bool build_case(const std::string& kernel, Workspace& w, const Setup& setup, Buffers& buf, Case& c);

// ---- The matrices --------------------------------------------------------------------------

struct MatrixSource {
  std::string name, group;  // group: "large", "in-cache" or "real"
  std::function<Csr(bool&)> make;
};

// The generated matrices (the large ones unless quick) and the real ones of o.matrices (three
// of them when quick).
std::vector<MatrixSource> matrix_list(const Options& o, const char* program);

// Builds w from source; false (with a message) when the file cannot be read.
bool load_workspace(const MatrixSource& source, Workspace& w, const char* program);

}  // namespace spk::bench

#endif  // SPK_BENCH_CASES_HPP
