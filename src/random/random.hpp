// The one maker of random keys, for the host and the development service alike:
// libsodium's randombytes, which reads the kernel's CSPRNG.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zelvo::random {

// Fills `out` with random bytes; false when there is no usable random source
// (libsodium could not start), and then `out` holds nothing to use.
[[nodiscard]] bool fill(std::span<unsigned char> out);

// `bytes` random bytes as twice as many lower-case hex digits; empty when there is
// no usable random source.
std::string hex_key(std::size_t bytes = 32);

}  // namespace zelvo::random
