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
  static constexpr std::size_t kBlock = 16;

  void mix(std::uint64_t first, std::uint64_t second);
  // The plain way: a byte at a time into the block being built.
  void add_bytes(std::span<const std::byte> bytes);

  std::array<std::uint64_t, 2> lanes_{0x9e3779b97f4a7c15u, 0xc2b2ae3d27d4eb4fu};
  std::array<std::uint64_t, 2> carry_{};  // a block not yet complete, little end first
  std::size_t carried_ = 0;               // its bytes
  std::uint64_t length_ = 0;
};

}  // namespace pbload::edit
