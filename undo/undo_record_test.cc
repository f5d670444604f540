// The undo record's bytes: a golden encoding, older versions, what decoding makes of damage,
// and the proof of a first record sector by sector.
#include "undo/undo_record.h"

#include <gtest/gtest.h>

#include <string>

#include "record/phone_book_record.h"

namespace pbload {
namespace {

// The length is passed explicitly, so zero bytes such as the two that end the tag stay in the
// string instead of ending it.
std::string as_string(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The span only borrows the text. A temporary such as first.substr(0, 8) is fine within one
// expression, but keeping the span past that would leave it dangling.
std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Written apart from the encoder's own helper, so the expected bytes don't depend on the code
// under test: 1192 is 0x4a8 and gives a8 04, then six zeros.
std::string le64(std::uint64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// The checksum is taken before anything is appended, so it covers just the bytes passed in, and
// follows them low byte first.
std::string with_crc(std::string bytes) {
  std::uint32_t crc = crc32(as_bytes(bytes));
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(crc >> (8 * i));  // CRC-32
  return bytes;
}

// A round trip would still pass if encoder and decoder changed their layout together; fixed bytes
// do not. The differing digits in each number show a swapped byte or field.
TEST(UndoRecord, GoldenBytes) {
  UndoRecord record{0x0102030405060708, 0x1112131415161718};
  record.sector_fingerprints = {0x2122232425262728, 0x31, 0x41, 0};
  std::string expected("pbload undo 3\n\0\0", 16);                 // tag
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);  // size_at_open
  expected += std::string("\x18\x17\x16\x15\x14\x13\x12\x11", 8);  // file_number
  expected += std::string("\x28\x27\x26\x25\x24\x23\x22\x21", 8);  // first sector's fingerprint
  expected += le64(0x31) + le64(0x41) + le64(0);                   // the other three
  EXPECT_EQ(as_string(encode_undo_record(record)), with_crc(expected));
  // The expected checksum above comes from this same crc32, so a known value has to pin the
  // function itself.
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xcbf43926u);  // the standard check value
  // FNV-1a 64's published values.
  EXPECT_EQ(record_fingerprint(as_bytes("")), 0xcbf29ce484222325u);
  EXPECT_EQ(record_fingerprint(as_bytes("a")), 0xaf63dc4c8601ec8cu);
}

TEST(UndoRecord, GoldenBytesOfTheAttributesVersion) {
  UndoRecord record{0x0102030405060708, 0};
  record.sector_fingerprints = {0x2122232425262728, 0x31, 0x41, 0};
  std::string expected("pbundo4\n", 8);                            // tag
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);  // size_at_open
  expected += std::string("\x28\x27\x26\x25\x24\x23\x22\x21", 8);  // first sector's fingerprint
  expected += le64(0x31);                                          // the second's
  expected += le64(0x41);                                          // the third's
  expected += le64(0);                                             // the fourth, unused
  EXPECT_EQ(as_string(encode_attribute_undo_record(record)), with_crc(expected));  // CRC-32
  // The file number has no place in the attribute, which belongs to the file carrying it.
  record.file_number = 77;
  EXPECT_EQ(as_string(encode_attribute_undo_record(record)), with_crc(expected));
}

// ext4 with 256-byte inodes, measured with stat -c %b of an empty file: under this name a
// value of 60 bytes costs no block and one of 61 costs 8 sectors; user.a keeps up to 68 in
// the inode, user.abcde 64. Every record lies inside one sector.
TEST(UndoRecord, TheAttributesRecordFitsInsideTheInode) {
  EXPECT_EQ(ext4_in_inode_value_room(kUndoAttributeName), 60u);
  EXPECT_EQ(ext4_in_inode_value_room("user.a"), 68u);
  EXPECT_EQ(ext4_in_inode_value_room("user.abcde"), 64u);
  const UndoRecord record = make_undo_record(1192, 0, as_bytes(std::string(kRecordSize, 'x')));
  EXPECT_LE(encode_attribute_undo_record(record).size(),
            ext4_in_inode_value_room(kUndoAttributeName));
  EXPECT_LE(encode_undo_record(record).size(), kProofSectorSize);
}

// For a 1192-byte record, 3576 % 512 is 504, which leaves 8 bytes in the first sector; the parts
// then start at 0, 8, 520 and 1032. The repeating alphabet makes a cut at the wrong place change
// the bytes hashed, not just their number.
TEST(UndoRecord, SectorsAreCutByTheFilesOffsets) {
  std::string first(kRecordSize, 'f');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  // At 3576 the record covers 504 bytes of one sector, two whole ones and 176 of a fourth.
  UndoRecord record = make_undo_record(3576, 0, as_bytes(first));
  EXPECT_EQ(record.sector_fingerprints[0], record_fingerprint(as_bytes(first.substr(0, 8))));
  EXPECT_EQ(record.sector_fingerprints[1], record_fingerprint(as_bytes(first.substr(8, 512))));
  EXPECT_EQ(record.sector_fingerprints[3], record_fingerprint(as_bytes(first.substr(1032))));
  // At 0 it covers two whole sectors and 168 bytes of a third; the fourth is unused.
  record = make_undo_record(0, 0, as_bytes(first));
  EXPECT_EQ(record.sector_fingerprints[2], record_fingerprint(as_bytes(first.substr(1024))));
  // An empty part is skipped, so its slot keeps 0 rather than the hash of no bytes, which is not
  // 0.
  EXPECT_EQ(record.sector_fingerprints[3], 0u);
}

// Version 1 is what 1.0.0 wrote; version 2 only ever came from development builds.
TEST(UndoRecord, TheReleasedVersionIsStillReadAndTheUnreleasedOneIsNot) {
  // The checksum is right and still the record is refused: its 44 bytes fit neither the 68 of
  // version 3 nor the 36 of version 1.
  std::string version2("pbload undo 2\n\0\0", 16);
  version2 += le64(1192) + le64(7) + le64(99);
  DecodedUndoRecord decoded = decode_undo_record(as_bytes(with_crc(version2)));
  EXPECT_EQ(decoded.shape, UndoRecordShape::foreign);

  std::string version1("pbload undo 1\n\0\0", 16);
  version1 += le64(1192) + le64(7);
  decoded = decode_undo_record(as_bytes(with_crc(version1)));
  EXPECT_EQ(decoded.shape, UndoRecordShape::intact);
  EXPECT_EQ(decoded.record.proof, FirstRecordProof::none);
  EXPECT_EQ(decoded.record.file_number, 7u);
}

TEST(UndoRecord, RoundTrip) {
  const std::string first(kRecordSize, 'r');
  for (std::uint64_t size : {0ull, 1192ull, 3576ull, ~0ull - 4096}) {
    UndoRecord record = make_undo_record(size, size / 3, as_bytes(first));
    DecodedUndoRecord decoded = decode_undo_record(encode_undo_record(record));
    EXPECT_EQ(decoded.shape, UndoRecordShape::intact);
    EXPECT_EQ(decoded.record, record);
    record.file_number = 0;  // the attribute's version keeps none
    decoded = decode_undo_record(encode_attribute_undo_record(record));
    EXPECT_EQ(decoded.shape, UndoRecordShape::intact);
    EXPECT_EQ(decoded.record, record);
  }
}

struct ShapeCase {
  const char* name;
  std::string bytes;
  UndoRecordShape shape;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShapeCase; without it a failure would print the object's raw bytes.
void PrintTo(const ShapeCase& row, std::ostream* out) {
  *out << row.name;
}

std::string intact() {
  return as_string(encode_undo_record(make_undo_record(2 * 1192, 7, as_bytes("first"))));
}

std::string intact_in_attribute() {
  return as_string(encode_attribute_undo_record(make_undo_record(2 * 1192, 0, as_bytes("first"))));
}

// The position must lie inside the bytes and the value must differ from the one there, or the
// record would stay intact.
std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// The attribute's version with one tag byte changed and its checksum made good again: only
// the tag tells it from a record of another version.
std::string attribute_with_tag_byte(std::size_t at, char value) {
  std::string bytes = intact_in_attribute().substr(0, kAttributeUndoRecordSize - 4);
  return with_crc(with_byte(bytes, at, value));
}

const ShapeCase kShapeCases[] = {
    {"Empty", "", UndoRecordShape::torn},
    {"ZerosOfFullLength", std::string(kUndoRecordSize, '\0'), UndoRecordShape::torn},
    {"SomeZeros", std::string(10, '\0'), UndoRecordShape::torn},
    {"ZerosLongerThanARecord", std::string(kUndoRecordSize + 1, '\0'), UndoRecordShape::foreign},
    {"CutShort", intact().substr(0, 20), UndoRecordShape::foreign},
    {"OneByteTooMany", intact() + "x", UndoRecordShape::foreign},
    {"WrongTag", with_byte(intact(), 0, 'P'), UndoRecordShape::foreign},
    {"SizeChanged", with_byte(intact(), 17, '\x01'), UndoRecordShape::foreign},
    {"FingerprintChanged", with_byte(intact(), 50, '\x01'), UndoRecordShape::foreign},
    {"ChecksumChanged", with_byte(intact(), 67, '\x01'), UndoRecordShape::foreign},
    {"AText", "PHONEBK cut back to 0 bytes, please\n", UndoRecordShape::foreign},
    {"InTheAttribute", intact_in_attribute(), UndoRecordShape::intact},
    {"InTheAttributeZerosOfItsLength", std::string(kAttributeUndoRecordSize, '\0'),
     UndoRecordShape::torn},
    {"InTheAttributeCutShort", intact_in_attribute().substr(0, 40), UndoRecordShape::foreign},
    {"InTheAttributeCutBeforeItsChecksum", intact_in_attribute().substr(0, 48),
     UndoRecordShape::foreign},
    {"InTheAttributeOneByteTooMany", intact_in_attribute() + "x", UndoRecordShape::foreign},
    {"InTheAttributeWrongTag", with_byte(intact_in_attribute(), 6, '3'), UndoRecordShape::foreign},
    {"InTheAttributeOtherVersionsTagWithItsChecksum", attribute_with_tag_byte(6, '3'),
     UndoRecordShape::foreign},
    {"InTheAttributeSizeChanged", with_byte(intact_in_attribute(), 9, '\x01'),
     UndoRecordShape::foreign},
    {"InTheAttributeFingerprintChanged", with_byte(intact_in_attribute(), 40, '\x01'),
     UndoRecordShape::foreign},
    {"InTheAttributeChecksumChanged", with_byte(intact_in_attribute(), 51, '\x01'),
     UndoRecordShape::foreign},
    // Zeros only where the whole record is zeros mean a record that holds no load.
    {"InTheAttributeHalfZeros",
     intact_in_attribute().substr(0, 16) + std::string(36, '\0'), UndoRecordShape::foreign},
};

class UndoRecordShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(UndoRecordShapes, AreToldApart) {
  EXPECT_EQ(decode_undo_record(as_bytes(GetParam().bytes)).shape, GetParam().shape);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, UndoRecordShapes, ::testing::ValuesIn(kShapeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// What follows a record's size is its load where each sector is its own bytes or zeros: a
// power cut keeps or loses each sector of an append on its own.
TEST(UndoRecord, FirstRecordIsProvedSectorBySector) {
  const std::string first(kRecordSize, 'f');
  // The parts are bytes 0-7, 8-519, 520-1031 and 1032-1191, and the rows below aim at those edges.
  // Zeros over 0-519 blank two whole parts, which are skipped; zeros over 8-263 blank half of one,
  // which is hashed and fails.
  const UndoRecord at_3576 = make_undo_record(3576, 0, as_bytes(first));
  auto with = [&](std::size_t from, std::size_t length, char byte) {
    std::string bytes = first;
    bytes.replace(from, length, length, byte);
    return bytes;
  };
  struct Row {
    const char* name;
    std::string following;
    FirstRecordMatch match;
  } const rows[] = {
      {"Itself", first, FirstRecordMatch::its_load},
      {"ATornAppend", first.substr(0, 700), FirstRecordMatch::its_load},
      {"AllZeros", std::string(kRecordSize, '\0'), FirstRecordMatch::its_load},
      {"ItsPartInTheSharedPageLost", with(0, 520, '\0'), FirstRecordMatch::its_load},
      {"ItsMiddleSectorsLost", with(8, 1024, '\0'), FirstRecordMatch::its_load},
      {"ASectorOfOtherBytes", with(8, 512, 'x'), FirstRecordMatch::not_its_load},
      {"OneByteOfOtherBytes", with(1191, 1, 'x'), FirstRecordMatch::not_its_load},
      {"ASectorHalfZeros", with(8, 256, '\0'), FirstRecordMatch::not_its_load},
      {"AnotherRecord", std::string(kRecordSize, 'o'), FirstRecordMatch::not_its_load},
      // A zero sector proves nothing of the sectors after it.
      {"ItsFirstSectorZerosAndTheNextOther", with(0, 8, '\0').replace(8, 512, 512, 'x'),
       FirstRecordMatch::not_its_load},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(match_first_record(at_3576, as_bytes(row.following)), row.match);
  }
  UndoRecord none{1192, 7, FirstRecordProof::none};
  EXPECT_EQ(match_first_record(none, as_bytes(first)), FirstRecordMatch::unproven);
  // One byte short of a record counts as a torn append. Length is checked before the kind of
  // proof, so even a record without fingerprints gets this answer.
  EXPECT_EQ(match_first_record(none, as_bytes(first.substr(1))), FirstRecordMatch::its_load);
}

}  // namespace
}  // namespace pbload
