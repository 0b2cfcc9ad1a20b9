// a * b + c rounded once, in integer arithmetic, for targets without a fused multiply-add
// instruction. Header-only and self-contained: no maths library, no memcpy, no 128-bit integer
// type (it builds for 32-bit targets such as i386 and PowerPC32), so that a bundle built with
// it still imports nothing.
//
// The result is the correctly rounded IEEE 754 double for every input, in whichever of the four
// rounding modes the caller has set: signed zeros (an exact zero sum of opposite signs is +0.0,
// -0.0 when rounding downwards), infinities, inf * 0 and inf - inf giving NaN, NaN
// propagation, subnormal operands and results, overflow to infinity or to the largest finite
// double as the mode says. The mode is neither read nor set: the exact result is worked out in
// integers, reduced to a few bits more than a double holds, and the final rounding is left to
// one hardware addition, which rounds in the current mode (every other floating-point
// operation on the way is exact). The inexact, underflow and overflow flags are not promised
// to match the instruction's.
#ifndef SPKERNELS_SOFT_FMA_HPP
#define SPKERNELS_SOFT_FMA_HPP

#include <bit>
#include <cstdint>

namespace spk {

namespace soft_fma_detail {

// An unsigned 128-bit integer as two 64-bit halves.
struct U128 {
  std::uint64_t hi, lo;
};

constexpr bool is_zero(U128 x) { return (x.hi | x.lo) == 0; }
constexpr bool less(U128 x, U128 y) { return x.hi < y.hi || (x.hi == y.hi && x.lo < y.lo); }
constexpr bool equal(U128 x, U128 y) { return x.hi == y.hi && x.lo == y.lo; }

constexpr U128 add(U128 x, U128 y) {
  const std::uint64_t lo = x.lo + y.lo;
  return {x.hi + y.hi + (lo < x.lo ? 1u : 0u), lo};
}

// x - y for x >= y.
constexpr U128 sub(U128 x, U128 y) {
  return {x.hi - y.hi - (x.lo < y.lo ? 1u : 0u), x.lo - y.lo};
}

// x * y in full, from four 32 x 32 -> 64 bit products.
constexpr U128 mul(std::uint64_t x, std::uint64_t y) {
  const std::uint64_t mask = 0xffffffffu;
  const std::uint64_t x0 = x & mask, x1 = x >> 32, y0 = y & mask, y1 = y >> 32;
  const std::uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & mask) + (p10 & mask);  // < 3 * 2^32
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & mask)};
}

// x << n for 0 <= n < 128.
constexpr U128 shift_left(U128 x, int n) {
  if (n == 0) return x;
  if (n >= 64) return {x.lo << (n - 64), 0};
  return {(x.hi << n) | (x.lo >> (64 - n)), x.lo << n};
}

// x >> n for n >= 0 (zero from n = 128 on).
constexpr U128 shift_right(U128 x, int n) {
  if (n == 0) return x;
  if (n >= 128) return {0, 0};
  if (n >= 64) return {0, x.hi >> (n - 64)};
  return {x.hi >> n, (x.lo >> n) | (x.hi << (64 - n))};
}

// x >> n with every bit shifted out ORed into bit 0 (a "sticky" bit).
constexpr U128 shift_right_sticky(U128 x, int n) {
  const U128 kept = shift_right(x, n);
  const bool lost = n >= 128 ? !is_zero(x) : !equal(shift_left(kept, n), x);
  return {kept.hi, kept.lo | (lost ? 1u : 0u)};
}

// Leading zeros of a 64-bit word, counted on 32-bit halves so that 32-bit targets need no
// runtime helper for it.
constexpr int leading_zeros(std::uint64_t x) {
  const std::uint32_t high = static_cast<std::uint32_t>(x >> 32);
  return high != 0 ? std::countl_zero(high)
                   : 32 + std::countl_zero(static_cast<std::uint32_t>(x));
}

// Index of the highest set bit of a nonzero x.
constexpr int top_bit(U128 x) {
  return x.hi != 0 ? 127 - leading_zeros(x.hi) : 63 - leading_zeros(x.lo);
}

inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;
inline constexpr std::uint64_t kFractionMask = kHiddenBit - 1;

// A finite nonzero magnitude as significand * 2^exponent with the significand in
// [2^52, 2^53): subnormals are normalised too.
struct Unpacked {
  std::uint64_t significand;
  int exponent;
};

constexpr Unpacked unpack(std::uint64_t bits) {
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & kFractionMask;
  if (field != 0) return {fraction | kHiddenBit, field - 1075};
  const int shift = leading_zeros(fraction) - 11;
  return {fraction << shift, -1074 - shift};
}

// The double (-1)^negative * significand * 2^unit, for a significand below 2^53 whose value is
// zero or a normal double (the callers keep it so).
constexpr double compose(bool negative, std::uint64_t significand, int unit) {
  const std::uint64_t sign = negative ? kSignBit : 0;
  if (significand == 0) return std::bit_cast<double>(sign);
  const int shift = leading_zeros(significand) - 11;  // the leading bit to bit 52
  significand <<= shift;
  unit -= shift;
  return std::bit_cast<double>(sign | (static_cast<std::uint64_t>(unit + 1075) << 52) |
                               (significand & kFractionMask));
}

// value * 2^exponent, value nonzero and below 2^128, split at the last bit a double of its size
// keeps (weight 2^unit): the bits kept, and what lies below as quarters of that last bit:
// 0 nothing, 1 less than half, 2 exactly half, 3 more than half. The kept bits plus the
// quarters fall on the same side of every rounding boundary as the exact value, so they round
// alike in every mode.
struct Split {
  std::uint64_t kept;
  int quarters;
  int unit;
};

constexpr Split split(U128 value, int exponent) {
  const int binade = top_bit(value) + exponent;  // the value lies in [2^binade, 2^(binade+1))
  const int unit = binade - 52 < -1074 ? -1074 : binade - 52;
  const int shift = unit - exponent;  // bits of value below the last kept one
  if (shift <= 0) return {value.lo << -shift, 0, unit};  // exact: the kept bits are below 2^53
  const U128 kept = shift_right(value, shift);
  const U128 rest = shift >= 128 ? value : sub(value, shift_left(kept, shift));
  int quarters = 1;
  if (is_zero(rest)) {
    quarters = 0;
  } else if (shift - 1 < 128) {
    const U128 half = shift_left(U128{0, 1}, shift - 1);
    quarters = equal(rest, half) ? 2 : less(half, rest) ? 3 : 1;
  }
  return {kept.lo, quarters, unit};
}

// (-1)^negative * value * 2^exponent rounded once in the current rounding mode; value nonzero.
constexpr double round_in_current_mode(bool negative, U128 value, int exponent) {
  constexpr int kScale = 128;  // lifts the results near the bottom of the range
  const std::uint64_t kLargest = 2 * kHiddenBit - 1;
  if (top_bit(value) + exponent > 1023)  // from 2^1024 on, every value rounds as 2^1024 does
    return compose(negative, kLargest, 971) + compose(negative, 1, 970);
  const Split s = split(value, exponent);
  if (s.unit - 2 >= -1022)  // the kept bits and a quarter of their last bit are normal doubles
    return compose(negative, s.kept, s.unit) + compose(negative, s.quarters, s.unit - 2);
  if (s.kept >= kHiddenBit) {  // a normal result near the bottom: round it 2^128 higher
    const double lifted =
        compose(negative, s.kept, s.unit + kScale) + compose(negative, s.quarters, s.unit - 2 + kScale);
    return lifted * compose(false, 1, -kScale);  // exact: the result is a normal double
  }
  // A subnormal result: its grid 2^-1074 is the grid of the doubles in [2^-1022, 2^-1021), so
  // it is rounded there, 2^-1022 added and taken away again (both exact), 2^128 higher.
  const double offset = compose(negative, kHiddenBit, -1074 + kScale);
  const double rounded = compose(negative, kHiddenBit + s.kept, -1074 + kScale) +
                         compose(negative, s.quarters, -1076 + kScale);
  const double lifted = rounded - offset;
  if (lifted == 0) return compose(negative, 0, 0);  // an underflow keeps the sign of the value
  return lifted * compose(false, 1, -kScale);  // exact: a multiple of 2^-1074 below 2^-1021
}

}  // namespace soft_fma_detail

// a * b + c with a single rounding in the current rounding mode.
constexpr double soft_fma(double a, double b, double c) {
  using namespace soft_fma_detail;
  const std::uint64_t bits_a = std::bit_cast<std::uint64_t>(a);
  const std::uint64_t bits_b = std::bit_cast<std::uint64_t>(b);
  const std::uint64_t bits_c = std::bit_cast<std::uint64_t>(c);
  const std::uint64_t field = 0x7ff0000000000000u;

  // An infinite or NaN factor makes the product infinite or NaN exactly, and a zero factor
  // makes it an exact signed zero: one rounding of the sum is then all there is.
  if ((bits_a & field) == field || (bits_b & field) == field || a == 0 || b == 0) return a * b + c;
  // The product is finite and nonzero, so it cannot cancel an infinite or NaN c.
  if ((bits_c & field) == field) return c + c;
  // Adding a zero leaves the nonzero product as it is, sign of an underflow included.
  if (c == 0) return a * b;

  // Exact product: a 105- or 106-bit integer times a power of two. Both it and c are moved
  // to the same scale, leading bit at 125, which leaves two bits of headroom for the sum and
  // at least 20 zero bits at the bottom.
  const Unpacked ua = unpack(bits_a), ub = unpack(bits_b), uc = unpack(bits_c);
  U128 product = mul(ua.significand, ub.significand);
  const int product_shift = 125 - top_bit(product);
  product = shift_left(product, product_shift);
  const int product_exponent = ua.exponent + ub.exponent - product_shift;
  const bool product_negative = ((bits_a ^ bits_b) & kSignBit) != 0;

  const U128 addend = shift_left(U128{0, uc.significand}, 73);
  const int addend_exponent = uc.exponent - 73;
  const bool addend_negative = (bits_c & kSignBit) != 0;

  // The larger magnitude first; the smaller one is aligned to it, the bits it loses kept as
  // a sticky bit. The larger one is even (its low bits are zero), so the sticky bit leaves
  // the sum strictly between the same two rounding boundaries as the exact sum.
  const bool product_larger =
      product_exponent > addend_exponent ||
      (product_exponent == addend_exponent && !less(product, addend));
  const U128 larger = product_larger ? product : addend;
  const U128 smaller = product_larger ? addend : product;
  const int exponent = product_larger ? product_exponent : addend_exponent;
  const int distance = product_larger ? product_exponent - addend_exponent
                                      : addend_exponent - product_exponent;
  const bool negative = product_larger ? product_negative : addend_negative;

  const U128 aligned = shift_right_sticky(smaller, distance);
  const U128 sum = product_negative == addend_negative ? add(larger, aligned) : sub(larger, aligned);
  // An exact cancellation: c - c is the zero the mode gives, -0.0 rounding downwards.
  if (is_zero(sum)) return c - c;
  return round_in_current_mode(negative, sum, exponent);
}

}  // namespace spk

#endif  // SPKERNELS_SOFT_FMA_HPP
