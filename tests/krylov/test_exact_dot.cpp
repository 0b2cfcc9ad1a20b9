// The exact dot product: worked cases with their correctly rounded results, every way into
// the accumulator against the others, merging against one pass, thread counts, the caller's
// rounding mode, and the checks of the C interface.
//
// Built twice: as is, and with SPK_EXACT_NO_INT128 and SPK_EXACT_NO_SIMD, which make the
// accumulator multiply on 32-bit halves and add every product in integers, as on the 32-bit
// and big-endian targets (the library under test is the same).
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exact_dot_simd.hpp"
#include "spkernels/krylov.h"
#include "support/bits.hpp"
#include "support/operands.hpp"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

namespace ex = spk::exact;
using spk::test::describe;
using spk::test::same_bits;
using Vec = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = 0x1p-1074;  // the smallest subnormal

std::vector<ex::Path> available_paths() {
  std::vector<ex::Path> paths;
  for (ex::Path p : {ex::Path::integer, ex::Path::avx2, ex::Path::avx512})
    if (ex::path_available(p)) paths.push_back(p);
  return paths;
}

const char* path_name(ex::Path p) {
  return p == ex::Path::avx512 ? "avx512" : p == ex::Path::avx2 ? "avx2" : "integer";
}

double dot_through(ex::Path path, const Vec& x, const Vec& y) {
  ex::ExactSum sum;
  ex::add_products(path, sum.word, std::int64_t(x.size()), x.data(), y.data());
  return sum.round();
}

double library_dot(int threads, const Vec& x, const Vec& y) {
  double r = 0;
  EXPECT_EQ(spk_dot_threads(threads, std::int64_t(x.size()), x.data(), y.data(), &r), SPK_OK);
  return r;
}

// ---- Worked cases --------------------------------------------------------------------------

struct DotCase {
  const char* what;
  Vec x, y;
  double want;
};

const DotCase kDotCases[] = {
    {"empty", {}, {}, 0.0},
    {"exact zero is +0", {1.0, -1.0, -0.0}, {1.0, 1.0, 1.0}, 0.0},
    {"negative zeros alone give +0", {-0.0, 0.0}, {1.0, -1.0}, 0.0},
    {"massive cancellation", {1e308, 1.0, -1e308}, {1.0, 1.0, 1.0}, 1.0},
    {"cancellation of huge products", {1e200, 1.0, -1e200}, {1e200, 0x1p-60, 1e200}, 0x1p-60},
    {"products below the subnormals add up", {kTiny, kTiny}, {0.5, 0.5}, kTiny},
    {"half the smallest subnormal ties to 0", {kTiny}, {0.5}, 0.0},
    {"three quarters of it rounds up", {kTiny}, {0.75}, kTiny},
    {"2^-2148 decides a tie from afar", {kTiny, kTiny}, {kTiny, 0.5}, kTiny},
    {"subnormal result of normal terms", {0x1p-1022, -0x1.ffffffffffffep-1023}, {1.0, 1.0}, kTiny},
    {"subnormal products of a normal and a subnormal", {0x1p-1000, 0x1p-1000}, {0x1p-70, 0x1p-70},
     0x1p-1069},
    {"tie to even, down", {1.0, 0x1p-53}, {1.0, 1.0}, 1.0},
    {"tie to even, up", {0x1.0000000000001p0, 0x1p-53}, {1.0, 1.0}, 0x1.0000000000002p0},
    {"a tie broken by a term 2^1127 times smaller", {1.0, 0x1p-53, kTiny}, {1.0, 1.0, 1.0},
     0x1.0000000000001p0},
    {"negative tie to even", {-1.0, -0x1p-53}, {1.0, 1.0}, -1.0},
    {"sum beyond the range, positive", {kMax, kMax}, {1.0, 1.0}, kInf},
    {"sum beyond the range, negative", {kMax, kMax}, {-1.0, -1.0}, -kInf},
    {"an overflowing partial sum comes back", {kMax, kMax, -kMax}, {1.0, 1.0, 1.0}, kMax},
    {"exactly halfway to 2^1024 rounds to inf", {kMax, 0x1p970}, {1.0, 1.0}, kInf},
    {"just below halfway stays finite", {kMax, 0x1.fffffffffffffp969}, {1.0, 1.0}, kMax},
    {"NaN", {1.0, kNaN}, {1.0, 1.0}, kNaN},
    {"NaN times zero", {kNaN}, {0.0}, kNaN},
    {"inf times zero", {kInf, 1.0}, {0.0, 1.0}, kNaN},
    {"zero times -inf", {0.0}, {-kInf}, kNaN},
    {"infinities of both signs", {kInf, kInf}, {1.0, -1.0}, kNaN},
    {"inf beats any finite sum", {kInf, -kMax, -kMax}, {1.0, 1.0, 1.0}, kInf},
    {"the sign of an infinite product", {-kInf, kInf}, {2.0, -0x1p-1074}, -kInf},
    {"infinite products of one sign", {kInf, -kInf}, {1.0, -1.0}, kInf},
};

class Cases : public ::testing::TestWithParam<DotCase> {};

TEST_P(Cases, EveryPath) {
  const DotCase& c = GetParam();
  for (ex::Path path : available_paths())
    EXPECT_TRUE(same_bits(dot_through(path, c.x, c.y), c.want))
        << path_name(path) << ": " << describe(dot_through(path, c.x, c.y)) << ", expected "
        << describe(c.want);
  EXPECT_TRUE(same_bits(library_dot(1, c.x, c.y), c.want));
}

// The case among 2^17 other products that cancel in pairs (r * 1 and -r * 1): long enough for
// the expansions and for every thread count to take part, and the same result.
TEST_P(Cases, AmongCancellingTerms) {
  const DotCase& c = GetParam();
  std::mt19937_64 random(7);
  Vec x, y;
  for (int i = 0; i < 1 << 16; ++i) {
    const double r = std::ldexp(double(random() >> 11), int(random() % 200) - 150);
    x.insert(x.end(), {r, -r});
    y.insert(y.end(), {1.0, 1.0});
  }
  for (std::size_t i = 0; i < c.x.size(); ++i) {
    const std::size_t at = std::size_t(random() % x.size());
    x.insert(x.begin() + std::ptrdiff_t(at), c.x[i]);
    y.insert(y.begin() + std::ptrdiff_t(at), c.y[i]);
  }
  for (ex::Path path : available_paths())
    EXPECT_TRUE(same_bits(dot_through(path, x, y), c.want)) << path_name(path);
  for (int threads : {1, 2, 3, 4, 8})
    EXPECT_TRUE(same_bits(library_dot(threads, x, y), c.want)) << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(Dot, Cases, ::testing::ValuesIn(kDotCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---- Random operands -----------------------------------------------------------------------

// Operands of every kind: narrow and wide exponents, subnormals, products beyond the range of
// doubles, runs of terms that cancel, a few zeros; specials only when asked.
struct Draw {
  std::mt19937_64 random;
  explicit Draw(std::uint64_t seed) : random(seed) {}

  double value(int spread, int centre) {
    const std::uint64_t bits = random();
    const int kind = int(random() % 64);
    if (kind == 0) return 0.0;
    const double m = std::ldexp(double((bits >> 11) | (std::uint64_t{1} << 52)), -52);  // [1, 2)
    const int e = kind == 1 ? -1074 + int(random() % 60)             // subnormal
                            : centre + int(random() % (2 * spread + 1)) - spread;
    const double v = std::ldexp(m, std::clamp(e, -1074, 1023));
    return (bits & 1) ? -v : v;
  }

  void operands(std::size_t n, int spread, Vec& x, Vec& y) {
    x.clear(), y.clear();
    const int centre = int(random() % 1200) - 600;
    while (x.size() < n) {
      const double a = value(spread, centre / 2), b = value(spread, centre - centre / 2);
      x.push_back(a), y.push_back(b);
      if (x.size() < n && random() % 4 == 0) x.push_back(-a), y.push_back(b);  // cancels
    }
  }
};

// Whether r is the sum in `sum` rounded to nearest, ties to even, shown with the exact
// accumulator itself: 2 (S - r) lies within the gaps to r's neighbours, and on their edge only
// where r is even.
::testing::AssertionResult correctly_rounded(const ex::ExactSum& sum, double r) {
  if (std::isnan(r)) return ::testing::AssertionFailure() << "NaN for a finite sum";
  auto twice_minus = [&](double v, double gap) {  // 2 S - 2 v + gap
    ex::ExactSum d = sum;
    d.merge(sum);
    d.add(-v), d.add(-v), d.add(gap);
    return d.round();
  };
  const bool even = (std::bit_cast<std::uint64_t>(r) & 1) == 0;
  if (std::isinf(r)) {  // |S| at least halfway from the largest double to 2^1024
    const double beyond = r > 0 ? -twice_minus(kMax, -0x1p971) : twice_minus(-kMax, 0x1p971);
    return beyond <= 0 ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << describe(r) << " for a finite sum";
  }
  const double above = r == kMax ? 0x1p971 : std::nextafter(r, kInf) - r;
  const double below = r == -kMax ? 0x1p971 : r - std::nextafter(r, -kInf);
  const double high = twice_minus(r, -above), low = twice_minus(r, below);
  if (high < 0 && low > 0) return ::testing::AssertionSuccess();
  if (even && high <= 0 && low >= 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(r) << " is not the nearest double";
}

TEST(Random, EveryPathGivesTheCorrectlyRoundedSum) {
  const auto paths = available_paths();
  Draw draw(20240607);
  Vec x, y;
  const int trials = spk::test::scaled(400);
  for (int trial = 0; trial < trials; ++trial) {
    const std::size_t n = std::size_t(draw.random() % (trial < trials * 3 / 4 ? 200 : 5000));
    const int spread = std::array{3, 30, 300, 1100}[trial % 4];
    draw.operands(n, spread, x, y);
    ex::ExactSum sum;
    for (std::size_t i = 0; i < n; ++i) sum.add_product(x[i], y[i]);
    const double want = sum.round();
    ASSERT_TRUE(correctly_rounded(sum, want)) << "trial " << trial;
    for (ex::Path path : paths)
      ASSERT_TRUE(same_bits(dot_through(path, x, y), want))
          << "trial " << trial << ", " << path_name(path) << ": "
          << describe(dot_through(path, x, y)) << ", expected " << describe(want);
  }
}

// Parts summed apart and merged in any order: the canonical words of one pass.
TEST(Random, MergedPartsEqualOnePass) {
  Draw draw(99);
  Vec x, y;
  draw.operands(20000, 200, x, y);
  ex::ExactSum whole;
  ex::add_products(ex::Path::integer, whole.word, std::int64_t(x.size()), x.data(), y.data());
  ex::normalize(whole.word);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<std::size_t> cut = {0, x.size()};
    for (int k = 0; k < 1 + trial % 7; ++k) cut.push_back(std::size_t(draw.random() % x.size()));
    std::sort(cut.begin(), cut.end());
    std::vector<ex::ExactSum> parts(cut.size() - 1);
    for (std::size_t p = 0; p + 1 < cut.size(); ++p)
      ex::add_products(ex::best_path(), parts[p].word, std::int64_t(cut[p + 1] - cut[p]),
                       x.data() + cut[p], y.data() + cut[p]);
    std::shuffle(parts.begin(), parts.end(), draw.random);
    ex::ExactSum merged;
    for (const auto& part : parts) merged.merge(part);
    ASSERT_EQ(std::memcmp(merged.word, whole.word, sizeof whole.word), 0) << "trial " << trial;
  }
}

// Far more additions than a word can take without moving its carries: 2^31 + 2^20 times the
// largest product of one binade of mantissas, in one accumulator and merged from two halves.
TEST(Accumulator, CarriesMoveBeforeAWordOverflows) {
  if (spk::test::scaled(100) < 100) GTEST_SKIP() << "minutes under an emulator; the native builds run it";
  const double m = 0x1.fffffffffffffp0;
  ex::ExactSum sum;
  const std::int64_t count = (std::int64_t{1} << 31) + (1 << 20);
  for (std::int64_t i = 0; i < count; ++i) ex::add_product(sum.word, m, m);
  // count * m^2 = count * (2 - 2^-52)^2, rounded: compare with the same sum built from count
  // written in binary, each power of two times m^2 added once.
  ex::ExactSum check;
  for (int bit = 0; bit < 40; ++bit)
    if ((count >> bit) & 1) ex::add_product(check.word, std::ldexp(m, bit), m);
  EXPECT_TRUE(same_bits(sum.round(), check.round())) << describe(sum.round());
  ex::normalize(sum.word), ex::normalize(check.word);
  EXPECT_EQ(std::memcmp(sum.word, check.word, sizeof sum.word), 0);
}

TEST(Threads, EveryCountGivesTheSameBits) {
  Draw draw(4242);
  Vec x, y;
  for (int spread : {5, 100, 1000}) {
    draw.operands(300001, spread, x, y);
    const double one = library_dot(1, x, y);
    double norm1 = 0;
    ASSERT_EQ(spk_norm(std::int64_t(x.size()), x.data(), &norm1), SPK_OK);
    for (int threads : {0, 2, 3, 4, 8}) {
      EXPECT_TRUE(same_bits(library_dot(threads, x, y), one)) << threads << " threads";
      double norm = 0;
      ASSERT_EQ(spk_norm_threads(threads, std::int64_t(x.size()), x.data(), &norm), SPK_OK);
      EXPECT_TRUE(same_bits(norm, norm1)) << threads << " threads";
    }
  }
}

// ---- The caller's floating-point environment ----------------------------------------------

// The results of round to nearest in every other mode, and with subnormals flushed (x86); the
// mode is the caller's again afterwards.
TEST(Environment, ResultsDoNotDependOnTheCallersMode) {
  Draw draw(5);
  Vec x, y;
  draw.operands(100000, 300, x, y);  // errors of additions far apart: inexact if not rounded to nearest
  // Products just above 2^-968, each beside the negated product rounded: the sum is that of
  // the rounding errors, many of them subnormal.
  Vec tiny, ones;
  for (int i = 0; i < 1000; ++i) {
    const double a = std::ldexp(double(draw.random() >> 11 | std::uint64_t{1} << 52), -536);
    const double b = std::ldexp(double(draw.random() >> 11 | std::uint64_t{1} << 52), -536 + i % 2);
    tiny.insert(tiny.end(), {a, -(a * b)});
    ones.insert(ones.end(), {b, 1.0});
  }
  struct Result { double dot, tiny_dot, norm, tiny_norm; };
  auto run = [&] {
    Result r{};
    spk_dot_threads(2, std::int64_t(x.size()), x.data(), y.data(), &r.dot);
    spk_dot(std::int64_t(tiny.size()), tiny.data(), ones.data(), &r.tiny_dot);
    spk_norm(std::int64_t(x.size()), x.data(), &r.norm);
    spk_norm(std::int64_t(tiny.size()), tiny.data(), &r.tiny_norm);
    return r;
  };
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const Result want = run();
  for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    const Result got = run();
    EXPECT_EQ(std::fegetround(), mode);
    std::fesetround(FE_TONEAREST);
    EXPECT_TRUE(same_bits(got.dot, want.dot) && same_bits(got.tiny_dot, want.tiny_dot) &&
                same_bits(got.norm, want.norm) && same_bits(got.tiny_norm, want.tiny_norm))
        << "mode " << mode;
  }
#if defined(__SSE2__)
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr | 0x8040);  // flush to zero, denormals are zero
  const Result got = run();
  EXPECT_EQ(_mm_getcsr(), csr | 0x8040);
  _mm_setcsr(csr);
  EXPECT_TRUE(same_bits(got.dot, want.dot) && same_bits(got.tiny_dot, want.tiny_dot) &&
              same_bits(got.tiny_norm, want.tiny_norm));
#endif
  std::fesetround(saved);
}

// ---- Norms ---------------------------------------------------------------------------------

struct NormCase {
  const char* what;
  Vec x;
  double want;
};

const NormCase kNormCases[] = {
    {"empty", {}, 0.0},
    {"3 4 5", {3.0, -4.0}, 5.0},
    {"no overflow in the squares", {0x1.8p1000, 0x1p1001}, 0x1.4p1001},
    {"no underflow in the squares", {0x1.8p-1000, 0x1p-999}, 0x1.4p-999},
    {"subnormal 3 4 5", {3 * kTiny, 4 * kTiny}, 5 * kTiny},
    {"subnormal result rounds to nearest", {kTiny, kTiny}, kTiny},
    {"beyond the range", {kMax, kMax}, kInf},
    {"NaN", {1.0, kNaN}, kNaN},
    {"NaN beside inf", {kInf, kNaN}, kNaN},
    {"inf", {-kInf, 1.0}, kInf},
};

TEST(Norm, Cases) {
  for (const NormCase& c : kNormCases) {
    double r = 0;
    ASSERT_EQ(spk_norm(std::int64_t(c.x.size()), c.x.data(), &r), SPK_OK);
    EXPECT_TRUE(same_bits(r, c.want)) << c.what << ": " << describe(r);
  }
}

// The square root rounded to nearest, in whatever mode the test runs.
double sqrt_to_nearest(double v) {
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::sqrt(v);
  std::fesetround(mode);
  return r;
}

// Where the exact sum of squares rounds to a normal double, the norm is its square root
// rounded; scaling x by 2^k scales the norm by 2^k, far beyond where the squares would
// overflow or underflow.
TEST(Norm, SquareRootOfTheDotAndScaling) {
  Draw draw(31);
  Vec x, scaled;
  for (int trial = 0; trial < 200; ++trial) {
    Vec y;
    draw.operands(1 + draw.random() % 3000, 20, x, y);
    for (double& v : x)
      if (std::abs(v) < 0x1p-900) v = 1.0;  // no squares below the subnormals
    double dot = 0, norm = 0;
    spk_dot(std::int64_t(x.size()), x.data(), x.data(), &dot);
    spk_norm(std::int64_t(x.size()), x.data(), &norm);
    ASSERT_TRUE(std::isnormal(dot)) << trial;
    ASSERT_TRUE(same_bits(norm, sqrt_to_nearest(dot))) << "trial " << trial;
    for (int k : {-700, 600}) {
      scaled.resize(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) scaled[i] = std::ldexp(x[i], k);
      double s = 0;
      spk_norm(std::int64_t(x.size()), scaled.data(), &s);
      ASSERT_TRUE(same_bits(s, std::ldexp(norm, k))) << "trial " << trial << ", 2^" << k;
    }
  }
}

// ---- The C interface -----------------------------------------------------------------------

TEST(Interface, RefusedArguments) {
  const double v[2] = {1.0, 2.0};
  struct Refused {
    const char* what;
    int threads;
    std::int64_t n;
    const double *x, *y;
    int code;
    bool norm_too;  // the norm has x alone
  };
  const Refused refused[] = {
      {"n < 0", 1, -1, v, v, SPK_ERR_DIMENSION, true},
      {"x null", 1, 2, nullptr, v, SPK_ERR_NULL, true},
      {"y null", 1, 2, v, nullptr, SPK_ERR_NULL, false},
      {"threads < 0", -1, 2, v, v, SPK_ERR_KRYLOV_ARGUMENT, true},
  };
  for (const Refused& r : refused) {
    double result = 1.0;
    EXPECT_EQ(spk_dot_threads(r.threads, r.n, r.x, r.y, &result), r.code) << r.what;
    EXPECT_TRUE(std::isnan(result)) << r.what;
    if (r.norm_too) {
      result = 1.0;
      EXPECT_EQ(spk_norm_threads(r.threads, r.n, r.x, &result), r.code) << r.what;
      EXPECT_TRUE(std::isnan(result)) << r.what;
    }
    spk_exact_acc acc;
    spk_exact_acc_clear(&acc);
    EXPECT_EQ(spk_exact_acc_add_dot(&acc, r.threads, r.n, r.x, r.y), r.code) << r.what;
    EXPECT_TRUE(same_bits(spk_exact_acc_round(&acc), 0.0)) << r.what << ": acc changed";
  }
  EXPECT_EQ(spk_dot(2, v, v, nullptr), SPK_ERR_NULL);
  EXPECT_EQ(spk_exact_acc_add_dot(nullptr, 1, 2, v, v), SPK_ERR_NULL);
  double zero = 1.0;
  EXPECT_EQ(spk_dot(0, nullptr, nullptr, &zero), SPK_OK);  // nothing read
  EXPECT_TRUE(same_bits(zero, 0.0));
  EXPECT_TRUE(std::isnan(spk_exact_acc_round(nullptr)));
  EXPECT_STREQ(spk_krylov_error_name(SPK_ERR_KRYLOV_ARGUMENT), "SPK_ERR_KRYLOV_ARGUMENT");
}

// The accumulator interface: parts added apart, merged (once with itself), rounded.
TEST(Interface, AccumulatorParts) {
  Draw draw(8);
  Vec x, y;
  draw.operands(50000, 300, x, y);
  spk_exact_acc a, b, both;
  spk_exact_acc_clear(&a), spk_exact_acc_clear(&b), spk_exact_acc_clear(&both);
  ASSERT_EQ(spk_exact_acc_add_dot(&a, 3, 20000, x.data(), y.data()), SPK_OK);
  ASSERT_EQ(spk_exact_acc_add_dot(&b, 1, 30000, x.data() + 20000, y.data() + 20000), SPK_OK);
  spk_exact_acc_merge(&b, &a);
  EXPECT_TRUE(same_bits(spk_exact_acc_round(&b), library_dot(1, x, y)));
  ASSERT_EQ(spk_exact_acc_add_dot(&both, 2, 50000, x.data(), y.data()), SPK_OK);
  spk_exact_acc_merge(&both, &both);  // twice the sum
  ASSERT_EQ(spk_exact_acc_add_dot(&b, 0, 50000, x.data(), y.data()), SPK_OK);
  spk_exact_acc zero;
  spk_exact_acc_clear(&zero);
  spk_exact_acc_merge(&b, &zero);  // the canonical form
  EXPECT_EQ(std::memcmp(&b, &both, sizeof b), 0);
  spk_exact_acc_merge(&b, nullptr);  // ignored
  EXPECT_EQ(std::memcmp(&b, &both, sizeof b), 0);
}

}  // namespace
