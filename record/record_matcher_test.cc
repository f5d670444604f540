// The record matcher on short books spelled as letters (one letter a record), and on books
// of a million records where a quadratic matcher would never end.
#include "record/record_matcher.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace pbload {
namespace {

// Checks match_records by spelling its runs as short strings and comparing them with a table, then
// by running it on large books. Each letter's character code serves directly as a fingerprint, so
// equal letters are equal records and no hashing takes part. The table test also walks the runs to
// see that they cover both books without gap or overlap. The large books use consecutive integers,
// so a record's value tells where it stood.
std::vector<Fingerprint> book(std::string_view letters) {
  return {letters.begin(), letters.end()};
}

// The runs as "=2 ~1 -1 +3": same, changed, removed, added.
std::string spelled(const std::vector<MatchRun>& runs) {
  std::string text;
  for (const MatchRun& run : runs) {
    // Indexed by the numeric value of MatchKind, so the signs must stay in the enum's order: same,
    // changed, removed, added.
    constexpr char kSigns[] = "=~-+";
    text += (text.empty() ? "" : " ") + std::string(1, kSigns[static_cast<int>(run.kind)]) +
            std::to_string(run.count);
  }
  return text;
}

struct MatchCase {
  const char* name;
  const char* old_book;
  const char* new_book;
  const char* runs;
};

// For "two changed, one removed", A and H match as prefix and suffix, and D and E become anchors.
// The gap BC against X then pairs B with X and removes C, and FG against Y does the same.
constexpr MatchCase kCases[] = {
    {"both empty", "", "", ""},
    {"the same book", "ABCDEF", "ABCDEF", "=6"},
    {"a load appended", "ABCD", "ABCDEFG", "=4 +3"},
    {"a book loaded twice", "ABC", "ABCABC", "=3 +3"},
    {"the second loading taken out", "ABCABC", "ABC", "=3 -3"},
    {"a new book", "", "ABC", "+3"},
    {"every record removed", "ABC", "", "-3"},
    {"one removed in the middle", "ABCDEF", "ABDEF", "=2 -1 =3"},
    {"the first removed", "ABCDEF", "BCDEF", "-1 =5"},
    {"one changed in place", "ABCDEF", "ABXDEF", "=2 ~1 =3"},
    {"two changed, one removed", "ABCDEFGH", "AXDEYH", "=1 ~1 -1 =2 ~1 -1 =1"},
    {"one added in the middle", "ABCDEF", "ABCXDEF", "=3 +1 =3"},
    {"a removal and a load after it", "ABCDEF", "ABDEFXY", "=2 -1 =3 +2"},
    {"one moved to the end", "ABCDE", "BCDEA", "-1 =4 +1"},
    {"nothing in common", "ABC", "XYZ", "~3"},
    {"more old than new, unrelated", "ABCD", "XY", "~2 -2"},
    {"duplicates kept in place", "AAB", "AAXB", "=2 +1 =1"},
    {"an edit among duplicates", "ABABAB", "ABXBAB", "=2 ~1 =3"},
    // No record is found once: the copies of each pair in order.
    {"a book loaded twice, one removed from each copy", "ABCDEFABCDEF", "ABDEFABCDE",
     "=2 -1 =8 -1"},
    {"a book loaded three times, one removed from two copies", "ABCDEFABCDEFABCDEF",
     "ABCDFABCDEFABCEF", "=4 -1 =10 -1 =2"},
};

TEST(RecordMatcher, AlignsTheTable) {
  for (const MatchCase& c : kCases) {
    std::vector<Fingerprint> old_book = book(c.old_book);
    std::vector<Fingerprint> new_book = book(c.new_book);
    std::vector<MatchRun> runs = match_records(old_book, new_book);
    EXPECT_EQ(spelled(runs), c.runs) << c.name;
    // Every record once, in order on both sides.
    std::uint64_t old_at = 0;
    std::uint64_t new_at = 0;
    for (const MatchRun& run : runs) {
      EXPECT_EQ(run.old_first, old_at) << c.name;
      EXPECT_EQ(run.new_first, new_at) << c.name;
      if (run.kind != MatchKind::added) old_at += run.count;
      if (run.kind != MatchKind::removed) new_at += run.count;
    }
    // The loop only shows that the runs join up; these totals catch runs that stop before the end
    // of a book.
    EXPECT_EQ(old_at, old_book.size()) << c.name;
    EXPECT_EQ(new_at, new_book.size()) << c.name;
  }
}

TEST(RecordMatcher, CountsEachKind) {
  std::vector<Fingerprint> old_book = book("ABCDEFGH");
  std::vector<Fingerprint> new_book = book("AXDEYHIJ");
  EXPECT_EQ(count_matches(match_records(old_book, new_book)), (MatchCounts{4, 2, 2, 2}));
}

constexpr std::uint64_t kMillion = 1'000'000;

std::vector<Fingerprint> numbered(std::uint64_t first, std::uint64_t count) {
  std::vector<Fingerprint> records(static_cast<std::size_t>(count));
  std::iota(records.begin(), records.end(), first);
  return records;
}

TEST(RecordMatcher, EndsOnAMillionUnrelatedRecords) {
  std::vector<Fingerprint> old_book = numbered(0, kMillion);
  std::vector<Fingerprint> new_book = numbered(kMillion, kMillion);
  // With no shared fingerprint there are no anchors, so the whole range is paired by position as
  // one changed run.
  EXPECT_EQ(spelled(match_records(old_book, new_book)), "~1000000");
}

TEST(RecordMatcher, EndsOnAMillionRecordsReversed) {
  std::vector<Fingerprint> old_book = numbered(0, kMillion);
  std::vector<Fingerprint> new_book(old_book.rbegin(), old_book.rend());
  MatchCounts counts = count_matches(match_records(old_book, new_book));
  // Reversed books share every fingerprint, yet no two keep their order, so the rising chain holds
  // a single anchor. The sums hold however the rest is split, as same and changed runs take
  // records from both sides.
  EXPECT_EQ(counts.same + counts.changed + counts.removed, kMillion);
  EXPECT_EQ(counts.same + counts.changed + counts.added, kMillion);
}

TEST(RecordMatcher, FindsOneRemovalInAMillion) {
  std::vector<Fingerprint> old_book = numbered(0, kMillion);
  std::vector<Fingerprint> new_book = old_book;
  new_book.erase(new_book.begin() + 500'000);
  // After the erase, this place holds old record 700001, and the new value occurs nowhere in the
  // old book. Between the two edits lie 200000 equal records, and 299998 follow.
  new_book[700'000] = 2 * kMillion;
  EXPECT_EQ(spelled(match_records(old_book, new_book)), "=500000 -1 =200000 ~1 =299998");
}

}  // namespace
}  // namespace pbload
