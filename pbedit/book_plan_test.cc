// The new book held as runs of old records and made ones, and given up past its bound.
#include "pbedit/book_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace pbload::edit {
namespace {

PhoneBookRecord made(char mark) {
  PhoneBookRecord record{};
  record.bytes[0] = static_cast<std::byte>(mark);
  return record;
}

// The plan written out as "o3" for old record 3 and "mX" for a made record marked X.
std::string written(const BookPlan& plan) {
  std::string out;
  EditOutcome outcome = plan.write(
      [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t i = first; i < end; ++i) out += "o" + std::to_string(i) + " ";
        return EditOutcome{};
      },
      [&](const PhoneBookRecord& record) {
        out += std::string("m") + static_cast<char>(record.bytes[0]) + " ";
        return EditOutcome{};
      });
  EXPECT_TRUE(outcome.ok());
  return out;
}

TEST(BookPlan, WritesOldAndMadeRecordsInTheRowsOrder) {
  BookPlan plan;
  for (std::uint64_t i = 0; i < 3; ++i) plan.add_old(i);
  plan.add_made(made('A'));
  plan.add_made(made('B'));
  plan.add_old(4);  // 3 removed
  plan.add_old(6);  // 5 moved after it
  plan.add_old(5);
  plan.add_made(made('C'));
  EXPECT_TRUE(plan.holds());
  EXPECT_EQ(written(plan), "o0 o1 o2 mA mB o4 o6 o5 mC ");
}

// Past about 1 MiB of made records, or of runs, the rows are read again instead.
TEST(BookPlan, GivesUpPastItsBound) {
  BookPlan made_records;
  for (int i = 0; i < 880; ++i) made_records.add_made(made('x'));
  EXPECT_TRUE(made_records.holds());
  made_records.add_made(made('x'));
  EXPECT_FALSE(made_records.holds());
  made_records.add_old(0);
  EXPECT_FALSE(made_records.holds());

  BookPlan runs;
  for (std::uint64_t i = 0; i < 4096; ++i) runs.add_old(2 * i);  // every other record removed
  EXPECT_TRUE(runs.holds());
  for (std::uint64_t i = 0; i < 100000; ++i) runs.add_old(8192 + i);  // one run more
  EXPECT_FALSE(runs.holds());
}

}  // namespace
}  // namespace pbload::edit
