// The parallel layer (libspkernels_parallel): every executor gives the bits of the sequential
// kernel template and of the literal reference loop, under both schemes, for 1, 2, 3, 4 and 8
// threads; on random operands with the awkward cases (empty vectors, unsorted and repeated
// indices, signed zeros, infinities, NaNs), on the real matrices of shared/matrices, through
// each fallback, on guarded arrays, and from several threads on one plan. Plans refuse what
// the checker refuses and executors refuse a call the plan was not made for, writing nothing.
#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#ifndef SPK_NO_MATRIX_READER
#include "compressed.hpp"
#include "matrix_market.hpp"
#endif
#include "compressed_streams.hpp"
#include "reference/products.hpp"
#include "reference/solves.hpp"
#include "spkernels/parallel.h"
#include "support/bits.hpp"
#include "support/guard_pages.hpp"
#include "support/guarded_call.hpp"
#include "support/kernel_call.hpp"
#include "support/operands.hpp"
#include "support/schemes.hpp"
#include "support/valid_calls.hpp"

namespace {

using namespace spk::test;

constexpr int kThreadCounts[] = {1, 2, 3, 4, 8};

struct PlanDeleter {
  void operator()(spk_plan* p) const { spk_plan_destroy(p); }
};
using PlanPtr = std::unique_ptr<spk_plan, PlanDeleter>;

// How many compressed vectors a call's kernel reads (0: it reads no structure).
int32_t vectors_read(const Call& c) {
  switch (c.kernel) {
    case Kernel::CSC_MatMult_CAB: return c.d[1] > 0 ? c.d[2] : 0;
    case Kernel::CSRsymm_VecMult_CAB:
    case Kernel::CSRsymm_CmplxVecMult_CAB: return c.d[0];
    default: return is_solve(c.kernel) ? c.d[0] : c.d[1];
  }
}

PlanPtr make_plan(const Call& c, spk_scheme scheme, int threads, unsigned flags, int* code,
                  std::string* message = nullptr) {
  spk_plan* p = nullptr;
  char text[512];
  *code = spk_plan_create(&p, spk_kernel(c.kernel), scheme, c.d[0], c.d[1], c.d[2], c.Aind,
                          c.Aind_len, c.Aptr, c.Aptr_len, threads, flags, text, sizeof text);
  if (message) *message = text;
  return PlanPtr(p);
}

// The executor of the call's kernel on plan p.
int run_parallel(const spk_plan* p, const Call& c) {
  const int32_t d0 = c.d[0], d1 = c.d[1], d2 = c.d[2];
  switch (c.kernel) {
    case Kernel::CSC_VecMult_CAB:
      return spk_parallel_CSC_VecMult_CAB(p, d0, d1, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecMult_CAB:
      return spk_parallel_CSR_VecMult_CAB(p, d0, d1, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSC_VecMult_CaABC:
      return spk_parallel_CSC_VecMult_CaABC(p, d0, d1, c.a, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecMult_CaABC:
      return spk_parallel_CSR_VecMult_CaABC(p, d0, d1, c.a, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSC_CmplxVecMult_CAB:
      return spk_parallel_CSC_CmplxVecMult_CAB(p, d0, d1, c.Aval, c.AvalIm, c.Aind, c.Aptr, c.B,
                                               c.BIm, c.C, c.CIm);
    case Kernel::CSR_CmplxVecMult_CAB:
      return spk_parallel_CSR_CmplxVecMult_CAB(p, d0, d1, c.Aval, c.AvalIm, c.Aind, c.Aptr, c.B,
                                               c.BIm, c.C, c.CIm);
    case Kernel::CSRsymm_VecMult_CAB:
      return spk_parallel_CSRsymm_VecMult_CAB(p, d0, d1, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSRsymm_CmplxVecMult_CAB:
      return spk_parallel_CSRsymm_CmplxVecMult_CAB(p, d0, d1, c.Aval, c.AvalIm, c.Aind, c.Aptr,
                                                   c.B, c.BIm, c.C, c.CIm);
    case Kernel::CSC_MatMult_CAB:
      return spk_parallel_CSC_MatMult_CAB(p, d0, d1, d2, c.Aval, c.Aind, c.Aptr, c.B, c.spare,
                                          c.C);
    case Kernel::CSC_VecTriangSlvLD_CAB:
      return spk_parallel_CSC_VecTriangSlvLD_CAB(p, d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSC_VecTriangSlvUD_CAB:
      return spk_parallel_CSC_VecTriangSlvUD_CAB(p, d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecTriangSlvLD_CAB:
      return spk_parallel_CSR_VecTriangSlvLD_CAB(p, d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecTriangSlvUD_CAB:
      return spk_parallel_CSR_VecTriangSlvUD_CAB(p, d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
  }
  return -1;
}

// The literal reference loop of the call's kernel.
template <class Arith>
void run_reference(const Call& c) {
  const int32_t d0 = c.d[0], d1 = c.d[1], d2 = c.d[2];
  switch (c.kernel) {
    case Kernel::CSC_VecMult_CAB:
      return spk::ref::csc_vec_mult<Arith>(d0, d1, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecMult_CAB:
      return spk::ref::csr_vec_mult<Arith>(d0, d1, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSC_VecMult_CaABC:
      return spk::ref::csc_vec_mult_add<Arith>(d0, d1, c.a, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecMult_CaABC:
      return spk::ref::csr_vec_mult_add<Arith>(d0, d1, c.a, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSC_CmplxVecMult_CAB:
      return spk::ref::csc_cmplx_vec_mult<Arith>(d0, d1, c.Aval, c.AvalIm, c.Aind, c.Aptr, c.B,
                                                 c.BIm, c.C, c.CIm);
    case Kernel::CSR_CmplxVecMult_CAB:
      return spk::ref::csr_cmplx_vec_mult<Arith>(d0, d1, c.Aval, c.AvalIm, c.Aind, c.Aptr, c.B,
                                                 c.BIm, c.C, c.CIm);
    case Kernel::CSRsymm_VecMult_CAB:
      return spk::ref::csr_symm_vec_mult<Arith>(d0, d1, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSRsymm_CmplxVecMult_CAB:
      return spk::ref::csr_symm_cmplx_vec_mult<Arith>(d0, d1, c.Aval, c.AvalIm, c.Aind, c.Aptr,
                                                      c.B, c.BIm, c.C, c.CIm);
    case Kernel::CSC_MatMult_CAB:
      return spk::ref::csc_mat_mult<Arith>(d0, d1, d2, c.Aval, c.Aind, c.Aptr, c.B, c.spare,
                                           c.C);
    case Kernel::CSC_VecTriangSlvLD_CAB:
      return spk::ref::csc_lower_solve<Arith>(d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSC_VecTriangSlvUD_CAB:
      return spk::ref::csc_upper_solve<Arith>(d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecTriangSlvLD_CAB:
      return spk::ref::csr_lower_solve<Arith>(d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
    case Kernel::CSR_VecTriangSlvUD_CAB:
      return spk::ref::csr_upper_solve<Arith>(d0, c.Aval, c.Aind, c.Aptr, c.B, c.C);
  }
}

struct Outputs {
  Vec C, CIm;
};

enum class Runner { parallel, sequential, reference };

// Runs one call on copies of its outputs (B and C one array when in_place); the operands are
// the call's own arrays, so that a plan made on them fits.
template <class Arith>
Outputs run(Arrays& arrays, Runner runner, bool in_place, const spk_plan* plan, int* code) {
  Outputs out{arrays.C, arrays.CIm};
  Call c = arrays.bind();
  Vec BC;
  if (in_place) {
    BC = arrays.B;
    c.B = BC.data();
    c.C = BC.data();
  } else {
    c.C = data_or_null(out.C);
  }
  c.CIm = data_or_null(out.CIm);
  c.B = in_place ? BC.data() : data_or_null(arrays.B);
  c.BIm = data_or_null(arrays.BIm);
  c.Aval = data_or_null(arrays.Aval);
  c.AvalIm = data_or_null(arrays.AvalIm);
  c.Aind = data_or_null(arrays.Aind);
  c.Aptr = data_or_null(arrays.Aptr);
  switch (runner) {
    case Runner::parallel: *code = run_parallel(plan, c); break;
    case Runner::sequential: run_template<Arith>(c); break;
    case Runner::reference: run_reference<Arith>(c); break;
  }
  if (in_place) out.C = BC;
  return out;
}

// Whether the plan's reason holds text; the reason is the failure's message.
::testing::AssertionResult reason_holds(const spk_plan* plan, const char* text) {
  const std::string reason = spk_plan_reason(plan);
  if (reason.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the plan's reason \"" << reason << "\" does not say \""
                                       << text << "\"";
}

Call bound(Arrays& arrays) {
  Call c = arrays.bind();
  c.Aind = data_or_null(arrays.Aind);
  c.Aptr = data_or_null(arrays.Aptr);
  return c;
}

// The executor on plans for every thread count (and OpenMP's default) gives the bits of the
// sequential template and of the reference, out of place and, for a solve, in place. Returns
// the path the plans took.
template <class Arith>
spk_path expect_parallel_matches(Arrays& arrays, unsigned flags, const std::string& what) {
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  spk_path path = SPK_PATH_SEQUENTIAL;
  for (bool in_place : {false, true}) {
    if (in_place && !is_solve(arrays.kernel)) continue;
    int code = 0;
    const Outputs sequential = run<Arith>(arrays, Runner::sequential, in_place, nullptr, &code);
    const Outputs reference = run<Arith>(arrays, Runner::reference, in_place, nullptr, &code);
    const std::string where = what + (in_place ? ", in place" : "");
    EXPECT_TRUE(same_bits(sequential.C, reference.C)) << where << ": template against reference, C";
    EXPECT_TRUE(same_bits(sequential.CIm, reference.CIm)) << where << ": template against reference, CIm";
    for (int threads : {1, 2, 3, 4, 8, 0}) {
      std::string message;
      PlanPtr plan = make_plan(bound(arrays), scheme, threads, flags, &code, &message);
      EXPECT_EQ(code, SPK_OK) << where << ": " << message;
      if (!plan) return path;
      path = spk_plan_path(plan.get());
      const Outputs got = run<Arith>(arrays, Runner::parallel, in_place, plan.get(), &code);
      const std::string note = where + ", " + std::to_string(threads) + " threads (" +
                               spk_plan_reason(plan.get()) + ")";
      EXPECT_EQ(code, SPK_OK) << note;
      // One thread is the sequential kernel itself, unless the plan splits always.
      if (path == SPK_PATH_PARALLEL && threads > 0)
        EXPECT_EQ(spk_parallel_last_call_path(),
                  threads == 1 && !(flags & SPK_PLAN_ALWAYS_PARALLEL) ? SPK_PATH_SEQUENTIAL
                                                                       : SPK_PATH_PARALLEL)
            << note;
      EXPECT_TRUE(same_bits(got.C, sequential.C)) << note << ", C";
      EXPECT_TRUE(same_bits(got.CIm, sequential.CIm)) << note << ", CIm";
    }
  }
  return path;
}

template <class Arith>
class Parallel : public ::testing::Test {};
TYPED_TEST_SUITE(Parallel, Schemes, SchemeName);

// Random valid calls of every kernel, small and medium, split as finely as the plan allows:
// every call that has vectors and output rows takes the parallel path.
TYPED_TEST(Parallel, RandomCallsMatchSequentialAndReference) {
  using Arith = TypeParam;
  const int iterations = scaled(60);
  for (Kernel k : kAllKernels) {
    for (int t = 0; t < iterations; ++t) {
      const std::uint64_t seed = 90000 + 1000 * static_cast<int>(k) + t;
      Rng rng(seed);
      const int32_t max_dim = t % 3 == 0 ? 8 : t % 3 == 1 ? 40 : 300;
      Arrays arrays = random_valid_call(rng, k, max_dim, t % 2 ? ValueMix{} : kFinite);
      const std::string what = std::string(symbol(k)) + ", " + seed_note(seed);
      const spk_path path = expect_parallel_matches<Arith>(arrays, SPK_PLAN_ALWAYS_PARALLEL, what);
      const Call c = bound(arrays);
      const int32_t rows = k == Kernel::CSC_VecMult_CAB || k == Kernel::CSC_VecMult_CaABC ||
                                   k == Kernel::CSC_CmplxVecMult_CAB || k == Kernel::CSC_MatMult_CAB
                               ? c.d[0]
                           : k == Kernel::CSRsymm_VecMult_CAB || k == Kernel::CSRsymm_CmplxVecMult_CAB
                               ? c.d[1]
                               : vectors_read(c);
      if (vectors_read(c) > 0 && rows > 0) EXPECT_EQ(path, SPK_PATH_PARALLEL) << what;
      if (this->HasFailure()) return;
    }
  }
}

// A large random call of every product: the plan splits it by itself (no flag). (A random
// triangle's solve stays sequential, its blocks being single rows; the grid test below has the
// solves split by themselves.)
// A call large enough that the plan splits it by itself (see kSmallWork in parallel/api.cpp;
// less under an emulator, SPK_TEST_SCALE below 1). The products split by runs of entries keep a
// scattered operand of this size sequential: their entries go into a band around the
// diagonal, in the same random order, duplicates and all.
Arrays large_call(Kernel k, std::uint64_t seed, int32_t n = scaled(100) < 100 ? 12000 : 30000,
                  int32_t max_per_vector = 8) {
  Rng rng(seed);
  Arrays arrays{k};
  Shape shape;
  shape.vectors = n;
  shape.extent = n;
  shape.max_per_vector = max_per_vector;
  shape.first_position = reads_values_by_cursor(k) ? 0 : 2;
  shape.complex = is_complex(k);
  shape.values = kFinite;
  Operand a = random_operand(rng, shape);
  if (k != Kernel::CSR_VecMult_CAB && k != Kernel::CSR_VecMult_CaABC &&
      k != Kernel::CSR_CmplxVecMult_CAB) {
    for (int32_t v = 0; v < n; ++v)
      for (int32_t q = a.Aptr[v]; q < a.Aptr[v + 1]; ++q)
        a.Aind[q] = std::clamp(v + std::abs(a.Aind[q]) % 7 - 3, 0, n - 1);
  }
  arrays.Aptr = a.Aptr;
  arrays.Aind = a.Aind;
  arrays.Aval = a.Aval;
  arrays.AvalIm = a.AvalIm;
  arrays.a = 0.75;
  const auto vec = [&](std::size_t length) { return random_vector(rng, length, kFinite); };
  if (k == Kernel::CSC_MatMult_CAB) {
    arrays.d[0] = n, arrays.d[1] = 3, arrays.d[2] = n;
    arrays.B = vec(std::size_t(2) * n + n);
    arrays.C = vec(std::size_t(3) * n);
  } else {
    arrays.d[0] = n, arrays.d[1] = n;
    arrays.B = vec(n);
    arrays.C = vec(n);
    if (is_complex(k)) arrays.BIm = vec(n), arrays.CIm = vec(n);
  }
  return arrays;
}

TYPED_TEST(Parallel, LargeCallsSplitByThemselves) {
  using Arith = TypeParam;
  for (Kernel k : kAllKernels) {
    if (is_solve(k)) continue;
    const std::uint64_t seed = 123000 + static_cast<int>(k);
    Arrays arrays = large_call(k, seed);
    const std::string what = std::string(symbol(k)) + ", large, " + seed_note(seed);
    EXPECT_EQ(expect_parallel_matches<Arith>(arrays, 0, what), SPK_PATH_PARALLEL) << what;
  }
}

// Products on an operand of more stored entries than the private caches hold (past 2^20), in
// a band around the diagonal, vectors long: the chunks prefetch values and indices ahead of the
// rows they sum (row-compressed) or of the columns they take whole (column-compressed), with
// the kernel's sums. Skipped under an emulator, where such a call takes seconds.
TYPED_TEST(Parallel, StreamedProductsMatchSequential) {
  using Arith = TypeParam;
  if (scaled(100) < 100) GTEST_SKIP() << "an operand past 2^20 entries is slow under an emulator";
  for (Kernel k : {Kernel::CSR_VecMult_CAB, Kernel::CSR_VecMult_CaABC, Kernel::CSC_VecMult_CAB,
                   Kernel::CSC_VecMult_CaABC, Kernel::CSC_CmplxVecMult_CAB}) {
    const std::uint64_t seed = 124000 + static_cast<int>(k);
    const int32_t n = 45000;  // vectors of 30 entries on average, banded as the others
    Arrays arrays = large_call(k, seed, n, 60);
    for (int32_t v = 0; v < n; ++v)
      for (int32_t q = arrays.Aptr[v]; q < arrays.Aptr[v + 1]; ++q)
        arrays.Aind[q] = std::clamp(v + std::abs(arrays.Aind[q]) % 7 - 3, 0, n - 1);
    ASSERT_GT(arrays.Aptr.back() - arrays.Aptr.front(), 1 << 20);
    const std::string what = std::string(symbol(k)) + ", streamed, " + seed_note(seed);
    int code = 0;
    std::string message;
    PlanPtr plan = make_plan(bound(arrays), SPK_SCHEME_SEPARATE, 2, 0, &code, &message);
    ASSERT_EQ(code, SPK_OK) << message;
    EXPECT_TRUE(reason_holds(plan.get(), "prefetched ahead")) << what;
    EXPECT_EQ(expect_parallel_matches<Arith>(arrays, 0, what), SPK_PATH_PARALLEL) << what;
    // The checked loop that reads the caller's start positions prefetches the same way.
    if (k == Kernel::CSR_VecMult_CAB)
      expect_parallel_matches<Arith>(arrays, SPK_PLAN_CHECK_INDICES, what + ", checked");
  }
}

// With SPK_PLAN_CHECK_INDICES the row-compressed products check the indices of every call, so
// the caller's Aind may change between calls: the bits of a valid call are the sequential
// kernel's, and an index changed to one out of range is refused, never read (ASan and the
// guard pages would see the read). The small call runs whole and writes nothing then.
TYPED_TEST(Parallel, CheckedIndicesRefuseAnIndexChangedOutOfRange) {
  using Arith = TypeParam;
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  for (Kernel k : {Kernel::CSR_VecMult_CAB, Kernel::CSR_VecMult_CaABC,
                   Kernel::CSR_CmplxVecMult_CAB}) {
    Rng rng(777 + static_cast<int>(k));
    Arrays small = random_valid_call(rng, k, 300, kFinite);
    ASSERT_GE(small.Aptr.size(), 2u);
    ASSERT_LT(small.Aptr.front(), small.Aptr.back()) << "seed with no entries read";
    for (bool large : {false, true}) {
      Arrays a = large ? large_call(k, 124000 + static_cast<int>(k)) : small;
      const std::string what = std::string(symbol(k)) + (large ? ", large" : ", small");
      expect_parallel_matches<Arith>(a, SPK_PLAN_CHECK_INDICES, what);
      const int32_t m = a.d[0], first = a.Aptr.front(), stored = a.Aptr.back();
      for (int threads : {1, 2, 3}) {
        int code = 0;
        PlanPtr plan = make_plan(bound(a), scheme, threads, SPK_PLAN_CHECK_INDICES, &code);
        ASSERT_EQ(code, SPK_OK) << what;
        for (int32_t q : {first, first + (stored - first) / 2, stored - 1}) {
          for (int32_t bad : {m, -1}) {
            const int32_t held = a.Aind[q];
            a.Aind[q] = bad;
            const Outputs got = run<Arith>(a, Runner::parallel, false, plan.get(), &code);
            a.Aind[q] = held;
            EXPECT_EQ(code, SPK_ERR_INDEX) << what << ", " << threads << " threads, Aind[" << q
                                           << "] = " << bad;
            if (!large) EXPECT_TRUE(same_bits(got.C, a.C)) << what << ": C written";
          }
        }
        const Outputs sequential = run<Arith>(a, Runner::sequential, false, nullptr, &code);
        const Outputs again = run<Arith>(a, Runner::parallel, false, plan.get(), &code);
        EXPECT_EQ(code, SPK_OK) << what << ": the indices restored";
        EXPECT_TRUE(same_bits(again.C, sequential.C)) << what << ": the indices restored, C";
        EXPECT_TRUE(same_bits(again.CIm, sequential.CIm)) << what << ": the indices restored, CIm";
      }
    }
  }
}

// With SPK_PLAN_CHECK_INDICES the caller's Aptr may change between calls too (its first and
// last position kept). A call then either runs on the new start positions, with the sequential
// kernel's bits on them, or refuses with SPK_ERR_PLAN_OPERAND; start positions that go back or
// leave 0 .. Aptr[n] are refused (SPK_ERR_APTR or SPK_ERR_PLAN_OPERAND), never followed (ASan and
// the guard pages would see the read). Changed at the first and middle rows and at the first
// row of the plan's second part, where a thread starts.
TYPED_TEST(Parallel, CheckedIndicesFollowOrRefuseChangedStartPositions) {
  using Arith = TypeParam;
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  for (Kernel k : {Kernel::CSR_VecMult_CAB, Kernel::CSR_VecMult_CaABC,
                   Kernel::CSR_CmplxVecMult_CAB}) {
    Arrays a = large_call(k, 125000 + static_cast<int>(k));
    const int32_t n = a.d[1], stored = a.Aptr.back();
    for (int threads : {1, 2, 3}) {
      const std::string what = std::string(symbol(k)) + ", " + std::to_string(threads) + " threads";
      int code = 0;
      PlanPtr plan = make_plan(bound(a), scheme, threads, SPK_PLAN_CHECK_INDICES, &code);
      ASSERT_EQ(code, SPK_OK) << what;
      ASSERT_GE(spk_plan_parts(plan.get()), 2) << what;
      int64_t part_rows = 0, work = 0;
      spk_plan_part(plan.get(), 0, &part_rows, &work);
      for (int32_t i : {int32_t{1}, n / 2, int32_t(part_rows)}) {
        const int32_t held = a.Aptr[i];
        // Row i - 1 takes row i's entries: a valid structure of the same extent.
        a.Aptr[i] = a.Aptr[i + 1];
        const Outputs sequential = run<Arith>(a, Runner::sequential, false, nullptr, &code);
        const Outputs got = run<Arith>(a, Runner::parallel, false, plan.get(), &code);
        if (code == SPK_OK) {
          EXPECT_TRUE(same_bits(got.C, sequential.C)) << what << ", Aptr[" << i << "] moved: C";
          EXPECT_TRUE(same_bits(got.CIm, sequential.CIm)) << what << ", Aptr[" << i << "] moved";
        } else {
          EXPECT_EQ(code, SPK_ERR_PLAN_OPERAND) << what << ", Aptr[" << i << "] moved";
        }
        for (int32_t bad : {int32_t{-3}, stored + 5, a.Aptr[i - 1] - 1}) {
          a.Aptr[i] = bad;
          run<Arith>(a, Runner::parallel, false, plan.get(), &code);
          EXPECT_TRUE(code == SPK_ERR_APTR || code == SPK_ERR_PLAN_OPERAND)
              << what << ", Aptr[" << i << "] = " << bad << ": " << code;
        }
        a.Aptr[i] = held;
      }
      run<Arith>(a, Runner::parallel, false, plan.get(), &code);
      EXPECT_EQ(code, SPK_OK) << what << ": the start positions restored";
    }
  }
}

// The real matrices: each product on the matrix, the symmetric products on the symmetric ones,
// the solves on the triangles of those with a full nonzero diagonal.
TYPED_TEST(Parallel, RealMatricesMatchSequential) {
  using Arith = TypeParam;
#ifdef SPK_NO_MATRIX_READER
  GTEST_SKIP() << "built without the host stand-in's Matrix Market reader (SPK_BUILD_TOOLS=OFF)";
#else
  namespace fs = std::filesystem;
  const fs::path dir(SPK_MATRICES_DIR);
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no matrices at " << dir << " (shared/matrices)";
  const char* names[] = {"494_bus.mtx", "bcsstk13.mtx", "sherman3.mtx", "nos5.mtx", "young1c.mtx"};
  int tried = 0;
  const int limit = scaled(5);
  for (const char* name : names) {
    if (tried == limit) break;
    const fs::path path = dir / name;
    if (!fs::exists(path)) continue;
    ++tried;
    const spk::host::CoordMatrix m = spk::host::read_matrix_market(path.string());
    Rng rng(4242);
    const bool cplx = m.is_complex();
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
    std::vector<Arrays> calls;
    for (Kernel k : {Kernel::CSC_VecMult_CAB, Kernel::CSC_VecMult_CaABC, Kernel::CSC_CmplxVecMult_CAB}) {
      Arrays a{k};
      fill(a, by_cols);
      a.d[0] = rows, a.d[1] = cols, a.a = -1.25;
      a.B = random_vector(rng, cols, kFinite);
      a.C = random_vector(rng, rows, kFinite);
      if (is_complex(k)) a.BIm = random_vector(rng, cols, kFinite), a.CIm = random_vector(rng, rows, kFinite);
      calls.push_back(a);
    }
    for (Kernel k : {Kernel::CSR_VecMult_CAB, Kernel::CSR_VecMult_CaABC, Kernel::CSR_CmplxVecMult_CAB}) {
      Arrays a{k};
      fill(a, by_rows);
      a.d[0] = cols, a.d[1] = rows, a.a = 3.0;
      a.B = random_vector(rng, cols, kFinite);
      a.C = random_vector(rng, rows, kFinite);
      if (is_complex(k)) a.BIm = random_vector(rng, cols, kFinite), a.CIm = random_vector(rng, rows, kFinite);
      calls.push_back(a);
    }
    {
      Arrays a{Kernel::CSC_MatMult_CAB};
      fill(a, by_cols);
      a.d[0] = rows, a.d[1] = 3, a.d[2] = cols;
      a.B = random_vector(rng, std::size_t(2) * rows + cols, kFinite);
      a.C = random_vector(rng, std::size_t(3) * rows, kFinite);
      calls.push_back(a);
    }
    if (m.symmetry == spk::host::Symmetry::symmetric) {
      const spk::host::Compressed upper = spk::host::upper_by_rows(m, true, "test");
      for (Kernel k : {Kernel::CSRsymm_VecMult_CAB, Kernel::CSRsymm_CmplxVecMult_CAB}) {
        Arrays a{k};
        fill(a, upper);
        a.d[0] = rows, a.d[1] = rows;
        a.B = random_vector(rng, rows, kFinite);
        a.C = random_vector(rng, rows, kFinite);
        if (is_complex(k)) a.BIm = random_vector(rng, rows, kFinite), a.CIm = random_vector(rng, rows, kFinite);
        calls.push_back(a);
      }
    }
    using spk::host::DiagonalAt;
    using spk::host::Triangle;
    struct SolveLayout { Kernel k; Triangle part; Layout layout; DiagonalAt at; };
    const SolveLayout solves[] = {
        {Kernel::CSC_VecTriangSlvLD_CAB, Triangle::lower, Layout::by_columns, DiagonalAt::first},
        {Kernel::CSC_VecTriangSlvUD_CAB, Triangle::upper, Layout::by_columns, DiagonalAt::last},
        {Kernel::CSR_VecTriangSlvLD_CAB, Triangle::lower, Layout::by_rows, DiagonalAt::last},
        {Kernel::CSR_VecTriangSlvUD_CAB, Triangle::upper, Layout::by_rows, DiagonalAt::first}};
    for (const SolveLayout& s : solves) {
      spk::host::Compressed tri;
      try {
        tri = spk::host::triangle(m, s.part, s.layout, s.at, "test");
      } catch (const std::exception&) {
        continue;  // no full nonzero diagonal
      }
      Arrays a{s.k};
      fill(a, tri);
      a.d[0] = rows;
      a.B = random_vector(rng, rows, kFinite);
      a.C = random_vector(rng, rows, kFinite);
      calls.push_back(a);
    }
    for (Arrays& a : calls)
      expect_parallel_matches<Arith>(a, SPK_PLAN_ALWAYS_PARALLEL,
                                     std::string(name) + ", " + symbol(a.kernel));
    if (this->HasFailure()) return;
  }
  if (tried == 0) GTEST_SKIP() << "none of the chosen matrices is in " << dir;
#endif
}

// ---- Fallbacks --------------------------------------------------------------------------------

// Small operands without the flag, a cursor kernel with Aptr[0] != 0, a solve operand that is
// not triangular and a deep level schedule are planned sequential, say why, and give the
// sequential bits.
TYPED_TEST(Parallel, FallbacksArePlannedSequentialWithAReason) {
  using Arith = TypeParam;
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  auto plan_of = [&](Arrays& a, unsigned flags) {
    int code = 0;
    std::string message;
    PlanPtr p = make_plan(bound(a), scheme, 2, flags, &code, &message);
    EXPECT_EQ(code, SPK_OK) << message;
    return p;
  };
  // Small: every kernel.
  for (Kernel k : kAllKernels) {
    Rng rng(555 + static_cast<int>(k));
    Arrays a = random_valid_call(rng, k, 30);
    PlanPtr p = plan_of(a, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(spk_plan_path(p.get()), SPK_PATH_SEQUENTIAL) << symbol(k);
    EXPECT_TRUE(reason_holds(p.get(), "sequential"));
    expect_parallel_matches<Arith>(a, 0, std::string(symbol(k)) + ", small");
  }
  // Cursor kernels with Aptr[0] != 0: the kernel reads values from Aval[0].
  for (Kernel k : {Kernel::CSR_VecMult_CAB, Kernel::CSR_VecMult_CaABC, Kernel::CSR_CmplxVecMult_CAB,
                   Kernel::CSRsymm_VecMult_CAB, Kernel::CSRsymm_CmplxVecMult_CAB}) {
    for (int t = 0; t < 10; ++t) {
      Rng rng(777 + 50 * static_cast<int>(k) + t);
      Arrays a = random_valid_call(rng, k, 40);
      if (a.Aptr.empty()) continue;
      const int32_t lead = 1 + t % 3;
      for (int32_t& x : a.Aptr) x += lead;
      a.Aind.insert(a.Aind.begin(), lead, 0);
      a.Aval.resize(a.Aval.size() + lead, 2.5);  // the cursor reads from Aval[0]
      if (!a.AvalIm.empty()) a.AvalIm.resize(a.AvalIm.size() + lead, -0.5);
      PlanPtr p = plan_of(a, SPK_PLAN_ALWAYS_PARALLEL);
      ASSERT_TRUE(p);
      EXPECT_EQ(spk_plan_path(p.get()), SPK_PATH_SEQUENTIAL) << symbol(k);
      EXPECT_TRUE(reason_holds(p.get(), "Aptr[0]"));
      int code = 0;
      const Outputs want = run<Arith>(a, Runner::sequential, false, nullptr, &code);
      const Outputs got = run<Arith>(a, Runner::parallel, false, p.get(), &code);
      EXPECT_EQ(code, SPK_OK);
      EXPECT_TRUE(same_bits(got.C, want.C)) << symbol(k) << ", lead " << lead;
      EXPECT_TRUE(same_bits(got.CIm, want.CIm)) << symbol(k) << ", lead " << lead;
    }
  }
  // Solve operands that are not triangular, indices in range.
  for (Kernel k : {Kernel::CSC_VecTriangSlvLD_CAB, Kernel::CSC_VecTriangSlvUD_CAB,
                   Kernel::CSR_VecTriangSlvLD_CAB, Kernel::CSR_VecTriangSlvUD_CAB}) {
    int planned = 0;
    for (int t = 0; t < 40; ++t) {
      Rng rng(888 + 100 * static_cast<int>(k) + t);
      Shape shape;
      shape.vectors = shape.extent = 2 + int32_t(rng() % 20);
      shape.first_position = int32_t(rng() % 3);
      const Operand op = random_operand(rng, shape);
      Arrays a{k};
      a.d[0] = shape.vectors;
      a.Aptr = op.Aptr, a.Aind = op.Aind, a.Aval = op.Aval;
      a.B = random_vector(rng, shape.vectors);
      a.C = random_vector(rng, shape.vectors);
      char message[256];
      if (check(bound(a), message, sizeof message) != SPK_ERR_STRUCTURE) continue;
      PlanPtr p = plan_of(a, SPK_PLAN_ALWAYS_PARALLEL);
      ASSERT_TRUE(p);
      ++planned;
      EXPECT_EQ(spk_plan_path(p.get()), SPK_PATH_SEQUENTIAL);
      EXPECT_TRUE(reason_holds(p.get(), "not triangular"));
      for (bool in_place : {false, true}) {
        int code = 0;
        const Outputs want = run<Arith>(a, Runner::sequential, in_place, nullptr, &code);
        const Outputs got = run<Arith>(a, Runner::parallel, in_place, p.get(), &code);
        EXPECT_EQ(code, SPK_OK);
        EXPECT_TRUE(same_bits(got.C, want.C)) << symbol(k) << ", attempt " << t;
      }
    }
    EXPECT_GT(planned, 5) << symbol(k);
  }
  // A chain: every row depends on the one before, so the schedule has n levels. A long one
  // has work enough that only its depth makes it sequential; a short one, split by force,
  // still gives the sequential bits (one row per level, each waiting for the one before).
  auto chain = [](Kernel k, int32_t n) {
    Arrays a{k};
    a.d[0] = n;
    a.Aptr.push_back(0);
    for (int32_t i = 0; i < n; ++i) {
      if (k == Kernel::CSR_VecTriangSlvLD_CAB) {
        if (i > 0) a.Aind.push_back(i - 1), a.Aval.push_back(0.25);
        a.Aind.push_back(i), a.Aval.push_back(1.5 + (i % 7));
      } else {
        a.Aind.push_back(i), a.Aval.push_back(1.5 + (i % 7));
        if (i + 1 < n) a.Aind.push_back(i + 1), a.Aval.push_back(-0.375);
      }
      a.Aptr.push_back(int32_t(a.Aind.size()));
    }
    Rng rng(99);
    a.B = random_vector(rng, n, kFinite);
    a.C = random_vector(rng, n, kFinite);
    return a;
  };
  for (Kernel k : {Kernel::CSR_VecTriangSlvLD_CAB, Kernel::CSC_VecTriangSlvLD_CAB}) {
    Arrays deep = chain(k, 12000);
    PlanPtr p = plan_of(deep, 0);
    EXPECT_EQ(spk_plan_path(p.get()), SPK_PATH_SEQUENTIAL);
    EXPECT_TRUE(reason_holds(p.get(), "levels"));
    Arrays forced = chain(k, 1500);
    expect_parallel_matches<Arith>(forced, SPK_PLAN_ALWAYS_PARALLEL,
                                   std::string(symbol(k)) + ", chain");
  }
}

// The triangle of a 2D grid in natural order: each row reads the one before it in its line and
// the one a line away. The lines form one chain, so the plan cuts each into pieces that run
// beside the pieces of the next line.
TYPED_TEST(Parallel, GridSolvesRunInPiecesOfLines) {
  using Arith = TypeParam;
  const int32_t width = 1000, lines = scaled(100) < 100 ? 40 : 100, n = width * lines;
  for (Kernel k : {Kernel::CSC_VecTriangSlvLD_CAB, Kernel::CSC_VecTriangSlvUD_CAB,
                   Kernel::CSR_VecTriangSlvLD_CAB, Kernel::CSR_VecTriangSlvUD_CAB}) {
    // The divisor comes first in the vectors whose other entries lie after it (CSC lower, CSR
    // upper) and last in the others.
    const bool after = k == Kernel::CSC_VecTriangSlvLD_CAB || k == Kernel::CSR_VecTriangSlvUD_CAB;
    Arrays a{k};
    a.d[0] = n;
    a.Aptr.push_back(0);
    for (int32_t v = 0; v < n; ++v) {
      auto add = [&](int32_t index, double value) {
        a.Aind.push_back(index);
        a.Aval.push_back(value);
      };
      if (after) {
        add(v, 2.0 + v % 5);
        if ((v + 1) % width != 0) add(v + 1, -0.25);
        if (v + width < n) add(v + width, -0.5);
      } else {
        if (v >= width) add(v - width, -0.5);
        if (v % width != 0) add(v - 1, -0.25);
        add(v, 2.0 + v % 5);
      }
      a.Aptr.push_back(int32_t(a.Aind.size()));
    }
    Rng rng(4242);
    a.B = random_vector(rng, n, kFinite);
    a.C = random_vector(rng, n, kFinite);
    int code = 0;
    std::string message;
    PlanPtr plan = make_plan(bound(a), is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE,
                             2, 0, &code, &message);
    ASSERT_EQ(code, SPK_OK) << message;
    EXPECT_EQ(spk_plan_path(plan.get()), SPK_PATH_PARALLEL) << spk_plan_reason(plan.get());
    // Two pieces per line, a wavefront of lines + 1 levels. Run by columns, the pieces of a
    // line would each wait for the piece above the next, so the rows gather their updates.
    EXPECT_EQ(spk_plan_parts(plan.get()), lines + 1) << spk_plan_reason(plan.get());
    // With free waits the wavefront does 2 x lines pieces in lines + 1 steps; gathering the
    // updates costs the column-compressed solves some of that.
    const double wavefront = 2.0 * lines / (lines + 1);
    if (k == Kernel::CSC_VecTriangSlvLD_CAB || k == Kernel::CSC_VecTriangSlvUD_CAB) {
      EXPECT_TRUE(reason_holds(plan.get(), "gathering"));
      EXPECT_GT(spk_plan_gain(plan.get()), 1.0);
      EXPECT_LT(spk_plan_gain(plan.get()), wavefront);
    } else {
      EXPECT_NEAR(spk_plan_gain(plan.get()), wavefront, 0.01);
    }
    expect_parallel_matches<Arith>(a, 0, std::string(symbol(k)) + ", grid");
  }
}

// The column-compressed solves on a 3D stencil run their columns whole (no gathering: each
// column's block waits for the blocks whose updates to a row come just before its own), on a
// stencil whose columns hold their other entries out of order, some twice; values with signed
// zeros, infinities and NaNs.
TYPED_TEST(Parallel, StencilColumnSolvesRunByColumns) {
  using Arith = TypeParam;
  const int32_t side = 12, n = side * side * side;
  for (Kernel k : {Kernel::CSC_VecTriangSlvLD_CAB, Kernel::CSC_VecTriangSlvUD_CAB}) {
    const bool lower = k == Kernel::CSC_VecTriangSlvLD_CAB;
    Rng rng(5150 + static_cast<int>(k));
    Arrays a{k};
    a.d[0] = n;
    a.Aptr.push_back(0);
    for (int32_t j = 0; j < n; ++j) {
      std::vector<int32_t> others;
      for (int32_t d = 0; d < 27; ++d) {
        const int32_t x = j / (side * side) + d / 9 - 1, y = j / side % side + d / 3 % 3 - 1,
                      z = j % side + d % 3 - 1;
        const int32_t i = (x * side + y) * side + z;
        if (x >= 0 && y >= 0 && z >= 0 && x < side && y < side && z < side && i != j &&
            (i > j) == lower)
          others.push_back(i);
      }
      std::shuffle(others.begin(), others.end(), rng);
      if (j % 5 == 0 && !others.empty()) others.push_back(others[rng() % others.size()]);
      if (lower)
        others.insert(others.begin(), j);  // the divisor first
      else
        others.push_back(j);  // or last
      for (int32_t i : others) {
        a.Aind.push_back(i);
        a.Aval.push_back(i == j ? 2.0 + rng() % 5 : random_value(rng, ValueMix{}));
      }
      a.Aptr.push_back(int32_t(a.Aind.size()));
    }
    a.B = random_vector(rng, n, ValueMix{});
    a.C = random_vector(rng, n, kFinite);
    int code = 0;
    std::string message;
    PlanPtr plan = make_plan(bound(a), is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE,
                             2, SPK_PLAN_ALWAYS_PARALLEL, &code, &message);
    ASSERT_EQ(code, SPK_OK) << message;
    EXPECT_TRUE(reason_holds(plan.get(), "running its columns"));
    expect_parallel_matches<Arith>(a, SPK_PLAN_ALWAYS_PARALLEL,
                                   std::string(symbol(k)) + ", stencil");
  }
}

// Outputs that share storage with an input: the executor runs the sequential kernel for that
// call (the split would change what a read sees) and gives its bits.
TYPED_TEST(Parallel, OverlappingOutputsRunSequential) {
  using Arith = TypeParam;
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  int overlapping = 0;
  for (Kernel k : {Kernel::CSC_VecMult_CAB, Kernel::CSR_VecMult_CAB, Kernel::CSC_VecMult_CaABC,
                   Kernel::CSR_VecMult_CaABC, Kernel::CSRsymm_VecMult_CAB}) {
    for (int t = 0; t < 20; ++t) {
      Rng rng(3100 + 100 * static_cast<int>(k) + t);
      Arrays a = random_valid_call(rng, k, 40);
      Call c = bound(a);
      if (vectors_read(c) == 0 || a.B.empty() || a.C.empty()) continue;
      // One buffer holding B, with C starting inside it.
      const std::size_t shift = rng() % a.B.size();
      const std::size_t length = std::max(a.B.size(), shift + a.C.size());
      Vec start(length, 0.0);
      std::copy(a.B.begin(), a.B.end(), start.begin());
      std::copy(a.C.begin(), a.C.end(), start.begin() + shift);
      int code = 0;
      std::string message;
      PlanPtr p = make_plan(c, scheme, 3, SPK_PLAN_ALWAYS_PARALLEL, &code, &message);
      ASSERT_EQ(code, SPK_OK) << message;
      Vec want = start, got = start;
      c.Aval = data_or_null(a.Aval);
      c.B = want.data();
      c.C = want.data() + shift;
      run_template<Arith>(c);
      c.B = got.data();
      c.C = got.data() + shift;
      EXPECT_EQ(run_parallel(p.get(), c), SPK_OK);
      EXPECT_EQ(spk_parallel_last_call_path(), SPK_PATH_SEQUENTIAL) << symbol(k);
      EXPECT_TRUE(same_bits(got, want)) << symbol(k) << ", shift " << shift;
      ++overlapping;
    }
  }
  EXPECT_GT(overlapping, 40);
}

// Every thread computes in the caller's rounding direction, whatever OpenMP's pooled threads
// had before, and the invalid, division-by-zero and overflow exceptions the threads raise reach
// the caller, as they would from the sequential kernel.
TYPED_TEST(Parallel, CallersRoundingAndExceptionsHold) {
  using Arith = TypeParam;
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  const int modes[] = {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO, FE_TONEAREST};
  constexpr int kWatched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
  const int saved = std::fegetround();
  for (Kernel k : kAllKernels) {
    for (int t = 0; t < scaled(8); ++t) {
      const std::uint64_t seed = 51000 + 100 * static_cast<int>(k) + t;
      Rng rng(seed);
      Arrays a = random_valid_call(rng, k, 200, t % 2 ? ValueMix{} : kFinite);
      if (vectors_read(bound(a)) == 0) continue;
      int code = 0;
      std::string message;
      PlanPtr plan = make_plan(bound(a), scheme, 3, SPK_PLAN_ALWAYS_PARALLEL, &code, &message);
      ASSERT_EQ(code, SPK_OK) << message;
      for (int mode : modes) {
        // Warm the pool in round-to-nearest, so that its threads start from another mode.
        std::fesetround(FE_TONEAREST);
        run<Arith>(a, Runner::parallel, false, plan.get(), &code);
        std::fesetround(mode);
        std::feclearexcept(FE_ALL_EXCEPT);
        const Outputs want = run<Arith>(a, Runner::sequential, false, nullptr, &code);
        const int want_raised = std::fetestexcept(kWatched);
        std::feclearexcept(FE_ALL_EXCEPT);
        const Outputs got = run<Arith>(a, Runner::parallel, false, plan.get(), &code);
        const int got_raised = std::fetestexcept(kWatched);
        std::fesetround(saved);
        const std::string note = std::string(symbol(k)) + ", mode " + std::to_string(mode) +
                                 ", " + seed_note(seed);
        EXPECT_EQ(code, SPK_OK) << note;
        EXPECT_TRUE(same_bits(got.C, want.C)) << note << ", C";
        EXPECT_TRUE(same_bits(got.CIm, want.CIm)) << note << ", CIm";
        EXPECT_EQ(got_raised, want_raised) << note << ": exceptions raised";
      }
      if (this->HasFailure()) return;
    }
  }
}

// ---- Compressed plans -------------------------------------------------------------------------

constexpr unsigned kCompressAlways = SPK_PLAN_ALWAYS_PARALLEL | SPK_PLAN_COMPRESS;

// A structure to try the compressed layout on: compressed vectors of indices below extent.
struct Structure {
  std::string what;
  int32_t extent = 0;
  Idx Aptr{0}, Aind;
  void add(const Idx& indices) {
    Aind.insert(Aind.end(), indices.begin(), indices.end());
    Aptr.push_back(int32_t(Aind.size()));
  }
  int32_t vectors() const { return int32_t(Aptr.size()) - 1; }
  Idx last() const { return Idx(Aind.begin() + Aptr[Aptr.size() - 2], Aind.end()); }
};

// The 2D Laplacian of an n x n grid, by rows.
Structure laplacian(int32_t n) {
  Structure s{"2D Laplacian " + std::to_string(n) + " x " + std::to_string(n), n * n};
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t i = y * n + x;
      Idx row;
      if (y > 0) row.push_back(i - n);
      if (x > 0) row.push_back(i - 1);
      row.push_back(i);
      if (x + 1 < n) row.push_back(i + 1);
      if (y + 1 < n) row.push_back(i + n);
      s.add(row);
    }
  return s;
}

// The structures of the encoding's hard cases.
std::vector<Structure> encoding_cases() {
  std::vector<Structure> cases{laplacian(30)};
  Rng rng(4242);
  {
    // Each row small steps around one large distance: those that need 1, 2 or 3 bytes, the
    // escape values themselves (-128, -32768) and far jumps.
    Structure s{"distances past 8 and 16 bits, and the escape values", 1 << 20};
    const int32_t jumps[] = {127, -127, -128, 128, 255, -300, 32767, -32767, -32768, 32768,
                             65536, -70000, 300000, -(1 << 19)};
    for (int32_t jump : jumps)
      for (int32_t step : {1, 300}) {
        int32_t col = (1 << 19) + 4096 + s.vectors();
        Idx row;
        for (int t = 0; t < 6; ++t) row.push_back(col += (t % 3 ? step : -step));
        row.push_back(col += jump);
        for (int t = 0; t < 6; ++t) row.push_back(col += (t % 2 ? step : -2 * step));
        s.add(row);
      }
    cases.push_back(s);
  }
  {
    // Empty rows first, several together, between rows that repeat, and last.
    Structure s{"empty rows", 64};
    const Idx rows[] = {{}, {}, {3, 4}, {4, 5}, {}, {}, {}, {8}, {9}, {}, {1, 11, 1}, {}, {}};
    for (const Idx& row : rows) s.add(row);
    cases.push_back(s);
  }
  {
    // Rows about a piece of the encoding long (512 entries) and one of 2^17, each a mix of
    // consecutive runs, far and repeated indices, rising and falling; some rows repeat the
    // row before shifted by one.
    Structure s{"a row of 2^17 entries and rows about 512 long", 1 << 18};
    auto mixed = [&](int32_t length) {
      Idx row;
      while (int32_t(row.size()) < length) {
        const int32_t pick = int32_t(rng() % 4), start = int32_t(rng() % (s.extent - 64));
        for (int32_t t = 0; t < 1 + int32_t(rng() % 40) && int32_t(row.size()) < length; ++t)
          row.push_back(pick == 0   ? start + t
                        : pick == 1 ? start + 63 - t
                        : pick == 2 && !row.empty() ? row.back()
                                                    : int32_t(rng() % s.extent));
      }
      return row;
    };
    auto shifted = [](Idx row) {
      for (int32_t& i : row) ++i;
      return row;
    };
    for (int32_t length : {511, 512, -512, 513, -513, 1024, 1 << 17, 0, 1025, 1}) {
      if (length < 0) s.add(shifted(s.last()));
      else s.add(mixed(length));
    }
    cases.push_back(s);
  }
  {
    // Indices 0 and n - 1 in the first row, the last row and between.
    Structure s{"columns 0 and n - 1", 500};
    s.add({0});
    for (int32_t i = 1; i < 499; ++i) s.add(i % 2 ? Idx{0, 499, i} : Idx{499, i, 0});
    s.add({499, 0, 499});
    cases.push_back(s);
  }
  {
    // Unsorted and repeated indices, whose stored order is the order of the sums; some rows
    // repeat the row before shifted, repeats and all, some unshifted.
    Structure s{"unsorted and repeated indices", 300};
    for (int32_t i = 0; i < 300; ++i) {
      Idx row = s.vectors() > 0 ? s.last() : Idx{};
      if (i % 3 == 1 && std::all_of(row.begin(), row.end(), [](int32_t j) { return j < 299; }))
        for (int32_t& j : row) ++j;
      else if (i % 5 != 2)
        for (row.clear(); row.size() < 1 + rng() % 12;)
          row.push_back(!row.empty() && rng() % 3 == 0 ? row.back() : int32_t(rng() % 300));
      s.add(row);
    }
    cases.push_back(s);
  }
  {
    // Runs of consecutive indices, rising and falling, and single entries.
    Structure s{"runs of consecutive indices", 2000};
    for (int32_t i = 0; i < 200; ++i) {
      const int32_t length = 1 + int32_t(rng() % 40), start = int32_t(rng() % (2000 - 40));
      Idx row;
      for (int32_t t = 0; t < length; ++t) row.push_back(i % 4 == 3 ? start + 39 - t : start + t);
      s.add(row);
    }
    cases.push_back(s);
  }
  return cases;
}

// A call of product k on the structure, its values and dense arrays random (signed zeros,
// infinities and NaNs among them): by rows, by columns or symmetric, as the kernel's row of the
// table stores it; the matrix product with `dense` columns.
Arrays call_on(const Structure& s, Kernel k, Rng& rng, int32_t dense) {
  const spk_kernel_desc& row = spk::kernel_row(id(k));
  Arrays c{k};
  c.Aptr = s.Aptr;
  c.Aind = s.Aind;
  const auto vec = [&](int64_t length) { return random_vector(rng, std::size_t(length)); };
  c.Aval = vec(int64_t(s.Aind.size()));
  if (is_complex(k)) c.AvalIm = vec(int64_t(s.Aind.size()));
  c.a = random_value(rng);
  const int32_t n = s.vectors(), m = s.extent;
  if (row.flags & SPK_KERNEL_MATRIX) {
    c.d[0] = m, c.d[1] = dense, c.d[2] = n;
    c.B = vec(int64_t{dense - 1} * m + n);
    c.C = vec(int64_t{dense} * m);
    return c;
  }
  const bool symmetric = row.storage == SPK_STORAGE_SYMMETRIC;
  c.d[0] = symmetric ? n : m;
  c.d[1] = symmetric ? m : n;
  // B over the columns and C over the rows; a column-compressed operand the other way round.
  const int32_t in = row.storage == SPK_STORAGE_COLUMNS ? n : m;
  const int32_t out = row.storage == SPK_STORAGE_ROWS ? n : m;
  c.B = vec(in);
  c.C = vec(out);
  if (is_complex(k)) c.BIm = vec(in), c.CIm = vec(out);
  return c;
}

// Compressed plans on 1 to 8 threads give the bits of plain plans and of the sequential kernel;
// then the values change, and a compressed plan gives the new values' result.
template <class Arith>
void expect_compressed_matches(Arrays& arrays, const std::string& what) {
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  char text[512];
  ASSERT_EQ(check(arrays.bind(), text, sizeof text), SPK_OK) << what << ": " << text;
  int code = 0;
  std::string message;
  const Outputs want = run<Arith>(arrays, Runner::sequential, false, nullptr, &code);
  PlanPtr kept;
  for (int threads = 1; threads <= 8; ++threads) {
    const std::string note = what + ", " + std::to_string(threads) + " threads";
    PlanPtr packed = make_plan(bound(arrays), scheme, threads, kCompressAlways, &code, &message);
    ASSERT_EQ(code, SPK_OK) << note << ": " << message;
    PlanPtr plain =
        make_plan(bound(arrays), scheme, threads, SPK_PLAN_ALWAYS_PARALLEL, &code, &message);
    ASSERT_EQ(code, SPK_OK) << note << ": " << message;
    EXPECT_EQ(spk_plan_compressed(packed.get()), spk_plan_path(packed.get()) == SPK_PATH_PARALLEL)
        << note << ": " << spk_plan_layout(packed.get());
    const Outputs got = run<Arith>(arrays, Runner::parallel, false, packed.get(), &code);
    EXPECT_EQ(code, SPK_OK) << note;
    const Outputs plain_got = run<Arith>(arrays, Runner::parallel, false, plain.get(), &code);
    EXPECT_TRUE(same_bits(got.C, plain_got.C)) << note << ", C against the plain plan";
    EXPECT_TRUE(same_bits(got.CIm, plain_got.CIm)) << note << ", CIm against the plain plan";
    EXPECT_TRUE(same_bits(got.C, want.C)) << note << ", C against the kernel";
    EXPECT_TRUE(same_bits(got.CIm, want.CIm)) << note << ", CIm against the kernel";
    if (threads == 3) kept = std::move(packed);
  }
  Rng rng(arrays.Aval.size());
  for (double& v : arrays.Aval) v = random_value(rng);
  for (double& v : arrays.AvalIm) v = random_value(rng);
  arrays.a = random_value(rng);
  const Outputs want_new = run<Arith>(arrays, Runner::sequential, false, nullptr, &code);
  const Outputs got_new = run<Arith>(arrays, Runner::parallel, false, kept.get(), &code);
  EXPECT_EQ(code, SPK_OK) << what;
  EXPECT_TRUE(same_bits(got_new.C, want_new.C)) << what << ", new values, C";
  EXPECT_TRUE(same_bits(got_new.CIm, want_new.CIm)) << what << ", new values, CIm";
}

// Every product on the structures that stress the encoding (the matrix product with one dense
// column and with seven: blocks of four, two and one).
TYPED_TEST(Parallel, CompressedPlansMatchPlainOnHardStructures) {
  using Arith = TypeParam;
  Rng rng(777);
  for (const Structure& s : encoding_cases())
    for (Kernel k : kAllKernels) {
      if (is_solve(k)) continue;
      const bool matrix = spk::kernel_row(id(k)).flags & SPK_KERNEL_MATRIX;
      for (int32_t dense : matrix ? Idx{1, 7} : Idx{1}) {
        Arrays arrays = call_on(s, k, rng, dense);
        expect_compressed_matches<Arith>(arrays, std::string(symbol(k)) + ", " + s.what +
                                                     (matrix ? ", " + std::to_string(dense) +
                                                                   " dense columns"
                                                             : ""));
        if (this->HasFailure()) return;
      }
    }
}

// Random calls of every product: empty vectors, unsorted and repeated indices, entries before
// Aptr[0] where the kernel reads absolute positions, signed zeros, infinities and NaNs.
TYPED_TEST(Parallel, CompressedPlansMatchPlainOnRandomCalls) {
  using Arith = TypeParam;
  for (Kernel k : kAllKernels) {
    if (is_solve(k)) continue;
    for (int t = 0; t < scaled(12); ++t) {
      const std::uint64_t seed = 56000 + 1000 * static_cast<int>(k) + t;
      Rng rng(seed);
      Arrays arrays = random_valid_call(rng, k, t % 2 ? 40 : 300);
      expect_compressed_matches<Arith>(arrays, std::string(symbol(k)) + ", " + seed_note(seed));
      if (this->HasFailure()) return;
    }
  }
}

// An array of doubles reserved, not committed: pages read before any write are zero and cost
// nothing, so a dense vector of 2^31 - 1 elements costs the pages its indices reach.
struct ReservedDoubles {
  double* data = nullptr;
  std::size_t bytes = 0;
  explicit ReservedDoubles(std::size_t count) : bytes(count * sizeof(double)) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at != MAP_FAILED) data = static_cast<double*>(at);
  }
  ~ReservedDoubles() {
    if (data) munmap(data, bytes);
  }
};

// The row-compressed products on matrices of 2^31 - 1 columns: indices 0 and 2^31 - 2 and
// distances that need three bytes, the three-byte escape value (-2^23) and far jumps.
TYPED_TEST(Parallel, CompressedPlansOnTwoToThe31MinusOneColumns) {
  using Arith = TypeParam;
  constexpr int32_t kColumns = INT32_MAX, kLast = INT32_MAX - 1;
  if (sizeof(void*) < 8) GTEST_SKIP() << "2^31 - 1 doubles do not fit the address space";
  ReservedDoubles B(std::size_t{kColumns}), BIm(std::size_t{kColumns});
  if (!B.data || !BIm.data) GTEST_SKIP() << "16 GiB could not be reserved";
  Structure s{"2^31 - 1 columns", kColumns};
  s.add({0, kLast, 0});
  Idx far{1 << 24};
  for (int32_t step : {5000000, -4000000, -(1 << 23), 1 << 23, 3000000, 1 << 30, -(1 << 30), -7})
    far.push_back(far.back() + step);
  s.add(far);
  s.add({kLast, 0, kLast - 70000, (1 << 23) + 1});
  s.add({});
  Idx shifted = far;
  for (int32_t& j : shifted) ++j;
  s.add(shifted);
  s.add({kLast});
  Rng rng(31);
  for (int32_t j : s.Aind) B.data[j] = random_value(rng), BIm.data[j] = random_value(rng);
  const spk_scheme scheme = is_fused<Arith> ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  for (Kernel k : kAllKernels) {
    const spk_kernel_desc& row = spk::kernel_row(id(k));
    if (row.family != SPK_FAMILY_PRODUCT || row.storage != SPK_STORAGE_ROWS) continue;
    const int32_t n = s.vectors();
    Vec Aval = random_vector(rng, s.Aind.size()), AvalIm = random_vector(rng, s.Aind.size());
    const Vec start = random_vector(rng, std::size_t(n));
    Call c{k};
    c.d[0] = kColumns, c.d[1] = n;
    c.a = 0.75;
    c.Aval = Aval.data(), c.Aval_len = Aval.size();
    c.Aind = s.Aind.data(), c.Aind_len = s.Aind.size();
    c.Aptr = s.Aptr.data(), c.Aptr_len = s.Aptr.size();
    c.B = B.data, c.B_len = std::size_t{kColumns};
    if (is_complex(k)) {
      c.AvalIm = AvalIm.data(), c.AvalIm_len = AvalIm.size();
      c.BIm = BIm.data, c.BIm_len = std::size_t{kColumns};
    }
    auto outputs = [&](Outputs& out) {
      out.C = start;
      c.C = out.C.data(), c.C_len = out.C.size();
      if (is_complex(k)) out.CIm = start, c.CIm = out.CIm.data(), c.CIm_len = out.CIm.size();
    };
    Outputs want, got;
    outputs(want);
    run_template<Arith>(c);
    for (int threads = 1; threads <= 8; ++threads) {
      int code = 0;
      std::string message;
      PlanPtr plan = make_plan(c, scheme, threads, kCompressAlways, &code, &message);
      ASSERT_EQ(code, SPK_OK) << symbol(k) << ": " << message;
      EXPECT_EQ(spk_plan_compressed(plan.get()), 1) << symbol(k);
      outputs(got);
      EXPECT_EQ(run_parallel(plan.get(), c), SPK_OK);
      EXPECT_TRUE(same_bits(got.C, want.C)) << symbol(k) << ", " << threads << " threads, C";
      EXPECT_TRUE(same_bits(got.CIm, want.CIm)) << symbol(k) << ", " << threads << " threads, CIm";
    }
  }
}

// The layout a plan reads, and why: compressed where asked for and where it pays, else the
// caller's arrays; either said in one line.
TEST(ParallelPlan, CompressedLayoutSaysWhichAndWhy) {
  const Structure large = laplacian(600), medium = laplacian(100), tiny = laplacian(10);
  // Sorted random indices over 2^22 columns: a scattered operand.
  Structure scattered{"scattered", 1 << 22};
  Rng rng(5);
  for (int32_t i = 0; i < (1 << 17); ++i) {
    Idx row(16);
    for (int32_t& j : row) j = int32_t(rng() % scattered.extent);
    std::sort(row.begin(), row.end());
    scattered.add(row);
  }
  // Unsorted random indices over fewer columns than a scattered operand spans: distances of
  // three bytes.
  Structure jumpy{"far jumps", (1 << 17) - 1};
  for (int32_t i = 0; i < (1 << 15); ++i) {
    Idx row(33);
    for (int32_t& j : row) j = int32_t(rng() % jumpy.extent);
    jumpy.add(row);
  }
  struct Case {
    const Structure& s;
    Kernel k;
    unsigned flags;
    bool compressed;
    const char* says;
  };
  const Case cases[] = {
      {large, Kernel::CSR_VecMult_CAB, 0, false, "plain: the caller's Aind and Aptr (made without"},
      {large, Kernel::CSR_VecMult_CAB, SPK_PLAN_COMPRESS, true, "compressed: index bytes 4.8"},
      {large, Kernel::CSC_CmplxVecMult_CAB, SPK_PLAN_COMPRESS, true, "compressed: index bytes"},
      {large, Kernel::CSRsymm_VecMult_CAB, SPK_PLAN_COMPRESS, false,
       "plain: this product's executor over the compressed layout"},
      {large, Kernel::CSR_VecMult_CaABC, SPK_PLAN_COMPRESS | SPK_PLAN_CHECK_INDICES, false,
       "plain: the plan checks the caller's indices"},
      {large, Kernel::CSR_VecTriangSlvLD_CAB, SPK_PLAN_COMPRESS, false, "plain: the solves"},
      {medium, Kernel::CSR_VecMult_CAB, SPK_PLAN_COMPRESS, false,
       "plain: 49600 stored entries, which the caches hold"},
      {tiny, Kernel::CSR_VecMult_CAB, SPK_PLAN_COMPRESS, false,
       "plain: the plan runs the sequential kernel"},
      {scattered, Kernel::CSR_VecMult_CAB, SPK_PLAN_COMPRESS, false,
       "plain: a large scattered operand"},
      {jumpy, Kernel::CSC_VecMult_CAB, SPK_PLAN_COMPRESS, false, "too little saved"},
  };
  for (const Case& t : cases) {
    Arrays a{t.k};
    a.Aptr = t.s.Aptr;
    a.Aind = t.s.Aind;
    const bool solve = is_solve(t.k);
    a.d[0] = solve ? t.s.vectors() : t.s.extent;
    a.d[1] = solve ? 0 : t.s.vectors();
    if (spk::kernel_row(id(t.k)).storage == SPK_STORAGE_SYMMETRIC)
      std::swap(a.d[0], a.d[1]);
    int code = 0;
    std::string message;
    PlanPtr plan = make_plan(bound(a), SPK_SCHEME_FUSED, 2, t.flags, &code, &message);
    // A 32-bit address space cannot hold the large scattered operand's stand-in arrays.
    if (sizeof(void*) < 8 && code == SPK_ERR_DIMENSION) continue;
    ASSERT_EQ(code, SPK_OK) << symbol(t.k) << ", " << t.s.what << ": " << message;
    const std::string layout = spk_plan_layout(plan.get()), where = std::string(symbol(t.k)) +
                                                                 ", " + t.s.what + ": " + layout;
    EXPECT_EQ(spk_plan_compressed(plan.get()), t.compressed ? 1 : 0) << where;
    EXPECT_NE(layout.find(t.says), std::string::npos) << where << "\nwants: " << t.says;
    const double stored = double(t.s.Aind.size());
    if (t.compressed)
      EXPECT_LT(spk_plan_index_bytes(plan.get()), 0.1) << where;
    else
      EXPECT_EQ(spk_plan_index_bytes(plan.get()), (4 * stored + 4 * (t.s.vectors() + 1)) / stored)
          << where;
  }
  EXPECT_STREQ(spk_plan_layout(nullptr), "no plan");
  EXPECT_EQ(spk_plan_compressed(nullptr), 0);
}

// The encoding gives back every vector: its number, its positions and each index in stored
// order, over every kind of segment and its edges (the escape values, far jumps, vectors cut
// into pieces, repeats, runs, empty vectors, positions and vectors that jump), one stream per
// part; a vector that repeats the one before shifted costs nothing of its own.
TEST(CompressedStreams, DecodingGivesBackEveryIndexInStoredOrder) {
  using spk::parallel::CompressedStreams;
  using spk::parallel::Encoder;
  using spk::parallel::Reader;
  struct Vector {
    int32_t base, position;
    Idx indices;
    bool operator==(const Vector&) const = default;
  };
  std::vector<std::vector<Vector>> parts(3);
  int32_t position = 0;
  auto add = [&](int part, int32_t base, Idx indices, int32_t skip = 0) {
    position += skip;
    parts[size_t(part)].push_back({base, position, indices});
    position += int32_t(indices.size());
  };
  for (int32_t i = 0; i < 1000; ++i) add(0, i, {i, i + 1, i + 1, i + 50});
  Rng rng(8);
  int32_t base = 7;
  for (int32_t delta : {-128, -127, 127, 128, -32768, 32767, 32768, -(1 << 23), (1 << 23) - 1,
                        1 << 23, INT32_MAX - 1, -(INT32_MAX - 1)}) {
    const int32_t first = delta < 0 ? INT32_MAX - 1 : 0;
    Idx steps{first, first + delta};
    for (int t = 0; t < 8; ++t) steps.push_back(steps.back() + (delta < 0 ? 1 : -1));
    add(1, base, steps, int32_t(rng() % 3));
    base += 1 + int32_t(rng() % 2);
  }
  add(1, 0, {INT32_MAX - 1, 0});
  add(1, INT32_MAX - 1, {0, INT32_MAX - 1});
  Idx longest(1500), piece(512), run(600);
  for (int32_t& j : longest) j = int32_t(rng() % 5000);
  for (int32_t& j : piece) j = int32_t(rng() % 5000);
  for (size_t t = 0; t < run.size(); ++t) run[t] = 1000 + int32_t(t);
  add(2, 10, longest);
  add(2, 11, longest);
  add(2, 12, piece);
  for (int32_t& j : piece) ++j;
  add(2, 13, piece);
  add(2, 14, run);
  add(2, 15, {});
  add(2, 16, {});
  add(2, 17, {3});
  CompressedStreams streams;
  Encoder encoder(streams);
  for (const auto& part : parts) {
    encoder.start_stream();
    for (const Vector& v : part)
      encoder.add(v.base, v.position, v.indices.data(), int32_t(v.indices.size()));
    encoder.finish_stream();
  }
  ASSERT_EQ(streams.streams(), parts.size());
  // The thousand rows of part 0 after the first: one repeat record.
  EXPECT_LE(streams.start[1] - streams.start[0], 24u);
  for (size_t s = 0; s < parts.size(); ++s) {
    std::vector<Vector> got;
    int32_t rel[spk::parallel::kPiece];
    Reader in(streams.begin(s), streams.end(s), rel);
    bool joined = false;
    while (in.next()) {
      if (!joined) got.push_back({in.base, in.position, {}});
      EXPECT_EQ(got.back().base, in.base) << "part " << s << ", vector " << got.size() - 1;
      for (int32_t k = 0; k < in.length; ++k)
        got.back().indices.push_back(int32_t(int64_t{in.base} + in.rel()[k]));
      EXPECT_LE(in.length, spk::parallel::kPiece);
      joined = in.more;
    }
    ASSERT_EQ(got.size(), parts[s].size()) << "part " << s;
    for (size_t v = 0; v < got.size(); ++v)
      EXPECT_TRUE(got[v] == parts[s][v]) << "part " << s << ", vector " << v;
  }
}

// ---- Plans and calls that do not fit ----------------------------------------------------------

TEST(ParallelPlan, RefusesWhatTheCheckerRefusesWithItsCodeAndMessage) {
  Rng rng(1);
  for (Kernel k : kAllKernels) {
    for (int t = 0; t < 30; ++t) {
      Arrays a = random_valid_call(rng, k, 12);
      Call c = bound(a);
      if (vectors_read(c) < 2 || a.Aind.empty()) continue;
      // Decreasing start positions, then an index out of every range.
      for (int broken = 0; broken < 2; ++broken) {
        Arrays b = a;
        if (broken == 0) std::swap(b.Aptr[1], b.Aptr.back());
        else if (b.Aptr[0] < b.Aptr.back()) b.Aind[b.Aptr[0]] = 1 << 30;
        else continue;
        Call bc = bound(b);
        bc.Aval = data_or_null(b.Aval);
        bc.AvalIm = data_or_null(b.AvalIm);
        bc.B = data_or_null(b.B);
        bc.BIm = data_or_null(b.BIm);
        bc.C = data_or_null(b.C);
        bc.CIm = data_or_null(b.CIm);
        char want[512] = "";
        const int expected = check(bc, want, sizeof want);
        if (expected == SPK_OK) continue;
        int code = 0;
        std::string message;
        PlanPtr p = make_plan(bc, SPK_SCHEME_FUSED, 0, 0, &code, &message);
        if (expected == SPK_ERR_STRUCTURE && is_solve(k)) {
          // Not triangular but in range is planned sequential; out of range is refused.
          EXPECT_TRUE(code == SPK_OK || code == SPK_ERR_INDEX) << symbol(k) << ": " << message;
          EXPECT_EQ(code == SPK_OK, bool(p));
          continue;
        }
        EXPECT_FALSE(p) << symbol(k);
        EXPECT_EQ(code, expected) << symbol(k) << ": " << message;
        EXPECT_EQ(message, std::string(want)) << symbol(k);
      }
    }
  }
}

TEST(ParallelPlan, RefusesBadArguments) {
  int32_t Aptr[] = {0, 1};
  int32_t Aind[] = {0};
  spk_plan* p = reinterpret_cast<spk_plan*>(&Aptr);  // must be overwritten with null
  char message[256];
  EXPECT_EQ(spk_plan_create(&p, spk_kernel(13), SPK_SCHEME_FUSED, 1, 1, 0, Aind, 1, Aptr, 2, 0, 0,
                            message, sizeof message),
            SPK_ERR_PLAN_ARGUMENT);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(spk_plan_create(&p, SPK_CSC_VecMult_CAB, spk_scheme(2), 1, 1, 0, Aind, 1, Aptr, 2, 0,
                            0, message, sizeof message),
            SPK_ERR_PLAN_ARGUMENT);
  EXPECT_EQ(spk_plan_create(&p, SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 1, 1, 0, Aind, 1, Aptr, 2,
                            -1, 0, message, sizeof message),
            SPK_ERR_PLAN_ARGUMENT);
  EXPECT_EQ(spk_plan_create(&p, SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 1, 1, 7, Aind, 1, Aptr, 2,
                            0, 0, message, sizeof message),
            SPK_ERR_PLAN_ARGUMENT)
      << "a dimension the kernel does not have must be 0";
  EXPECT_EQ(spk_plan_create(nullptr, SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 1, 1, 0, Aind, 1,
                            Aptr, 2, 0, 0, message, sizeof message),
            SPK_ERR_PLAN_ARGUMENT);
  EXPECT_EQ(spk_plan_create(&p, SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, -1, 1, 0, Aind, 1, Aptr,
                            2, 0, 0, message, sizeof message),
            SPK_ERR_DIMENSION);
  EXPECT_STREQ(spk_parallel_error_name(SPK_ERR_PLAN_KERNEL), "SPK_ERR_PLAN_KERNEL");
  EXPECT_STREQ(spk_parallel_error_name(SPK_ERR_INDEX), "SPK_ERR_INDEX");
  EXPECT_STREQ(spk_kernel_name(SPK_CSC_MatMult_CAB), "CSC_MatMult_CAB_double");
  spk_plan_destroy(nullptr);
  EXPECT_EQ(spk_plan_path(nullptr), SPK_PATH_SEQUENTIAL);
  EXPECT_STREQ(spk_plan_reason(nullptr), "no plan");
  EXPECT_EQ(int(spk_plan_kernel(nullptr)), -1);
  EXPECT_EQ(spk_plan_gain(nullptr), 1.0);
}

// The gain a product's plan reports: its chunks spread over the threads it was made for, or the
// matrix product's dense columns dealt out whole; 1 where it runs sequentially.
TEST(ParallelPlan, GainReportsTheSplit) {
  for (Kernel k : {Kernel::CSR_VecMult_CAB, Kernel::CSC_VecMult_CAB, Kernel::CSRsymm_VecMult_CAB}) {
    Arrays arrays = large_call(k, 777);
    for (int threads : {2, 4, 8}) {
      int code = 0;
      PlanPtr plan = make_plan(bound(arrays), SPK_SCHEME_SEPARATE, threads, 0, &code);
      ASSERT_EQ(spk_plan_path(plan.get()), SPK_PATH_PARALLEL) << symbol(k);
      EXPECT_GT(spk_plan_gain(plan.get()), 0.75 * threads) << symbol(k) << ", " << threads;
      EXPECT_LE(spk_plan_gain(plan.get()), threads) << symbol(k) << ", " << threads;
    }
  }
  Arrays product = large_call(Kernel::CSC_MatMult_CAB, 778);
  product.d[1] = 6;  // six dense columns on four threads: two rounds of columns, 6 / 2
  product.B.resize(size_t(product.d[2]) * 6);
  int code = 0;
  PlanPtr columns = make_plan(bound(product), SPK_SCHEME_SEPARATE, 4, 0, &code);
  EXPECT_DOUBLE_EQ(spk_plan_gain(columns.get()), 3.0) << spk_plan_reason(columns.get());
  Arrays small = large_call(Kernel::CSR_VecMult_CAB, 779, 100, 3);
  PlanPtr sequential = make_plan(bound(small), SPK_SCHEME_SEPARATE, 4, 0, &code);
  EXPECT_EQ(spk_plan_path(sequential.get()), SPK_PATH_SEQUENTIAL);
  EXPECT_EQ(spk_plan_gain(sequential.get()), 1.0);
}

// A plan made for one kernel, dimensions and structure refuses every other call, and writes
// nothing.
TEST(ParallelPlan, ExecutorsRefuseCallsThePlanWasNotMadeFor) {
  for (Kernel k : kAllKernels) {
    Rng rng(2024 + static_cast<int>(k));
    Arrays a{k};
    do a = random_valid_call(rng, k, 10); while (vectors_read(bound(a)) == 0);
    int code = 0;
    std::string message;
    PlanPtr plan = make_plan(bound(a), SPK_SCHEME_SEPARATE, 2, 0, &code, &message);
    ASSERT_EQ(code, SPK_OK) << message;
    for (Kernel other : kAllKernels) {
      Arrays b = a;
      b.kernel = other;
      // Enough of every array for any kernel's reading, should one run by mistake.
      for (Vec* v : {&b.B, &b.BIm, &b.C, &b.CIm, &b.Aval, &b.AvalIm}) v->resize(4096, 1.0);
      const Vec before = b.C, before_im = b.CIm;
      Call c = b.bind();
      c.Aind = data_or_null(a.Aind);
      c.Aptr = data_or_null(a.Aptr);
      if (other != k) {
        EXPECT_EQ(run_parallel(plan.get(), c), SPK_ERR_PLAN_KERNEL) << symbol(k) << " / " << symbol(other);
      } else {
        const int dims = k == Kernel::CSC_MatMult_CAB ? 3 : is_solve(k) ? 1 : 2;
        for (int d = 0; d < dims; ++d) {
          Call wrong = c;
          wrong.d[d] += 1;
          EXPECT_EQ(run_parallel(plan.get(), wrong), SPK_ERR_PLAN_OPERAND) << symbol(k) << ", d" << d;
        }
        const Idx copy_ptr = a.Aptr, copy_ind = a.Aind;
        Call moved = c;
        moved.Aptr = copy_ptr.data();
        EXPECT_EQ(run_parallel(plan.get(), moved), SPK_ERR_PLAN_OPERAND) << symbol(k) << ", Aptr";
        moved = c;
        moved.Aind = copy_ind.data();
        if (!copy_ind.empty())
          EXPECT_EQ(run_parallel(plan.get(), moved), SPK_ERR_PLAN_OPERAND) << symbol(k) << ", Aind";
        EXPECT_EQ(run_parallel(nullptr, c), SPK_ERR_PLAN_ARGUMENT);
      }
      EXPECT_TRUE(same_bits(b.C, before)) << "C written by a refused call";
      EXPECT_TRUE(same_bits(b.CIm, before_im)) << "CIm written by a refused call";
    }
  }
}

// ---- Concurrency, guard pages -----------------------------------------------------------------

// Several threads run executors on one plan at once, each with its own outputs.
TEST(ParallelPlan, OnePlanServesConcurrentCalls) {
  for (Kernel k : kAllKernels) {
    Rng rng(6060 + static_cast<int>(k));
    Arrays a{k};
    do a = random_valid_call(rng, k, 300, kFinite); while (vectors_read(bound(a)) == 0);
    int code = 0;
    std::string message;
    PlanPtr plan = make_plan(bound(a), SPK_SCHEME_FUSED, 2, SPK_PLAN_ALWAYS_PARALLEL, &code, &message);
    ASSERT_EQ(code, SPK_OK) << message;
    const Outputs want = run<spk::Fused>(a, Runner::sequential, false, nullptr, &code);
    constexpr int kCallers = 4;
    std::vector<Outputs> got(kCallers);
    std::vector<int> codes(kCallers, -1);
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t)
      callers.emplace_back([&, t] {
        for (int round = 0; round < 5; ++round)
          got[t] = run<spk::Fused>(a, Runner::parallel, false, plan.get(), &codes[t]);
      });
    for (std::thread& t : callers) t.join();
    for (int t = 0; t < kCallers; ++t) {
      EXPECT_EQ(codes[t], SPK_OK);
      EXPECT_TRUE(same_bits(got[t].C, want.C)) << symbol(k) << ", caller " << t;
      EXPECT_TRUE(same_bits(got[t].CIm, want.CIm)) << symbol(k) << ", caller " << t;
    }
  }
}

// Every executor on arrays exactly as long as the checker requires, each bordered by
// inaccessible pages (guard_pages.hpp), inputs read-only: a read or write past an end faults,
// a write to an input faults, and the bytes around each output are compared afterwards.
TEST(ParallelPlan, ExecutorsStayInsideGuardedArrays) {
  for (Kernel k : kAllKernels) {
    for (int t = 0; t < scaled(30); ++t) {
      Rng rng(7700 + 100 * static_cast<int>(k) + t);
      const Arrays a = random_valid_call(rng, k, t % 2 ? 8 : 60);
      for (bool in_place : {false, true}) {
        if (in_place && !is_solve(k)) continue;
        for (Flush flush : {Flush::end, Flush::start}) {
          GuardedArena arena;
          const Call c = guarded_call(arena, a, flush, in_place);
          int code = 0;
          std::string message;
          for (unsigned flags : {0u, unsigned(SPK_PLAN_ALWAYS_PARALLEL),
                                 unsigned(SPK_PLAN_ALWAYS_PARALLEL | SPK_PLAN_COMPRESS)}) {
            PlanPtr plan = make_plan(c, SPK_SCHEME_FUSED, 3, flags, &code, &message);
            ASSERT_EQ(code, SPK_OK) << symbol(k) << ": " << message;
            EXPECT_EQ(run_parallel(plan.get(), c), SPK_OK);
          }
          std::string broken;
          EXPECT_TRUE(arena.borders_intact(&broken)) << symbol(k) << ": " << broken;
        }
      }
    }
  }
}

// OpenMP's default thread count (a plan made with threads = 0) follows omp_set_num_threads,
// like OMP_NUM_THREADS; the bits do not.
TEST(ParallelPlan, DefaultThreadCountFollowsOpenMP) {
  Rng rng(31);
  Arrays a{Kernel::CSC_VecMult_CAB};
  do a = random_valid_call(rng, Kernel::CSC_VecMult_CAB, 200); while (a.Aptr.empty());
  int code = 0;
  PlanPtr plan = make_plan(bound(a), SPK_SCHEME_SEPARATE, 0, SPK_PLAN_ALWAYS_PARALLEL, &code);
  ASSERT_EQ(code, SPK_OK);
  EXPECT_EQ(spk_plan_threads(plan.get()), 0);
  const Outputs want = run<spk::Separate>(a, Runner::sequential, false, nullptr, &code);
  const int saved = omp_get_max_threads();
  for (int threads : kThreadCounts) {
    omp_set_num_threads(threads);
    const Outputs got = run<spk::Separate>(a, Runner::parallel, false, plan.get(), &code);
    EXPECT_EQ(code, SPK_OK);
    EXPECT_TRUE(same_bits(got.C, want.C)) << threads << " threads";
  }
  omp_set_num_threads(saved);
}

}  // namespace
