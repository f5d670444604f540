// The table of first records, its growth and its bound, and the near duplicates' key.
#include "pbdump/duplicate_finder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pbload::dump {
namespace {

TEST(FirstSeen, GivesTheFirstNumberOfEachKeyThroughEveryGrowth) {
  FirstSeen seen;
  // Keys that share their low bits probe past each other.
  for (std::uint64_t i = 1; i <= 5000; ++i) EXPECT_EQ(seen.first_with(i << 20, i), 0u) << i;
  for (std::uint64_t i = 1; i <= 5000; ++i) EXPECT_EQ(seen.first_with(i << 20, i + 9000), i) << i;
}

TEST(FirstSeen, PastItsBoundOnlyLooksUp) {
  FirstSeen seen;
  seen.keep_at_most(2);
  EXPECT_EQ(seen.first_with(7, 1), 0u);
  EXPECT_EQ(seen.first_with(8, 2), 0u);
  EXPECT_TRUE(seen.full());
  EXPECT_EQ(seen.first_with(9, 3), 0u);
  EXPECT_EQ(seen.first_with(9, 4), 0u);  // 9 was not kept
  EXPECT_EQ(seen.first_with(7, 5), 1u);
}

PhoneBookRecord record_of(std::string_view name, std::string_view street, char kind) {
  PhoneBookRecord record;
  std::memcpy(record.bytes.data() + kWideTextSlot.offset, name.data(), name.size());
  std::memcpy(record.bytes.data() + kMidTextSlot.offset, street.data(), street.size());
  record.bytes[kKindCodeSlot.offset] = static_cast<std::byte>(kind);
  return record;
}

TEST(DuplicateFinder, NearOnesDifferOnlyInCaseOrBlanksAndAreNoExactOnes) {
  DuplicateFinder near = DuplicateFinder::near(*TextSearch::open("", "UTF-8"));
  EXPECT_EQ(near.repeats(1, record_of("Jo Smith", "Mill Lane", 1)), 0u);
  EXPECT_EQ(near.repeats(2, record_of("JO  SMITH", "mill lane", 1)), 1u);
  EXPECT_EQ(near.repeats(3, record_of("Jo Smith", "Mill Lane", 1)), 0u);  // exact: listed apart
  EXPECT_EQ(near.repeats(4, record_of("JoSmith", "Mill Lane", 2)), 0u);   // another kind
  EXPECT_EQ(near.repeats(5, record_of("Jo Smit", "hMill Lane", 1)), 0u);  // a letter moved
  DuplicateFinder exact = DuplicateFinder::exact();
  EXPECT_EQ(exact.repeats(1, record_of("Jo Smith", "Mill Lane", 1)), 0u);
  EXPECT_EQ(exact.repeats(2, record_of("JO  SMITH", "mill lane", 1)), 0u);
  EXPECT_EQ(exact.repeats(3, record_of("Jo Smith", "Mill Lane", 1)), 1u);
}

}  // namespace
}  // namespace pbload::dump
