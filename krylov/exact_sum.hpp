// An exact accumulator of products of doubles, rounded once at the end.
//
// A long fixed-point number: 136 signed 64-bit words, each holding one 32-bit digit plus
// deferred carries. Digit k weighs 2^(32 k - 2148), so the lowest bit is 2^-2148 (the product
// of two smallest subnormals) and the digits reach 2^2203: every product of two finite doubles
// (below 2^2048), and a sum of up to 2^155 of them, is held exactly.
//
// Adding a product x * y splits both into integer mantissa and exponent, multiplies the
// mantissas exactly (53 x 53 -> 106 bits) and adds the result, shifted to its place, into five
// digits; a negative product is subtracted. No carry moves at that time: each word has room for
// 2^30 such additions before `normalize` brings every digit back into [0, 2^32) (the top word
// keeps the sign). The value is then an ordinary two's-complement number in base 2^32, the
// same words for the same value whatever the order of the additions: merging two accumulators
// adds their words, and rounding reads the canonical form.
//
// NaN and infinity are not numbers the digits can hold: they set flags instead. A NaN operand,
// inf * 0, or infinities of both signs give NaN; otherwise an infinite product gives that
// infinity, whatever the finite terms add up to. A finite sum beyond the range of doubles
// rounds to an infinity like any other rounding.
//
// Everything here is integer arithmetic on 64-bit words (no __int128 needed, no byte order
// assumed), so the result does not depend on the floating-point environment either.
#ifndef SPK_KRYLOV_EXACT_SUM_HPP
#define SPK_KRYLOV_EXACT_SUM_HPP

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace spk::exact {

constexpr int kDigitBits = 32;
constexpr int kDigits = 136;
constexpr int kLowExponent = -2148;  // the weight of bit 0 of digit 0 is 2^kLowExponent
// The words after the digits: special values seen, and additions since the last
// normalization.
constexpr int kFlagsWord = kDigits;
constexpr int kPendingWord = kDigits + 1;
constexpr int kWords = kDigits + 2;

constexpr std::int64_t kNaN = 1, kPlusInf = 2, kMinusInf = 4;
constexpr std::int64_t kDigitMask = (std::int64_t{1} << kDigitBits) - 1;
// Every addition changes a word by less than 2^32: after 2^30 of them a word is still below
// 2^62 in magnitude, and normalizing cannot overflow.
constexpr std::int64_t kMaxPending = std::int64_t{1} << 30;

constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;

inline void clear(std::int64_t* w) { std::memset(w, 0, sizeof(std::int64_t) * kWords); }

// Carries moved up from word `low` into word `top`: every digit from `low` to top - 1 in
// [0, 2^32), word `top` keeping the sign. Words below `low` must be zero or digits already.
inline void move_carries(std::int64_t* w, int low, int top) {
  std::int64_t carry = 0;
  for (int k = low; k < top; ++k) {
    const std::int64_t v = w[k] + carry;
    w[k] = v & kDigitMask;
    carry = v >> kDigitBits;  // floor division: arithmetic shift
  }
  w[top] += carry;
}

// Carries moved up: every digit in [0, 2^32) but the top one, which keeps the sign.
inline void normalize(std::int64_t* w) {
  move_carries(w, 0, kDigits - 1);
  w[kPendingWord] = 0;
}

inline void count_addition(std::int64_t* w) {
  if (++w[kPendingWord] >= kMaxPending) normalize(w);
}

// The exact product of two integers below 2^53, as hi * 2^64 + lo (hi < 2^42).
inline void multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& hi, std::uint64_t& lo) {
#if defined(__SIZEOF_INT128__) && !defined(SPK_EXACT_NO_INT128)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  hi = static_cast<std::uint64_t>(p >> 64);
  lo = static_cast<std::uint64_t>(p);
#else
  // Schoolbook on 32-bit halves: a = a1 2^32 + a0, a1 and b1 below 2^21.
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t low = a0 * b0;
  const std::uint64_t middle = a0 * b1 + a1 * b0;  // below 2^54
  lo = low + (middle << 32);
  hi = a1 * b1 + (middle >> 32) + (lo < low ? 1 : 0);
#endif
}

// Adds (or subtracts) (hi 2^64 + lo) 2^(bit + kLowExponent), hi < 2^42: five digits from the
// one that holds `bit`.
inline void deposit(std::int64_t* w, std::uint64_t hi, std::uint64_t lo, int bit, bool negative) {
  const int k = bit >> 5, shift = bit & 31;
  const std::uint64_t w0 = lo << shift;
  const std::uint64_t w1 = shift ? (hi << shift) | (lo >> (64 - shift)) : hi;
  const std::uint64_t w2 = shift ? hi >> (64 - shift) : 0;
  const std::int64_t sign = negative ? -1 : 0;  // (d ^ sign) - sign is d or -d
  const std::int64_t d[5] = {std::int64_t(w0 & 0xffffffffu), std::int64_t(w0 >> 32),
                             std::int64_t(w1 & 0xffffffffu), std::int64_t(w1 >> 32),
                             std::int64_t(w2)};
  for (int j = 0; j < 5; ++j) w[k + j] += (d[j] ^ sign) - sign;
  count_addition(w);
}

// A finite double as m 2^(q - 1075): m with its hidden bit, q the biased exponent (1 for
// subnormals and zero).
struct Parts {
  std::uint64_t mantissa;
  int q;
};

inline Parts split(std::uint64_t bits) {
  const int field = int((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & kFractionMask;
  return field ? Parts{fraction | kHiddenBit, field} : Parts{fraction, 1};
}

inline bool is_special(std::uint64_t bits) { return ((bits >> 52) & 0x7ff) == 0x7ff; }
inline bool is_nan(std::uint64_t bits) { return is_special(bits) && (bits & kFractionMask); }
inline bool is_zero(std::uint64_t bits) { return (bits << 1) == 0; }

// x * y where x or y is infinite or NaN.
inline void add_special_product(std::int64_t* w, std::uint64_t bx, std::uint64_t by) {
  if (is_nan(bx) || is_nan(by) || is_zero(bx) || is_zero(by))
    w[kFlagsWord] |= kNaN;  // NaN, or inf * 0
  else
    w[kFlagsWord] |= ((bx ^ by) >> 63) ? kMinusInf : kPlusInf;
}

// w += x * y, exactly.
inline void add_product(std::int64_t* w, double x, double y) {
  const std::uint64_t bx = std::bit_cast<std::uint64_t>(x), by = std::bit_cast<std::uint64_t>(y);
  if (is_special(bx) || is_special(by)) return add_special_product(w, bx, by);
  const Parts px = split(bx), py = split(by);
  if (px.mantissa == 0 || py.mantissa == 0) return;
  std::uint64_t hi, lo;
  multiply(px.mantissa, py.mantissa, hi, lo);
  // m_x m_y 2^(q_x + q_y - 2150): bit q_x + q_y - 2 above 2^-2148
  deposit(w, hi, lo, px.q + py.q - 2, ((bx ^ by) >> 63) != 0);
}

// w += x, exactly.
inline void add(std::int64_t* w, double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  if (is_special(bits)) {
    w[kFlagsWord] |= is_nan(bits) ? kNaN : (bits >> 63) ? kMinusInf : kPlusInf;
    return;
  }
  const Parts p = split(bits);
  if (p.mantissa == 0) return;
  // m 2^(q - 1075): bit q + 1073 above 2^-2148
  deposit(w, 0, p.mantissa, p.q + 1073, (bits >> 63) != 0);
}

// w += sum of x[i] * y[i], one product at a time.
inline void add_products(std::int64_t* w, std::int64_t n, const double* x, const double* y) {
  for (std::int64_t i = 0; i < n; ++i) add_product(w, x[i], y[i]);
}

// into += from, exactly; `from` is left as it was.
inline void merge(std::int64_t* into, const std::int64_t* from) {
  std::int64_t other[kWords];
  std::memcpy(other, from, sizeof other);
  if (other[kPendingWord] != 0) normalize(other);
  if (into[kPendingWord] != 0) normalize(into);
  for (int k = 0; k < kDigits; ++k) into[k] += other[k];
  into[kFlagsWord] |= other[kFlagsWord];
  normalize(into);
}

// ---- Rounding --------------------------------------------------------------------------------

// Bit `bit` of the normalized, non-negative digits d.
inline unsigned bit_of(const std::int64_t* d, int bit) {
  return unsigned(d[bit >> 5] >> (bit & 31)) & 1u;
}

// The `count` bits (at most 53) from bit `low` up, of the normalized, non-negative digits d.
inline std::uint64_t bits_of(const std::int64_t* d, int low, int count) {
  const int k = low >> 5, shift = low & 31;
  auto digit = [&](int j) { return j < kDigits ? std::uint64_t(d[j]) : std::uint64_t{0}; };
  const std::uint64_t low64 = digit(k) | (digit(k + 1) << 32);
  const std::uint64_t high = digit(k + 2);
  const std::uint64_t v = (low64 >> shift) | (shift ? high << (64 - shift) : 0);
  return v & ((std::uint64_t{1} << count) - 1);
}

// Whether any of the bits 0 .. below - 1 is set.
inline bool any_below(const std::int64_t* d, int below) {
  const int k = below >> 5;
  for (int j = 0; j < k; ++j)
    if (d[j]) return true;
  return (d[k] & ((std::int64_t{1} << (below & 31)) - 1)) != 0;
}

// The lowest and the highest non-zero word among the digits (kDigits for none), looked for
// eight words at a time.
static_assert(kDigits % 8 == 0, "the digits are scanned in groups of eight words");
inline bool any_of_eight(const std::int64_t* w) {
  return (w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0;
}
inline int lowest_word(const std::int64_t* w) {
  int k = 0;
  while (k < kDigits && !any_of_eight(w + k)) k += 8;
  if (k == kDigits) return kDigits;
  while (w[k] == 0) ++k;
  return k;
}
inline int highest_word(const std::int64_t* w) {
  int k = kDigits - 8;
  while (k > 0 && !any_of_eight(w + k)) k -= 8;
  k += 7;
  while (k > 0 && w[k] == 0) --k;
  return k;
}

// The magnitude of the value, normalized into d (kDigits words), and its sign. Only the words
// from the lowest to the highest non-zero one, and two above for the carries (each word is
// below 2^62, so what leaves the highest is below 2^30 and the word above it ends as a digit
// and a carry of 0 or -1), are worked on: a sum spans a few words of the 136.
inline bool magnitude(const std::int64_t* w, std::int64_t* d) {
  std::memset(d, 0, sizeof(std::int64_t) * kDigits);
  const int low = lowest_word(w);
  if (low == kDigits) return false;
  const int high = highest_word(w);
  const int top = high + 2 < kDigits ? high + 2 : kDigits - 1;
  std::memcpy(d + low, w + low, sizeof(std::int64_t) * (high - low + 1));
  move_carries(d, low, top);
  const bool negative = d[top] < 0;
  if (negative) {
    for (int k = low; k <= top; ++k) d[k] = -d[k];
    move_carries(d, low, top);
  }
  return negative;
}

// The highest set bit of the normalized, non-negative digits, or -1 for zero.
inline int top_bit(const std::int64_t* d) {
  const int k = highest_word(d);
  return d[k] ? 32 * k + int(std::bit_width(std::uint64_t(d[k]))) - 1 : -1;
}

// The special result the flags call for; `special` is false when there is none.
inline double special_result(std::int64_t flags, bool& special) {
  special = flags != 0;
  if ((flags & kNaN) || (flags & (kPlusInf | kMinusInf)) == (kPlusInf | kMinusInf))
    return std::numeric_limits<double>::quiet_NaN();
  return (flags & kPlusInf) ? std::numeric_limits<double>::infinity()
                            : -std::numeric_limits<double>::infinity();
}

// The non-negative value of d times 2^scale, rounded once to the nearest double, ties to
// even: 53 significant bits, fewer where the result is subnormal; +inf beyond the largest
// double. (scale is 0 for the sum itself; the norm rounds a scaled copy.)
inline double round_magnitude(const std::int64_t* d, int scale) {
  const int top = top_bit(d);
  if (top < 0) return 0.0;
  // Bit j weighs 2^(j + offset); the result's lowest bit is 2^-1074 at the least.
  const int offset = kLowExponent + scale;
  if (top + offset > 1023) return std::numeric_limits<double>::infinity();
  int low = top - 52;
  if (low + offset < -1074) low = -1074 - offset;
  std::uint64_t mantissa = 0;
  if (low <= top && low >= 0) mantissa = bits_of(d, low, top - low + 1);
  else if (low < 0) mantissa = bits_of(d, 0, top + 1) << -low;  // every bit fits: exact
  if (low > 0) {
    const bool half = bit_of(d, low - 1) != 0;
    if (half && ((mantissa & 1) || any_below(d, low - 1))) ++mantissa;
  }
  // 2^(low + offset) is 2^-1074 times 2^(low + offset + 1074); a mantissa of 2^52 or more
  // carries into the exponent field by itself, and a rounding to 2^53 carries once more.
  const std::uint64_t bits = (std::uint64_t(low + offset + 1074) << 52) + mantissa;
  constexpr std::uint64_t kInfBits = 0x7ffULL << 52;
  return std::bit_cast<double>(bits < kInfBits ? bits : kInfBits);
}

// The sum, rounded once to nearest, ties to even. An exact zero is +0.
inline double round(const std::int64_t* w) {
  bool special = false;
  const double s = special_result(w[kFlagsWord], special);
  if (special) return s;
  std::int64_t d[kWords];
  const bool negative = magnitude(w, d);
  const double r = round_magnitude(d, 0);
  return negative ? -r : r;
}

// The accumulator as an object, for C++ callers; the C interface works on the words alone.
struct ExactSum {
  std::int64_t word[kWords];

  ExactSum() { clear(word); }
  void add_product(double x, double y) { exact::add_product(word, x, y); }
  void add(double x) { exact::add(word, x); }
  void merge(const ExactSum& other) { exact::merge(word, other.word); }
  double round() const { return exact::round(word); }
};

}  // namespace spk::exact

#endif  // SPK_KRYLOV_EXACT_SUM_HPP
