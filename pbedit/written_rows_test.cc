// Rows known by the line written again: rows in the book's order find their records a
// window at a time, and rows in no order write no window each.
#include "pbedit/written_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "forms/output_format.h"

namespace pbload::edit {
namespace {

constexpr std::uint64_t kWindow = 8192;  // as RewrittenRows writes them
constexpr std::uint64_t kRecords = 4 * kWindow;

PhoneBookRecord numbered(std::uint64_t index) {
  PhoneBookRecord record{};
  for (std::size_t i = 0; i < 8; ++i)
    record.bytes[4 + i] = static_cast<std::byte>('a' + (index >> (3 * i)) % 8);
  return record;
}

// A book whose reads are counted, from any thread.
struct CountedBook {
  std::atomic<std::uint64_t> records_read{0};
  OldRecords old{kRecords, [this](std::uint64_t first, std::span<PhoneBookRecord> into,
                                  std::size_t& count) {
                   count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), kRecords - first));
                   for (std::size_t i = 0; i < count; ++i) into[i] = numbered(first + i);
                   records_read += count;
                   return EditOutcome{};
                 }};
};

std::string line_of(std::uint64_t index) {
  forms::RecordFormatter formatter(format_of(forms::TableForm::csv), nullptr);
  std::string line = formatter.line(index + 1, index * kRecordSize, numbered(index));
  while (line.ends_with('\n') || line.ends_with('\r')) line.pop_back();
  return line;
}

TEST(RewrittenRows, RowsInOrderUseEveryWindowOnce) {
  CountedBook book;
  RewrittenRows rows(forms::TableForm::csv, "", book.old);
  for (std::uint64_t index = 0; index < kRecords; index += 7)
    ASSERT_EQ(rows.record_of(line_of(index)), index + 1) << index;
  EXPECT_EQ(book.records_read, kRecords);
}

TEST(RewrittenRows, RowsInNoOrderWriteNoWindowEach) {
  CountedBook book;
  RewrittenRows rows(forms::TableForm::csv, "", book.old);
  // Each row in another window than the last: 1,000 windows written were 8,192,000 reads.
  std::uint64_t found = 0;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const std::uint64_t index = (i % 4) * kWindow + i;
    std::optional<std::uint64_t> number = rows.record_of(line_of(index));
    if (number) {
      EXPECT_EQ(*number, index + 1);
      ++found;
    }
  }
  EXPECT_LE(book.records_read, 2 * kWindow);
  EXPECT_GE(found, 1u);
}

}  // namespace
}  // namespace pbload::edit
