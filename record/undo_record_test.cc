// The undo record's bytes: a golden encoding, and what decoding makes of damage.
#include "record/undo_record.h"

#include <gtest/gtest.h>

#include <string>

namespace pbload {
namespace {

std::string as_string(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(UndoRecord, GoldenBytes) {
  UndoRecordBytes bytes = encode_undo_record({0x0102030405060708, 0x1112131415161718});
  std::string expected("pbload undo 1\n\0\0", 16);                 // tag
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);  // size_at_open
  expected += std::string("\x18\x17\x16\x15\x14\x13\x12\x11", 8);  // file_number
  std::uint32_t crc = crc32(as_bytes(expected));
  for (int i = 0; i < 4; ++i) expected += static_cast<char>(crc >> (8 * i));  // CRC-32
  EXPECT_EQ(as_string(bytes), expected);
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xcbf43926u);  // the standard check value
}

TEST(UndoRecord, RoundTrip) {
  for (UndoRecord record : {UndoRecord{0, 0}, UndoRecord{1192, 42}, UndoRecord{~0ull, ~0ull}}) {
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

void PrintTo(const ShapeCase& row, std::ostream* out) {
  *out << row.name;
}

std::string intact() {
  return as_string(encode_undo_record({2 * 1192, 7}));
}

std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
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
    {"ChecksumChanged", with_byte(intact(), 35, '\x01'), UndoRecordShape::foreign},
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
  struct Row {
    std::string bytes;
    std::uint64_t file_size;
    UndoRecordVerdict verdict;
  };
  auto naming = [](std::uint64_t size, std::uint64_t file) {
    return as_string(encode_undo_record({size, file}));
  };
  const Row rows[] = {
      {naming(2 * kRecord, kFile), 2 * kRecord + 5, UndoRecordVerdict::trusted},
      {naming(0, kFile), 0, UndoRecordVerdict::trusted},
      {"", 100, UndoRecordVerdict::torn},
      {std::string(36, 'x'), 100, UndoRecordVerdict::foreign},
      {naming(kRecord, kFile + 1), 2 * kRecord, UndoRecordVerdict::other_file},
      {naming(kRecord + 1, kFile), 2 * kRecord, UndoRecordVerdict::bad_size},
      {naming(3 * kRecord, kFile), 2 * kRecord, UndoRecordVerdict::bad_size},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(judge_undo_record(as_bytes(row.bytes), kFile, row.file_size, kRecord).verdict,
              row.verdict);
  }
}

}  // namespace
}  // namespace pbload
