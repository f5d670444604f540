// Two lanes of multiply-and-rotate over 64-bit words (the mixing of the 128-bit Murmur
// family's body), finished with each lane's avalanche; words are taken little end first
// on every host, so a piece's boundaries never change the value.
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

// Eight bytes as the byte loop in add() builds a word of them.
std::uint64_t little_endian_word(const std::byte* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

void ContentHash::mix(std::uint64_t word) {
  lanes_[0] ^= std::rotl(word * kFirst, 31) * kSecond;
  lanes_[0] = std::rotl(lanes_[0], 27) + lanes_[1];
  lanes_[1] ^= std::rotl(word * kSecond, 33) * kFirst;
  lanes_[1] = std::rotl(lanes_[1], 31) + lanes_[0] * 5 + 0x38495ab5;
}

void ContentHash::add_bytes(std::span<const std::byte> bytes) {
  for (std::byte byte : bytes) {
    carry_ |= static_cast<std::uint64_t>(byte) << (8 * carried_);
    if (++carried_ < 8) continue;
    mix(carry_);
    carry_ = 0;
    carried_ = 0;
  }
}

// Between pieces a word may be half built; once none is, whole words are read straight
// from the bytes, which is what add_bytes() would build of them, eight times faster.
void ContentHash::add(std::span<const std::byte> bytes) {
  length_ += bytes.size();
  std::size_t head = carried_ == 0 ? 0 : std::min<std::size_t>(8 - carried_, bytes.size());
  add_bytes(bytes.first(head));
  std::size_t at = head;
  for (; at + 8 <= bytes.size(); at += 8) mix(little_endian_word(bytes.data() + at));
  add_bytes(bytes.subspan(at));
}

std::array<std::uint64_t, 2> ContentHash::value() const {
  ContentHash last = *this;
  // The length and a closing word tell "ab" from "ab\0".
  last.mix(last.carry_ ^ (std::uint64_t{last.carried_} << 56));
  last.mix(length_);
  return {avalanche(last.lanes_[0] ^ last.lanes_[1]), avalanche(last.lanes_[1] + last.lanes_[0])};
}

}  // namespace pbload::edit
