// The C entry point of the digest (digest.h), over the C++ one.
#include "digest.h"

#include <cstring>
#include <string>

#include "sha256.hpp"

extern "C" size_t spk_digest_line(const double* x, size_t n, char* line, size_t size) {
  const std::string whole = spk::digest::solution_digest_line(x, n);
  if (size > 0) {
    const size_t kept = whole.size() < size ? whole.size() : size - 1;
    std::memcpy(line, whole.data(), kept);
    line[kept] = '\0';
  }
  return whole.size();
}
