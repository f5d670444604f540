// The new book's records reach the file in order, in writes of at most a block, whether
// they come one at a time or in spans larger than a block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/book_replace.h"

namespace pbload {
namespace {

class RecordingFile final : public NewFile {
 public:
  std::error_code write(std::span<const std::byte> bytes) override {
    writes.push_back(bytes.size() / kRecordSize);
    for (std::size_t at = 0; at < bytes.size(); at += kRecordSize)
      marks.push_back(static_cast<std::uint32_t>(bytes[at]) |
                      static_cast<std::uint32_t>(bytes[at + 1]) << 8);
    return {};
  }
  std::error_code finish() override { return {}; }
  std::vector<std::size_t> writes;  // records a write
  std::vector<std::uint32_t> marks;  // each record's number, as written
};

std::vector<PhoneBookRecord> numbered(std::uint32_t first, std::size_t count) {
  std::vector<PhoneBookRecord> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = static_cast<std::uint32_t>(first + i);
    records[i].bytes[0] = static_cast<std::byte>(number & 0xff);
    records[i].bytes[1] = static_cast<std::byte>(number >> 8);
  }
  return records;
}

TEST(NewBookWriter, WritesEveryRecordInOrderABlockAtMost) {
  constexpr std::size_t block = NewBookWriter::kRecordsPerWrite;
  struct Case {
    std::string what;
    std::vector<std::size_t> adds;  // records each add gives; 1 is add(record)
  };
  const std::vector<Case> cases = {
      {"one at a time", {1, 1, 1}},
      {"a span of blocks and a rest", {2 * block + 5}},
      {"a span after records waiting", {3, 2 * block}},
      {"exactly a block, then one", {block, 1}},
      {"spans smaller than a block", {block - 1, 7, block + 1}},
  };
  for (const Case& c : cases) {
    RecordingFile file;
    NewBookWriter writer(file);
    std::uint32_t next = 0;
    for (std::size_t count : c.adds) {
      std::vector<PhoneBookRecord> records = numbered(next, count);
      ASSERT_FALSE(count == 1 ? writer.add(records[0]) : writer.add(records)) << c.what;
      next += static_cast<std::uint32_t>(count);
    }
    ASSERT_FALSE(writer.flush()) << c.what;
    EXPECT_EQ(writer.count(), next) << c.what;
    ASSERT_EQ(file.marks.size(), next) << c.what;
    for (std::uint32_t i = 0; i < next; ++i) ASSERT_EQ(file.marks[i], i) << c.what;
    for (std::size_t records : file.writes) EXPECT_LE(records, block) << c.what;
  }
}

}  // namespace
}  // namespace pbload
