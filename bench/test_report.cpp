// The verdicts the benchmarks' reports give, on made-up results: every target met by one pool
// of cases and missed by another, with the bounds themselves (a ratio equal to the bound, equal
// counts) on the side the rules put them.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report.hpp"

namespace {

using namespace spk::bench;

Result timed(const std::string& matrix, const std::string& kernel, const std::string& impl,
             Kind kind, bool fused, int64_t stored, double seconds, double bytes = 0) {
  Result r{matrix, kernel, impl, kind, fused, 0, stored};
  r.med = r.min = seconds;
  r.bytes = bytes;
  return r;
}

// ---- spk_bench -----------------------------------------------------------------------------

// One case of a single-core run: the median of each implementation the standing targets read.
struct OneCore {
  const char* matrix;
  const char* kernel;
  int64_t stored;
  double literal, literal_fused, ours_fused, ours_separate, module_fused, module_separate;
};

std::vector<Result> one_core_run(const std::vector<OneCore>& cases) {
  std::vector<Result> all;
  for (const OneCore& c : cases) {
    auto add = [&](const char* impl, Kind kind, bool fused, double t) {
      all.push_back(timed(c.matrix, c.kernel, impl, kind, fused, c.stored, t));
    };
    add("baseline", Kind::Baseline, false, c.literal);
    add("baseline fused", Kind::FusedBaseline, true, c.literal_fused);
    add("spkernels fused", Kind::Ours, true, c.ours_fused);
    add("spkernels separate", Kind::Ours, false, c.ours_separate);
    add("literal module fused", Kind::LiteralModule, true, c.module_fused);
    add("literal module separate", Kind::LiteralModule, false, c.module_separate);
  }
  return all;
}

const char* const kMeets = "CSR_VecMult_CAB_double";
const char* const kMisses = "CSC_VecMult_CAB_double";
const char* const kEven = "CSR_VecMult_CaABC_double";

// kMeets: ours at 1.05x and 1.11x on the large matrix, the control below 0.97x twice.
// kMisses: ours at 0.8x (separate) on the large matrix, below the control's lowest (0.95x),
// and once below 0.97x as the control is. kEven: every ratio exactly 1.
const std::vector<OneCore> kOneCore = {
    {"big", kMeets, 20000, 1.0, 1.0, 0.95, 0.9, 1.05, 1.0},
    {"small", kMeets, 100, 1.0, 1.0, 1.0, 1.0, 1.0, 1.1},
    {"big", kMisses, 50000, 1.0, 1.0, 1.0, 1.25, 1.0, 1.0},
    {"small", kMisses, 100, 1.0, 1.0, 1.0, 1.0, 1.0, 1.05},
    {"big", kEven, 20000, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
};

TEST(StandingTargets, PerKernelAndOverAllKernels) {
  struct Want {
    std::string kernel;
    int cases;
    bool geomean_met;
    int below, control_below;
    bool fewer_met;
    double control_low;
    std::vector<std::pair<std::string, double>> large_below;
    bool large_met;
  };
  const Want want[] = {
      {kMisses, 4, false, 1, 1, false, 1.0 / 1.05, {{"big separate", 1.0 / 1.25}}, false},
      {kMeets, 4, true, 0, 2, true, 1.0 / 1.1, {}, true},
      // Nothing below 0.97x on either side; a geometric mean of exactly 1.0 and ratios equal
      // to the control's lowest meet the targets.
      {kEven, 2, true, 0, 0, true, 1.0, {}, true},
      // The pool of all kernels: fewer below 0.97x than the control (1 against 3), but the
      // large case at 0.8x pulls the mean below 1 and lies below the control's lowest.
      {"all kernels", 10, false, 1, 3, true, 1.0 / 1.1, {{"big separate", 1.0 / 1.25}}, false},
  };
  const std::vector<StandingTarget> got = standing_targets(one_core_run(kOneCore));
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].kernel);
    EXPECT_EQ(got[i].kernel, want[i].kernel);
    EXPECT_EQ(got[i].cases, want[i].cases);
    EXPECT_EQ(got[i].geomean_met, want[i].geomean_met) << got[i].geomean;
    EXPECT_EQ(got[i].below, want[i].below);
    EXPECT_EQ(got[i].control_below, want[i].control_below);
    EXPECT_EQ(got[i].fewer_met, want[i].fewer_met);
    EXPECT_EQ(got[i].control_low, want[i].control_low);
    EXPECT_EQ(got[i].large_below, want[i].large_below);
    EXPECT_EQ(got[i].large_met, want[i].large_met);
  }
}

TEST(StandingTargets, MarkdownNamesTheVerdictsAndTheOffendingCases) {
  const std::vector<Result> all = one_core_run(kOneCore);
  const std::string report = markdown(all, Ceiling{}, Options{});
  const std::string section = "\n## Standing targets\n\n" + standing_targets_markdown(all);
  EXPECT_NE(report.find(section), std::string::npos) << report;
  const std::string md = standing_targets_markdown(all);
  EXPECT_NE(md.find("| " + std::string(kMisses) + " | 4 | "), std::string::npos) << md;
  EXPECT_NE(md.find("| 1 / 1 | no | 0.952 | big separate 0.800 | no |"), std::string::npos) << md;
  EXPECT_NE(md.find("| 0 / 2 | yes | 0.909 | — | yes |"), std::string::npos) << md;
}

// ---- spk_bench_threads ---------------------------------------------------------------------

// One case of a two-thread run: the sequential kernel's and the two-thread executor's medians,
// the bytes a call reads, and the path the two-thread plan took.
struct TwoThreads {
  const char* matrix;
  const char* kernel;
  double sequential, two, bytes;
  const char* path;
};

const std::vector<std::string> kLarge = {"lap2d-1000", "stencil27-100", "rmat-20"};
const Ceiling kTwoCores{30, 20};  // GB/s: read-only, values and indices

// At 20 GB/s, 0.01 s for 1.9e8 bytes is 0.95 of the ceiling, for 1e8 bytes 0.5.
const std::vector<TwoThreads> kTwoThreadCases = {
    {"lap2d-1000", "CSR_VecMult_CAB_double", 0.02, 0.01, 1.9e8, "parallel"},
    {"lap2d-1000", "CSC_VecMult_CAB_double", 0.02, 0.01, 1e8, "parallel"},
    // Not in the ceiling target: the matrix product, a scattered matrix, an in-cache one.
    {"stencil27-100", "CSC_MatMult_CAB_double", 0.02, 0.01, 1e8, "parallel"},
    {"rmat-20", "CSR_VecMult_CAB_double", 0.02, 0.01, 1e8, "parallel"},
    {"lap2d-64", "CSR_VecMult_CAB_double", 0.02, 0.01, 1e5, "parallel"},
    // Solves: 1.5x and 1.2x where the plan splits; one on the sequential path, not counted.
    {"lap2d-1000", "CSR_VecTriangSlvLD_CAB_double", 0.015, 0.01, 1e8, "parallel"},
    {"stencil27-100", "CSC_VecTriangSlvUD_CAB_double", 0.012, 0.01, 1e8, "parallel"},
    {"rmat-20", "CSR_VecTriangSlvUD_CAB_double", 0.01, 0.01, 1e8, "sequential"},
};

std::vector<Result> two_thread_run(std::map<std::string, std::string>& paths) {
  std::vector<Result> all;
  for (const TwoThreads& c : kTwoThreadCases) {
    for (const auto& [impl, seconds] : {std::pair{kSequential, c.sequential}, {kTwoThreads, c.two}})
      all.push_back(timed(c.matrix, c.kernel, impl, Kind::Ours, false, 0, seconds, c.bytes));
    paths[std::string(c.matrix) + "/" + c.kernel] = c.path;
  }
  return all;
}

TEST(ThreadsTargets, ProductsAgainstTheCeilingOnTheBandwidthBoundMatrices) {
  std::map<std::string, std::string> paths;
  const std::vector<CeilingFigure> got = ceiling_figures(two_thread_run(paths), kLarge, kTwoCores);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kernel, "CSC_VecMult_CAB_double");
  EXPECT_FALSE(got[0].met) << got[0].fraction;
  EXPECT_EQ(got[1].kernel, "CSR_VecMult_CAB_double");
  EXPECT_TRUE(got[1].met) << got[1].fraction;
}

TEST(ThreadsTargets, CeilingAndSplitSolvesCounted) {
  std::map<std::string, std::string> paths;
  const std::vector<Result> all = two_thread_run(paths);
  const std::vector<std::string> in_cache = {"lap2d-64"};
  const std::vector<TargetCount> got =
      threads_target_counts(all, kLarge, in_cache, kTwoCores, paths);
  auto find = [&](const std::string& start) {
    for (const TargetCount& t : got)
      if (t.text.starts_with(start)) return t;
    ADD_FAILURE() << "no target " << start;
    return TargetCount{};
  };
  const TargetCount ceiling = find("products but the matrix product");
  EXPECT_EQ(ceiling.total, 2);
  EXPECT_EQ(ceiling.met, 1);
  EXPECT_EQ(ceiling.misses, "lap2d-1000 CSC_VecMult_CAB 0.500");
  const TargetCount solves = find("solves, large, where the two-thread plan splits");
  EXPECT_EQ(solves.total, 2);
  EXPECT_EQ(solves.met, 1);
  EXPECT_EQ(solves.misses, "stencil27-100 CSC_VecTriangSlvUD_CAB 1.200");
  const std::string md = threads_targets(all, kLarge, in_cache, kTwoCores, paths);
  for (const char* row : {"| CSR_VecMult_CAB_double | lap2d-1000 | 0.950 (0.950) | yes |",
                          "| CSC_VecMult_CAB_double | lap2d-1000 | 0.500 (0.500) | no |"})
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
}

}  // namespace
