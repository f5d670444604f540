// SipHash with one compression round a word and three to finish, words little end first.
#include "pbedit/keyed_hash.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>

#include "record/hash_words.h"

namespace pbload::edit {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void add(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

KeyedHash::KeyedHash() {
  try {
    std::random_device random;
    key0_ = std::uint64_t{random()} << 32 ^ random();
    key1_ = std::uint64_t{random()} << 32 ^ random();
  } catch (const std::exception&) {
    // No random device: a key no table written before this run can know all the same.
    key0_ = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key1_ = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
}

std::uint64_t KeyedHash::of(std::string_view bytes) const {
  State state{key0_ ^ 0x736f6d6570736575u, key1_ ^ 0x646f72616e646f6du,
              key0_ ^ 0x6c7967656e657261u, key1_ ^ 0x7465646279746573u};
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) state.add(little_endian_word(bytes.data() + at));
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t i = 0; at + i < bytes.size(); ++i)
    last |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  state.add(last);
  state.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace pbload::edit
