// spk_bench_opencl: each kernel on an OpenCL device (a matrix kept there) against the sequential
// kernel on the CPU, on the five-point Laplacian of a square grid, in one run. One line per kernel
// and scheme: both times, their ratio, and whether the device gave the CPU's bits (any other
// answer is a failure: the exit status is 1).
//
//   spk_bench_opencl [--side N] [--repeat R] [--device I] [--scheme fused|separate|both] [--quick]
//
// A device call's time is the whole of spk_cl_matrix_run: the operand check on the host, B
// copied in, the launches, C copied out. Each time is the median of R calls after one warm-up
// call (which builds the program and the kernel's plan). --quick: a 48 x 48 grid, R = 1, for a
// smoke test of the bits. Exit status 77 where there is no usable device.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spkernels/opencl.h"
#include "support/kernel_call.hpp"

namespace {

using spk::test::Arrays;
using spk::test::Call;
using spk::test::Kernel;

struct Csr {
  int32_t n = 0;
  std::vector<int32_t> ptr, ind;
  std::vector<double> val, im;
};

// The Laplacian of a side x side grid by rows, indices sorted, each value perturbed to a full
// mantissa (so that the schemes differ); diagonal 4 + noise.
Csr laplacian(int32_t side, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> noise(-0.25, 0.25);
  Csr a;
  a.n = side * side;
  a.ptr.push_back(0);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      const int32_t i = y * side + x;
      auto add = [&](int32_t j, double v) {
        a.ind.push_back(j);
        a.val.push_back(v + noise(rng));
        a.im.push_back(noise(rng));
      };
      if (y > 0) add(i - side, -1.0);
      if (x > 0) add(i - 1, -1.0);
      add(i, 4.0);
      if (x + 1 < side) add(i + 1, -1.0);
      if (y + 1 < side) add(i + side, -1.0);
      a.ptr.push_back(int32_t(a.ind.size()));
    }
  return a;
}

// The entries of a with col <= row (lower) or col >= row (upper), rows kept.
Csr triangle(const Csr& a, bool lower) {
  Csr t;
  t.n = a.n;
  t.ptr.push_back(0);
  for (int32_t i = 0; i < a.n; ++i) {
    for (int32_t p = a.ptr[i]; p < a.ptr[i + 1]; ++p)
      if (lower ? a.ind[p] <= i : a.ind[p] >= i) {
        t.ind.push_back(a.ind[p]);
        t.val.push_back(a.val[p]);
        t.im.push_back(a.im[p]);
      }
    t.ptr.push_back(int32_t(t.ind.size()));
  }
  return t;
}

// The transpose, rows sorted.
Csr transpose(const Csr& a) {
  Csr t;
  t.n = a.n;
  t.ptr.assign(std::size_t(a.n) + 1, 0);
  for (int32_t j : a.ind) ++t.ptr[j + 1];
  for (int32_t i = 0; i < a.n; ++i) t.ptr[i + 1] += t.ptr[i];
  t.ind.resize(a.ind.size());
  t.val.resize(a.ind.size());
  t.im.resize(a.ind.size());
  std::vector<int32_t> next(t.ptr.begin(), t.ptr.end() - 1);
  for (int32_t i = 0; i < a.n; ++i)
    for (int32_t p = a.ptr[i]; p < a.ptr[i + 1]; ++p) {
      const int32_t q = next[a.ind[p]]++;
      t.ind[q] = i;
      t.val[q] = a.val[p];
      t.im[q] = a.im[p];
    }
  return t;
}

// The call of kernel k on the grid: the operand it takes (a square matrix, its upper part for
// the symmetric products, the right triangle for a solve, stored so that each divisor is where
// the solve takes it), and dense operands of full mantissas.
Arrays make_call(Kernel k, const Csr& full, const Csr& lower, const Csr& upper,
                 std::mt19937_64& rng) {
  const spk_kernel_desc& row = spk::kernel_row(spk::test::id(k));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto vec = [&](std::size_t length) {
    std::vector<double> v(length);
    for (double& x : v) x = unit(rng);
    return v;
  };
  Arrays a{k};
  const int32_t n = full.n;
  const Csr* op = &full;
  if (row.family == SPK_FAMILY_SOLVE) {
    // By rows, the lower triangle keeps its divisor last and the upper (the transpose of the
    // lower) first; by columns, the same arrays are the other triangle.
    const bool lower_rows = (row.triangle == SPK_TRIANGLE_LOWER) == (row.storage == SPK_STORAGE_ROWS);
    op = lower_rows ? &lower : &upper;
  } else if (row.storage == SPK_STORAGE_SYMMETRIC) {
    op = &upper;
  }
  a.Aptr = op->ptr;
  a.Aind = op->ind;
  a.Aval = op->val;
  if (row.flags & SPK_KERNEL_COMPLEX) a.AvalIm = op->im;
  a.a = 0.75;
  if (row.flags & SPK_KERNEL_MATRIX) {
    a.d[0] = n, a.d[1] = 4, a.d[2] = n;
    a.B = vec(std::size_t(4) * n);
    a.C = vec(std::size_t(4) * n);
  } else {
    a.d[0] = a.d[1] = n;
    a.B = vec(n);
    a.C = vec(n);
    if (row.flags & SPK_KERNEL_COMPLEX) a.BIm = vec(n), a.CIm = vec(n);
  }
  return a;
}

using Clock = std::chrono::steady_clock;

template <class F>
double median_ms(int repeat, F f) {
  std::vector<double> times;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::memcmp(&x[i], &y[i], sizeof(double)))
      return false;
  return true;
}

// One kernel under one scheme: CPU and device times, and the bit check of their results.
template <class Arith>
bool bench(spk_cl_device* device, Arrays arrays, int repeat) {
  const spk_cl_scheme scheme = std::is_same_v<Arith, spk::Fused> ? SPK_CL_FUSED : SPK_CL_SEPARATE;
  const Kernel k = arrays.kernel;
  const bool scaled = spk::kernel_row(spk::test::id(k)).flags & SPK_KERNEL_SCALED;
  // The scaled products add into C: every timed call starts from the same C.
  const std::vector<double> C0 = arrays.C, CIm0 = arrays.CIm;
  Arrays cpu = arrays, gpu = arrays;
  Call c = cpu.bind();
  const double cpu_ms = median_ms(repeat, [&] {
    if (scaled) std::copy(C0.begin(), C0.end(), cpu.C.begin());
    spk::test::run_template<Arith>(c);
  });
  spk_cl_matrix* m = nullptr;
  char message[1024];
  Call g = gpu.bind();
  int code = spk_cl_matrix_create(&m, device, scheme, g.Aval, g.Aval_len, g.AvalIm, g.AvalIm_len,
                                  g.Aind, g.Aind_len, g.Aptr, g.Aptr_len, message, sizeof message);
  auto run = [&] {
    if (scaled) std::copy(C0.begin(), C0.end(), gpu.C.begin());
    if (code == SPK_OK)
      code = spk_cl_matrix_run(m, spk_kernel(k), g.d[0], g.d[1], g.d[2], g.a, g.B, g.B_len, g.BIm,
                               g.BIm_len, g.C, g.C_len, g.CIm, g.CIm_len, 0, message,
                               sizeof message);
  };
  run();  // the program and the kernel's plan, made once
  const double gpu_ms = median_ms(repeat, run);
  spk_cl_matrix_destroy(m);
  if (code != SPK_OK) {
    std::printf("%-32s %-8s %s: %s\n", spk::test::symbol(k), Arith::name, spk_cl_error_name(code),
                message);
    return false;
  }
  const bool same = same_bits(cpu.C, gpu.C) && same_bits(cpu.CIm, gpu.CIm);
  std::printf("%-32s %-8s %10.3f %10.3f %8.2fx   %s\n", spk::test::symbol(k), Arith::name, cpu_ms,
              gpu_ms, cpu_ms / gpu_ms, same ? "same bits" : "BITS DIFFER");
  return same;
}

int usage() {
  std::fprintf(stderr,
               "usage: spk_bench_opencl [--side N] [--repeat R] [--device I] "
               "[--scheme fused|separate|both] [--quick]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t side = 1024, device_index = -1;
  int repeat = 7;
  std::string schemes = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--quick") side = 48, repeat = 1;
    else if (arg == "--side" && has_value) side = std::atoi(argv[++i]);
    else if (arg == "--repeat" && has_value) repeat = std::atoi(argv[++i]);
    else if (arg == "--device" && has_value) device_index = std::atoi(argv[++i]);
    else if (arg == "--scheme" && has_value) schemes = argv[++i];
    else return usage();
  }
  if (side < 2 || side > 20000 || repeat < 1 ||
      (schemes != "both" && schemes != "fused" && schemes != "separate"))
    return usage();
  spk_cl_device* device = nullptr;
  char message[1024];
  if (int code = spk_cl_device_open(&device, device_index, message, sizeof message)) {
    std::fprintf(stderr, "spk_bench_opencl: %s: %s\n", spk_cl_error_name(code), message);
    return code == SPK_ERR_CL_NO_DEVICE ? 77 : 1;  // 77: nothing to run on (a skip for CTest)
  }
  spk_cl_device_desc d;
  spk_cl_device_info(device, &d);
  std::mt19937_64 rng(2024);
  const Csr full = laplacian(side, rng);
  const Csr lower = triangle(full, true);
  const Csr upper = transpose(lower);
  std::printf("device: %s (%s; %s)\n", d.name, d.platform, d.version);
  std::printf("operand: the Laplacian of a %d x %d grid, %d rows, %zu entries; median of %d\n",
              side, side, full.n, full.ind.size(), repeat);
  std::printf("%-32s %-8s %10s %10s %9s\n", "kernel", "scheme", "CPU ms", "OpenCL ms",
              "CPU/OpenCL");
  bool all_same = true;
  for (Kernel k : spk::test::kAllKernels) {
    const Arrays arrays = make_call(k, full, lower, upper, rng);
    if (schemes != "fused") all_same &= bench<spk::Separate>(device, arrays, repeat);
    if (schemes != "separate") all_same &= bench<spk::Fused>(device, arrays, repeat);
  }
  spk_cl_device_close(device);
  return all_same ? 0 : 1;
}
