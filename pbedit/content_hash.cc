// Pairs of 64-bit lanes of multiply-and-rotate, each pair over its 16 bytes of each block, a
// word to each lane (the body of the 128-bit Murmur family); the pairs folded into the first,
// finished with each lane's avalanche. Words are taken
// little end first on every host, so a piece's boundaries never change the value.
#include "pbedit/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "record/hash_words.h"

namespace pbload::edit {
namespace {

constexpr std::uint64_t kFirst = 0x87c37b91114253d5u;
constexpr std::uint64_t kSecond = 0x4cf5ad432745937fu;

// Inline and on locals, so that the pairs stay in registers.
inline void mix_lanes(std::uint64_t& first_lane, std::uint64_t& second_lane,
                      std::uint64_t first, std::uint64_t second) {
  first_lane ^= std::rotl(first * kFirst, 31) * kSecond;
  first_lane = (std::rotl(first_lane, 27) + second_lane) * 5 + 0x52dce729;
  second_lane ^= std::rotl(second * kSecond, 33) * kFirst;
  second_lane = (std::rotl(second_lane, 31) + first_lane) * 5 + 0x38495ab5;
}

}  // namespace

void ContentHash::mix(Lanes& lanes, std::uint64_t first, std::uint64_t second) {
  mix_lanes(lanes[0], lanes[1], first, second);
}

void ContentHash::mix_block(const std::array<std::uint64_t, kWords>& words) {
  for (std::size_t pair = 0; pair < kPairs; ++pair)
    mix(pairs_[pair], words[2 * pair], words[2 * pair + 1]);
}

void ContentHash::add_bytes(std::span<const std::byte> bytes) {
  for (std::byte byte : bytes) {
    carry_[carried_ / 8] |= static_cast<std::uint64_t>(byte) << (8 * (carried_ % 8));
    if (++carried_ < kBlock) continue;
    mix_block(carry_);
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
  std::array<std::uint64_t, kWords> lanes;
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    lanes[2 * pair] = pairs_[pair][0];
    lanes[2 * pair + 1] = pairs_[pair][1];
  }
  for (; at + kBlock <= bytes.size(); at += kBlock) {
    for (std::size_t pair = 0; pair < kPairs; ++pair)
      mix_lanes(lanes[2 * pair], lanes[2 * pair + 1], little_endian_word(bytes.data() + at + 16 * pair),
                little_endian_word(bytes.data() + at + 16 * pair + 8));
  }
  for (std::size_t pair = 0; pair < kPairs; ++pair) pairs_[pair] = {lanes[2 * pair], lanes[2 * pair + 1]};
  add_bytes(bytes.subspan(at));
}

std::array<std::uint64_t, 2> ContentHash::value() const {
  ContentHash last = *this;
  // The length and a closing block tell "ab" from "ab\0".
  std::array<std::uint64_t, kWords> closing = last.carry_;
  closing[0] ^= std::uint64_t{last.carried_} << 56;
  last.mix_block(closing);
  Lanes lanes = last.pairs_[0];
  for (std::size_t pair = 1; pair < kPairs; ++pair)
    mix(lanes, last.pairs_[pair][0], last.pairs_[pair][1]);
  mix(lanes, length_, ~length_);
  return {avalanche(lanes[0] ^ lanes[1]), avalanche(lanes[1] + lanes[0])};
}

}  // namespace pbload::edit
