// The undo record's bytes: a golden encoding, and what decoding makes of damage.
#include "record/undo_record.h"

#include <gtest/gtest.h>

#include <string>

namespace pbload {
namespace {

// Checks the undo record's encoding, its decoding and the rule that judges it, without touching a
// file: records are built in memory, altered by hand, then decoded or judged. Bytes pass through
// std::string on both sides, so expected encodings can stand as literals and damage is a matter of
// changing a character. The decoding cases form a parameterized table; the judging cases are a
// loop whose rows go through both halves of the rule and then through the wording of distrust.
std::string as_string(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The span borrows the string's storage. A temporary argument lives until the end of the full
// expression, so the result may be passed straight to a call but not kept.
std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The checksum is taken before anything is appended. Each cast keeps the low 8 bits, so 0xcbf43926
// is appended as 26 39 f4 cb.
std::string with_crc(std::string bytes) {
  std::uint32_t crc = crc32(as_bytes(bytes));
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(crc >> (8 * i));  // CRC-32
  return bytes;
}

TEST(UndoRecord, GoldenBytes) {
  UndoRecordBytes bytes =
      encode_undo_record({0x0102030405060708, 0x1112131415161718, 0x2122232425262728});
  // The length is spelled out because a string built from the bare literal would stop at the first
  // NUL, after 14 of the 16 bytes.
  std::string expected("pbload undo 2\n\0\0", 16);                 // tag
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);  // size_at_open
  expected += std::string("\x18\x17\x16\x15\x14\x13\x12\x11", 8);  // file_number
  expected += std::string("\x28\x27\x26\x25\x24\x23\x22\x21", 8);  // first record's fingerprint
  // The expected checksum comes from the same crc32 the encoder's result is held against, so the
  // check value on the next line is what ties crc32 itself to the standard.
  EXPECT_EQ(as_string(bytes), with_crc(expected));
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xcbf43926u);  // the standard check value
  // FNV-1a 64's published values.
  EXPECT_EQ(record_fingerprint(as_bytes("")), 0xcbf29ce484222325u);
  EXPECT_EQ(record_fingerprint(as_bytes("a")), 0xaf63dc4c8601ec8cu);
}

TEST(UndoRecord, Version1IsStillRead) {
  std::string version1("pbload undo 1\n\0\0", 16);
  version1 += std::string("\xa8\x04\0\0\0\0\0\0", 8);  // size_at_open 1192
  version1 += std::string("\x07\0\0\0\0\0\0\0", 8);    // file_number 7
  DecodedUndoRecord decoded = decode_undo_record(as_bytes(with_crc(version1)));
  EXPECT_EQ(decoded.shape, UndoRecordShape::intact);
  // 16 + 8 + 8 + 4 bytes make the 36 of version 1. With has_fingerprint false,
  // needs_following_record() stays false for such a record.
  EXPECT_EQ(decoded.record, (UndoRecord{1192, 7, 0, false}));
}

TEST(UndoRecord, RoundTrip) {
  // Equality covers has_fingerprint too, so decoding must also report that a version-2 record has
  // one.
  for (UndoRecord record :
       {UndoRecord{0, 0, 0}, UndoRecord{1192, 42, 99}, UndoRecord{~0ull, ~0ull, ~0ull}}) {
    DecodedUndoRecord decoded = decode_undo_record(encode_undo_record(record));
    EXPECT_EQ(decoded.shape, UndoRecordShape::intact);
    EXPECT_EQ(decoded.record, record);
  }
}

struct ShapeCase {
  const char* name;
  std::string bytes;
  UndoRecordShape shape;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// struct's raw bytes.
void PrintTo(const ShapeCase& row, std::ostream* out) {
  *out << row.name;
}

// The size is 2384, or 0x0950, so byte 17 holds 09; the SizeChanged row makes it 01, which would
// read as 336 if the checksum did not catch it.
std::string intact() {
  return as_string(encode_undo_record({2 * 1192, 7, 11}));
}

std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// Offsets in an encoded record: tag 0 to 15, size 16 to 23, file number 24 to 31, fingerprint 32
// to 39, checksum 40 to 43. Zeros count as torn up to 44 bytes; the 45th makes them foreign.
const ShapeCase kShapeCases[] = {
    {"Empty", "", UndoRecordShape::torn},
    {"ZerosOfFullLength", std::string(kUndoRecordSize, '\0'), UndoRecordShape::torn},
    {"SomeZeros", std::string(10, '\0'), UndoRecordShape::torn},
    {"ZerosLongerThanARecord", std::string(kUndoRecordSize + 1, '\0'), UndoRecordShape::foreign},
    {"CutShort", intact().substr(0, 20), UndoRecordShape::foreign},
    {"OneByteTooMany", intact() + "x", UndoRecordShape::foreign},
    {"WrongTag", with_byte(intact(), 0, 'P'), UndoRecordShape::foreign},
    {"SizeChanged", with_byte(intact(), 17, '\x01'), UndoRecordShape::foreign},
    {"FingerprintChanged", with_byte(intact(), 35, '\x01'), UndoRecordShape::foreign},
    {"ChecksumChanged", with_byte(intact(), 43, '\x01'), UndoRecordShape::foreign},
    {"AText", "PHONEBK cut back to 0 bytes, please\n", UndoRecordShape::foreign},
};

class UndoRecordShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(UndoRecordShapes, AreToldApart) {
  EXPECT_EQ(decode_undo_record(as_bytes(GetParam().bytes)).shape, GetParam().shape);
}

INSTANTIATE_TEST_SUITE_P(Table, UndoRecordShapes, ::testing::ValuesIn(kShapeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(UndoRecord, IsJudgedAgainstTheFileItLiesBeside) {
  constexpr std::uint64_t kRecord = 1192;
  constexpr std::uint64_t kFile = 7;
  const std::string first(kRecord, 'f');  // the load's first record
  const std::uint64_t fingerprint = record_fingerprint(as_bytes(first));
  struct Row {
    const char* name;
    std::string bytes;
    std::uint64_t file_size;
    std::string following;  // the file's bytes at the size the record names
    UndoVerdict verdict;
    bool regular = true;
    bool owner_may_write = true;
  };
  auto naming = [&](std::uint64_t size, std::uint64_t file) {
    return as_string(encode_undo_record({size, file, fingerprint}));
  };
  // With 1192-byte records, a size of 1193 falls inside a record and 3576 lies past a 2384-byte
  // file, so both are bad_size. A torn append leaves 5 bytes after 2384.
  const Row rows[] = {
      {"ItsLoadFollows", naming(2 * kRecord, kFile), 3 * kRecord, first, UndoVerdict::take_back},
      {"ATornAppendFollows", naming(2 * kRecord, kFile), 2 * kRecord + 5, "fffff",
       UndoVerdict::take_back},
      {"ZerosFollow", naming(kRecord, kFile), 2 * kRecord, std::string(kRecord, '\0'),
       UndoVerdict::take_back},
      {"NothingFollows", naming(0, kFile), 0, "", UndoVerdict::take_back},
      {"AnotherRecordFollows", naming(kRecord, kFile), 2 * kRecord, std::string(kRecord, 'r'),
       UndoVerdict::not_its_load},
      {"Empty", "", 100, "", UndoVerdict::torn},
      {"NotAnUndoRecord", std::string(44, 'x'), 100, "", UndoVerdict::foreign},
      {"AnotherFile", naming(kRecord, kFile + 1), 2 * kRecord, first, UndoVerdict::other_file},
      {"PartOfARecord", naming(kRecord + 1, kFile), 2 * kRecord, "", UndoVerdict::bad_size},
      {"PastTheEnd", naming(3 * kRecord, kFile), 2 * kRecord, "", UndoVerdict::bad_size},
      {"NotRegular", naming(kRecord, kFile), 2 * kRecord, first, UndoVerdict::not_regular, false},
      {"OwnerMayNotWrite", naming(kRecord, kFile), 2 * kRecord, first, UndoVerdict::other_owner,
       true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UndoEvidence evidence{true,  row.regular,  row.owner_may_write, as_bytes(row.bytes),
                          kFile, row.file_size};
    // The second half runs even when the first has already refused, so it must hand such a verdict
    // back unchanged: NotRegular stays not_regular although the right record follows.
    UndoJudgement judged = judge_following_record(judge_undo_record(evidence, kRecord),
                                                  as_bytes(row.following), kRecord);
    EXPECT_EQ(judged.verdict, row.verdict);
    EXPECT_EQ(undo_distrust_words(judged, "PHONEBK", "someone").empty(),
              row.verdict == UndoVerdict::take_back || row.verdict == UndoVerdict::torn);
  }
}

}  // namespace
}  // namespace pbload
