// The records rows keep, as runs and past their bound as bits, against a plain set.
#include "pbedit/named_records.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pbload::edit {
namespace {

// Names each index in turn, then checks every index of the book and the count.
void expect_as_a_set(std::uint64_t count, const std::vector<std::uint64_t>& order,
                     const std::string& what) {
  NamedRecords named(count);
  std::set<std::uint64_t> expected;
  for (std::uint64_t index : order) {
    ASSERT_FALSE(named.named(index)) << what << ": " << index;
    named.name(index);
    expected.insert(index);
  }
  EXPECT_EQ(named.named_count(), expected.size()) << what;
  for (std::uint64_t index = 0; index < count; ++index)
    ASSERT_EQ(named.named(index), expected.count(index) == 1) << what << ": " << index;
}

std::vector<std::uint64_t> every(std::uint64_t first, std::uint64_t end, std::uint64_t step) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = first; i < end; i += step) out.push_back(i);
  return out;
}

TEST(NamedRecords, AnyOrderNamesWhatWasNamed) {
  struct Case {
    std::string what;
    std::uint64_t count;
    std::vector<std::uint64_t> order;
  };
  const std::vector<Case> cases = {
      {"none", 5, {}},
      {"in order", 6, {0, 1, 2, 3, 4, 5}},
      {"backwards", 6, {5, 4, 3, 2, 1, 0}},
      {"a gap filled joins both runs", 7, {0, 1, 5, 6, 3, 2, 4}},
      {"joined from the front", 6, {4, 3}},
      {"the last record alone", 9, {8}},
      {"apart, then between", 10, {9, 0, 5, 2, 7}},
      // Past the bound of runs: every other record, then the rest, as bits.
      {"many stretches", 140000, [] {
         std::vector<std::uint64_t> order = every(0, 140000, 2);
         for (std::uint64_t i : every(1, 140000, 4)) order.push_back(i);
         return order;
       }()},
  };
  for (const Case& c : cases) expect_as_a_set(c.count, c.order, c.what);
}

}  // namespace
}  // namespace pbload::edit
