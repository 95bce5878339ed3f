#include "pkg/randcode/randcode.h"

#include <stdexcept>

#include <openssl/rand.h>

namespace qv::randcode {

std::string GetRand(int n) {
  static_assert(kAlphabet.size() == 56);
  int k = n > 10 ? 10 : n;
  std::string out;
  if (k <= 0) return out;
  // 256 is not a multiple of 56: bytes >= 224 are redrawn so every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  unsigned char buf[32];
  while (static_cast<int>(out.size()) < k) {
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("random source failed");
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      out.push_back(kAlphabet[b % kAlphabet.size()]);
      if (static_cast<int>(out.size()) == k) break;
    }
  }
  return out;
}

}  // namespace qv::randcode
