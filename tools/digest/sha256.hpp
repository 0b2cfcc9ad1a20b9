// SHA-256 (FIPS 180-4), and the digest of a vector of doubles that every program here prints
// for a solution: the hash of each element's IEEE bits written least significant byte first,
// so the same bits give the same digest on every machine, whatever its byte order.
#ifndef SPK_TOOLS_DIGEST_SHA256_HPP
#define SPK_TOOLS_DIGEST_SHA256_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace spk::digest {

class Sha256 {
 public:
  Sha256();
  void update(const unsigned char* bytes, std::size_t length);
  // The digest of everything given so far; the object is spent afterwards.
  std::array<unsigned char, 32> finish();

 private:
  void block(const unsigned char* bytes);
  std::uint32_t state_[8];
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed
};

// 64 lowercase hex digits.
std::string hex(const std::array<unsigned char, 32>& digest);

// The SHA-256 of x[0 .. n-1], each as its 8 bytes little-endian, in hex.
std::string sha256_of_doubles(const double* x, std::size_t n);

// "sha256 <64 hex digits> of x's <n> doubles, little-endian": the line every solver program
// prints for its solution x, so that runs on any machine, thread count or rank count compare
// at a glance.
std::string solution_digest_line(const double* x, std::size_t n);

}  // namespace spk::digest

#endif  // SPK_TOOLS_DIGEST_SHA256_HPP
