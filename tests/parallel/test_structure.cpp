// Checked structures (spk_structure, parallel.h): the copy is the caller's structure at the
// time it was made and no later change reaches it; a verdict holds for its kernel and
// dimensions only; a plan is made once per kernel, scheme, dimensions and threads and runs over
// the copies; a restart forgets verdicts and plans; the zero-divisor query looks where each
// solve takes its divisors. Destroying a structure with plans frees everything (the sanitizer
// stage runs this suite).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spkernels/parallel.h"

namespace {

struct StructureDeleter {
  void operator()(spk_structure* s) const { spk_structure_destroy(s); }
};
using StructurePtr = std::unique_ptr<spk_structure, StructureDeleter>;

StructurePtr make(int32_t rows, int32_t cols, const std::vector<int32_t>& ind,
                  const std::vector<int32_t>& ptr, unsigned flags = 0) {
  spk_structure* s = nullptr;
  EXPECT_EQ(spk_structure_create(&s, rows, cols, ind.data(), ind.size(), ptr.data(), ptr.size(),
                                 flags),
            SPK_OK);
  return StructurePtr(s);
}

// The 3 x 3 lower triangle [1 . .; 2 3 .; 4 5 6] by columns (sorted: every divisor first).
const std::vector<int32_t> kLowerInd = {0, 1, 2, 1, 2, 2};
const std::vector<int32_t> kLowerPtr = {0, 3, 5, 6};

TEST(ParallelStructure, KeepsACopyThatLaterChangesDoNotReach) {
  std::vector<int32_t> ind = kLowerInd, ptr = kLowerPtr;
  StructurePtr s = make(3, 3, ind, ptr);
  EXPECT_NE(spk_structure_indices(s.get()), ind.data());
  EXPECT_EQ(spk_structure_indices_length(s.get()), ind.size());
  EXPECT_EQ(spk_structure_starts_length(s.get()), ptr.size());
  int32_t rows = -1, cols = -1;
  spk_structure_dims(s.get(), &rows, &cols);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), ind.size(), ptr.data(), ptr.size(), 1), 1);
  ind[4] = 0;
  EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), ind.size(), ptr.data(), ptr.size(), 1), 0);
  EXPECT_EQ(spk_structure_indices(s.get())[4], 2);
  ind[4] = 2;
  ptr[1] = 2;
  EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), ind.size(), ptr.data(), ptr.size(), 1), 0);
  EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), ind.size() - 1, kLowerPtr.data(),
                                kLowerPtr.size(), 1),
            0);
}

TEST(ParallelStructure, ComparesLargeArraysInPartsToTheLastElement) {
  // 4 MiB of indices: compared on several threads, each part to its end.
  std::vector<int32_t> ind(std::size_t(1) << 20, 7), ptr = {0, int32_t(ind.size())};
  StructurePtr s = make(8, 1, ind, ptr);
  for (int threads : {1, 2, 3, 0}) {
    EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), ind.size(), ptr.data(), 2, threads), 1);
    for (std::size_t at : {std::size_t(0), ind.size() / 2 - 1, ind.size() - 1}) {
      ind[at] = 6;
      EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), ind.size(), ptr.data(), 2, threads), 0)
          << "threads " << threads << ", changed at " << at;
      ind[at] = 7;
    }
  }
}

TEST(ParallelStructure, AVerdictHoldsForItsKernelAndDimensionsOnly) {
  StructurePtr s = make(3, 3, kLowerInd, kLowerPtr);
  EXPECT_EQ(spk_structure_passed(s.get(), SPK_CSC_VecMult_CAB, 3, 3, 0), 0);
  ASSERT_EQ(spk_structure_pass(s.get(), SPK_CSC_VecMult_CAB, 3, 3, 0), SPK_OK);
  ASSERT_EQ(spk_structure_pass(s.get(), SPK_CSC_VecTriangSlvLD_CAB, 3, 0, 0), SPK_OK);
  ASSERT_EQ(spk_structure_pass(s.get(), SPK_CSC_VecMult_CAB, 3, 3, 0), SPK_OK);  // again
  EXPECT_EQ(spk_structure_passed(s.get(), SPK_CSC_VecMult_CAB, 3, 3, 0), 1);
  EXPECT_EQ(spk_structure_passed(s.get(), SPK_CSC_VecMult_CAB, 4, 3, 0), 0);
  EXPECT_EQ(spk_structure_passed(s.get(), SPK_CSC_VecMult_CAB, 3, 3, 1), 0);
  EXPECT_EQ(spk_structure_passed(s.get(), SPK_CSR_VecMult_CAB, 3, 3, 0), 0);
  // Listed once each, in the order first passed.
  ASSERT_EQ(spk_structure_verdicts(s.get()), 2);
  spk_kernel kernel;
  int32_t dims[3];
  ASSERT_EQ(spk_structure_verdict(s.get(), 1, &kernel, dims), SPK_OK);
  EXPECT_EQ(kernel, SPK_CSC_VecTriangSlvLD_CAB);
  EXPECT_EQ(dims[0], 3);
  EXPECT_EQ(spk_structure_verdict(s.get(), 2, &kernel, dims), SPK_ERR_PLAN_ARGUMENT);
  EXPECT_EQ(spk_structure_pass(s.get(), spk_kernel(SPK_KERNEL_COUNT), 3, 3, 0),
            SPK_ERR_PLAN_ARGUMENT);
}

TEST(ParallelStructure, PlansAreMadeOnceOverTheCopies) {
  std::vector<int32_t> ind = kLowerInd, ptr = kLowerPtr;
  StructurePtr s = make(3, 3, ind, ptr);
  EXPECT_EQ(spk_structure_kept_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 3, 3, 0, 2,
                                    SPK_PLAN_ALWAYS_PARALLEL),
            nullptr);
  const spk_plan* first = nullptr;
  const spk_plan* again = nullptr;
  const spk_plan* other = nullptr;
  ASSERT_EQ(spk_structure_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 3, 3, 0, 2,
                               SPK_PLAN_ALWAYS_PARALLEL, &first, nullptr, 0),
            SPK_OK);
  ASSERT_EQ(spk_structure_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 3, 3, 0, 2,
                               SPK_PLAN_ALWAYS_PARALLEL, &again, nullptr, 0),
            SPK_OK);
  EXPECT_EQ(first, again);
  EXPECT_EQ(spk_structure_kept_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 3, 3, 0, 2,
                                    SPK_PLAN_ALWAYS_PARALLEL),
            first);
  // Another scheme or thread count is another plan.
  ASSERT_EQ(spk_structure_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_SEPARATE, 3, 3, 0, 2,
                               SPK_PLAN_ALWAYS_PARALLEL, &other, nullptr, 0),
            SPK_OK);
  EXPECT_NE(other, first);
  EXPECT_EQ(spk_plan_scheme(other), SPK_SCHEME_SEPARATE);
  ASSERT_EQ(spk_structure_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 3, 3, 0, 3,
                               SPK_PLAN_ALWAYS_PARALLEL, &other, nullptr, 0),
            SPK_OK);
  EXPECT_NE(other, first);
  EXPECT_EQ(spk_plan_threads(other), 3);

  // The plan runs on the copies, whatever the caller's arrays now hold.
  const std::vector<double> Aval = {1, 2, 4, 3, 5, 6}, B = {1, 1, 1};
  std::vector<double> C(3, -1.0);
  ind.assign(ind.size(), 9);
  EXPECT_EQ(spk_parallel_CSC_VecMult_CAB(first, 3, 3, Aval.data(), spk_structure_indices(s.get()),
                                         spk_structure_starts(s.get()), B.data(), C.data()),
            SPK_OK);
  EXPECT_EQ(C, (std::vector<double>{1, 5, 15}));
  EXPECT_EQ(spk_parallel_CSC_VecMult_CAB(first, 3, 3, Aval.data(), kLowerInd.data(),
                                         kLowerPtr.data(), B.data(), C.data()),
            SPK_ERR_PLAN_OPERAND);
}

TEST(ParallelStructure, ARefusedPlanIsNotKept) {
  // Column 1 holds row 3 of a 3-row matrix: the checker refuses it, and says so each time.
  StructurePtr s = make(3, 2, {0, 3}, {0, 1, 2});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const spk_plan* plan = reinterpret_cast<const spk_plan*>(&attempt);
    char message[256] = "";
    EXPECT_EQ(spk_structure_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 3, 2, 0, 2, 0,
                                 &plan, message, sizeof message),
              SPK_ERR_INDEX);
    EXPECT_EQ(plan, nullptr);
    EXPECT_NE(std::string(message).find("Aind[1] = 3"), std::string::npos) << message;
  }
  EXPECT_EQ(spk_structure_kept_plan(s.get(), SPK_CSC_VecMult_CAB, SPK_SCHEME_FUSED, 3, 2, 0, 2, 0),
            nullptr);
}

TEST(ParallelStructure, StartsOnlyReadsTheCallersIndicesAndFollowsItsStarts) {
  std::vector<int32_t> ind = {0, 1, 1}, ptr = {0, 2, 3};
  spk_structure* raw = nullptr;
  ASSERT_EQ(spk_structure_create(&raw, 2, 2, ind.data(), ind.size(), ptr.data(), ptr.size(),
                                 SPK_STRUCTURE_STARTS_ONLY | SPK_STRUCTURE_FOLLOW_STARTS),
            SPK_OK);
  StructurePtr s(raw);
  EXPECT_EQ(spk_structure_indices(s.get()), ind.data());
  EXPECT_EQ(spk_structure_starts(s.get()), ptr.data());
  // Recognised by address: equal bytes elsewhere are other arrays.
  const std::vector<int32_t> same_ind = ind, same_ptr = ptr;
  EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), 3, ptr.data(), 3, 1), 1);
  EXPECT_EQ(spk_structure_holds(s.get(), same_ind.data(), 3, ptr.data(), 3, 1), 0);
  EXPECT_EQ(spk_structure_holds(s.get(), ind.data(), 3, same_ptr.data(), 3, 1), 0);

  ASSERT_EQ(spk_structure_pass(s.get(), SPK_CSR_VecMult_CAB, 2, 2, 0), SPK_OK);
  const spk_plan* plan = nullptr;
  ASSERT_EQ(spk_structure_plan(s.get(), SPK_CSR_VecMult_CAB, SPK_SCHEME_FUSED, 2, 2, 0, 2,
                               SPK_PLAN_CHECK_INDICES, &plan, nullptr, 0),
            SPK_OK);
  EXPECT_EQ(spk_structure_starts_changed(s.get(), 1), 0);
  ptr[1] = 1;
  EXPECT_EQ(spk_structure_starts_changed(s.get(), 1), 1);
  // A restart takes the new start positions and forgets what was decided on the old ones.
  ASSERT_EQ(spk_structure_restart(s.get()), SPK_OK);
  EXPECT_EQ(spk_structure_starts_changed(s.get(), 1), 0);
  EXPECT_EQ(spk_structure_passed(s.get(), SPK_CSR_VecMult_CAB, 2, 2, 0), 0);
  EXPECT_EQ(spk_structure_verdicts(s.get()), 0);
  EXPECT_EQ(spk_structure_kept_plan(s.get(), SPK_CSR_VecMult_CAB, SPK_SCHEME_FUSED, 2, 2, 0, 2,
                                    SPK_PLAN_CHECK_INDICES),
            nullptr);
}

TEST(ParallelStructure, ZeroDivisorLooksWhereEachSolveTakesItsDivisors) {
  // One structure read by all four solves, vectors {0, 2}, {2, 1}, {2}: the diagonal entry of
  // vector 1 is its last, so the four rules pick three different sets of positions.
  //   by columns, lower: the first of each vector; upper: the last;
  //   by rows, upper: the first of each vector; lower: the entry whose index is the vector's.
  const std::vector<int32_t> ind = {0, 2, 2, 1, 2}, ptr = {0, 2, 4, 5};
  StructurePtr s = make(3, 3, ind, ptr);
  struct Case {
    spk_kernel kernel;
    std::vector<std::size_t> divisors;
  };
  const Case cases[] = {
      {SPK_CSC_VecTriangSlvLD_CAB, {0, 2, 4}},
      {SPK_CSC_VecTriangSlvUD_CAB, {1, 3, 4}},
      {SPK_CSR_VecTriangSlvUD_CAB, {0, 2, 4}},
      {SPK_CSR_VecTriangSlvLD_CAB, {0, 3, 4}},
  };
  for (const Case& c : cases) {
    for (std::size_t zero = 0; zero < ind.size(); ++zero) {
      std::vector<double> Aval(ind.size(), 1.0);
      Aval[zero] = 0.0;
      const bool divisor =
          std::find(c.divisors.begin(), c.divisors.end(), zero) != c.divisors.end();
      EXPECT_EQ(spk_structure_zero_divisor(s.get(), c.kernel, Aval.data(), Aval.size()),
                divisor ? 1 : 0)
          << spk_kernel_name(c.kernel) << ", zero at " << zero;
    }
  }
  const std::vector<double> ones(ind.size(), 1.0);
  EXPECT_EQ(spk_structure_zero_divisor(s.get(), SPK_CSC_VecMult_CAB, ones.data(), 5), -1);
  EXPECT_EQ(spk_structure_zero_divisor(s.get(), SPK_CSC_VecTriangSlvUD_CAB, ones.data(), 4), -1);
}

TEST(ParallelStructure, RefusesBadArguments) {
  spk_structure* s = reinterpret_cast<spk_structure*>(&s);
  const int32_t ptr[] = {0};
  EXPECT_EQ(spk_structure_create(&s, -1, 0, nullptr, 0, ptr, 1, 0), SPK_ERR_PLAN_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(spk_structure_create(&s, 0, 0, nullptr, 1, ptr, 1, 0), SPK_ERR_PLAN_ARGUMENT);
  EXPECT_EQ(spk_structure_create(nullptr, 0, 0, nullptr, 0, ptr, 1, 0), SPK_ERR_PLAN_ARGUMENT);
  spk_structure_destroy(nullptr);
}

}  // namespace
