// The undo record of a load: what the next run needs to take an unfinished load back, and
// the one rule that says whether a record found beside a phone book may be acted on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pbload {

// The undo record of a phone-book file lives beside the file itself (past any symbolic
// link), under its name and this ending: PHONEBK's is PHONEBK.pbload-undo.
inline constexpr std::string_view kUndoRecordEnding = ".pbload-undo";

std::string undo_record_name(std::string_view phone_book_name);

// While it holds a load, that load is not committed: the phone book's records end at
// size_at_open, and everything after it belongs to that load, whose first record has
// first_record_fingerprint.
struct UndoRecord {
  std::uint64_t size_at_open = 0;
  std::uint64_t file_number = 0;  // the phone book's inode: the device may change on a remount
  std::uint64_t first_record_fingerprint = 0;
  bool has_fingerprint = true;  // false for a version-1 record, which had none
  friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

// On disk (version 2): a 16-byte tag, the three numbers as 64-bit little-endian integers,
// and a CRC-32 of those 40 bytes, little-endian: 44 bytes in all. Version 1 had no
// fingerprint and was 36 bytes; it is still read.
inline constexpr std::size_t kUndoRecordSize = 44;
inline constexpr std::size_t kUndoRecordVersion1Size = 36;
using UndoRecordBytes = std::array<std::byte, kUndoRecordSize>;

UndoRecordBytes encode_undo_record(const UndoRecord& record);

// A 64-bit FNV-1a hash of a record's bytes: which load an undo record belongs to.
std::uint64_t record_fingerprint(std::span<const std::byte> record);

enum class UndoRecordShape {
  intact,  // tag and checksum hold
  torn,    // empty, or zeros no longer than a record: it holds no load (never written in
           // full, or zeroed by its load's commit)
  foreign  // anything else: damaged, or put there by someone else
};

struct DecodedUndoRecord {
  UndoRecordShape shape = UndoRecordShape::foreign;
  UndoRecord record;  // meaningful when intact
};

DecodedUndoRecord decode_undo_record(std::span<const std::byte> bytes);

// What may be done with what stands under the undo record's name.
enum class UndoVerdict {
  none,          // no undo record: all of the phone book is committed
  torn,          // it holds no load: all is committed; it only needs removing
  take_back,     // an unfinished load: the phone book's records end at size_at_open
  not_regular,   // a link, a FIFO, a socket, a folder...
  other_owner,   // its owner may not write the phone book, so could not have loaded into it
  foreign,       // damaged, or not an undo record
  other_file,    // intact, but of another file number
  bad_size,      // intact, but names a size the file cannot go back to
  not_its_load,  // intact, but what follows size_at_open is not its load (a restored file)
};

// Everything known about the undo record and the phone book it lies beside.
struct UndoEvidence {
  bool exists = false;
  bool regular = true;
  bool owner_may_write = true;  // its owner could change the phone book anyway
  std::span<const std::byte> bytes;
  std::uint64_t file_number = 0;  // the phone book's
  std::uint64_t file_size = 0;    // the phone book's, now
};

struct UndoJudgement {
  UndoVerdict verdict = UndoVerdict::none;
  UndoRecord record;  // meaningful from take_back on, but for not_regular, owner and foreign
  // take_back: the bytes at size_at_open must still be shown to be this load's
  bool needs_following_record() const {
    return verdict == UndoVerdict::take_back && record.has_fingerprint;
  }
};

// The one rule, for the loader that acts on an undo record and the readers that trust it.
// record_size is the size of one record of the file.
UndoJudgement judge_undo_record(const UndoEvidence& evidence, std::uint64_t record_size);

// The second half of the rule, for an intact record that names its first record: following
// holds the bytes of the file from size_at_open on, at most one record of them. A load is
// taken back only when they end before a whole record (a torn append), are all zeros (an
// append whose data never reached the disk) or are that very record.
UndoJudgement judge_following_record(const UndoJudgement& judged,
                                     std::span<const std::byte> following,
                                     std::uint64_t record_size);

// Why an undo record cannot be acted on, as the words after its name: "is not a regular
// file". file_name names the phone book; owner_name the record's owner. Empty when it can.
std::string undo_distrust_words(const UndoJudgement& judged, std::string_view file_name,
                                std::string_view owner_name);

// The CRC-32 of ISO-HDLC (as zlib and PNG compute it), bit by bit: 40 bytes need no table.
std::uint32_t crc32(std::span<const std::byte> bytes);

}  // namespace pbload
