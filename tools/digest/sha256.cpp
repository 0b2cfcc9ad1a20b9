/*
 * Computes SHA-256 incrementally: update() gathers bytes into 64-byte blocks, block() mixes each
 * block into the eight-word state, and finish() pads the input and emits the state big-endian.
 * sha256_of_doubles feeds in each double's bits least significant byte first. So the hex digest,
 * and the line built on it, depend only on the values' bits and not on the machine's byte order. A
 * Sha256 serves one message: call update as often as needed, then finish once.
 */
#include "sha256.hpp"

#include <bit>
#include <cstring>

namespace spk::digest {

namespace {

// One constant per round t of block(), added into t1.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

std::uint32_t rotr(std::uint32_t v, int s) { return std::rotr(v, s); }

// Big-endian words, as the algorithm reads them, from bytes: no dependence on the host's order.
std::uint32_t load_be(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

}  // namespace

// The fixed initial state that every hash starts from.
Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
             0x5be0cd19} {}

// One 64-byte block into the state.
void Sha256::block(const unsigned char* bytes) {
  // The message schedule: 16 words read from the block, then 48 derived from earlier words.
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = load_be(bytes + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t t1 =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The round results are added into the prior state, so each block's effect chains onto all
  // earlier ones.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(const unsigned char* bytes, std::size_t length) {
  // Counted over every byte given, padding included, so finish() must read it before it pads.
  length_ += length;
  while (length > 0) {
    // With nothing buffered, whole blocks are hashed straight from the caller's bytes. Otherwise
    // bytes top up the buffer first: with 60 buffered and 10 given, 4 complete a block and the
    // other 6 wait in the buffer.
    if (buffered_ == 0 && length >= 64) {
      block(bytes);
      bytes += 64;
      length -= 64;
      continue;
    }
    const std::size_t take = length < 64 - buffered_ ? length : 64 - buffered_;
    std::memcpy(buffer_ + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    length -= take;
    if (buffered_ == 64) {
      block(buffer_);
      buffered_ = 0;
    }
  }
}

// The padding: a one bit, zeros up to 56 bytes of the last block, the length in bits as a
// 64-bit big-endian number.
std::array<unsigned char, 32> Sha256::finish() {
  // Taken before padding, because the padding goes through update() and grows length_.
  const std::uint64_t bits = length_ * 8;
  const unsigned char one = 0x80, zero = 0;
  update(&one, 1);
  while (buffered_ != 56) update(&zero, 1);
  unsigned char tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update(tail, 8);
  std::array<unsigned char, 32> out;
  // Each state word goes out most significant byte first.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(state_[i] >> (24 - 8 * k));
  return out;
}

std::string hex(const std::array<unsigned char, 32>& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char byte : digest) {
    s += digits[byte >> 4];
    s += digits[byte & 15];
  }
  return s;
}

std::string sha256_of_doubles(const double* x, std::size_t n) {
  Sha256 h;
  for (std::size_t i = 0; i < n; ++i) {
    // bit_cast reads the IEEE bits as an integer, and the shifts then write them least significant
    // first whatever the memory layout. With n = 0 nothing is hashed, and the result is the digest
    // of empty input.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x[i]);
    unsigned char le[8];
    for (int k = 0; k < 8; ++k) le[k] = static_cast<unsigned char>(bits >> (8 * k));
    h.update(le, 8);
  }
  return hex(h.finish());
}

std::string solution_digest_line(const double* x, std::size_t n) {
  return "sha256 " + sha256_of_doubles(x, n) + " of x's " + std::to_string(n) +
         " doubles, little-endian";
}

}  // namespace spk::digest
