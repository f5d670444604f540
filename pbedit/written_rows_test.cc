// Rows known by their bytes: by the hashes of the lines an editor session wrote, which no
// line made to hash as another passes; and as --from knows them, by each record written
// again, a row known for its own record only, rows in another order than the book's (a
// table sorted by a column) costing no more records written than rows read.
#include "pbedit/written_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "forms/utf8_converter.h"
#include "pbedit/row_base.h"
#include "record/record_fingerprint.h"
#include "tests/listing.h"

namespace pbload::edit {
namespace {

constexpr std::uint64_t kRecords = 3 * 8192 + 5;  // three windows and part of a fourth

struct Book {
  std::vector<PhoneBookRecord> records;
  std::atomic<std::uint64_t> read = 0;  // records read from it, by any of the writers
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

// line with two of its words changed so that the record fingerprint's function gives it
// the same value: each word goes into the hash multiplied and rotated (a bijection f), and
// the difference the first makes, the top bit after the fold, the second takes out.
std::string same_fingerprint(std::string line, std::size_t word) {
  constexpr std::uint64_t kFirst = 0x87c37b91114253d5u, kSecond = 0x4cf5ad432745937fu;
  auto inverse = [](std::uint64_t odd) {
    std::uint64_t result = odd;  // right in its lowest 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) result *= 2 - odd * result;
    return result;
  };
  auto f = [&](std::uint64_t w) { return std::rotl(w * kFirst, 31) * kSecond; };
  auto f_inverse = [&](std::uint64_t y) { return std::rotr(y * inverse(kSecond), 31) * inverse(kFirst); };
  auto change = [&](std::size_t at, std::uint64_t difference) {
    std::uint64_t w = 0;
    std::memcpy(&w, line.data() + 8 * at, 8);
    w = f_inverse(f(w) ^ difference);
    std::memcpy(line.data() + 8 * at, &w, 8);
  };
  change(word, std::uint64_t{1} << 36);
  change(word + 1, std::uint64_t{1} << 63);
  return line;
}

TEST(WrittenLines, KnowsTheLinesWrittenAndNoLineMadeToHashAsOne) {
  Book book;
  WrittenLines lines;
  for (std::uint64_t index = 0; index < 3; ++index) lines.add(book.line(index) + "\r\n");
  EXPECT_EQ(lines.record_of(book.line(1)), 2u);
  const std::string made = same_fingerprint(book.line(1), 1);
  ASSERT_NE(made, book.line(1));
  ASSERT_EQ(made.substr(0, 2), "2,");
  const std::string written = book.line(1);
  ASSERT_EQ(fingerprint_of(std::as_bytes(std::span(made))),
            fingerprint_of(std::as_bytes(std::span(written))));
  EXPECT_EQ(lines.record_of(made), std::nullopt);
  EXPECT_EQ(lines.record_of(book.line(2)), 3u);
  EXPECT_EQ(lines.record_of("3" + book.line(2).substr(1) + " "), std::nullopt);
}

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
  EXPECT_LE(book.read.load(), 2 * 8192 + 2 * asked);
}

}  // namespace
}  // namespace pbload::edit
