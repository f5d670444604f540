// Whether the same bytes came back: a 128-bit hash of bytes given in pieces of any size.
// It tells an edited table from the one written, and the book at the replace from the
// snapshot the table was made of, without holding either: chance collisions are out of
// reach (2^-128), and the only writers it guards against are tools, not adversaries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pbload::edit {

class ContentHash {
 public:
  void add(std::span<const std::byte> bytes);
  // The hash of every byte added; the object may take more afterwards.
  std::array<std::uint64_t, 2> value() const;

 private:
  // Four pairs of lanes, each taking a 16-byte quarter of each block: one pair alone waits
  // on its own multiplies, four keep the processor busy (a book's check at the replace).
  static constexpr std::size_t kPairs = 4;
  static constexpr std::size_t kWords = 2 * kPairs;
  static constexpr std::size_t kBlock = 8 * kWords;
  using Lanes = std::array<std::uint64_t, 2>;

  static void mix(Lanes& lanes, std::uint64_t first, std::uint64_t second);
  void mix_block(const std::array<std::uint64_t, kWords>& words);
  // The plain way: a byte at a time into the block being built.
  void add_bytes(std::span<const std::byte> bytes);

  std::array<Lanes, kPairs> pairs_{{{0x9e3779b97f4a7c15u, 0xc2b2ae3d27d4eb4fu},
                                    {0x165667b19e3779f9u, 0x27d4eb2f165667c5u},
                                    {0x85ebca77c2b2ae63u, 0x94d049bb133111ebu},
                                    {0xbf58476d1ce4e5b9u, 0xff51afd7ed558ccdu}}};
  std::array<std::uint64_t, kWords> carry_{};  // a block not yet complete, little end first
  std::size_t carried_ = 0;               // its bytes
  std::uint64_t length_ = 0;
};

}  // namespace pbload::edit
