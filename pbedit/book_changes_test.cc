// What a table changes of a book, which changes a spreadsheet made, and --delete's ranges.
#include "pbedit/book_changes.h"

#include <gtest/gtest.h>

#include "pbedit/record_ranges.h"

namespace pbload::edit {
namespace {

// Checks the comparison of a new book with an old one and the parsing of record ranges, through
// tables of cases. The first test gives pairs of texts to looks_made_by_spreadsheet(); the second
// runs whole small books through compare_books() and checks its counts; the last covers what
// parse_ranges() takes and refuses.
TEST(SpreadsheetNumbers, AreTextsThatBecameNumbers) {
  struct Case {
    std::string_view was, now;
    bool made;
  } cases[] = {
      {"0301", "301", true},       // leading zeros dropped
      {"007", "7", true},          //
      {"120-XYZ", "120", true},    // a composite read as a number
      {"12-3", "-9", true},        // ... or as a sum
      {"Name", "1.5E+10", true},   // any text turned into a number
      {"0301", "0301", false},     // unchanged
      {"301", "302", false},       // a number a person changed
      {"0301", "0302", false},     // the zeros kept
      {"0301", "Main St", false},  // no number now
      {"0301", "", false},         // emptied
      {"0", "00", false},          // zeros added: no spreadsheet does that
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_made_by_spreadsheet(c.was, c.now), c.made) << c.was << " -> " << c.now;
  }
}

// The respellings a spreadsheet's round trip makes: the same number, or the text lost.
TEST(SpreadsheetNumbers, AreRespelledOrLost) {
  struct Case {
    std::string_view was, now;
    Respelling respelling;
  } cases[] = {
      {"1.50", "1.5", Respelling::same_value},   // trailing zeros after a point
      {"12.10", "12.1", Respelling::same_value},
      {"0.10", "0.1", Respelling::same_value},
      {"1E3", "1000", Respelling::same_value},   // an exponent written out
      {"1,250", "1250", Respelling::same_value},  // thousands separators
      {"+5", "5", Respelling::same_value},        // a '+' dropped
      {"0042", "42", Respelling::same_value},     // leading zeros
      {"1234567890123456789", "1.23456789012346E+18", Respelling::lost},  // digits lost
      {"1/2", "01/02/2026", Respelling::lost},    // a date made of it
      {"3-4", "4-Mar", Respelling::lost},
      {"=1+2", "3", Respelling::lost},            // a formula evaluated
      {"1.50", "1.6", Respelling::none},          // a person's change
      {"1,250", "1251", Respelling::none},
      {"3-4", "3-4", Respelling::none},
      {"12-3", "13-3", Respelling::none},         // a composite a person changed
      {"1E3", "1001", Respelling::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spreadsheet_respelling(c.was, c.now), c.respelling) << c.was << " -> " << c.now;
  }
}

PhoneBookRecord record_with(char byte) {
  PhoneBookRecord record;
  record.bytes[4] = std::byte(byte);
  return record;
}

// The line is 1 for each row, as the comparison only copies it into a number change and never
// counts by it.
EditedRow row(std::optional<std::uint64_t> number, char byte) {
  return {1, number, record_with(byte)};
}

TEST(BookChanges, CountEachKindOfChange) {
  const std::vector<PhoneBookRecord> book = {record_with('a'), record_with('b'), record_with('c')};
  struct Case {
    const char* what;
    std::vector<EditedRow> rows;
    std::uint64_t changed, added, removed;
    bool reordered;
  } cases[] = {
      {"the same", {row(1, 'a'), row(2, 'b'), row(3, 'c')}, 0, 0, 0, false},
      {"one fixed", {row(1, 'a'), row(2, 'x'), row(3, 'c')}, 1, 0, 0, false},
      {"one removed", {row(1, 'a'), row(3, 'c')}, 0, 0, 1, false},
      {"one added", {row(1, 'a'), row(2, 'b'), row(3, 'c'), row({}, 'd')}, 0, 1, 0, false},
      {"a number twice", {row(1, 'a'), row(1, 'a'), row(2, 'b'), row(3, 'c')}, 0, 1, 0, false},
      {"past the end", {row(1, 'a'), row(2, 'b'), row(3, 'c'), row(9, 'c')}, 0, 1, 0, false},
      {"moved", {row(2, 'b'), row(1, 'a'), row(3, 'c')}, 0, 0, 0, true},
      {"all gone", {}, 0, 0, 3, false},
      {"a listing of the same", {row({}, 'a'), row({}, 'b'), row({}, 'c')}, 0, 0, 0, false},
      {"a listing with one new", {row({}, 'a'), row({}, 'x'), row({}, 'c')}, 0, 1, 1, false},
  };
  // In "a listing with one new" the second row has no number and differs from the record in its
  // place, so it is added and record 2 is removed, not changed. The third row still meets record
  // 3, because added rows move the position on too.
  for (const Case& c : cases) {
    BookChanges changes = compare_books(book, c.rows);
    EXPECT_EQ(changes.changed, c.changed) << c.what;
    EXPECT_EQ(changes.added, c.added) << c.what;
    EXPECT_EQ(changes.removed, c.removed) << c.what;
    EXPECT_EQ(changes.reordered, c.reordered) << c.what;
    EXPECT_EQ(changes.any(), c.changed + c.added + c.removed > 0 || c.reordered) << c.what;
  }
}

TEST(RecordRanges, AreNumbersAndRangesFromOne) {
  ParsedRanges parsed = parse_ranges("3,7,13-25");
  ASSERT_FALSE(parsed.invalid);
  ASSERT_EQ(parsed.ranges.size(), 3u);
  EXPECT_TRUE(in_ranges(parsed.ranges, 3));
  EXPECT_FALSE(in_ranges(parsed.ranges, 4));
  EXPECT_TRUE(in_ranges(parsed.ranges, 13));
  EXPECT_TRUE(in_ranges(parsed.ranges, 25));
  EXPECT_FALSE(in_ranges(parsed.ranges, 26));
  for (const char* bad : {"", "0", "1-", "-3", "5-3", "1,,2", "a", "1 -2", "3,", "1-2-3"}) {
    EXPECT_TRUE(parse_ranges(bad).invalid) << bad;
  }
}

}  // namespace
}  // namespace pbload::edit
