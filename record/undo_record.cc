// Encoding, decoding and judging the undo record: tag, sizes, fingerprint and checksum.
#include "record/undo_record.h"

#include <algorithm>
#include <cstring>

namespace pbload {
namespace {

// Readable with any pager, and never the start of a listing or of a phone book.
constexpr std::string_view kTag{"pbload undo 2\n\0\0", 16};
// The explicit length of 16 keeps the two NULs that end the tag; without it the view would stop
// before them.
constexpr std::string_view kVersion1Tag{"pbload undo 1\n\0\0", 16};
// Byte offsets on disk: the size follows the 16-byte tag. Version 1 has no fingerprint, so its
// checksum stands at 32, where version 2 keeps the fingerprint. Moving a field makes records
// already written unreadable.
constexpr std::size_t kSizeOffset = 16;
constexpr std::size_t kFileNumberOffset = 24;
constexpr std::size_t kFingerprintOffset = 32;
constexpr std::size_t kChecksumOffset = 40;
constexpr std::size_t kVersion1ChecksumOffset = 32;

// The width is that of out, at most 8 bytes, since a shift by 64 is undefined. With 4 bytes the
// low half of value is stored.
void put_le(std::span<std::byte> out, std::uint64_t value) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(value >> (8 * i));
}

std::uint64_t get_le(std::span<const std::byte> in) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    value |= std::to_integer<std::uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

// True for an empty span as well, which is how decode_undo_record comes to call an empty file
// torn.
bool all_zero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// Reads tag.size() bytes unchecked, so bytes must be at least that long.
bool has_tag(std::span<const std::byte> bytes, std::string_view tag) {
  return std::memcmp(bytes.data(), tag.data(), tag.size()) == 0;
}

// Tag and checksum of a record of one version; its size is checked by the caller.
bool checks_out(std::span<const std::byte> bytes, std::string_view tag,
                std::size_t checksum_offset) {
  return has_tag(bytes, tag) &&
         get_le(bytes.subspan(checksum_offset, 4)) == crc32(bytes.first(checksum_offset));
}

}  // namespace

std::string undo_record_name(std::string_view phone_book_name) {
  return std::string(phone_book_name) + std::string(kUndoRecordEnding);
}

// The reflected CRC-32, one bit at a time. Empty input gives 0, as the final inversion undoes the
// starting value.
std::uint32_t crc32(std::span<const std::byte> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (std::byte byte : bytes) {
    crc ^= std::to_integer<std::uint32_t>(byte);
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The result is stored in undo records and compared by a later run, so another hash would turn
// their verdicts into not_its_load. The multiplication wraps modulo 2^64 by design of FNV.
std::uint64_t record_fingerprint(std::span<const std::byte> record) {
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a's offset basis and prime
  for (std::byte byte : record)
    hash = (hash ^ std::to_integer<std::uint64_t>(byte)) * 0x100000001b3u;
  return hash;
}

UndoRecordBytes encode_undo_record(const UndoRecord& record) {
  UndoRecordBytes bytes{};
  std::memcpy(bytes.data(), kTag.data(), kTag.size());
  std::span<std::byte> out(bytes);
  put_le(out.subspan(kSizeOffset, 8), record.size_at_open);
  put_le(out.subspan(kFileNumberOffset, 8), record.file_number);
  put_le(out.subspan(kFingerprintOffset, 8), record.first_record_fingerprint);
  // Must come last: the checksum covers the 40 bytes before it, tag included.
  put_le(out.subspan(kChecksumOffset, 4), crc32(out.first(kChecksumOffset)));
  return bytes;
}

DecodedUndoRecord decode_undo_record(std::span<const std::byte> bytes) {
  // One small write of a new file, then the commit's zeros over it, or a cut-back's
  // truncation: a crash leaves it whole, empty, or its length with zeros, where the data
  // never reached the disk or the commit did.
  if (bytes.size() <= kUndoRecordSize && all_zero(bytes)) return {UndoRecordShape::torn, {}};
  UndoRecord record;
  // The size is tested first, so that checks_out never reaches past the end of a shorter file.
  if (bytes.size() == kUndoRecordSize && checks_out(bytes, kTag, kChecksumOffset)) {
    record = {get_le(bytes.subspan(kSizeOffset, 8)), get_le(bytes.subspan(kFileNumberOffset, 8)),
              get_le(bytes.subspan(kFingerprintOffset, 8)), true};
    return {UndoRecordShape::intact, record};
  }
  if (bytes.size() == kUndoRecordVersion1Size &&
      checks_out(bytes, kVersion1Tag, kVersion1ChecksumOffset)) {
    // The 0 stands in for the fingerprint that version 1 lacks, and the false tells it from one
    // that was really stored.
    record = {get_le(bytes.subspan(kSizeOffset, 8)), get_le(bytes.subspan(kFileNumberOffset, 8)), 0,
              false};
    return {UndoRecordShape::intact, record};
  }
  return {UndoRecordShape::foreign, {}};
}

// The first failing test decides, so the bytes are decoded only for a regular file whose owner
// passed. record_size must not be 0, as it divides below.
UndoJudgement judge_undo_record(const UndoEvidence& evidence, std::uint64_t record_size) {
  if (!evidence.exists) return {UndoVerdict::none, {}};
  if (!evidence.regular) return {UndoVerdict::not_regular, {}};
  if (!evidence.owner_may_write) return {UndoVerdict::other_owner, {}};
  DecodedUndoRecord decoded = decode_undo_record(evidence.bytes);
  if (decoded.shape == UndoRecordShape::torn) return {UndoVerdict::torn, {}};
  if (decoded.shape == UndoRecordShape::foreign) return {UndoVerdict::foreign, {}};
  const UndoRecord& record = decoded.record;
  if (record.file_number != evidence.file_number) return {UndoVerdict::other_file, record};
  // With records of 1192 bytes and a file of 3000, a size of 2384 passes, 2400 is no multiple and
  // 3576 lies beyond the end. A size equal to the file's passes too.
  if (record.size_at_open % record_size != 0 || record.size_at_open > evidence.file_size) {
    return {UndoVerdict::bad_size, record};
  }
  // Not always final: judge_following_record can still turn this into not_its_load.
  return {UndoVerdict::take_back, record};
}

UndoJudgement judge_following_record(const UndoJudgement& judged,
                                     std::span<const std::byte> following,
                                     std::uint64_t record_size) {
  if (!judged.needs_following_record()) return judged;
  // Less than a whole record, or only zeros, offers nothing to compare and counts as the load's
  // own. Only a whole, nonzero record with another fingerprint speaks against taking back.
  bool its_load = following.size() < record_size || all_zero(following) ||
                  record_fingerprint(following) == judged.record.first_record_fingerprint;
  return {its_load ? UndoVerdict::take_back : UndoVerdict::not_its_load, judged.record};
}

// The words lack their subject, which the caller puts in front. They are empty for the verdicts
// that give no cause for distrust.
std::string undo_distrust_words(const UndoJudgement& judged, std::string_view file_name,
                                std::string_view owner_name) {
  std::string name(file_name);
  std::uint64_t bytes = judged.record.size_at_open;
  std::string size = std::to_string(bytes);
  switch (judged.verdict) {
    case UndoVerdict::none:
    case UndoVerdict::torn:
    case UndoVerdict::take_back:
      return "";
    case UndoVerdict::not_regular:
      return "is not a regular file";
    case UndoVerdict::other_owner:
      return "belongs to user " + std::string(owner_name) + ", who may not write " + name;
    case UndoVerdict::foreign:
      return "is not an undo record";
    case UndoVerdict::other_file:
      return "is the undo record of another " + name;
    case UndoVerdict::bad_size:
      return "names a size of " + size + (bytes == 1 ? " byte" : " bytes") + ", which " + name +
             " cannot go back to";
    case UndoVerdict::not_its_load:
      return "is not of the load that follows it in " + name + " (the record at byte " + size +
             " differs)";
  }
  return "";
}

}  // namespace pbload
