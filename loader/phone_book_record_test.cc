// Golden record bytes, and tables for the number rule, composite_text and kind_code.
#include "loader/phone_book_record.h"

#include <gtest/gtest.h>

#include <string>

namespace pbload {
namespace {

// The explicit count keeps NUL bytes in the string; offset + count must not pass kRecordSize.
std::string bytes_at(const PhoneBookRecord& record, std::size_t offset, std::size_t count) {
  return {reinterpret_cast<const char*>(record.bytes.data()) + offset, count};
}

// Offsets of the bytes build_record may write; every other byte must be zero.
bool is_zero_except(const PhoneBookRecord& record, std::size_t from, const std::string& text) {
  // The loop checks the bytes outside text and the comparison after it those inside, so together
  // they cover the whole record.
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    bool inside = i >= from && i < from + text.size();
    if (!inside && record.bytes[i] != std::byte{0}) return false;
  }
  return bytes_at(record, from, text.size()) == text;
}

TEST(BuildRecord, GoldenBytes) {
  // Positional values follow the order of SourceFields, not of the record: "0301" is short_text,
  // ahead of mid_text, and "Y" is char92, ahead of char93.
  SourceFields fields{"Jane Example", "0301", "12 High Street", "000120", "Y", "X", "Z", "T"};
  PhoneBookRecord record;
  build_record(fields, record);

  std::string expected(kRecordSize, '\0');
  expected.replace(4, 12, "Jane Example");      // wide_text, NUL after it
  expected.replace(189, 14, "12 High Street");  // mid_text
  expected.replace(383, 7, "120-XYZ");          // composite_text: 93, 92, 94
  expected.replace(459, 4, "0301");             // short_text
  // The length is given because the literal holds NULs: without it the copy would stop after \x03
  // and leave expected three bytes short.
  expected.replace(988, 4, "\x03\0\0\0", 4);    // kind_code 3, little-endian
  EXPECT_EQ(bytes_at(record, 0, kRecordSize), expected);
}

TEST(BuildRecord, AllBlankFieldsGiveZeroDash) {
  PhoneBookRecord record;
  build_record(SourceFields{}, record);
  EXPECT_TRUE(is_zero_except(record, 383, "0-"));
}

TEST(BuildRecord, WideTextOf46CharactersEndsWithNulAtOffset50) {
  std::string wide(46, 'W');
  PhoneBookRecord record;
  build_record(SourceFields{.wide_text = wide}, record);
  // The text fills offsets 4 to 49, so 47 bytes are read to take in the NUL.
  EXPECT_EQ(bytes_at(record, 4, 47), wide + '\0');
}

// name becomes part of the test's name, so it must be unique and alphanumeric.
struct NumberCase {
  const char* name;
  std::string text;
  std::int32_t value;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const NumberCase& row, std::ostream* out) {
  *out << row.name;
}

// For " -0012" the blank is skipped, the minus noted, the zeros dropped and "12" copied, giving
// -12. "+-5" is 0 because only one sign is taken and the second is no digit. "-0" has no digits
// left after its zeros, so the minus is discarded too.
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
    {"LeadingTabAndCr", "\t\r7", 7},
    {"HighByteEndsTheNumber", "12\xb9", 12},
    {"SixNines", "999999", 999999},
    {"MinusFiveNines", "-99999", -99999},
};

class NumberValueTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberValueTest, ReadsTheLeadingDecimal) {
  PhoneBookRecord record;
  // With the other fields empty, composite_text is the number and a dash, and kind_code stays 0,
  // as is_zero_except needs.
  build_record(SourceFields{.number_text = GetParam().text}, record);
  EXPECT_TRUE(
      is_zero_except(record, kCompositeTextSlot.offset, std::to_string(GetParam().value) + "-\0"));
}

INSTANTIATE_TEST_SUITE_P(Table, NumberValueTest, ::testing::ValuesIn(kNumberCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct CompositeCase {
  const char* name;
  SourceFields fields;
  std::string composite;
};

void PrintTo(const CompositeCase& row, std::ostream* out) {
  *out << row.name;
}

// The longest row has six characters of number, a dash and three more: 10, the slot's
// max_text_length.
const CompositeCase kCompositeCases[] = {
    {"Order93Then92Then94",
     {.number_text = "000120", .char92 = "Y", .char93 = "X", .char94 = "Z"},
     "120-XYZ"},
    {"BlankCharLeavesNoGap", {.number_text = "000120", .char92 = "Y", .char93 = "X"}, "120-XY"},
    {"Negative", {.number_text = " -0012", .char93 = "Q"}, "-12-Q"},
    {"NoNumber", {.number_text = "ABC"}, "0-"},
    {"Longest",
     {.number_text = "-99999", .char92 = "b", .char93 = "a", .char94 = "c"},
     "-99999-abc"},
};

class CompositeTextTest : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeTextTest, IsNumberDashAndThreeCharacters) {
  PhoneBookRecord record;
  build_record(GetParam().fields, record);
  EXPECT_TRUE(is_zero_except(record, kCompositeTextSlot.offset, GetParam().composite + '\0'));
}

INSTANTIATE_TEST_SUITE_P(Table, CompositeTextTest, ::testing::ValuesIn(kCompositeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// build_record clears only the bytes a record can write, so a reused record must come out equal to
// a fresh one.
TEST(BuildRecord, ShorterTextsAfterLongerOnesLeaveNothingOfThem) {
  PhoneBookRecord record;
  build_record(SourceFields{std::string(46, 'W'), "SSSSSSSSS", std::string(21, 'M'), "-99999", "a",
                            "b", "c", "A"},
               record);
  // The second round has empty fields, so the text slots depend on clearing alone, composite_text
  // shrinks to "0-" and kind_code returns to 0.
  for (const SourceFields& shorter :
       {SourceFields{"w", "s", "m", "7", "", "", "", ""}, SourceFields{}}) {
    build_record(shorter, record);
    PhoneBookRecord fresh;
    build_record(shorter, fresh);
    EXPECT_EQ(record.bytes, fresh.bytes);
  }
}

TEST(KindCode, FromTheFirstCharacterCaseSensitive) {
  // "\xc1" is 'A' with the high bit set, which must not count as 'A'.
  const std::pair<std::string, std::int32_t> cases[] = {{"A", 1}, {"1", 2}, {"T", 3}, {"a", 0},
                                                        {"t", 0}, {"", 0},  {"B", 0}, {"\xc1", 0}};
  for (const auto& [letter, code] : cases) {
    EXPECT_EQ(kind_code(letter), code) << letter;
    PhoneBookRecord record;
    build_record(SourceFields{.kind_letter = letter}, record);
    EXPECT_EQ(bytes_at(record, 988, 4), std::string({static_cast<char>(code), 0, 0, 0})) << letter;
  }
}

}  // namespace
}  // namespace pbload
