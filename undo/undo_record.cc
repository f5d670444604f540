// Encoding and decoding the undo record, and proving a first record against it.
#include "undo/undo_record.h"

#include <algorithm>
#include <cstring>

#include "record/phone_book_record.h"

namespace pbload {
namespace {

// Readable with any pager, and never the start of a listing or of a phone book.
constexpr std::string_view kTag{"pbload undo 3\n\0\0", 16};
constexpr std::string_view kVersion1Tag{"pbload undo 1\n\0\0", 16};
constexpr std::size_t kSizeOffset = 16;
constexpr std::size_t kFileNumberOffset = 24;
constexpr std::size_t kFingerprintOffset = 32;
constexpr std::size_t kChecksumOffset = 64;
constexpr std::size_t kVersion1ChecksumOffset = 32;
// Version 4, the attribute's: the same numbers without the file number, after a short tag.
constexpr std::string_view kAttributeTag{"pbundo4\n", 8};
constexpr std::size_t kAttributeSizeOffset = 8;
constexpr std::size_t kAttributeFingerprintOffset = 16;
constexpr std::size_t kAttributeChecksumOffset = 48;
static_assert(kAttributeChecksumOffset + 4 == kAttributeUndoRecordSize);
static_assert(kChecksumOffset + 4 == kUndoRecordSize);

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

bool all_zero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// Tag and checksum of a record of one version, of exactly its size.
bool checks_out(std::span<const std::byte> bytes, std::string_view tag,
                std::size_t checksum_offset) {
  return bytes.size() == checksum_offset + 4 &&
         std::memcmp(bytes.data(), tag.data(), tag.size()) == 0 &&
         get_le(bytes.subspan(checksum_offset, 4)) == crc32(bytes.first(checksum_offset));
}

// The part of a record at size_at_open that lies in its sector-th sector of the file;
// empty past the last.
std::span<const std::byte> sector_part(std::uint64_t size_at_open,
                                       std::span<const std::byte> record, std::size_t sector) {
  std::size_t lead = static_cast<std::size_t>(size_at_open % kProofSectorSize);
  std::size_t begin = sector == 0 ? 0 : sector * kProofSectorSize - lead;
  std::size_t end = (sector + 1) * kProofSectorSize - lead;
  if (begin >= record.size()) return {};
  return record.subspan(begin, std::min(end, record.size()) - begin);
}

// The fingerprints from offset on, then the CRC-32 of everything before it.
void put_fingerprints_and_checksum(std::span<std::byte> out, const UndoRecord& record,
                                   std::size_t offset) {
  for (std::size_t sector = 0; sector < kMaxProofSectors; ++sector) {
    put_le(out.subspan(offset + 8 * sector, 8), record.sector_fingerprints[sector]);
  }
  const std::size_t checksum_offset = offset + 8 * kMaxProofSectors;
  put_le(out.subspan(checksum_offset, 4), crc32(out.first(checksum_offset)));
}

void get_fingerprints(std::span<const std::byte> in, UndoRecord& record, std::size_t offset) {
  for (std::size_t sector = 0; sector < kMaxProofSectors; ++sector) {
    record.sector_fingerprints[sector] = get_le(in.subspan(offset + 8 * sector, 8));
  }
}

}  // namespace

std::string beside_file_name(std::string_view phone_book_name, BesideFile kind) {
  return std::string(phone_book_name) +
         std::string(kind == BesideFile::undo_record ? kUndoFileEnding : kBeaconEnding);
}

std::uint32_t crc32(std::span<const std::byte> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (std::byte byte : bytes) {
    crc ^= std::to_integer<std::uint32_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint64_t record_fingerprint(std::span<const std::byte> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a's offset basis and prime
  for (std::byte byte : bytes)
    hash = (hash ^ std::to_integer<std::uint64_t>(byte)) * 0x100000001b3u;
  return hash;
}

UndoRecord make_undo_record(std::uint64_t size_at_open, std::uint64_t file_number,
                            std::span<const std::byte> first_record) {
  UndoRecord record{size_at_open, file_number};
  for (std::size_t sector = 0; sector < kMaxProofSectors; ++sector) {
    std::span<const std::byte> part = sector_part(size_at_open, first_record, sector);
    if (!part.empty()) record.sector_fingerprints[sector] = record_fingerprint(part);
  }
  return record;
}

UndoRecordBytes encode_undo_record(const UndoRecord& record) {
  UndoRecordBytes bytes{};
  std::memcpy(bytes.data(), kTag.data(), kTag.size());
  std::span<std::byte> out(bytes);
  put_le(out.subspan(kSizeOffset, 8), record.size_at_open);
  put_le(out.subspan(kFileNumberOffset, 8), record.file_number);
  put_fingerprints_and_checksum(out, record, kFingerprintOffset);
  return bytes;
}

AttributeUndoRecordBytes encode_attribute_undo_record(const UndoRecord& record) {
  AttributeUndoRecordBytes bytes{};
  std::memcpy(bytes.data(), kAttributeTag.data(), kAttributeTag.size());
  std::span<std::byte> out(bytes);
  put_le(out.subspan(kAttributeSizeOffset, 8), record.size_at_open);
  put_fingerprints_and_checksum(out, record, kAttributeFingerprintOffset);
  return bytes;
}

DecodedUndoRecord decode_undo_record(std::span<const std::byte> bytes) {
  // One small write of a new file or attribute, then the commit's zeros over it, or a
  // cut-back's truncation: a crash leaves it whole, empty, or its length with zeros.
  if (bytes.size() <= kUndoRecordSize && all_zero(bytes)) return {UndoRecordShape::torn, {}};
  UndoRecord record;
  auto numbers = [&] {
    record.size_at_open = get_le(bytes.subspan(kSizeOffset, 8));
    record.file_number = get_le(bytes.subspan(kFileNumberOffset, 8));
  };
  if (checks_out(bytes, kAttributeTag, kAttributeChecksumOffset)) {
    record.size_at_open = get_le(bytes.subspan(kAttributeSizeOffset, 8));
    get_fingerprints(bytes, record, kAttributeFingerprintOffset);
    return {UndoRecordShape::intact, record};
  }
  if (checks_out(bytes, kTag, kChecksumOffset)) {
    numbers();
    get_fingerprints(bytes, record, kFingerprintOffset);
    return {UndoRecordShape::intact, record};
  }
  if (checks_out(bytes, kVersion1Tag, kVersion1ChecksumOffset)) {
    numbers();
    record.proof = FirstRecordProof::none;
    return {UndoRecordShape::intact, record};
  }
  return {UndoRecordShape::foreign, {}};
}

FirstRecordMatch match_first_record(const UndoRecord& record,
                                    std::span<const std::byte> following) {
  // A torn append, or one whose data never reached the disk.
  if (following.size() < kRecordSize || all_zero(following)) return FirstRecordMatch::its_load;
  following = following.first(kRecordSize);
  switch (record.proof) {
    case FirstRecordProof::none:
      return FirstRecordMatch::unproven;
    case FirstRecordProof::sectors:
      break;
  }
  for (std::size_t sector = 0; sector < kMaxProofSectors; ++sector) {
    std::span<const std::byte> part = sector_part(record.size_at_open, following, sector);
    if (part.empty() || all_zero(part)) continue;
    if (record_fingerprint(part) != record.sector_fingerprints[sector]) {
      return FirstRecordMatch::not_its_load;
    }
  }
  return FirstRecordMatch::its_load;
}

}  // namespace pbload
