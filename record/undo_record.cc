// Encoding and decoding the undo record: tag, sizes and checksum.
#include "record/undo_record.h"

#include <algorithm>
#include <cstring>

namespace pbload {
namespace {

// Readable with any pager, and never the start of a listing or of a phone book.
constexpr std::string_view kTag{"pbload undo 1\n\0\0", 16};
constexpr std::size_t kSizeOffset = 16;
constexpr std::size_t kFileNumberOffset = 24;
constexpr std::size_t kChecksumOffset = 32;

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

}  // namespace

std::string undo_record_name(std::string_view phone_book_name) {
  return std::string(phone_book_name) + std::string(kUndoRecordEnding);
}

std::uint32_t crc32(std::span<const std::byte> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (std::byte byte : bytes) {
    crc ^= std::to_integer<std::uint32_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

UndoRecordBytes encode_undo_record(const UndoRecord& record) {
  UndoRecordBytes bytes{};
  std::memcpy(bytes.data(), kTag.data(), kTag.size());
  std::span<std::byte> out(bytes);
  put_le(out.subspan(kSizeOffset, 8), record.size_at_open);
  put_le(out.subspan(kFileNumberOffset, 8), record.file_number);
  put_le(out.subspan(kChecksumOffset, 4), crc32(out.first(kChecksumOffset)));
  return bytes;
}

DecodedUndoRecord decode_undo_record(std::span<const std::byte> bytes) {
  // One small write of a new file: a crash leaves it whole, empty, or its length with
  // zeros where the data never reached the disk.
  bool all_zero =
      std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
  if (bytes.size() <= kUndoRecordSize && all_zero) return {UndoRecordShape::torn, {}};
  if (bytes.size() != kUndoRecordSize || std::memcmp(bytes.data(), kTag.data(), kTag.size()) != 0 ||
      get_le(bytes.subspan(kChecksumOffset, 4)) != crc32(bytes.first(kChecksumOffset))) {
    return {UndoRecordShape::foreign, {}};
  }
  return {UndoRecordShape::intact,
          {get_le(bytes.subspan(kSizeOffset, 8)), get_le(bytes.subspan(kFileNumberOffset, 8))}};
}

JudgedUndoRecord judge_undo_record(std::span<const std::byte> bytes, std::uint64_t file_number,
                                   std::uint64_t file_size, std::uint64_t record_size) {
  DecodedUndoRecord decoded = decode_undo_record(bytes);
  if (decoded.shape == UndoRecordShape::torn) return {UndoRecordVerdict::torn, {}};
  if (decoded.shape == UndoRecordShape::foreign) return {UndoRecordVerdict::foreign, {}};
  const UndoRecord& record = decoded.record;
  if (record.file_number != file_number) return {UndoRecordVerdict::other_file, record};
  if (record.size_at_open % record_size != 0 || record.size_at_open > file_size) {
    return {UndoRecordVerdict::bad_size, record};
  }
  return {UndoRecordVerdict::trusted, record};
}

}  // namespace pbload
