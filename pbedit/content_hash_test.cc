// The hash that tells an edited table and a book from the ones written: the same bytes
// give the same value however they are cut, and any change gives another.
#include "pbedit/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace pbload::edit {
namespace {

std::array<std::uint64_t, 2> hash_in_pieces(const std::string& text, std::size_t piece) {
  ContentHash hash;
  auto bytes = std::as_bytes(std::span(text));
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    hash.add(bytes.subspan(at, std::min(piece, bytes.size() - at)));
  return hash.value();
}

std::string sample_bytes() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 131 % 251);
  return text;
}

TEST(ContentHash, IsTheSameHoweverTheBytesAreCut) {
  const std::string text = sample_bytes();
  const auto whole = hash_in_pieces(text, text.size());
  // One byte at a time takes the plain path only; the others mix it with whole words.
  for (std::size_t piece : {1u, 3u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 1192u, 4096u}) EXPECT_EQ(hash_in_pieces(text, piece), whole) << piece;
}

TEST(ContentHash, TellsEveryChangeApart) {
  const std::string text = sample_bytes();
  const auto whole = hash_in_pieces(text, text.size());
  std::string one_bit = text;
  one_bit[2500] ^= 1;
  std::string swapped = text;
  std::swap(swapped[8], swapped[16]);
  const std::string changed[] = {one_bit, swapped, text + '\0', text.substr(1), text.substr(0, 4999), ""};
  for (const std::string& other : changed) EXPECT_NE(hash_in_pieces(other, 64), whole) << other.size();
  EXPECT_NE(hash_in_pieces("", 1), hash_in_pieces(std::string(1, '\0'), 1));
}

}  // namespace
}  // namespace pbload::edit
