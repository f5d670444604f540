// Which pages the writeback window drops: whole pages only, far enough behind, never old ones.
#include "platform/posix_writeback.h"

#include <gtest/gtest.h>

namespace pbload::posix {
namespace {

// Checks the offset arithmetic alone, with no file opened: how an offset rounds up to a page
// boundary, and which range lies far enough behind the last write to drop.
constexpr off_t kPage = 4096;
constexpr off_t kMiB = 1 << 20;

TEST(WritebackWindow, OldBytesKeepTheirPage) {
  EXPECT_EQ(round_up_to_page(0, kPage), 0);
  EXPECT_EQ(round_up_to_page(3 * 1192, kPage), kPage);  // the page is shared with new bytes
  EXPECT_EQ(round_up_to_page(kPage, kPage), kPage);
  EXPECT_EQ(round_up_to_page(kPage + 1, kPage), 2 * kPage);
}

// An expected range whose begin equals its end means nothing is dropped.
struct BehindCase {
  const char* name;
  off_t dropped_to;
  off_t written_to;
  PageRange expected;
};

// The end is written_to less the lag, rounded down to a page, but not below dropped_to: 24 MiB
// written less 8 gives 16, so a start of 20 MiB stays empty.
TEST(WritebackWindow, DropsWholePagesBehindTheLag) {
  const off_t lag = 8 * kMiB;
  const BehindCase cases[] = {
      {"still within the lag", 0, lag, {0, 0}},
      {"a batch past it", 0, lag + kMiB + 100, {0, kMiB}},
      {"a partial page waits for the next time", 0, lag + kPage + 10, {0, kPage}},
      {"from where the last drop ended", kPage, lag + kPage + 10, {kPage, kPage}},
      {"old pages beyond the lag are kept", 20 * kMiB, 20 * kMiB + lag / 2, {20 * kMiB, 20 * kMiB}},
      {"a long way behind, all at once", kMiB, 3 * lag, {kMiB, 2 * lag}},
  };
  for (const BehindCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageRange range = pages_behind(c.dropped_to, c.written_to, lag, kPage);
    EXPECT_EQ(range.begin, c.expected.begin);
    EXPECT_EQ(range.end, c.expected.end);
  }
}

}  // namespace
}  // namespace pbload::posix
