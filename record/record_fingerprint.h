// A record's fingerprint: a short hash of its 1192 bytes, written beside its number in
// pbdump's tables so that a row names the record it came from, and used to match records
// between two books. The function is fixed: a fingerprint written today is read by every
// later release on every host, so its definition may never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "record/phone_book_record.h"

namespace pbload {

using Fingerprint = std::uint64_t;

// The hash of any bytes: 64-bit words taken little end first, each multiplied, rotated and
// folded in, the tail zero-padded into a last word, the length mixed in and the whole
// avalanched. Not for adversaries: it tells records apart, chance collisions aside (2^-64).
Fingerprint fingerprint_of(std::span<const std::byte> bytes);

inline Fingerprint record_fingerprint(const PhoneBookRecord& record) {
  return fingerprint_of(record.bytes);
}

// Sixteen lowercase hex digits, as the tables write it.
inline constexpr std::size_t kFingerprintDigits = 16;
std::string fingerprint_text(Fingerprint fingerprint);

// The fingerprint text names: exactly sixteen hex digits, either case; nullopt otherwise.
std::optional<Fingerprint> fingerprint_named(std::string_view text);

}  // namespace pbload
