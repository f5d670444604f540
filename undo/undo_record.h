// The undo record of an unfinished load: its bytes, and the proof that a record found in a
// phone book is the first record of that load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pbload {

// Where a load's undo record lives: an extended attribute of the phone book itself, so
// that every name, mount and move of the file carries it...
inline constexpr const char* kUndoAttributeName = "user.pbload.undo";
// ...or, where the file system keeps no attributes, a file beside the phone book's real
// name, under its name and this ending: PHONEBK's is PHONEBK.pbload-undo.
inline constexpr std::string_view kUndoFileEnding = ".pbload-undo";
// While a record lives in the attribute, a file beside says so to every view that shows no
// attributes (a network mount, Windows on a share): its name is the evidence, its content
// a copy of the record. PHONEBK's is PHONEBK.pbload-pending.
inline constexpr std::string_view kBeaconEnding = ".pbload-pending";

enum class BesideFile { undo_record, beacon };

// The one recipe for a file beside the phone book: its real name and the file's ending.
std::string beside_file_name(std::string_view phone_book_name, BesideFile kind);
inline std::string undo_file_name(std::string_view phone_book_name) {
  return beside_file_name(phone_book_name, BesideFile::undo_record);
}
inline std::string beacon_file_name(std::string_view phone_book_name) {
  return beside_file_name(phone_book_name, BesideFile::beacon);
}

// The first record is proved sector by sector: a power cut may keep some of its sectors
// and leave others as zeros, and each is either its own bytes or zeros. A record at any
// offset touches at most four 512-byte sectors.
inline constexpr std::size_t kProofSectorSize = 512;
inline constexpr std::size_t kMaxProofSectors = 4;
using SectorFingerprints = std::array<std::uint64_t, kMaxProofSectors>;

// How much of the load's first record an undo record keeps, by the version that wrote it.
// (Version 2 was never released: its records are not undo records.)
enum class FirstRecordProof {
  sectors,  // versions 3 and 4: a fingerprint of each sector the record touches
  none,     // version 1 (pbload 1.0.0): nothing
};

// While it holds a load, that load is not committed: the phone book's records end at
// size_at_open, and everything after it belongs to that load.
struct UndoRecord {
  std::uint64_t size_at_open = 0;
  // The phone book's inode, for a record in a file beside it (the device may change on a
  // remount); 0 in the attribute, which belongs to whatever file carries it.
  std::uint64_t file_number = 0;
  FirstRecordProof proof = FirstRecordProof::sectors;
  SectorFingerprints sector_fingerprints{};  // sectors: unused ones are 0
  friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

// The record of a load whose first record will land at size_at_open.
UndoRecord make_undo_record(std::uint64_t size_at_open, std::uint64_t file_number,
                            std::span<const std::byte> first_record);

// In a file beside (version 3): a 16-byte tag, size_at_open and file_number, the four
// sector fingerprints, all 64-bit little-endian, and a CRC-32 of those 64 bytes,
// little-endian: 68 bytes, inside one sector, so that a write over it lands whole or not at
// all. Version 1 (36 bytes: no fingerprint), which pbload 1.0.0 wrote, is still read.
inline constexpr std::size_t kUndoRecordSize = 68;  // the longest of every version
inline constexpr std::size_t kUndoRecordVersion1Size = 36;
using UndoRecordBytes = std::array<std::byte, kUndoRecordSize>;

// Always version 3, for a file beside.
UndoRecordBytes encode_undo_record(const UndoRecord& record);

// In the attribute (version 4), and in its beacon's copy: an 8-byte tag, size_at_open and
// the four sector fingerprints, 64-bit little-endian, and a CRC-32 of those 48 bytes: 52
// bytes. No file number: the attribute belongs to whatever file carries it.
inline constexpr std::size_t kAttributeUndoRecordSize = 52;
using AttributeUndoRecordBytes = std::array<std::byte, kAttributeUndoRecordSize>;

// Always version 4; the record's file_number is not kept.
AttributeUndoRecordBytes encode_attribute_undo_record(const UndoRecord& record);

// The most an attribute's value may hold and still be kept inside an ext4 inode of 256
// bytes, beside no other attribute: past the inode's 128 fixed bytes and 32 of extra fields,
// 96 bytes hold a 4-byte header, each entry's 16 bytes, its name after the "user." prefix
// and its value (each rounded up to 4 bytes), and a 4-byte end. A value that does not fit
// goes to a block of its own, allocated, journaled and freed with every load.
constexpr std::size_t ext4_in_inode_value_room(std::string_view name) {
  constexpr std::string_view kUserPrefix = "user.";
  if (name.starts_with(kUserPrefix)) name.remove_prefix(kUserPrefix.size());
  constexpr std::size_t kRoom = 256 - 128 - 32;
  const std::size_t entry = 16 + (name.size() + 3) / 4 * 4;
  return entry + 8 > kRoom ? 0 : (kRoom - 8 - entry) / 4 * 4;
}
static_assert(kAttributeUndoRecordSize <= ext4_in_inode_value_room(kUndoAttributeName),
              "the attribute's record must fit inside the inode");
static_assert(kUndoRecordSize <= kProofSectorSize, "every record lies inside one sector");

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

enum class FirstRecordMatch {
  its_load,      // the bytes may be what the load left: torn, zeros, or its first record
  not_its_load,  // they are proved to be some other record
  unproven,      // a whole record the undo record keeps nothing of, so cannot judge
};

// following: the phone book's bytes from size_at_open on, at most one record of them.
FirstRecordMatch match_first_record(const UndoRecord& record, std::span<const std::byte> following);

// A 64-bit FNV-1a hash of bytes: which load an undo record belongs to.
std::uint64_t record_fingerprint(std::span<const std::byte> bytes);

// The CRC-32 of ISO-HDLC (as zlib and PNG compute it), bit by bit: 64 bytes need no table.
std::uint32_t crc32(std::span<const std::byte> bytes);

}  // namespace pbload
