// The OpenCL back end (libspkernels_opencl) against the sequential kernel templates, bit for bit,
// under both schemes: every kernel on random operands with the awkward cases (NaN, infinities,
// signed zeros, subnormals, empty vectors, unsorted and repeated indices), on hand-made
// cancellations, and on the real matrices of shared/matrices; single calls and matrices kept on
// the device, whose values are refreshed. A refused call gets the checker's verdict and a
// device failure its own code, and neither writes anything.
//
// Each test process opens one device (SPK_OPENCL_DEVICE=N: device N; else the first usable one)
// and builds each scheme's program once (PoCL compiles slowly). Without an OpenCL device that
// has double precision every test is skipped, saying so.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef SPK_NO_MATRIX_READER
#include "compressed.hpp"
#include "matrix_market.hpp"
#endif
#include "spkernels/opencl.h"
#include "support/bits.hpp"
#include "support/kernel_call.hpp"
#include "support/operands.hpp"
#include "support/schemes.hpp"
#include "support/valid_calls.hpp"
#include "testing.h"

namespace {

using namespace spk::test;

// The device of the whole process, opened at the first test; null (and the reason) without one.
struct Opened {
  spk_cl_device* device = nullptr;
  std::string missing;
  ~Opened() { spk_cl_device_close(device); }
};

Opened& opened() {
  static Opened o = [] {
    Opened x;
    char message[512] = "";
    // SPK_OPENCL_DEVICE=N runs the tests on device N (default: the first usable one).
    const char* index = std::getenv("SPK_OPENCL_DEVICE");
    const int code = spk_cl_device_open(&x.device, index ? std::atoi(index) : -1, message,
                                        sizeof message);
    if (code != SPK_OK) x.missing = std::string(spk_cl_error_name(code)) + ": " + message;
    return x;
  }();
  return o;
}

#define SPK_NEED_DEVICE()                                                                   \
  if (!opened().device)                                                                     \
  GTEST_SKIP() << "no OpenCL device with double precision (" << opened().missing            \
               << "); install pocl-opencl-icd to run these tests on the CPU"

template <class Arith>
constexpr spk_cl_scheme scheme_of() {
  return is_fused<Arith> ? SPK_CL_FUSED : SPK_CL_SEPARATE;
}

// The single call of the call's kernel on the device, made from the table: the check's
// parameters after the device and the scheme.
int run_single(spk_cl_scheme scheme, const Call& c, std::string* text = nullptr) {
  SPK_TEST_UNPACK(c);
  char message[512] = "";
  const std::size_t message_size = sizeof message;
  int code = SPK_ERR_KERNEL;
  switch (c.kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)              \
  case Kernel::NAME: {                                                             \
    SPK_TEST_DIMS_##SIG                                                            \
    code = spk_cl_##NAME(opened().device, scheme, SPK_CHECK_ARGS_##SIG);          \
    break;                                                                         \
  }
#include "spkernels/kernels.def"
  }
  if (text) *text = message;
  return code;
}

struct MatrixDeleter {
  void operator()(spk_cl_matrix* m) const { spk_cl_matrix_destroy(m); }
};
using MatrixPtr = std::unique_ptr<spk_cl_matrix, MatrixDeleter>;

MatrixPtr make_matrix(spk_cl_scheme scheme, const Call& c, int* code) {
  spk_cl_matrix* m = nullptr;
  char message[512];
  *code = spk_cl_matrix_create(&m, opened().device, scheme, c.Aval, c.Aval_len, c.AvalIm,
                               c.AvalIm_len, c.Aind, c.Aind_len, c.Aptr, c.Aptr_len, message,
                               sizeof message);
  EXPECT_EQ(*code, SPK_OK) << message;
  return MatrixPtr(m);
}

int run_on_matrix(spk_cl_matrix* m, const Call& c, std::string* text = nullptr) {
  char message[512] = "";
  const int code = spk_cl_matrix_run(m, spk_kernel(c.kernel), c.d[0], c.d[1], c.d[2], c.a, c.B,
                                     c.B_len, c.BIm, c.BIm_len, c.C, c.C_len, c.CIm, c.CIm_len,
                                     c.flags, message, sizeof message);
  if (text) *text = message;
  return code;
}

struct Outputs {
  Vec C, CIm;
};

// The call run by `how` on copies of its outputs (B and C one array for a solve in place).
template <class How>
Outputs run_copy(Arrays& arrays, bool in_place, How how) {
  Outputs out{arrays.C, arrays.CIm};
  Call c = arrays.bind();
  c.Aval = data_or_null(arrays.Aval);
  c.AvalIm = data_or_null(arrays.AvalIm);
  c.Aind = data_or_null(arrays.Aind);
  c.Aptr = data_or_null(arrays.Aptr);
  c.B = data_or_null(arrays.B);
  c.BIm = data_or_null(arrays.BIm);
  c.C = data_or_null(out.C);
  c.CIm = data_or_null(out.CIm);
  Vec BC;
  if (in_place) {
    BC = arrays.B;
    c.B = c.C = BC.data();
  }
  how(c);
  if (in_place) out.C = BC;
  return out;
}

// The single call and the call on a matrix made from the call's arrays both give the bits of
// the kernel template (in place too, for a solve).
template <class Arith>
void expect_device_matches(Arrays& arrays, const std::string& what) {
  constexpr spk_cl_scheme scheme = scheme_of<Arith>();
  for (bool in_place : {false, true}) {
    if (in_place && !is_solve(arrays.kernel)) continue;
    const std::string where = what + (in_place ? ", in place" : "");
    const Outputs want = run_copy(arrays, in_place, [](const Call& c) { run_template<Arith>(c); });
    std::string message;
    const Outputs single = run_copy(arrays, in_place, [&](const Call& c) {
      EXPECT_EQ(run_single(scheme, c, &message), SPK_OK) << where << ": " << message;
    });
    EXPECT_TRUE(same_bits(single.C, want.C)) << where << ", single call, C";
    EXPECT_TRUE(same_bits(single.CIm, want.CIm)) << where << ", single call, CIm";
    const Outputs kept = run_copy(arrays, in_place, [&](const Call& c) {
      int code = 0;
      MatrixPtr m = make_matrix(scheme, c, &code);
      if (m) EXPECT_EQ(run_on_matrix(m.get(), c, &message), SPK_OK) << where << ": " << message;
    });
    EXPECT_TRUE(same_bits(kept.C, want.C)) << where << ", matrix, C";
    EXPECT_TRUE(same_bits(kept.CIm, want.CIm)) << where << ", matrix, CIm";
  }
}

template <class Arith>
class OpenCL : public ::testing::Test {};
TYPED_TEST_SUITE(OpenCL, Schemes, SchemeName);

// Random valid calls of every kernel, small (edge cases) to a few hundred vectors (several
// work-groups, solves of many levels, serial and parallel runs).
TYPED_TEST(OpenCL, RandomCallsMatchTheKernels) {
  SPK_NEED_DEVICE();
  using Arith = TypeParam;
  const int iterations = scaled(24);
  for (Kernel k : kAllKernels) {
    for (int t = 0; t < iterations; ++t) {
      const std::uint64_t seed = 51000 + 1000 * static_cast<int>(k) + t;
      Rng rng(seed);
      const int32_t max_dim = t % 3 == 0 ? 6 : t % 3 == 1 ? 40 : 400;
      Arrays arrays = random_valid_call(rng, k, max_dim, t % 2 ? ValueMix{} : kFinite);
      expect_device_matches<Arith>(arrays, std::string(symbol(k)) + ", " + seed_note(seed));
      if (this->HasFailure()) return;
    }
  }
}

// Where the schemes part: an exact cancellation in the column-compressed solve's update, which
// the fused scheme's -(x * a - c) makes -0.0 and the separate c - x * a +0.0; a product whose
// rounding only the separate scheme sees, -1 + (1 + 2^-30)(1 - 2^-30); subnormal terms.
TYPED_TEST(OpenCL, CancellationsKeepTheirSign) {
  SPK_NEED_DEVICE();
  using Arith = TypeParam;
  const double e = std::ldexp(1.0, -30), tiny = std::ldexp(1.0, -1070);
  // A = [2 0; 3 1] by columns, B = [2; 3]: x0 = 1, then 3 - 1 * 3 cancels exactly.
  Arrays lower{Kernel::CSC_VecTriangSlvLD_CAB};
  lower.d[0] = 2;
  lower.Aptr = {0, 2, 3};
  lower.Aind = {0, 1, 1};
  lower.Aval = {2.0, 3.0, 1.0};
  lower.B = {2.0, 3.0};
  lower.C = {0.0, 0.0};
  // Row 0 of A = [-1, 1 + e, tiny] times B = [1, 1 - e, 0.75] by rows: -1, then the product
  // (1 + e)(1 - e) = 1 - 2^-60 added to it, rounded to 1 first unless fused.
  Arrays rows{Kernel::CSR_VecMult_CAB};
  rows.d[0] = 3, rows.d[1] = 1;
  rows.Aptr = {0, 3};
  rows.Aind = {0, 1, 2};
  rows.Aval = {-1.0, 1.0 + e, tiny};
  rows.B = {1.0, 1.0 - e, 0.75};
  rows.C = {7.0};
  // The same by columns: column 0 gives C[0] its -1, column 1 the product and C[1] a subnormal.
  Arrays cols{Kernel::CSC_VecMult_CAB};
  cols.d[0] = 2, cols.d[1] = 2;
  cols.Aptr = {0, 1, 3};
  cols.Aind = {0, 0, 1};
  cols.Aval = {-1.0, 1.0 + e, tiny};
  cols.B = {1.0, 1.0 - e};
  cols.C = {7.0, 7.0};
  for (Arrays* a : {&lower, &rows, &cols})
    expect_device_matches<Arith>(*a, std::string(symbol(a->kernel)) + ", cancellation");
  // The cases above tell the schemes apart.
  const Outputs solved = run_copy(lower, false, [](const Call& c) { run_template<Arith>(c); });
  EXPECT_EQ(std::signbit(solved.C[1]), is_fused<Arith>);
  const Outputs summed = run_copy(cols, false, [](const Call& c) { run_template<Arith>(c); });
  EXPECT_EQ(summed.C[0] == 0.0, !is_fused<Arith>);
  EXPECT_NE(summed.C[1], 0.0);
}

// A matrix kept on the device serves every kernel of its storage, each with its own
// dimensions, and new values reach every call after them without a new matrix.
TYPED_TEST(OpenCL, MatrixValuesRefresh) {
  SPK_NEED_DEVICE();
  using Arith = TypeParam;
  constexpr spk_cl_scheme scheme = scheme_of<Arith>();
  for (Kernel k : kAllKernels) {
    const std::uint64_t seed = 77000 + static_cast<int>(k);
    Rng rng(seed);
    Arrays arrays = random_valid_call(rng, k, 60);
    const std::string what = std::string(symbol(k)) + ", " + seed_note(seed);
    Call c = arrays.bind();
    int code = 0;
    MatrixPtr m = make_matrix(scheme, c, &code);
    ASSERT_TRUE(m) << what;
    for (int round = 0; round < 3; ++round) {
      if (round > 0) {
        for (double& v : arrays.Aval) v = random_value(rng, kFinite);
        for (double& v : arrays.AvalIm) v = random_value(rng, kFinite);
        char message[256];
        ASSERT_EQ(spk_cl_matrix_set_values(m.get(), data_or_null(arrays.Aval), arrays.Aval.size(),
                                           data_or_null(arrays.AvalIm), arrays.AvalIm.size(),
                                           message, sizeof message),
                  SPK_OK)
            << what << ": " << message;
      }
      const Outputs want = run_copy(arrays, false, [](const Call& x) { run_template<Arith>(x); });
      const Outputs got = run_copy(arrays, false, [&](const Call& x) {
        EXPECT_EQ(run_on_matrix(m.get(), x), SPK_OK) << what;
      });
      EXPECT_TRUE(same_bits(got.C, want.C)) << what << ", round " << round;
      EXPECT_TRUE(same_bits(got.CIm, want.CIm)) << what << ", round " << round;
    }
    // Values of another length are refused, and the matrix keeps its own.
    char message[256];
    EXPECT_EQ(spk_cl_matrix_set_values(m.get(), arrays.Aval.data(), arrays.Aval.size() + 1,
                                       nullptr, 0, message, sizeof message),
              SPK_ERR_CL_ARGUMENT)
        << what;
  }
}

// A real matrix without imaginary parts runs the complex kernels as if they were zero.
TYPED_TEST(OpenCL, RealMatrixRunsComplexKernels) {
  SPK_NEED_DEVICE();
  using Arith = TypeParam;
  for (Kernel k : {Kernel::CSC_CmplxVecMult_CAB, Kernel::CSR_CmplxVecMult_CAB,
                   Kernel::CSRsymm_CmplxVecMult_CAB}) {
    Rng rng(88000 + static_cast<int>(k));
    Arrays arrays = random_valid_call(rng, k, 30);
    std::fill(arrays.AvalIm.begin(), arrays.AvalIm.end(), 0.0);
    const Outputs want = run_copy(arrays, false, [](const Call& x) { run_template<Arith>(x); });
    const Outputs got = run_copy(arrays, false, [&](const Call& x) {
      Call real = x;
      real.AvalIm = nullptr;
      real.AvalIm_len = 0;
      int code = 0;
      MatrixPtr m = make_matrix(scheme_of<Arith>(), real, &code);
      if (m) EXPECT_EQ(run_on_matrix(m.get(), x), SPK_OK) << symbol(k);
    });
    EXPECT_TRUE(same_bits(got.C, want.C)) << symbol(k);
    EXPECT_TRUE(same_bits(got.CIm, want.CIm)) << symbol(k);
  }
}

// ---- Refused calls and device failures -----------------------------------------------------

constexpr double kSentinel = -12345.0;

// A call broken in one way, with what breaks it.
struct Broken {
  const char* fault;
  Kernel kernel;
  void (*spoil)(Arrays&);
};

const Broken kBroken[] = {
    {"index past m", Kernel::CSC_VecMult_CAB, [](Arrays& a) { a.Aind.back() = a.d[0]; }},
    {"negative index", Kernel::CSR_VecMult_CaABC, [](Arrays& a) { a.Aind.front() = -1; }},
    {"C too short", Kernel::CSR_CmplxVecMult_CAB, [](Arrays& a) { a.C.pop_back(); }},
    {"Aptr decreasing", Kernel::CSC_MatMult_CAB, [](Arrays& a) { a.Aptr[1] = a.Aptr[2] + 1; }},
    {"symmetric index past m", Kernel::CSRsymm_VecMult_CAB,
     [](Arrays& a) { a.Aind.back() = a.d[1] + 100; }},
    {"not triangular", Kernel::CSR_VecTriangSlvUD_CAB, [](Arrays& a) { a.Aind[a.Aptr[1]] = 0; }},
    {"zero divisor", Kernel::CSC_VecTriangSlvLD_CAB, [](Arrays& a) { a.Aval[a.Aptr[0]] = 0.0; }},
};

// A valid call with every vector filled, big enough for each fault to have its place.
Arrays full_call(Kernel k, std::uint64_t seed) {
  for (;; ++seed) {
    Rng rng(seed);
    Arrays a = random_valid_call(rng, k, 12, kFinite);
    const int32_t vectors = k == Kernel::CSC_MatMult_CAB ? a.d[2] : is_solve(k) ? a.d[0] : a.d[1];
    const bool mat_ok = k != Kernel::CSC_MatMult_CAB || a.d[1] > 0;
    if (vectors >= 3 && a.d[0] >= 3 && mat_ok && a.Aptr.size() > 2 && a.Aptr[1] > a.Aptr[0] &&
        a.Aptr[2] > a.Aptr[1] && a.Aptr.back() > a.Aptr.front())
      return a;
  }
}

// A refused call returns the checker's code and message, single or on a matrix, and leaves its
// outputs alone.
TYPED_TEST(OpenCL, RefusedCallsGetTheCheckersVerdict) {
  SPK_NEED_DEVICE();
  constexpr spk_cl_scheme scheme = scheme_of<TypeParam>();
  for (const Broken& b : kBroken) {
    Arrays arrays = full_call(b.kernel, 99000);
    b.spoil(arrays);
    std::fill(arrays.C.begin(), arrays.C.end(), kSentinel);
    std::fill(arrays.CIm.begin(), arrays.CIm.end(), kSentinel);
    Call c = arrays.bind();
    c.flags = SPK_CHECK_ZERO_DIVISOR;
    char expected[512];
    const int want = check(c, expected, sizeof expected);
    ASSERT_NE(want, SPK_OK) << b.fault;
    std::string message;
    EXPECT_EQ(run_single(scheme, c, &message), want) << b.fault;
    EXPECT_EQ(message, expected) << b.fault;
    int code = 0;
    MatrixPtr m = make_matrix(scheme, c, &code);
    ASSERT_TRUE(m);
    EXPECT_EQ(run_on_matrix(m.get(), c, &message), want) << b.fault;
    EXPECT_EQ(message, expected) << b.fault;
    for (double x : arrays.C) EXPECT_EQ(x, kSentinel) << b.fault;
    for (double x : arrays.CIm) EXPECT_EQ(x, kSentinel) << b.fault;
  }
  // An output over an input.
  Arrays arrays = full_call(Kernel::CSR_VecMult_CAB, 99500);
  Call c = arrays.bind();
  c.C = const_cast<double*>(c.B);
  char expected[512];
  const int want = check(c, expected, sizeof expected);
  std::string message;
  EXPECT_EQ(want, SPK_ERR_OVERLAP);
  EXPECT_EQ(run_single(scheme, c, &message), want);
  EXPECT_EQ(message, expected);
}

// A matrix checks its structure at the first call of a kernel and dimensions, and every call's
// dense arrays: after a call has passed, a short, overlapping or missing dense array still gets
// the checker's verdict on the whole call, and new values are checked again (a zero divisor).
TYPED_TEST(OpenCL, KeptMatrixChecksEveryCall) {
  SPK_NEED_DEVICE();
  constexpr spk_cl_scheme scheme = scheme_of<TypeParam>();
  for (Kernel k : kAllKernels) {
    Arrays arrays = full_call(k, 95000 + static_cast<int>(k));
    Call c = arrays.bind();
    c.flags = SPK_CHECK_ZERO_DIVISOR;
    int code = 0;
    MatrixPtr m = make_matrix(scheme, c, &code);
    ASSERT_TRUE(m);
    ASSERT_EQ(run_on_matrix(m.get(), c), SPK_OK) << symbol(k);
    const Vec B = arrays.B;
    std::fill(arrays.C.begin(), arrays.C.end(), kSentinel);
    Call shorter = c, over = c, missing = c;
    shorter.C_len -= 1;
    over.C = arrays.B.data() + 1;
    over.C_len = arrays.B.size() - 1;
    missing.B = nullptr;
    for (const Call& bad : {shorter, over, missing}) {
      char expected[512];
      const int want = check(bad, expected, sizeof expected);
      ASSERT_NE(want, SPK_OK) << symbol(k);
      std::string message;
      EXPECT_EQ(run_on_matrix(m.get(), bad, &message), want) << symbol(k);
      EXPECT_EQ(message, expected) << symbol(k);
    }
    for (double x : arrays.C) EXPECT_EQ(x, kSentinel) << symbol(k);
    EXPECT_TRUE(same_bits(arrays.B, B)) << symbol(k);
    if (!is_solve(k)) continue;
    arrays.Aval[arrays.Aptr[1] - (k == Kernel::CSC_VecTriangSlvUD_CAB ? 1 : 0)] = 0.0;
    if (k == Kernel::CSR_VecTriangSlvLD_CAB)  // its divisor is the entry of column 0 in row 0
      arrays.Aval[arrays.Aptr[0]] = 0.0;
    char expected[512];
    c = arrays.bind();
    c.flags = SPK_CHECK_ZERO_DIVISOR;
    ASSERT_EQ(check(c, expected, sizeof expected), SPK_ERR_ZERO_DIVISOR) << symbol(k);
    char text[256];
    ASSERT_EQ(spk_cl_matrix_set_values(m.get(), c.Aval, c.Aval_len, nullptr, 0, text,
                                       sizeof text),
              SPK_OK);
    std::string message;
    EXPECT_EQ(run_on_matrix(m.get(), c, &message), SPK_ERR_ZERO_DIVISOR) << symbol(k);
    EXPECT_EQ(message, expected) << symbol(k);
  }
}

// Every OpenCL call of a single call and of a matrix's first call, made to fail in turn: each
// failure returns SPK_ERR_CL_DEVICE naming the OpenCL call, writes nothing, and leaves the device
// and the matrix working.
TYPED_TEST(OpenCL, DeviceFailuresWriteNothing) {
  SPK_NEED_DEVICE();
  using Arith = TypeParam;
  constexpr spk_cl_scheme scheme = scheme_of<Arith>();
  for (Kernel k : {Kernel::CSR_CmplxVecMult_CAB, Kernel::CSC_MatMult_CAB,
                   Kernel::CSC_VecTriangSlvUD_CAB, Kernel::CSR_VecTriangSlvLD_CAB}) {
    Arrays arrays = full_call(k, 97000);
    const Outputs want = run_copy(arrays, false, [](const Call& c) { run_template<Arith>(c); });
    Call c = arrays.bind();
    // The program is built before the count starts.
    ASSERT_EQ(run_copy(arrays, false, [&](const Call& x) { run_single(scheme, x); }).C, want.C);
    for (bool kept : {false, true}) {
      int failures = 0;
      for (long at = 1;; ++at) {
        std::fill(arrays.C.begin(), arrays.C.end(), kSentinel);
        std::fill(arrays.CIm.begin(), arrays.CIm.end(), kSentinel);
        int code = 0;
        MatrixPtr m;
        if (kept) {
          m = make_matrix(scheme, c, &code);  // its copies, made before the count
          ASSERT_TRUE(m);
        }
        spk_cl_test_fail_after(at);
        std::string message;
        code = kept ? run_on_matrix(m.get(), c, &message) : run_single(scheme, c, &message);
        spk_cl_test_fail_after(0);
        const std::string where = std::string(symbol(k)) + (kept ? ", matrix" : ", single") +
                                  ", OpenCL call " + std::to_string(at) + " failing";
        if (code == SPK_OK) {
          // The count ran past the call's last OpenCL call: nothing failed, all is written.
          EXPECT_TRUE(same_bits(arrays.C, want.C)) << where;
          EXPECT_TRUE(same_bits(arrays.CIm, want.CIm)) << where;
          break;
        }
        for (double x : arrays.C) ASSERT_EQ(x, kSentinel) << where << ": C written";
        for (double x : arrays.CIm) ASSERT_EQ(x, kSentinel) << where << ": CIm written";
        ++failures;
        EXPECT_EQ(code, SPK_ERR_CL_DEVICE) << where << ": " << message;
        EXPECT_NE(message.find("OpenCL: cl"), std::string::npos) << where << ": " << message;
        EXPECT_NE(message.find("nothing was written"), std::string::npos) << where;
        if (kept) {
          // The matrix still gives the kernel's bits.
          const Outputs got = run_copy(arrays, false, [&](const Call& x) {
            EXPECT_EQ(run_on_matrix(m.get(), x), SPK_OK) << where;
          });
          EXPECT_TRUE(same_bits(got.C, want.C)) << where << ", after";
        }
        ASSERT_LT(at, 200) << where;
      }
      EXPECT_GT(failures, 4) << symbol(k);
    }
  }
}

// A failed refresh loses the matrix's values: calls are refused until values are set again.
TYPED_TEST(OpenCL, FailedRefreshRefusesCalls) {
  SPK_NEED_DEVICE();
  using Arith = TypeParam;
  Arrays arrays = full_call(Kernel::CSR_VecMult_CAB, 96000);
  Call c = arrays.bind();
  int code = 0;
  MatrixPtr m = make_matrix(scheme_of<Arith>(), c, &code);
  ASSERT_TRUE(m);
  char message[512];
  spk_cl_test_fail_after(1);
  code = spk_cl_matrix_set_values(m.get(), c.Aval, c.Aval_len, nullptr, 0, message, sizeof message);
  spk_cl_test_fail_after(0);
  EXPECT_EQ(code, SPK_ERR_CL_DEVICE) << message;
  std::string text;
  EXPECT_EQ(run_on_matrix(m.get(), c, &text), SPK_ERR_CL_ARGUMENT);
  EXPECT_NE(text.find("values were lost"), std::string::npos) << text;
  ASSERT_EQ(spk_cl_matrix_set_values(m.get(), c.Aval, c.Aval_len, nullptr, 0, message,
                                     sizeof message),
            SPK_OK);
  const Outputs want = run_copy(arrays, false, [](const Call& x) { run_template<Arith>(x); });
  const Outputs got = run_copy(arrays, false, [&](const Call& x) {
    EXPECT_EQ(run_on_matrix(m.get(), x), SPK_OK);
  });
  EXPECT_TRUE(same_bits(got.C, want.C));
}

// Devices: each one described, the usable one among them; a device number past the last, or a
// failure while a device is opened or its program built, is a clear error.
TEST(OpenCLDevices, OpeningFailuresAreClear) {
  SPK_NEED_DEVICE();
  const int32_t count = spk_cl_device_count();
  ASSERT_GT(count, 0);
  int usable = 0;
  for (int32_t i = 0; i < count; ++i) {
    spk_cl_device_desc d;
    ASSERT_EQ(spk_cl_device_describe(i, &d), SPK_OK);
    EXPECT_GT(std::strlen(d.name), 0u);
    usable += d.usable;
  }
  EXPECT_GT(usable, 0);
  spk_cl_device_desc d;
  EXPECT_EQ(spk_cl_device_describe(count, &d), SPK_ERR_CL_NO_DEVICE);
  spk_cl_device* device = nullptr;
  char message[1024];
  EXPECT_EQ(spk_cl_device_open(&device, count, message, sizeof message), SPK_ERR_CL_NO_DEVICE);
  EXPECT_NE(std::string(message).find("no device " + std::to_string(count)), std::string::npos)
      << message;
  EXPECT_EQ(device, nullptr);
  // A failing clBuildProgram (the second OpenCL call of a device's first program).
  ASSERT_EQ(spk_cl_device_open(&device, -1, message, sizeof message), SPK_OK) << message;
  spk_cl_test_fail_after(2);
  const int code = spk_cl_device_prepare(device, SPK_CL_SEPARATE, message, sizeof message);
  spk_cl_test_fail_after(0);
  EXPECT_EQ(code, SPK_ERR_CL_BUILD) << message;
  EXPECT_NE(std::string(message).find("building the kernels failed"), std::string::npos)
      << message;
  spk_cl_device_close(device);
}

// ---- The real matrices ------------------------------------------------------------------------

#ifndef SPK_NO_MATRIX_READER
// The calls of every kernel the matrix has: each product on it, the symmetric ones on a
// symmetric matrix, the solves on its triangles where its diagonal is full and nonzero.
std::vector<Arrays> real_matrix_calls(const spk::host::CoordMatrix& m, Rng& rng) {
  using spk::host::Layout;
  const spk::host::Compressed by_cols = spk::host::compress(m, Layout::by_columns, true, "test");
  const spk::host::Compressed by_rows = spk::host::compress(m, Layout::by_rows, true, "test");
  const int32_t rows = int32_t(m.rows), cols = int32_t(m.cols);
  auto fill = [&](Arrays& a, const spk::host::Compressed& s) {
    a.Aptr = s.Aptr;
    a.Aind = s.Aind;
    a.Aval = s.Aval;
    a.AvalIm = s.AvalIm.empty() ? Vec(s.Aval.size(), 0.5) : s.AvalIm;
    if (!is_complex(a.kernel)) a.AvalIm.clear();
  };
  auto vec = [&](std::size_t length) { return random_vector(rng, length, kFinite); };
  std::vector<Arrays> calls;
  for (Kernel k : kAllKernels) {
    const spk_kernel_desc& row = spk::kernel_row(id(k));
    if (row.family != SPK_FAMILY_PRODUCT) continue;
    Arrays a{k};
    a.a = -1.25;
    if (row.flags & SPK_KERNEL_MATRIX) {
      fill(a, by_cols);
      a.d[0] = rows, a.d[1] = 3, a.d[2] = cols;
      a.B = vec(std::size_t(2) * rows + cols);
      a.C = vec(std::size_t(3) * rows);
    } else if (row.storage == SPK_STORAGE_SYMMETRIC) {
      if (m.symmetry != spk::host::Symmetry::symmetric) continue;
      fill(a, spk::host::upper_by_rows(m, true, "test"));
      a.d[0] = a.d[1] = rows;
      a.B = vec(rows), a.C = vec(rows);
      if (is_complex(k)) a.BIm = vec(rows), a.CIm = vec(rows);
    } else {
      const bool by_columns = row.storage == SPK_STORAGE_COLUMNS;
      fill(a, by_columns ? by_cols : by_rows);
      a.d[0] = by_columns ? rows : cols, a.d[1] = by_columns ? cols : rows;
      a.B = vec(cols), a.C = vec(rows);
      if (is_complex(k)) a.BIm = vec(cols), a.CIm = vec(rows);
    }
    calls.push_back(std::move(a));
  }
  using spk::host::DiagonalAt;
  using spk::host::Triangle;
  for (Kernel k : kAllKernels) {
    const spk_kernel_desc& row = spk::kernel_row(id(k));
    if (row.family != SPK_FAMILY_SOLVE) continue;
    const bool lower = row.triangle == SPK_TRIANGLE_LOWER;
    const bool by_columns = row.storage == SPK_STORAGE_COLUMNS;
    spk::host::Compressed tri;
    try {
      tri = spk::host::triangle(m, lower ? Triangle::lower : Triangle::upper,
                                by_columns ? Layout::by_columns : Layout::by_rows,
                                lower == by_columns ? DiagonalAt::first : DiagonalAt::last, "test");
    } catch (const std::exception&) {
      continue;  // no full nonzero diagonal
    }
    Arrays a{k};
    fill(a, tri);
    a.d[0] = rows;
    a.B = vec(rows), a.C = vec(rows);
    calls.push_back(std::move(a));
  }
  return calls;
}
#endif

TYPED_TEST(OpenCL, RealMatricesMatchTheKernels) {
  SPK_NEED_DEVICE();
#ifdef SPK_NO_MATRIX_READER
  GTEST_SKIP() << "built without the host stand-in's Matrix Market reader (SPK_BUILD_TOOLS=OFF)";
#else
  using Arith = TypeParam;
  namespace fs = std::filesystem;
  const char* override_dir = std::getenv("SPK_MATRICES_DIR");
  const fs::path dir(override_dir ? override_dir : SPK_MATRICES_DIR);
  if (!fs::is_directory(dir))
    GTEST_SKIP() << "no matrices at " << dir << " (shared/matrices; SPK_MATRICES_DIR names another)";
  int tried = 0;
  for (const char* name : {"494_bus.mtx", "bcsstk13.mtx", "sherman3.mtx", "young1c.mtx",
                           "west0479.mtx"}) {
    const fs::path path = dir / name;
    if (!fs::exists(path)) continue;
    ++tried;
    const spk::host::CoordMatrix m = spk::host::read_matrix_market(path.string());
    Rng rng(4243);
    for (Arrays& a : real_matrix_calls(m, rng))
      expect_device_matches<Arith>(a, std::string(name) + ", " + symbol(a.kernel));
    if (this->HasFailure()) return;
  }
  if (tried == 0) GTEST_SKIP() << "none of the chosen matrices is in " << dir;
#endif
}

}  // namespace
