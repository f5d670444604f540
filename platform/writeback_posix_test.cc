// Which pages the writeback window drops: whole pages only, far enough behind, never old ones.
#include "platform/writeback_posix.h"

#include <gtest/gtest.h>

namespace pbload::posix {
namespace {

constexpr off_t kPage = 4096;

TEST(WritebackWindow, OldBytesKeepTheirPage) {
  EXPECT_EQ(round_up_to_page(0, kPage), 0);
  EXPECT_EQ(round_up_to_page(3 * 1192, kPage), kPage);  // the page is shared with new bytes
  EXPECT_EQ(round_up_to_page(kPage, kPage), kPage);
  EXPECT_EQ(round_up_to_page(kPage + 1, kPage), 2 * kPage);
}

struct DropCase {
  const char* name;
  off_t dropped_to;
  off_t written_to;
  off_t expected_end;  // the range always begins at dropped_to
};

TEST(WritebackWindow, DropsWholePagesBehindTheLagInSteps) {
  constexpr off_t kLag = kWritebackLag;
  constexpr off_t kStep = kDropStep;
  const DropCase cases[] = {
      {"within the lag", 0, kLag, 0},
      {"less than a step behind it", 0, kLag + kStep - 1, 0},
      {"a step behind it", 0, kLag + kStep, kStep},
      {"a partial page waits for the next step", 0, kLag + kStep + kPage - 1, kStep},
      {"from where the last drop ended", kStep, kLag + 2 * kStep + 10, 2 * kStep},
      {"a new step must build up first", kStep, kLag + 2 * kStep - 10, kStep},
      {"old pages far beyond the lag are kept", 40 * kStep, 40 * kStep + kLag / 2, 40 * kStep},
      {"a long way behind, all at once", kPage, 3 * kLag, 2 * kLag},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageRange range = pages_to_drop(c.dropped_to, c.written_to, kPage);
    EXPECT_EQ(range.begin, c.dropped_to);
    EXPECT_EQ(range.end, c.expected_end);
  }
}

}  // namespace
}  // namespace pbload::posix
