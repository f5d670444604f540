// The undo record of a load: what the next run needs to take an unfinished load back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pbload {

// The undo record of a phone-book file lives beside it, under its name and this ending:
// PHONEBK's is PHONEBK.pbload-undo.
inline constexpr std::string_view kUndoRecordEnding = ".pbload-undo";

std::string undo_record_name(std::string_view phone_book_name);

// While it exists, the load that wrote it is not committed: the phone book's records end
// at size_at_open, and everything after it belongs to that load.
struct UndoRecord {
  std::uint64_t size_at_open = 0;
  std::uint64_t file_number = 0;  // the phone book's inode: the device may change on a remount
  friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

// On disk: a 16-byte tag, the two numbers as 64-bit little-endian integers, and a CRC-32
// of those 32 bytes, little-endian: 36 bytes in all.
inline constexpr std::size_t kUndoRecordSize = 36;
using UndoRecordBytes = std::array<std::byte, kUndoRecordSize>;

UndoRecordBytes encode_undo_record(const UndoRecord& record);

enum class UndoRecordShape {
  intact,  // tag and checksum hold
  torn,    // empty, or zeros no longer than a record: its write never became durable
  foreign  // anything else: damaged, or put there by someone else
};

struct DecodedUndoRecord {
  UndoRecordShape shape = UndoRecordShape::foreign;
  UndoRecord record;  // meaningful when intact
};

DecodedUndoRecord decode_undo_record(std::span<const std::byte> bytes);

// What an undo record's bytes say about the phone book they lie beside.
enum class UndoRecordVerdict {
  trusted,     // intact, of this file, naming a whole number of records within it
  torn,        // see UndoRecordShape
  foreign,     // see UndoRecordShape
  other_file,  // intact, but it names another file number
  bad_size     // intact, but names a size the file cannot go back to
};

struct JudgedUndoRecord {
  UndoRecordVerdict verdict = UndoRecordVerdict::foreign;
  UndoRecord record;  // meaningful unless torn or foreign
};

// The one rule, for the loader that acts on an undo record and the readers that trust
// it: record_size is the size of one record of the file, file_size its size now.
JudgedUndoRecord judge_undo_record(std::span<const std::byte> bytes, std::uint64_t file_number,
                                   std::uint64_t file_size, std::uint64_t record_size);

// The CRC-32 of ISO-HDLC (as zlib and PNG compute it), bit by bit: 36 bytes need no table.
std::uint32_t crc32(std::span<const std::byte> bytes);

}  // namespace pbload
