// SHA-256 against published and independently computed digests, and the digest of doubles
// that the solver programs print: the bytes of each element least significant first, so a
// big-endian build must print what a little-endian one does.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "digest.h"
#include "sha256.hpp"

namespace spk::digest {
namespace {

std::string sha256_of(const std::string& text, std::size_t piece) {
  Sha256 h;
  for (std::size_t at = 0; at < text.size(); at += piece)
    h.update(reinterpret_cast<const unsigned char*>(text.data()) + at,
             std::min(piece, text.size() - at));
  return hex(h.finish());
}

struct Vector {
  const char* what;
  std::string text;
  const char* digest;
};

// FIPS 180-2's examples, and the lengths around the padding's boundary (55 bytes fit one block
// with the length, 56 do not).
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigestsWhateverThePiecesFedIn) {
  for (const Vector& v : kVectors)
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000001}}) {
      SCOPED_TRACE(std::string(v.what) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(sha256_of(v.text, piece), v.digest);
    }
}

TEST(Sha256, DoublesAreHashedAsTheirLittleEndianBytes) {
  // The least subnormal as a literal: GCC 12 for PowerPC, with -frounding-math, stored 0 for
  // the element after std::numeric_limits<double>::denorm_min() in this braced list.
  const std::vector<double> x = {1.0, -0.0, std::numeric_limits<double>::infinity(),
                                 0x1p-1074, 0.1};
  const char* want = "c880f57ba457758f3b0c4056f5618f81c6bc684caccc4baeb351d33c5b682a6e";
  EXPECT_EQ(sha256_of_doubles(x.data(), x.size()), want);
  EXPECT_EQ(solution_digest_line(x.data(), x.size()),
            std::string("sha256 ") + want + " of x's 5 doubles, little-endian");
  const double zero = 0.0;  // +0 and -0 differ in one bit, and so do their digests
  EXPECT_NE(sha256_of_doubles(&zero, 1), sha256_of_doubles(x.data() + 1, 1));
}

// The C programs' entry point: the same line, cut short and terminated as snprintf does.
TEST(Sha256, TheCEntryPointWritesTheSameLine) {
  const double x[] = {1.0, -0.0, 0.1};
  const std::string want = solution_digest_line(x, 3);
  char line[SPK_DIGEST_LINE_SIZE];
  EXPECT_EQ(spk_digest_line(x, 3, line, sizeof line), want.size());
  EXPECT_EQ(line, want);
  char cut[10];
  EXPECT_EQ(spk_digest_line(x, 3, cut, sizeof cut), want.size());
  EXPECT_EQ(std::string(cut), want.substr(0, 9));
  EXPECT_EQ(spk_digest_line(x, 3, nullptr, 0), want.size());
}

}  // namespace
}  // namespace spk::digest
