// What the product tests share: split complex vectors, the random shape of their sweeps, and
// the three runs every product family makes under both rounding schemes: its literal case
// table, its kernels against the literal reference loops on random operands, and the check
// that the two schemes differ on ordinary random data.
//
// A family is a struct that says how to run its calls:
//
//   struct Family {
//     using Call = ...;                    // one random call (operands, dimensions, kernel)
//     static constexpr int kKernels = ...; // kernels of the family, numbered 0 .. kKernels - 1
//     static std::string kernel_name(int kernel);
//     static std::string trace(const Case& c);       // what a literal case's failure shows
//     static std::string describe(const Call& c);    // what a random call's failure shows
//     template <class Arith, bool Reference, class C>
//     static Result run(const C& c);       // a literal case or a random call, on copies of the
//                                          // outputs: the kernel, or the reference loop
//     static Call random(Rng& rng, int kernel, const ValueMix& mix, bool sweep);
//   };
//
// random() with sweep set draws what the sweep wants (B passed as C among them); without it,
// plain calls whose two schemes can be compared.
#ifndef SPK_TESTS_PRODUCT_TESTS_HPP
#define SPK_TESTS_PRODUCT_TESTS_HPP

#include <cstdint>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "spkernels/arith.hpp"
#include "support/bits.hpp"
#include "support/operands.hpp"

namespace spk::test {

// Split vectors: real parts and imaginary parts (empty for a real kernel).
struct Split {
  Vec re, im;
};

inline ::testing::AssertionResult same_bits(const Split& got, const Split& want) {
  if (auto re = same_bits(got.re, want.re); !re) return re << " (real part)";
  if (auto im = same_bits(got.im, want.im); !im) return im << " (imaginary part)";
  return ::testing::AssertionSuccess();
}

// The arrays of one call as the kernels take them. An empty array is passed as a null pointer,
// so a call that reads it fails.
struct OperandArrays {
  const double* Aval;
  const double* AvalIm;
  const int32_t* Aind;
  const int32_t* Aptr;
};

inline OperandArrays arrays_of(const Operand& A) {
  return {data_or_null(A.Aval), data_or_null(A.AvalIm), data_or_null(A.Aind),
          data_or_null(A.Aptr)};
}

// The dense arrays of a call that writes the copy out of its outputs; with B_is_C the inputs
// are the output arrays themselves.
struct SplitArrays {
  const double* B;
  const double* BIm;
  double* C;
  double* CIm;
};

inline SplitArrays arrays_of(const Split& B, Split& out, bool B_is_C) {
  double* c = data_or_null(out.re);
  double* cIm = data_or_null(out.im);
  return {B_is_C ? c : data_or_null(B.re), B_is_C ? cIm : data_or_null(B.im), c, cIm};
}

// How large the sweeps' random operands get: mostly small, so that empty and one-element cases
// are frequent; one call in forty large.
struct SweepSizes {
  int32_t small_count = 9, large_count = 300;  // vectors and extent, below these
  int32_t small_run = 6, large_run = 24;       // stored entries per vector, at most
};

struct SweepShape {
  Shape shape;
  bool large;
};

inline SweepShape random_sweep_shape(Rng& rng, const ValueMix& mix, SweepSizes sizes = {}) {
  SweepShape s{{}, rng() % 40 == 0};
  s.shape.vectors = int32_t(rng() % (s.large ? sizes.large_count : sizes.small_count));
  s.shape.extent = int32_t(rng() % (s.large ? sizes.large_count : sizes.small_count));
  s.shape.max_per_vector = 1 + int32_t(rng() % (s.large ? sizes.large_run : sizes.small_run));
  s.shape.sorted = rng() % 4 == 0;
  s.shape.duplicate = 0.15;
  s.shape.values = mix;
  return s;
}

// The names and failure texts of a family whose cases and calls carry `kernel`, an enum that
// numbers the table Names: a family can derive from KernelNames<its table>.
template <auto& Names>
struct KernelNames {
  static constexpr int kKernels = int(std::size(Names));
  static std::string kernel_name(int k) { return Names[k]; }
  template <class Case>
  static std::string trace(const Case& t) {
    return std::string(Names[int(t.kernel)]) + ": " + t.what;
  }
  template <class Call>
  static std::string describe(const Call& c) { return Names[int(c.kernel)]; }
};

// Literal cases hold only exact arithmetic, so both schemes give the same bits. The reference
// loops are checked here too: the randomised comparison trusts them.
template <class Family, class Arith, class Case, std::size_t N>
void expect_literal_cases(const Case (&cases)[N]) {
  for (const Case& t : cases) {
    SCOPED_TRACE(Family::trace(t));
    EXPECT_TRUE(same_bits(Family::template run<Arith, false>(t), t.want)) << "kernel";
    EXPECT_TRUE(same_bits(Family::template run<Arith, true>(t), t.want)) << "reference";
  }
}

// The kernels of the family in turn, call it against the reference loop on random operands
// (empty vectors, duplicate and unsorted indices, signed zeros, infinities, NaNs, subnormals,
// leading unused positions), seeds first_seed, first_seed + 1, ...; stops at the first
// difference.
template <class Family, class Arith>
void expect_reference_on_random_operands(int iterations, std::uint64_t first_seed) {
  for (int it = 0; it < iterations; ++it) {
    const std::uint64_t seed = first_seed + it;
    Rng rng(seed);
    const auto call = Family::random(rng, it % Family::kKernels, ValueMix{}, true);
    const auto same = same_bits(Family::template run<Arith, false>(call),
                                Family::template run<Arith, true>(call));
    if (!same) {
      ADD_FAILURE() << Family::describe(call) << ", " << seed_note(seed) << ": "
                    << same.message();
      break;
    }
  }
}

// Guards the comparison above against comparing a scheme with itself: on ordinary random data
// the two schemes must give different bits somewhere, for every kernel.
template <class Family>
void expect_schemes_differ() {
  for (int k = 0; k < Family::kKernels; ++k) {
    int differ = 0;
    for (int it = 0; it < 200; ++it) {
      Rng rng(0xd1ffu + it);
      const auto call = Family::random(rng, k, kFinite, false);
      if (!same_bits(Family::template run<spk::Separate, false>(call),
                     Family::template run<spk::Fused, false>(call)))
        ++differ;
    }
    EXPECT_GT(differ, 0) << Family::kernel_name(k);
  }
}

}  // namespace spk::test

#endif  // SPK_TESTS_PRODUCT_TESTS_HPP
