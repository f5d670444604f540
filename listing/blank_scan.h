// Trailing blanks found eight bytes at a time, with no branch that depends on the bytes.
// plain_trimmed_length (listing/plain_line_rules.h) is the same rule as a loop.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pbload {

// Eight bytes as a little-endian word, so byte i is bits 8i to 8i+7 on every host.
inline std::uint64_t load_le64(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = ((word & 0x00ff00ff00ff00ffULL) << 8) | ((word >> 8) & 0x00ff00ff00ff00ffULL);
    word = ((word & 0x0000ffff0000ffffULL) << 16) | ((word >> 16) & 0x0000ffff0000ffffULL);
    word = (word << 32) | (word >> 32);
  }
  return word;
}

// Bit 7 of each byte of the result is set where that byte of word is not a blank (0x20).
// XOR turns blanks into zero bytes and nothing else into zero. For each byte d of that,
// (d & 0x7f) + 0x7f sets bit 7 exactly when d's low seven bits are not all zero, and it
// never carries into the next byte (0x7f + 0x7f = 0xfe); OR-ing d itself adds the bytes
// whose only difference is bit 7: 0xA0, a letter in several code pages, would pass for
// a blank without it. The final mask keeps only the bit 7s.
inline std::uint64_t nonblank_bytes(std::uint64_t word) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  std::uint64_t differs = word ^ kBlanks;
  return (((differs & kLow7) + kLow7) | differs) & ~kLow7;
}

// The length of text[0, length) without its trailing blanks. Reads kWidth bytes rounded
// up to a multiple of eight, which must all be readable; length must not exceed kWidth.
// Inlined where length is the constant kWidth, the masks below fold away.
// Bytes at or past length are cleared from each word's nonblank bits (in_text), so
// whatever they hold never counts. The last word with a non-blank byte holds the end of
// the text; as the words are little-endian, the later a byte, the higher its bits, so
// the leading zero bits of that word, divided by eight, count the bytes after the last
// non-blank one.
template <std::size_t kWidth>
std::size_t trimmed_length(const char* text, std::size_t length) {
  if constexpr (kWidth == 1) {
    return static_cast<std::size_t>((length != 0) & (text[0] != ' '));
  } else {
    std::size_t last_offset = 0;
    std::uint64_t last_nonblank = 0;
    for (std::size_t offset = 0; offset < kWidth; offset += 8) {
      std::size_t valid = length > offset ? std::min<std::size_t>(length - offset, 8) : 0;
      std::uint64_t in_text = valid == 8 ? ~0ULL : (1ULL << (8 * valid)) - 1;
      std::uint64_t nonblank = nonblank_bytes(load_le64(text + offset)) & in_text;
      last_offset = nonblank != 0 ? offset : last_offset;
      last_nonblank = nonblank != 0 ? nonblank : last_nonblank;
    }
    if (last_nonblank == 0) return 0;
    return last_offset + 8 - static_cast<std::size_t>(std::countl_zero(last_nonblank)) / 8;
  }
}

}  // namespace pbload
