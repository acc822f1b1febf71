#include "random/random.hpp"

#include <sodium.h>

#include <vector>

namespace zelvo::random {

bool fill(std::span<unsigned char> out) {
  // Safe to call from any thread and more than once; it opens the source only once.
  if (sodium_init() < 0) return false;
  randombytes_buf(out.data(), out.size());
  return true;
}

std::string hex_key(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (!fill(raw)) return {};
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

}  // namespace zelvo::random
