// Compressed structure: a plan's own copy of the indices and start positions its executors
// read, in fewer bytes than the caller's 4 per index and 4 per start position. The values stay
// the caller's, read where they stand: only where each vector's entries begin, and the index
// of each entry, are encoded.
//
// A stream holds the segments a part of a plan runs, in the order it runs them. A segment is
// entries position .. position + length - 1 of one compressed vector `base` (a row, or a
// column), each entry's index given relative to the base (rel = index - base), in stored
// order: unsorted and repeated indices keep the order in which the sum takes them. A vector of
// more than kPiece entries is cut into segments of kPiece, each but the last marked `more`.
//
//   header   one byte: kind (bits 0-2), jump (bit 3), more (bit 4)
//   count    unsigned, 7 bits a byte, low bits first: the entries of the segment, or for a
//            repeat the number of segments repeated
//   jump     (with the jump bit) base and position, 4 bytes each; without it the segment
//            follows the one before: the same base after a `more` segment, else the next one,
//            and the next position
//   payload  by kind:
//     repeat   none: `count` segments, each the one before with base + 1 and the next
//              position, of the same rel (a 2D Laplacian's interior rows, a stencil's)
//     run      rel[0] in 4 bytes; rel[k] = rel[0] + k (consecutive indices)
//     delta N  (N = 1 .. 4 bytes) rel[0], then rel[k] - rel[k - 1], each a signed N-byte
//              number; the smallest one (-2^(8N-1)) escapes to a 4-byte delta that follows
//              (a far jump)
//
// Every stream starts with a jump, so each decodes on its own (each thread reads its own).
// Multi-byte fields are written and read in the machine's own byte order: a plan lives in one
// process. No index or start position is checked here: the plan encodes a structure the
// operand checker has passed.
#ifndef SPKERNELS_PARALLEL_COMPRESSED_STREAMS_HPP
#define SPKERNELS_PARALLEL_COMPRESSED_STREAMS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "spkernels/arith.hpp"

namespace spk::parallel {

// Entries of the longest segment: a decoded segment fits in the first-level cache.
inline constexpr int32_t kPiece = 512;

enum class SegmentKind : uint8_t {
  repeat = 0,
  run = 1,
  delta1 = 2,
  delta2 = 3,
  delta3 = 4,
  delta4 = 5
};
inline constexpr uint8_t kKindBits = 7, kJumpBit = 8, kMoreBit = 16;

// The streams of a plan: stream s is bytes[start[s] .. start[s + 1] - 1]; none when the plan
// keeps the plain layout.
struct CompressedStreams {
  std::vector<uint8_t> bytes;
  std::vector<size_t> start;
  // Whether the loops prefetch the values ahead of every segment (vectors long on average: on
  // the 27-point stencil 0.8x the time on two threads); repeated segments always do, a group
  // of vectors at a time (ValuesAhead).
  bool values_ahead = false;
  bool used() const { return !start.empty(); }
  size_t streams() const { return start.empty() ? 0 : start.size() - 1; }
  const uint8_t* begin(size_t s) const { return bytes.data() + start[s]; }
  const uint8_t* end(size_t s) const { return bytes.data() + start[s + 1]; }
};

// Writes streams: start_stream(), then the vectors' entries in the order they run
// (add(base, position, indices, length), indices being the caller's Aind + position), then
// finish_stream().
class Encoder {
 public:
  explicit Encoder(CompressedStreams& out) : out_(out) {}
  void start_stream();
  void add(int32_t base, int32_t position, const int32_t* indices, int32_t length);
  void finish_stream();

 private:
  void add_segment(int32_t base, int32_t position, const int32_t* indices, int32_t length,
                   bool more);
  void flush_repeats();
  void put_count(uint32_t count);
  void put_int(int32_t value, int bytes);

  CompressedStreams& out_;
  std::vector<int32_t> rel_, last_rel_;
  bool fresh_ = true;       // the next segment starts a stream (jumps)
  bool last_more_ = false;  // the last segment's vector goes on in the next
  bool repeatable_ = false; // the last segment ended its vector, its rel in last_rel_
  int32_t last_base_ = 0;
  int64_t last_end_ = 0;    // the position after the last segment
  uint32_t repeats_ = 0;    // segments repeated since the last one written
};

// Reads one stream, a segment at a time: next() moves to the next segment (false at the end)
// and decodes its rel[0 .. length - 1] into the caller's buffer of kPiece (a repeat keeps the
// decoded ones). The buffer lies apart from the reader, so that the reader's few numbers can
// stay in registers.
class Reader {
 public:
  Reader(const uint8_t* begin, const uint8_t* end, int32_t* rel)
      : at_(begin), end_(end), rel_(rel) {}
  int32_t base = -1, position = 0, length = 0;
  bool more = false;
  const int32_t* rel() const { return rel_; }

  [[gnu::always_inline]] inline bool next() {
    const int32_t following = position + length;
    if (repeats_ > 0) {
      --repeats_;
      ++base;
      position = following;
      return true;
    }
    if (at_ == end_) return false;
    const uint8_t header = *at_++;
    const uint32_t count = read_count();
    if (header & kJumpBit) {
      base = read_int32();
      position = read_int32();
    } else {
      base += more ? 0 : 1;
      position = following;
    }
    more = (header & kMoreBit) != 0;
    switch (SegmentKind(header & kKindBits)) {
      case SegmentKind::repeat: repeats_ = count - 1; return true;
      case SegmentKind::run: {
        const int32_t first = read_int32();
        length = int32_t(count);
        for (int32_t k = 0; k < length; ++k) rel_[k] = first + k;
        break;
      }
      case SegmentKind::delta1: decode<1>(count); break;
      case SegmentKind::delta2: decode<2>(count); break;
      case SegmentKind::delta3: decode<3>(count); break;
      case SegmentKind::delta4: decode<4>(count); break;
    }
    // The repeats of this segment, known at once (take_repeats).
    if (at_ != end_ && SegmentKind(*at_ & kKindBits) == SegmentKind::repeat) {
      ++at_;
      repeats_ = read_count();
    }
    return true;
  }

  // The segments that repeat the one just read (same rel and length, each the next vector at
  // the next position), taken at once: returns how many, and leaves the reader at the last.
  inline uint32_t take_repeats() {
    const uint32_t taken = repeats_;
    base = int32_t(int64_t{base} + taken);
    position = int32_t(int64_t{position} + int64_t{taken} * length);
    repeats_ = 0;
    return taken;
  }

 private:
  inline uint32_t read_count() {
    uint32_t count = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = *at_++;
      count |= uint32_t(byte & 127) << shift;
      if (byte < 128) return count;
    }
  }
  inline int32_t read_int32() {
    int32_t value;
    std::memcpy(&value, at_, 4);
    at_ += 4;
    return value;
  }
  template <int N>
  inline int32_t read_delta() {
    int32_t value;
    if constexpr (N == 1) {
      value = int8_t(at_[0]);
    } else if constexpr (N == 2) {
      int16_t half;
      std::memcpy(&half, at_, 2);
      value = half;
    } else if constexpr (N == 3) {
      const uint32_t low = uint32_t(at_[0]) | uint32_t(at_[1]) << 8 | uint32_t(at_[2]) << 16;
      value = int32_t(low ^ 0x800000u) - 0x800000;
    } else {
      std::memcpy(&value, at_, 4);
    }
    at_ += N;
    if constexpr (N < 4) {
      if (__builtin_expect(value == -(int32_t{1} << (8 * N - 1)), 0)) value = read_int32();
    }
    return value;
  }
  // rel[k] = rel[k - 1] + delta, exact: every rel is an index less a base, both in
  // 0 .. 2^31 - 2.
  template <int N>
  inline void decode(uint32_t count) {
    length = int32_t(count);
    int32_t rel = 0;
    for (int32_t k = 0; k < length; ++k) {
      rel = int32_t(uint32_t(rel) + uint32_t(read_delta<N>()));
      rel_[k] = rel;
    }
  }

  const uint8_t* at_;
  const uint8_t* end_;
  int32_t* rel_;
  uint32_t repeats_ = 0;
};

// Bytes of structure per stored entry: the streams', and the plain layout's (4 per index, 4
// per start position).
inline double compressed_bytes_per_entry(const CompressedStreams& s, int64_t stored) {
  return stored > 0 ? double(s.bytes.size()) / double(stored) : 0.0;
}
inline double plain_bytes_per_entry(int64_t stored, int64_t vectors) {
  return stored > 0 ? (4.0 * double(stored) + 4.0 * double(vectors + 1)) / double(stored) : 0.0;
}

// Vectors of a repeated segment between two calls of the values' prefetcher.
inline constexpr uint32_t kAheadRows = 8;

// Values ahead of the segments being read, prefetched a line at a time (the indices are the
// stream, a small fraction of the traffic): for every segment where the streams say so
// (vectors long on average), and otherwise for repeated segments, once per kAheadRows vectors.
// On the 2D Laplacian's repeated rows of five, the prefetcher called once a row cost more than
// it saved (1.3x the time on two threads); once per eight rows, it halved the row product's
// time on two threads (Xeon model 167). On the 27-point stencil's rows of 27 the call per row
// is kept: once per eight rows made its products 5-15 % slower. Follows segments whose
// positions jump.
class ValuesAhead {
 public:
  static constexpr int32_t kDistance = 512;  // positions: 4 KiB of values
  ValuesAhead(const CompressedStreams& s, const double* re, const double* im, int32_t last)
      : re_(re), im_(im), last_(last), on_(s.values_ahead) {}
  inline void over(int32_t position, int32_t end) {
    if (on_) over_group(position, end);
  }
  // Vector `index` of `count` that repeat one segment, each `length` entries from `position`:
  // as over() where every segment prefetches (long vectors) or the vector is alone, else one
  // call for each kAheadRows vectors.
  inline void over_repeated(uint32_t index, uint32_t count, int32_t position, int32_t length) {
    if (on_ || count == 1) return over(position, position + length);
    if (index % kAheadRows == 0)
      over_group(position, position + int32_t(std::min(kAheadRows, count - index)) * length);
  }
  // The values from position to end, whatever the streams say.
  inline void over_group(int32_t position, int32_t end) {
    // Where the segment does not start within the distance behind next_, it has jumped.
    if (next_ < position || next_ > int64_t{position} + kDistance + kLine) next_ = position;
    const int64_t until = std::min<int64_t>(int64_t{end} + kDistance, last_);
    for (; next_ < until; next_ += kLine) {
      __builtin_prefetch(re_ + next_);
      if (im_) __builtin_prefetch(im_ + next_);
    }
  }

 private:
  static constexpr int32_t kLine = 64 / int32_t(sizeof(double));
  const double* re_;
  const double* im_;
  int64_t last_;
  bool on_;
  int64_t next_ = 0;
};


// ---- The executors' loops over a stream ----------------------------------------------------
//
// Each runs the segments of one stream with the operations of the kernel it stands for,
// through the same policy (Arith), in the same order: the entries of a segment are the stored
// entries at its positions, in stored order, so every sum and every update sees the terms the
// plain loop gives it, one after another as there. The caller rules out outputs sharing
// storage with anything the loop reads.

// Row-compressed products: each row's terms in stored order into one sum, B[Aind[q]] *
// Aval[q], or with Scaled (a * B[Aind[q]]) * Aval[q], and C[i] written once, as row_sum + 0.0
// (the value the literal loop stores into a cleared element) or with Scaled row_sum + C[i]:
// csr_row_range's sums.
template <class Arith, bool Scaled>
inline double add_segment(const Reader& in, double a, const double* Aval, const double* B,
                          ValuesAhead& ahead, double row_sum) {
  const int32_t* rel = in.rel();
  const double* value = Aval + in.position;
  const std::ptrdiff_t base = in.base;
  const int32_t length = in.length;
  ahead.over(in.position, in.position + length);
  for (int32_t k = 0; k < length; ++k) {
    double factor = B[base + rel[k]];
    if constexpr (Scaled) factor = a * factor;
    row_sum = Arith::madd(factor, value[k], row_sum);
  }
  return row_sum;
}

// Rows row .. row + rows - 1 that share one rel (a segment and its repeats), at consecutive
// positions from position. With a Length known here (short rows) the indices are held in
// registers across the rows.
template <class Arith, bool Scaled, int Length>
inline void repeated_rows(const int32_t* rel_in, int32_t length, std::ptrdiff_t row,
                          int32_t position, uint32_t rows, double a, const double* Aval,
                          const double* B, double* C, ValuesAhead& ahead) {
  if constexpr (Length > 0) length = Length;
  int32_t rel_held[Length > 0 ? Length : 1];
  const int32_t* rel = rel_in;
  if constexpr (Length > 0) {
#pragma GCC unroll 16
    for (int k = 0; k < Length; ++k) rel_held[k] = rel_in[k];
    rel = rel_held;
  }
  // Four rows side by side: four sums, each its own chain of multiply-adds in its row's order,
  // so that one row's chain does not wait on the last (on the 27-point stencil a row's chain
  // of 27 dependent additions set the time, not the bytes).
  uint32_t r = 0;
  for (; r + 4 <= rows; r += 4, row += 4, position += 4 * length) {
    for (uint32_t j = 0; j < 4; ++j)
      ahead.over_repeated(r + j, rows, position + int32_t(j) * length, length);
    const double* value = Aval + position;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 16
    for (int32_t k = 0; k < length; ++k) {
      const double* factors = B + (row + rel[k]);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        double factor = factors[j];
        if constexpr (Scaled) factor = a * factor;
        sum[j] = Arith::madd(factor, value[j * length + k], sum[j]);
      }
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) C[row + j] = sum[j] + (Scaled ? C[row + j] : 0.0);
  }
  for (; r < rows; ++r, ++row, position += length) {
    ahead.over_repeated(r, rows, position, length);
    const double* value = Aval + position;
    double row_sum = 0.0;
#pragma GCC unroll 16
    for (int32_t k = 0; k < length; ++k) {
      double factor = B[row + rel[k]];
      if constexpr (Scaled) factor = a * factor;
      row_sum = Arith::madd(factor, value[k], row_sum);
    }
    C[row] = row_sum + (Scaled ? C[row] : 0.0);
  }
}

// Each row's sum starts from a literal 0.0 in its own iteration (a long row's later pieces
// continue it inside), so that no chain of additions runs from one row into the next; rows that
// repeat the one before run in a loop of their own, with nothing to decode.
template <class Arith, bool Scaled>
void csr_rows_compressed(Reader& in, double a, const double* Aval, const double* B, double* C,
                         ValuesAhead& ahead) {
  while (in.next()) {
    if (in.more) {
      const std::ptrdiff_t row = in.base;
      double row_sum = add_segment<Arith, Scaled>(in, a, Aval, B, ahead, 0.0);
      while (in.more && in.next())
        row_sum = add_segment<Arith, Scaled>(in, a, Aval, B, ahead, row_sum);
      C[row] = row_sum + (Scaled ? C[row] : 0.0);
      continue;
    }
    const int32_t* rel = in.rel();
    const int32_t length = in.length, position = in.position;
    const std::ptrdiff_t row = in.base;
    const uint32_t rows = 1 + in.take_repeats();
    auto run = [&](auto held) {
      repeated_rows<Arith, Scaled, decltype(held)::value>(rel, length, row, position, rows, a,
                                                          Aval, B, C, ahead);
    };
    switch (rows > 1 ? length : 0) {
      case 3: run(std::integral_constant<int, 3>{}); break;
      case 4: run(std::integral_constant<int, 4>{}); break;
      case 5: run(std::integral_constant<int, 5>{}); break;
      case 7: run(std::integral_constant<int, 7>{}); break;
      default: run(std::integral_constant<int, 0>{}); break;
    }
  }
}

// The complex row product: two sums, each part's term added as sum + term (csr_cmplx_rows),
// each output part written once as sum + 0.0, the value the literal loop stores into its
// cleared element.
template <class Arith>
inline void add_cmplx_segment(const Reader& in, const double* Aval, const double* AvalIm,
                              const double* B, const double* BIm, ValuesAhead& ahead,
                              double& sum_re, double& sum_im) {
  const int32_t* rel = in.rel();
  const std::ptrdiff_t base = in.base, position = in.position;
  const int32_t length = in.length;
  ahead.over(in.position, in.position + length);
  double re = sum_re, im = sum_im;
  for (int32_t k = 0; k < length; ++k) {
    const std::ptrdiff_t col = base + rel[k], q = position + k;
    re = re + term_re<Arith>(B[col], BIm[col], Aval[q], AvalIm[q]);
    im = im + term_im<Arith>(B[col], BIm[col], Aval[q], AvalIm[q]);
  }
  sum_re = re;
  sum_im = im;
}

template <class Arith>
void csr_cmplx_rows_compressed(Reader& in, const double* Aval, const double* AvalIm,
                               const double* B, const double* BIm, double* C, double* CIm,
                               ValuesAhead& ahead) {
  while (in.next()) {
    if (in.more) {
      const std::ptrdiff_t row = in.base;
      double sum_re = 0.0, sum_im = 0.0;
      add_cmplx_segment<Arith>(in, Aval, AvalIm, B, BIm, ahead, sum_re, sum_im);
      while (in.more && in.next())
        add_cmplx_segment<Arith>(in, Aval, AvalIm, B, BIm, ahead, sum_re, sum_im);
      C[row] = sum_re + 0.0;
      CIm[row] = sum_im + 0.0;
      continue;
    }
    // A whole row and the rows that repeat it, the values prefetched eight rows at a time.
    const int32_t* rel = in.rel();
    const int32_t length = in.length;
    std::ptrdiff_t row = in.base, position = in.position;
    const uint32_t rows = 1 + in.take_repeats();
    for (uint32_t r = 0; r < rows; ++r, ++row, position += length) {
      ahead.over_repeated(r, rows, int32_t(position), length);
      double re = 0.0, im = 0.0;
      for (int32_t k = 0; k < length; ++k) {
        const std::ptrdiff_t col = row + rel[k], q = position + k;
        re = re + term_re<Arith>(B[col], BIm[col], Aval[q], AvalIm[q]);
        im = im + term_im<Arith>(B[col], BIm[col], Aval[q], AvalIm[q]);
      }
      C[row] = re + 0.0;
      CIm[row] = im + 0.0;
    }
  }
}

// Scattered products: each entry of vector j updates the output element it addresses,
// C[r] = (factor_of(j) * Aval[q]) + C[r], in the stream's order (the plan's runs of a chunk, in
// ascending column, then position). factor_of(j) is B[j], or a * B[j]: formed once per
// segment, as the plain runs form it once per run. Vectors j .. j + count - 1 that share one
// rel (a segment and its repeats) run in a loop of their own; with a Length known here, the
// indices held in registers.
template <class Arith, int Length, class FactorOf>
inline void scatter_repeated(const int32_t* rel_in, int32_t length, std::ptrdiff_t base,
                             int32_t position, uint32_t count, FactorOf factor_of,
                             const double* Aval, double* C, ValuesAhead& ahead) {
  if constexpr (Length > 0) length = Length;
  int32_t rel_held[Length > 0 ? Length : 1];
  const int32_t* rel = rel_in;
  if constexpr (Length > 0) {
#pragma GCC unroll 16
    for (int k = 0; k < Length; ++k) rel_held[k] = rel_in[k];
    rel = rel_held;
  }
  for (uint32_t v = 0; v < count; ++v, ++base, position += length) {
    ahead.over_repeated(v, count, position, length);
    const double* value = Aval + position;
    const double factor = factor_of(base);
#pragma GCC unroll 16
    for (int32_t k = 0; k < length; ++k) {
      double* out = C + (base + rel[k]);
      *out = Arith::madd(factor, value[k], *out);
    }
  }
}

template <class Arith, class FactorOf>
void scatter_compressed(Reader& in, FactorOf factor_of, const double* Aval, double* C,
                        ValuesAhead& ahead) {
  while (in.next()) {
    const int32_t* rel = in.rel();
    const int32_t length = in.length, position = in.position;
    const std::ptrdiff_t base = in.base;
    const uint32_t count = 1 + in.take_repeats();
    auto run = [&](auto held) {
      scatter_repeated<Arith, decltype(held)::value>(rel, length, base, position, count,
                                                     factor_of, Aval, C, ahead);
    };
    switch (count > 1 ? length : 0) {
      case 3: run(std::integral_constant<int, 3>{}); break;
      case 4: run(std::integral_constant<int, 4>{}); break;
      case 5: run(std::integral_constant<int, 5>{}); break;
      case 7: run(std::integral_constant<int, 7>{}); break;
      default: run(std::integral_constant<int, 0>{}); break;
    }
  }
}

// The complex scatter: input x + iy of vector j held for the segment, each part of each entry's
// term added as term + C[r] (add_complex_term).
template <class Arith>
void scatter_cmplx_compressed(Reader& in, const double* Aval, const double* AvalIm,
                              const double* B, const double* BIm, double* C, double* CIm,
                              ValuesAhead& ahead) {
  while (in.next()) {
    const int32_t* rel = in.rel();
    const int32_t length = in.length;
    std::ptrdiff_t base = in.base, position = in.position;
    const uint32_t count = 1 + in.take_repeats();
    for (uint32_t v = 0; v < count; ++v, ++base, position += length) {
      ahead.over_repeated(v, count, int32_t(position), length);
      const double x = B[base], y = BIm[base];
      for (int32_t k = 0; k < length; ++k) {
        const std::ptrdiff_t r = base + rel[k], q = position + k;
        C[r] = term_re<Arith>(x, y, Aval[q], AvalIm[q]) + C[r];
        CIm[r] = term_im<Arith>(x, y, Aval[q], AvalIm[q]) + CIm[r];
      }
    }
  }
}

// The symmetric product's own rows of a chunk (csr_symm_held_rows, Bounded): row i's C[i] and
// B[i] held for the row, entries below the diagonal passed over, an upper entry's mirror
// C[col] updated first (only below mirror_end), then the row's own sum.
template <class Arith>
inline double symm_segment(const Reader& in, int32_t mirror_end, const double* Aval,
                           const double* B, double* C, double b_i, double c_i) {
  const int32_t* rel = in.rel();
  const double* value = Aval + in.position;
  const std::ptrdiff_t i = in.base;
  const int32_t length = in.length;
  for (int32_t k = 0; k < length; ++k) {
    if (rel[k] < 0) continue;
    const std::ptrdiff_t col = i + rel[k];
    if (rel[k] > 0 && col < mirror_end) C[col] = Arith::madd(b_i, value[k], C[col]);
    c_i = Arith::madd(B[col], value[k], c_i);
  }
  return c_i;
}

template <class Arith>
void symm_rows_compressed(Reader& in, int32_t mirror_end, const double* Aval, const double* B,
                          double* C) {
  while (in.next()) {
    const std::ptrdiff_t i = in.base;
    const double b_i = B[i];
    double c_i = symm_segment<Arith>(in, mirror_end, Aval, B, C, b_i, C[i]);
    while (in.more && in.next()) c_i = symm_segment<Arith>(in, mirror_end, Aval, B, C, b_i, c_i);
    C[i] = c_i;
  }
}

// The complex form (csr_symm_cmplx_held_rows, Bounded).
template <class Arith>
inline void symm_cmplx_segment(const Reader& in, int32_t mirror_end, const double* Aval,
                               const double* AvalIm, const double* B, const double* BIm,
                               double* C, double* CIm, double b_re, double b_im, double& c_re,
                               double& c_im) {
  const int32_t* rel = in.rel();
  const std::ptrdiff_t i = in.base, position = in.position;
  const int32_t length = in.length;
  for (int32_t k = 0; k < length; ++k) {
    if (rel[k] < 0) continue;
    const std::ptrdiff_t col = i + rel[k], q = position + k;
    const double a = Aval[q], b = AvalIm[q];
    if (rel[k] > 0 && col < mirror_end) {
      C[col] = term_re<Arith>(b_re, b_im, a, b) + C[col];
      CIm[col] = term_im<Arith>(b_re, b_im, a, b) + CIm[col];
    }
    c_re = term_re<Arith>(B[col], BIm[col], a, b) + c_re;
    c_im = term_im<Arith>(B[col], BIm[col], a, b) + c_im;
  }
}

template <class Arith>
void symm_cmplx_rows_compressed(Reader& in, int32_t mirror_end, const double* Aval,
                                const double* AvalIm, const double* B, const double* BIm,
                                double* C, double* CIm) {
  while (in.next()) {
    const std::ptrdiff_t i = in.base;
    const double b_re = B[i], b_im = BIm[i];
    double c_re = C[i], c_im = CIm[i];
    symm_cmplx_segment<Arith>(in, mirror_end, Aval, AvalIm, B, BIm, C, CIm, b_re, b_im, c_re,
                              c_im);
    while (in.more && in.next())
      symm_cmplx_segment<Arith>(in, mirror_end, Aval, AvalIm, B, BIm, C, CIm, b_re, b_im, c_re,
                                c_im);
    C[i] = c_re;
    CIm[i] = c_im;
  }
}

// The matrix product, Width dense columns per pass over the stream (csc_mat_mult_block): each
// entry updates its row of each of the Width output columns, each element read, updated and
// stored before the next entry's; every output element takes its terms in the stream's order.
template <class Arith, int Width>
void mat_block_compressed(Reader& in, const double* Aval, std::ptrdiff_t stride,
                          const double* B_block, double* C_block) {
  while (in.next()) {
    const int32_t* rel = in.rel();
    const double* value = Aval + in.position;
    const std::ptrdiff_t base = in.base;
    const int32_t length = in.length;
    double b[Width];
#pragma GCC unroll 16
    for (int c = 0; c < Width; ++c) b[c] = B_block[base + c * stride];
    for (int32_t k = 0; k < length; ++k) {
      double* out = C_block + (base + rel[k]);
      double sum[Width];
#pragma GCC unroll 16
      for (int c = 0; c < Width; ++c) sum[c] = out[c * stride];
#pragma GCC unroll 16
      for (int c = 0; c < Width; ++c) sum[c] = Arith::madd(b[c], value[k], sum[c]);
#pragma GCC unroll 16
      for (int c = 0; c < Width; ++c) out[c * stride] = sum[c];
    }
  }
}

}  // namespace spk::parallel

#endif  // SPKERNELS_PARALLEL_COMPRESSED_STREAMS_HPP
