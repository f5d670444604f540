// The one check of a valid record: which damage it finds, and where.
#include "record/record_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/damage_cases.h"

namespace pbload {
namespace {

using testing::blank_line_record;
using testing::DamageCase;
using testing::kDamageCases;
using testing::kSound;

// Each case copies its bytes over part of the record from blank_line_record, and the parameterized
// test expects check_record to report one problem with the case's offset and wording, or none when
// the case is marked kSound.
class RecordCheck : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RecordCheck, FindsTheDamageWhereItIs) {
  const DamageCase& c = GetParam();
  PhoneBookRecord record = blank_line_record();
  std::memcpy(record.bytes.data() + c.offset, c.bytes.data(), c.bytes.size());
  std::vector<RecordProblem> problems = check_record(record);
  if (c.problem_offset == kSound) {
    // The streamed message is evaluated only when the expectation fails, so front() is not reached
    // on an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front().reason();
  } else {
    // An assertion, since the lines below index problems[0].
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].offset, c.problem_offset) << problems[0].reason();
    EXPECT_EQ(problems[0].reason(), c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordCheck, ::testing::ValuesIn(kDamageCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pbload
