// Rows known by their bytes as --from knows them, by each record written again: a row is
// known for its own record only, and rows in another order than the book's (a table sorted
// by a column) cost no more records written than rows read.
#include "pbedit/written_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forms/utf8_converter.h"
#include "pbedit/row_base.h"
#include "tests/listing.h"

namespace pbload::edit {
namespace {

constexpr std::uint64_t kRecords = 3 * 8192 + 5;  // three windows and part of a fourth

struct Book {
  std::vector<PhoneBookRecord> records;
  std::uint64_t read = 0;  // records read from it
  OldRecords old{0, {}};

  Book() {
    const std::string bytes = testing::records_for(testing::numbered_listing(kRecords));
    records.resize(kRecords);
    for (std::uint64_t i = 0; i < kRecords; ++i)
      std::memcpy(records[i].bytes.data(), bytes.data() + i * kRecordSize, kRecordSize);
    old = OldRecords(kRecords, [this](std::uint64_t first, std::span<PhoneBookRecord> into,
                                      std::size_t& count) {
      count = 0;
      for (std::uint64_t i = first; i < kRecords && count < into.size(); ++i) into[count++] = records[i];
      read += count;
      return EditOutcome{};
    });
  }

  // Record index's row as pbdump writes it, without its line end.
  std::string line(std::uint64_t index) const {
    std::optional<forms::Utf8Converter> converter = forms::Utf8Converter::open("Windows-1252");
    forms::RecordFormatter formatter(forms::Format::csv, &*converter);
    std::string text = formatter.line(index + 1, index * kRecordSize, records[index]);
    while (text.ends_with('\n') || text.ends_with('\r')) text.pop_back();
    return text;
  }
};

TEST(RewrittenRows, KnowsARowForItsOwnRecordOnly) {
  Book book;
  RewrittenRows rows(forms::TableForm::csv, "Windows-1252", book.old);
  // In the book's order, every window's edges and the last, short one among them.
  for (std::uint64_t index = 0; index < kRecords; ++index)
    ASSERT_EQ(rows.record_of(book.line(index)), index + 1) << index;
  std::string changed = book.line(kRecords - 2);
  changed[changed.find("Name") + 1] = 'A';
  EXPECT_EQ(rows.record_of(changed), std::nullopt);
  std::string other = book.line(kRecords - 1);  // the last record's row, renumbered
  other.replace(0, other.find(','), std::to_string(kRecords - 1));
  EXPECT_EQ(rows.record_of(other), std::nullopt);
}

TEST(RewrittenRows, RowsInAnotherOrderWriteFewRecordsAgain) {
  Book book;
  RewrittenRows rows(forms::TableForm::csv, "Windows-1252", book.old);
  // Each row in another window than the one before: a window written for each would read
  // 8,192 records a row.
  std::uint64_t asked = 0;
  for (std::uint64_t i = 0; i < 4000; ++i, ++asked) {
    const std::uint64_t index = (i % 3) * 8192 + i / 3;
    const std::optional<std::uint64_t> known = rows.record_of(book.line(index));
    EXPECT_TRUE(!known || *known == index + 1) << index;
  }
  EXPECT_LE(book.read, 2 * 8192 + 2 * asked);
}

}  // namespace
}  // namespace pbload::edit
