// The pieces the book's hashes share: eight bytes as one word, the first the lowest on
// every host, and the 64-bit finish that spreads every bit of a word over all of them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pbload {

inline std::uint64_t little_endian_word(const void* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr std::uint64_t avalanche(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdu;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53u;
  return value ^ (value >> 33);
}

}  // namespace pbload
