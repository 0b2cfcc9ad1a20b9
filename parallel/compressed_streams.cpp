// The encoder of compressed streams (compressed_streams.hpp): each segment in the cheapest of its
// kinds, and a vector that repeats the one before (shifted by one) as a count.
#include "compressed_streams.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace spk::parallel {

namespace {

// Whether delta fits an N-byte field: the smallest N-byte number is the escape.
bool fits(int64_t delta, int bytes) {
  if (bytes >= 4) return true;
  const int64_t half = int64_t{1} << (8 * bytes - 1);
  return delta > -half && delta < half;
}

// An escape costs the decoder a mispredicted branch where escapes are common: a width is
// taken only while at most one delta in kEscapesApart escapes from it (on R-MAT's rows, two-byte
// deltas escaping every other entry decoded at a third of the speed of three-byte ones).
constexpr int64_t kEscapesApart = 8;

// The cheapest kind for rel[0 .. length - 1]: the fewest bytes among the widths whose escapes
// are rare, or a run.
SegmentKind cheapest(const std::vector<int32_t>& rel) {
  int64_t cost[4] = {0, 0, 0, 0}, escapes[4] = {0, 0, 0, 0};  // delta1 .. delta4
  bool consecutive = !rel.empty();
  for (size_t k = 0; k < rel.size(); ++k) {
    const int64_t delta = k == 0 ? int64_t{rel[0]} : int64_t{rel[k]} - rel[k - 1];
    if (k > 0 && delta != 1) consecutive = false;
    for (int n = 1; n <= 4; ++n) {
      const bool escape = !fits(delta, n);
      cost[n - 1] += escape ? n + 4 : n;
      escapes[n - 1] += escape;
    }
  }
  for (int n = 1; n < 4; ++n)
    if (escapes[n - 1] * kEscapesApart > int64_t(rel.size())) cost[n - 1] = INT64_MAX;
  if (consecutive && 4 <= *std::min_element(cost, cost + 4)) return SegmentKind::run;
  const int best = int(std::min_element(cost, cost + 4) - cost);
  return SegmentKind(int(SegmentKind::delta1) + best);
}

}  // namespace

void Encoder::start_stream() {
  if (out_.start.empty()) out_.start.push_back(out_.bytes.size());
  fresh_ = true;
  repeatable_ = false;
  repeats_ = 0;
}

void Encoder::finish_stream() {
  flush_repeats();
  out_.start.push_back(out_.bytes.size());
}

void Encoder::add(int32_t base, int32_t position, const int32_t* indices, int32_t length) {
  int32_t done = 0;
  do {
    const int32_t piece = std::min(kPiece, length - done);
    add_segment(base, position + done, indices + done, piece, done + piece < length);
    done += piece;
  } while (done < length);
}

void Encoder::put_count(uint32_t count) {
  while (count >= 128) {
    out_.bytes.push_back(uint8_t(count & 127) | 128);
    count >>= 7;
  }
  out_.bytes.push_back(uint8_t(count));
}

void Encoder::put_int(int32_t value, int bytes) {
  uint8_t field[4];
  if (bytes == 2) {
    const int16_t half = int16_t(value);
    std::memcpy(field, &half, 2);
  } else if (bytes == 3) {
    const uint32_t low = uint32_t(value);
    for (int b = 0; b < 3; ++b) field[b] = uint8_t(low >> (8 * b));
  } else if (bytes == 1) {
    field[0] = uint8_t(int8_t(value));
  } else {
    std::memcpy(field, &value, 4);
  }
  out_.bytes.insert(out_.bytes.end(), field, field + bytes);
}

void Encoder::flush_repeats() {
  if (repeats_ == 0) return;
  out_.bytes.push_back(uint8_t(SegmentKind::repeat));
  put_count(repeats_);
  repeats_ = 0;
}

void Encoder::add_segment(int32_t base, int32_t position, const int32_t* indices, int32_t length,
                          bool more) {
  rel_.resize(size_t(length));
  for (int32_t k = 0; k < length; ++k) rel_[k] = int32_t(int64_t{indices[k]} - base);
  const bool follows = !fresh_ && position == last_end_ &&
                       (last_more_ ? base == last_base_ : int64_t{base} == int64_t{last_base_} + 1);
  const int64_t end = int64_t{position} + length;
  if (follows && !more && repeatable_ && rel_ == last_rel_) {
    ++repeats_;
    last_base_ = base;
    last_end_ = end;
    return;
  }
  flush_repeats();
  const SegmentKind kind = cheapest(rel_);
  out_.bytes.push_back(uint8_t(kind) | (follows ? 0 : kJumpBit) | (more ? kMoreBit : 0));
  put_count(uint32_t(length));
  if (!follows) {
    put_int(base, 4);
    put_int(position, 4);
  }
  if (kind == SegmentKind::run) {
    put_int(rel_[0], 4);
  } else {
    const int bytes = int(kind) - int(SegmentKind::delta1) + 1;
    for (int32_t k = 0; k < length; ++k) {
      const int64_t delta = k == 0 ? int64_t{rel_[0]} : int64_t{rel_[k]} - rel_[k - 1];
      if (fits(delta, bytes)) {
        put_int(int32_t(delta), bytes);
      } else {
        put_int(-(int32_t{1} << (8 * bytes - 1)), bytes);  // the escape
        put_int(int32_t(delta), 4);
      }
    }
  }
  fresh_ = false;
  last_more_ = more;
  last_base_ = base;
  last_end_ = end;
  repeatable_ = !more;
  last_rel_.swap(rel_);
}

}  // namespace spk::parallel
