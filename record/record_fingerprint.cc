// The fingerprint's one definition (see the header): words taken the first byte lowest, so
// that the host's byte order and alignment never change the value.
#include "record/record_fingerprint.h"

#include "record/hash_words.h"

namespace pbload {
namespace {

constexpr std::uint64_t kFirst = 0x87c37b91114253d5u;
constexpr std::uint64_t kSecond = 0x4cf5ad432745937fu;
constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15u;

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// Up to eight bytes, the first the lowest; a whole word in one load, for a record's 149
// words are most of a fingerprint's time.
std::uint64_t up_to_a_word(std::span<const std::byte> bytes) {
  if (bytes.size() >= 8) return little_endian_word(bytes.data());
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
    word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return word;
}

std::uint64_t folded(std::uint64_t hash, std::uint64_t word) {
  hash ^= rotate_left(word * kFirst, 31) * kSecond;
  return rotate_left(hash, 27) * 5 + 0x52dce729u;
}

}  // namespace

Fingerprint fingerprint_of(std::span<const std::byte> bytes) {
  std::uint64_t hash = kSeed;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) hash = folded(hash, up_to_a_word(bytes.subspan(at, 8)));
  if (at < bytes.size()) hash = folded(hash, up_to_a_word(bytes.subspan(at)));
  return avalanche(hash ^ static_cast<std::uint64_t>(bytes.size()));
}

std::string fingerprint_text(Fingerprint fingerprint) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text(kFingerprintDigits, '0');
  for (std::size_t i = kFingerprintDigits; i-- > 0; fingerprint >>= 4) text[i] = kHex[fingerprint & 15];
  return text;
}

std::optional<Fingerprint> fingerprint_named(std::string_view text) {
  if (text.size() != kFingerprintDigits) return std::nullopt;
  Fingerprint value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace pbload
