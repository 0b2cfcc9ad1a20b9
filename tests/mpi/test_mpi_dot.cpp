// spk_mpi_dot and spk_mpi_norm against spk_dot and spk_norm on the whole vectors, bit for bit, for whatever number of ranks
// mpirun starts (the tests run with 1 to 4) and several splits: even, uneven, with empty
// blocks, all on the first or the last rank. Every rank builds the same global vectors from the
// same seed and takes its block. A mistake of one rank alone must fail the call on every rank
// alike, and never leave a rank waiting (mpirun's --timeout would end the run).
#include <mpi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ranks.hpp"
#include "spkernels/krylov.h"
#include "spkernels/mpi.h"
#include "support/bits.hpp"

namespace {

using spk::test::describe;
using spk::test::rank_of;
using spk::test::same_bits;
using spk::test::size_of;
using Vec = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

// Block boundaries (size + 1 of them, from 0 to n) of the splits every test tries.
std::vector<std::vector<int64_t>> splits(int64_t n, int ranks, std::mt19937_64& random) {
  std::vector<std::vector<int64_t>> all;
  std::vector<int64_t> even, first(ranks + 1, n), last(ranks + 1, 0), uneven = {0, n};
  for (int r = 0; r <= ranks; ++r) even.push_back(n * r / ranks);
  first[0] = 0, last[ranks] = n;
  for (int r = 1; r < ranks; ++r) uneven.push_back(random() % 3 == 0 ? 0 : int64_t(random() % uint64_t(n + 1)));
  std::sort(uneven.begin(), uneven.end());  // empty blocks where two cuts meet
  return {even, first, last, uneven};
}

// The dot product of x and y and the norm of x, each rank giving its block of them.
struct Merged {
  double dot = -1.0, norm = -1.0;
};

Merged merged(int64_t n, const double* x, const double* y) {
  Merged m;
  EXPECT_EQ(spk_mpi_dot(MPI_COMM_WORLD, n, x, y, &m.dot), SPK_OK) << spk_mpi_last_message();
  EXPECT_EQ(spk_mpi_norm(MPI_COMM_WORLD, n, x, &m.norm), SPK_OK) << spk_mpi_last_message();
  return m;
}

Merged merged_blocks(const Vec& x, const Vec& y, const std::vector<int64_t>& bounds) {
  const int r = rank_of();
  const int64_t begin = bounds[size_t(r)], n = bounds[size_t(r) + 1] - begin;
  return merged(n, x.data() + begin, y.data() + begin);
}

// Operands with exponents spread around a random centre, subnormals, zeros, and terms that
// cancel.
void draw(std::mt19937_64& random, size_t n, int spread, Vec& x, Vec& y) {
  x.clear(), y.clear();
  auto value = [&] {
    const double m = std::ldexp(double(random() >> 11 | uint64_t{1} << 52), -52);
    const int kind = int(random() % 50);
    if (kind == 0) return 0.0;
    const int e = kind == 1 ? -1074 : int(random() % uint64_t(2 * spread + 1)) - spread;
    return (random() & 1 ? -1.0 : 1.0) * std::ldexp(m, e);
  };
  while (x.size() < n) {
    const double a = value(), b = value();
    x.push_back(a), y.push_back(b);
    if (x.size() < n && random() % 3 == 0) x.push_back(-a), y.push_back(b);
  }
}

TEST(MpiDot, EverySplitGivesTheBitsOfTheWholeVectors) {
  std::mt19937_64 random(2024);
  Vec x, y;
  for (size_t n : {0, 1, 7, 1000, 200001})
    for (int spread : {4, 300, 1000}) {
      draw(random, n, spread, x, y);
      Merged want;
      ASSERT_EQ(spk_dot(int64_t(n), x.data(), y.data(), &want.dot), SPK_OK);
      ASSERT_EQ(spk_norm(int64_t(n), x.data(), &want.norm), SPK_OK);
      for (const auto& bounds : splits(int64_t(n), size_of(), random)) {
        const Merged got = merged_blocks(x, y, bounds);
        EXPECT_TRUE(same_bits(got.dot, want.dot)) << "n = " << n << ", spread " << spread << ": "
            << describe(got.dot) << ", expected " << describe(want.dot);
        EXPECT_TRUE(same_bits(got.norm, want.norm)) << "n = " << n << ", spread " << spread
            << ", norm: " << describe(got.norm) << ", expected " << describe(want.norm);
      }
    }
}

// Terms that only meet in the merge: term k on rank (k + shift) % size. `want` is x . y,
// `norm` the norm of x: its squares overflow or underflow where x . x would as doubles.
struct SpreadCase {
  const char* what;
  Vec x, y;
  double want, norm;
};

const SpreadCase kSpreadCases[] = {
    {"cancellation across ranks", {1e308, 1.0, -1e308}, {1.0, 1.0, 1.0}, 1.0,
     0x1.92c80954c51f5p+1023},
    {"huge products that cancel", {1e200, -1e200, 0x1p-1074}, {1e200, 1e200, 1.0}, 0x1p-1074,
     0x1.d8f9811335b57p+664},
    {"a sum beyond the range", {kMax, kMax}, {1.0, 1.0}, kInf, kInf},
    {"an overflow that comes back", {kMax, kMax, -kMax}, {1.0, 1.0, 1.0}, kMax, kInf},
    {"half the smallest subnormal twice", {0x1p-1074, 0x1p-1074}, {0.5, 0.5}, 0x1p-1074,
     0x1p-1074},
    {"NaN on one rank", {1.0, kNaN, 2.0}, {1.0, 1.0, 1.0}, kNaN, kNaN},
    {"inf * 0", {kInf, 1.0}, {0.0, 1.0}, kNaN, kInf},
    {"infinities of both signs", {kInf, 1.0, kInf}, {1.0, 1.0, -1.0}, kNaN, kInf},
    {"inf beside finite terms", {-kMax, -kInf, -kMax}, {1.0, 1.0, 1.0}, -kInf, kInf},
};

TEST(MpiDot, TermsThatMeetInTheMerge) {
  const int rank = rank_of(), size = size_of();
  for (const SpreadCase& c : kSpreadCases) {
    double whole = 0;  // the column's norm is the single-process one
    ASSERT_EQ(spk_norm(int64_t(c.x.size()), c.x.data(), &whole), SPK_OK);
    EXPECT_TRUE(same_bits(whole, c.norm)) << c.what << ": spk_norm gives " << describe(whole);
    for (int shift = 0; shift < size; ++shift) {
      Vec x, y;
      for (size_t k = 0; k < c.x.size(); ++k)
        if (int((k + size_t(shift)) % size_t(size)) == rank) x.push_back(c.x[k]), y.push_back(c.y[k]);
      const Merged got = merged(int64_t(x.size()), x.data(), y.data());
      EXPECT_TRUE(same_bits(got.dot, c.want)) << c.what << ", shift " << shift << ": "
                                              << describe(got.dot);
      EXPECT_TRUE(same_bits(got.norm, c.norm)) << c.what << ", shift " << shift << ", norm: "
                                               << describe(got.norm);
    }
  }
}

// A mistake of one rank alone: every rank returns its code and the message that names it,
// from spk_mpi_dot and, where the mistake is one it can make (it takes no y), spk_mpi_norm.
struct DotMistake {
  const char* what;
  int code;
  const char* says;
  void (*spoil)(int64_t& n, const double*& x, const double*& y, double*& result);
  bool in_norm = true;
};

const DotMistake kMistakes[] = {
    {"a negative length", SPK_ERR_DIMENSION, "n_local = -3 is negative",
     [](int64_t& n, const double*&, const double*&, double*&) { n = -3; }},
    {"a null x", SPK_ERR_MPI_ARGUMENT, "x_local is null but n_local = 2",
     [](int64_t&, const double*& x, const double*&, double*&) { x = nullptr; }},
    {"a null y", SPK_ERR_MPI_ARGUMENT, "y_local is null but n_local = 2",
     [](int64_t&, const double*&, const double*& y, double*&) { y = nullptr; }, false},
    {"a null result", SPK_ERR_MPI_ARGUMENT, "result is null",
     [](int64_t&, const double*&, const double*&, double*& r) { r = nullptr; }},
    {"refused by a binding", SPK_ERR_MPI_ARGUMENT, "y_local has dtype float32",
     [](int64_t&, const double*&, const double*&, double*&) {
       spk_mpi_refuse_next_call(SPK_ERR_MPI_ARGUMENT, "y_local has dtype float32");
     }},
};

TEST(MpiErrors, OneRanksMistakeInADotFailsEveryRankAlike) {
  const int rank = rank_of(), size = size_of();
  const Vec v = {1.0, 2.0};
  for (const DotMistake& m : kMistakes)
    for (int bad : {0, size / 2, size - 1})
      for (bool norm : {false, true}) {
        if (norm && !m.in_norm) continue;
        int64_t n = 2;
        const double *x = v.data(), *y = v.data();
        double value = 1.0;
        double* result = &value;
        if (rank == bad) m.spoil(n, x, y, result);
        const int code = norm ? spk_mpi_norm(MPI_COMM_WORLD, n, x, result)
                              : spk_mpi_dot(MPI_COMM_WORLD, n, x, y, result);
        const std::string what = std::string(m.what) + " on rank " + std::to_string(bad) +
                                 (norm ? ", norm" : ", dot");
        EXPECT_EQ(code, m.code) << what;
        EXPECT_EQ(std::string(spk_mpi_last_message()),
                  "rank " + std::to_string(bad) + ": " + m.says) << what;
        if (result) EXPECT_TRUE(std::isnan(*result)) << what;
      }
  const Merged after = merged(2, v.data(), v.data());
  EXPECT_STREQ(spk_mpi_last_message(), "");
  EXPECT_EQ(after.dot, 5.0 * size);
  EXPECT_EQ(after.norm, std::sqrt(5.0 * size));
}

}  // namespace
