// Golden record bytes, and tables for the number rule, composite_text and kind_code.
// Records are built from real lines, as the loader builds them, and by the plain twin.
#include "listing/build_record.h"

#include <gtest/gtest.h>

#include <string>

#include "listing/plain_line_rules.h"
#include "tests/listing.h"

namespace pbload {
namespace {

using testing::Entry;

// Text longer than kMaxLineLength is cut, since copy returns the count it really wrote. The NUL
// goes right after that count, so the buffer needs one byte more than the longest line.
SourceLine line_of(const std::string& text) {
  SourceLine line;
  line.length = text.copy(line.text.data(), kMaxLineLength);
  line.text[line.length] = '\0';
  return line;
}

// Builds the record of entry into record, which may hold an earlier line's record. The
// plain twin must build the same, so every expectation below holds for both.
void build_from(const Entry& entry, PhoneBookRecord& record) {
  // The fields both extractors return point into this buffer, so line must outlive both builds.
  SourceLine line = line_of(testing::listing_line(entry));
  build_record(extract_fields(line), record);
  // The twin starts from a zeroed record, so comparing all bytes also catches anything left over
  // from an earlier line in record.
  EXPECT_EQ(record.bytes, plain_build_record(plain_extract_fields(line)).bytes);
}

// Starts from a fresh zeroed record, which build_record relies on: it clears only the bytes it can
// write.
PhoneBookRecord record_of(const Entry& entry) {
  PhoneBookRecord record;
  build_from(entry, record);
  return record;
}

// Takes an explicit count, so NULs are part of the result and terminators can be compared. offset
// + count must stay within kRecordSize.
std::string bytes_at(const PhoneBookRecord& record, std::size_t offset, std::size_t count) {
  return {reinterpret_cast<const char*>(record.bytes.data()) + offset, count};
}

// True when text stands at from and every other byte is zero.
bool is_zero_except(const PhoneBookRecord& record, std::size_t from, const std::string& text) {
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    bool inside = i >= from && i < from + text.size();
    if (!inside && record.bytes[i] != std::byte{0}) return false;
  }
  return bytes_at(record, from, text.size()) == text;
}

// The offsets are literals, not the slot constants, so a change of the record layout fails here. Y
// is column 92 and X column 93, hence "XYZ" in the record.
TEST(BuildRecord, GoldenBytes) {
  PhoneBookRecord record =
      record_of({"Jane Example", "0301", "12 High Street", "000120", "Y", "X", "Z", "T"});

  std::string expected(kRecordSize, '\0');
  expected.replace(4, 12, "Jane Example");      // wide_text, NUL after it
  expected.replace(189, 14, "12 High Street");  // mid_text
  expected.replace(383, 7, "120-XYZ");          // composite_text: 93, 92, 94
  expected.replace(459, 4, "0301");             // short_text
  // The count 4 is needed: without it the literal would end at its first NUL and the string would
  // shrink by three bytes.
  expected.replace(988, 4, "\x03\0\0\0", 4);    // kind_code 3, little-endian
  EXPECT_EQ(bytes_at(record, 0, kRecordSize), expected);
}

// The kind code of a blank letter is 0, four zero bytes, so "0-" is all that stands out.
TEST(BuildRecord, AllBlankFieldsGiveZeroDash) {
  EXPECT_TRUE(is_zero_except(record_of({}), 383, "0-"));
}

TEST(BuildRecord, WideTextOf46CharactersEndsWithNulAtOffset50) {
  // The text fills bytes 4 to 49; reading 47 bytes brings in the NUL at 50.
  std::string wide(46, 'W');
  EXPECT_EQ(bytes_at(record_of({.wide_text = wide}), 4, 47), wide + '\0');
}

TEST(BuildRecord, ShorterTextsAfterLongerOnesLeaveNothingOfThem) {
  // One record goes through all three builds without being reset. The first leaves "-99999-bac" in
  // composite_text, so "7-" after it must clear eight stale characters.
  PhoneBookRecord record;
  build_from(
      {std::string(46, 'W'), "SSSSSSSSS", std::string(21, 'M'), "-99999", "a", "b", "c", "A"},
      record);
  for (const Entry& shorter : {Entry{"w", "s", "m", "7", "", "", "", ""}, Entry{}}) {
    build_from(shorter, record);
    EXPECT_EQ(record.bytes, record_of(shorter).bytes);
  }
}

struct NumberCase {
  const char* name;
  std::string text;
  std::int32_t value;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const NumberCase& row, std::ostream* out) {
  *out << row.name;
}

// In "+-5" the second sign ends the number before any digit, giving 0. In "-00AB" the minus is
// seen but only zeros follow, so the sign is dropped.
const NumberCase kNumberCases[] = {
    {"Empty", "", 0},
    {"LeadingZeros", "000120", 120},
    {"BlankMinusDigits", " -0012", -12},
    {"Plus", "+42", 42},
    {"DigitsThenLetters", "12AB", 12},
    {"Letters", "ABC", 0},
    {"SignNotBeforeDigits", "- 12", 0},
    {"TwoSigns", "+-5", 0},
    {"MinusZero", "-0", 0},
    {"MinusZerosThenLetters", "-00AB", 0},
    {"LeadingTabAndCr", "\t\r7", 7},
    {"DigitsAfterBlank", "1 2", 1},
    {"HighByteEndsTheNumber", "12\xb9", 12},
    {"SixNines", "999999", 999999},
    {"MinusFiveNines", "-99999", -99999},
};

class NumberValueTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberValueTest, ReadsTheLeadingDecimal) {
  // The other fields stay blank, so for -12 the whole record is zero except "-12-".
  PhoneBookRecord record = record_of({.number_text = GetParam().text});
  EXPECT_TRUE(
      is_zero_except(record, kCompositeTextSlot.offset, std::to_string(GetParam().value) + "-\0"));
}

INSTANTIATE_TEST_SUITE_P(Table, NumberValueTest, ::testing::ValuesIn(kNumberCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct CompositeCase {
  const char* name;
  Entry entry;
  std::string composite;
};

void PrintTo(const CompositeCase& row, std::ostream* out) {
  *out << row.name;
}

// A blank column is trimmed to an empty field and takes no place, so "5" with only column 94 gives
// "5-Z". A tab is not a blank and is kept.
const CompositeCase kCompositeCases[] = {
    {"Order93Then92Then94",
     {.number_text = "000120", .char92 = "Y", .char93 = "X", .char94 = "Z"},
     "120-XYZ"},
    {"BlankCharLeavesNoGap", {.number_text = "000120", .char92 = "Y", .char93 = "X"}, "120-XY"},
    {"OnlyColumn94", {.number_text = "5", .char94 = "Z"}, "5-Z"},
    {"Negative", {.number_text = " -0012", .char93 = "Q"}, "-12-Q"},
    {"NoNumber", {.number_text = "ABC"}, "0-"},
    {"Longest",
     {.number_text = "-99999", .char92 = "b", .char93 = "a", .char94 = "c"},
     "-99999-abc"},
    {"TabCharacterStays", {.number_text = "1", .char92 = "\t"}, "1-\t"},
};

class CompositeTextTest : public ::testing::TestWithParam<CompositeCase> {};

// No row sets a kind letter, so its four bytes must be zero too.
TEST_P(CompositeTextTest, IsNumberDashAndThreeCharacters) {
  EXPECT_TRUE(is_zero_except(record_of(GetParam().entry), kCompositeTextSlot.offset,
                             GetParam().composite + '\0'));
}

INSTANTIATE_TEST_SUITE_P(Table, CompositeTextTest, ::testing::ValuesIn(kCompositeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(KindCode, FromTheFirstCharacterCaseSensitive) {
  // "\xc1" is 'A' with bit 7 set: it must index the code table as 193, not as a negative char, and
  // give 0.
  const std::pair<std::string, std::int32_t> cases[] = {{"A", 1}, {"1", 2}, {"T", 3}, {"a", 0},
                                                        {"t", 0}, {"", 0},  {"B", 0}, {"\xc1", 0}};
  for (const auto& [letter, code] : cases) {
    EXPECT_EQ(bytes_at(record_of({.kind_letter = letter}), 988, 4),
              std::string({static_cast<char>(code), 0, 0, 0}))
        << letter;
  }
}

}  // namespace
}  // namespace pbload
