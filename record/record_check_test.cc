// The one check of a valid record: which damage it finds, and where.
#include "record/record_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pbload {
namespace {

// The record of a blank line: zero but for composite_text "0-".
PhoneBookRecord blank_line_record() {
  PhoneBookRecord record;
  std::memcpy(record.bytes.data() + kCompositeTextSlot.offset, "0-", 2);
  return record;
}

struct DamageCase {
  const char* name;
  std::size_t offset;  // where the damage is written
  std::string bytes;
  std::size_t problem_offset;  // SIZE_MAX: the record is sound
};

void PrintTo(const DamageCase& row, std::ostream* out) {
  *out << row.name;
}

constexpr std::size_t kSound = SIZE_MAX;
constexpr std::size_t kComposite = kCompositeTextSlot.offset;

const DamageCase kDamageCases[] = {
    {"BlankLineRecord", 0, "", kSound},
    {"FullTextsAndKind", kWideTextSlot.offset, std::string(46, 'w'), kSound},
    {"LongestComposite", kComposite, "-99999-XYZ", kSound},
    {"LeadingReservedByte", 2, "\x01", 2},
    {"TrailingReservedByte", kRecordSize - 1, "\x01", kRecordSize - 1},
    {"WideTextWithoutNul", kWideTextSlot.offset, std::string(47, 'w'), kWideTextSlot.offset + 46},
    {"ByteAfterTheNul", kShortTextSlot.offset + 20, "x", kShortTextSlot.offset + 20},
    {"CompositeWithLeadingZero", kComposite, "007-", kComposite},
    {"CompositeMinusZero", kComposite, "-0-", kComposite},
    {"CompositeWithoutNumber", kComposite, "-X", kComposite},
    {"CompositeFourCharacters", kComposite, "1-ABCD", kComposite},
    {"KindCodeFour", kKindCodeSlot.offset, std::string("\x04\0\0\0", 4), kKindCodeSlot.offset},
    {"KindCodeNegative", kKindCodeSlot.offset, "\xff\xff\xff\xff", kKindCodeSlot.offset},
    {"KindCodeHighByte", kKindCodeSlot.offset + 3, "\x01", kKindCodeSlot.offset},
};

class RecordCheck : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RecordCheck, FindsTheDamageWhereItIs) {
  const DamageCase& c = GetParam();
  PhoneBookRecord record = blank_line_record();
  std::memcpy(record.bytes.data() + c.offset, c.bytes.data(), c.bytes.size());
  std::vector<RecordProblem> problems = check_record(record);
  if (c.problem_offset == kSound) {
    EXPECT_TRUE(problems.empty()) << problems.front().reason;
  } else {
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].offset, c.problem_offset) << problems[0].reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordCheck, ::testing::ValuesIn(kDamageCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pbload
