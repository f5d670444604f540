// Two 64-bit lanes of multiply-and-rotate over 16-byte blocks, a word to each lane (the body
// of the 128-bit Murmur family), finished with each lane's avalanche. Words are taken
// little end first on every host, so a piece's boundaries never change the value.
#include "pbedit/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pbload::edit {
namespace {

constexpr std::uint64_t kFirst = 0x87c37b91114253d5u;
constexpr std::uint64_t kSecond = 0x4cf5ad432745937fu;

std::uint64_t avalanche(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdu;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53u;
  return value ^ (value >> 33);
}

// Eight bytes as the byte loop in add_bytes() builds a word of them.
std::uint64_t little_endian_word(const std::byte* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

void ContentHash::mix(std::uint64_t first, std::uint64_t second) {
  lanes_[0] ^= std::rotl(first * kFirst, 31) * kSecond;
  lanes_[0] = (std::rotl(lanes_[0], 27) + lanes_[1]) * 5 + 0x52dce729;
  lanes_[1] ^= std::rotl(second * kSecond, 33) * kFirst;
  lanes_[1] = (std::rotl(lanes_[1], 31) + lanes_[0]) * 5 + 0x38495ab5;
}

void ContentHash::add_bytes(std::span<const std::byte> bytes) {
  for (std::byte byte : bytes) {
    carry_[carried_ / 8] |= static_cast<std::uint64_t>(byte) << (8 * (carried_ % 8));
    if (++carried_ < kBlock) continue;
    mix(carry_[0], carry_[1]);
    carry_ = {};
    carried_ = 0;
  }
}

// Between pieces a block may be half built; once none is, whole blocks are read straight
// from the bytes, which is what add_bytes() would build of them, many times faster.
void ContentHash::add(std::span<const std::byte> bytes) {
  length_ += bytes.size();
  std::size_t head = carried_ == 0 ? 0 : std::min(kBlock - carried_, bytes.size());
  add_bytes(bytes.first(head));
  std::size_t at = head;
  for (; at + kBlock <= bytes.size(); at += kBlock)
    mix(little_endian_word(bytes.data() + at), little_endian_word(bytes.data() + at + 8));
  add_bytes(bytes.subspan(at));
}

std::array<std::uint64_t, 2> ContentHash::value() const {
  ContentHash last = *this;
  // The length and a closing block tell "ab" from "ab\0".
  last.mix(last.carry_[0] ^ (std::uint64_t{last.carried_} << 56), last.carry_[1]);
  last.mix(length_, ~length_);
  return {avalanche(last.lanes_[0] ^ last.lanes_[1]), avalanche(last.lanes_[1] + last.lanes_[0])};
}

}  // namespace pbload::edit
