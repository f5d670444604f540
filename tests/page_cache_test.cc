// The real pbload leaves the page cache as it found it: a long run's pages of PHONEBK are
// dropped once on disk, while the source's pages and PHONEBK's older ones stay cached. A
// short run's few pages stay, as any small write's do. An edit's new book is written so too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Whether each page of the file is in the page cache: mincore on a mapping of it, which
// looks without reading anything in.
std::vector<bool> resident_pages(const fs::path& path) {
  const std::size_t size = fs::file_size(path);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in_core((size + page - 1) / page);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return {};
  if (::mincore(map, size, in_core.data()) != 0) in_core.clear();
  ::munmap(map, size);
  std::vector<bool> resident;
  for (unsigned char flags : in_core) resident.push_back((flags & 1) != 0);
  return resident;
}

long count(const std::vector<bool>& pages, bool resident) {
  return std::count(pages.begin(), pages.end(), resident);
}

class PageCache : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statfs file_system {};
    if (::statfs(dir_.path().c_str(), &file_system) == 0 && file_system.f_type == TMPFS_MAGIC) {
      GTEST_SKIP() << "a tmpfs keeps every page in memory";
    }
    // More than the few MiB kept in the cache while their writeback runs.
    write_file(dir_ / "in.txt", numbered_listing(20000));
  }

  TempDir dir_;
};

TEST_F(PageCache, AppendedPagesAreDroppedAndTheSourceStays) {
  ChildResult result = run_pbload({"in.txt"}, {.directory = dir_.path()});
  ASSERT_EQ(result.exit_status, 0);
  ASSERT_EQ(fs::file_size(dir_ / "PHONEBK"), 20000 * kRecordSize);
  std::vector<bool> phone_book = resident_pages(dir_ / "PHONEBK");
  ASSERT_FALSE(phone_book.empty());
  EXPECT_EQ(count(phone_book, true), 0);
  std::vector<bool> source = resident_pages(dir_ / "in.txt");
  EXPECT_EQ(count(source, false), 0) << "the source's pages were dropped";
}

// Its old end is mid-page, so the first page holds old records and this run's first bytes.
TEST_F(PageCache, ThePageWithOldRecordsStays) {
  write_file(dir_ / "PHONEBK", std::string(3 * kRecordSize, '\x33'));
  ChildResult result = run_pbload({"in.txt"}, {.directory = dir_.path()});
  ASSERT_EQ(result.exit_status, 0);
  std::vector<bool> phone_book = resident_pages(dir_ / "PHONEBK");
  ASSERT_GT(phone_book.size(), 1u);
  EXPECT_TRUE(phone_book[0]);
  EXPECT_EQ(count(phone_book, true), 1);
}

// Past a few MiB only: dropping a short load's pages costs more than keeping them.
TEST_F(PageCache, AShortLoadsPagesStay) {
  write_file(dir_ / "short.txt", numbered_listing(12));
  ChildResult result = run_pbload({"short.txt"}, {.directory = dir_.path()});
  ASSERT_EQ(result.exit_status, 0);
  std::vector<bool> phone_book = resident_pages(dir_ / "PHONEBK");
  ASSERT_EQ(phone_book.size(), 4u);  // 12 records of 1192 bytes
  EXPECT_EQ(count(phone_book, false), 0);
}

// An edit writes a whole new book: as a long load's, its pages are dropped once on disk, and
// the old book, now the backup, keeps the pages the edit read.
TEST_F(PageCache, AnEditsNewBookIsDroppedAndTheOldOneStays) {
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir_.path()}).exit_status, 0);
  ChildResult result = Child(PBEDIT_BINARY, {"--delete=1"}, {.directory = dir_.path()}).wait();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::vector<bool> new_book = resident_pages(dir_ / "PHONEBK");
  ASSERT_EQ(fs::file_size(dir_ / "PHONEBK"), 19999 * kRecordSize);
  ASSERT_FALSE(new_book.empty());
  EXPECT_EQ(count(new_book, true), 0);
  std::vector<bool> backup = resident_pages(dir_ / "PHONEBK.pbedit-old");
  EXPECT_EQ(count(backup, false), 0) << "the old book's pages were dropped";
}

// --undo reads the backup once, and the replace then puts a name over it: its pages go as
// read, so that a backup read from the disk does not fill the cache.
TEST_F(PageCache, TheBackupAnUndoReadIsLetGo) {
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir_.path()}).exit_status, 0);
  ASSERT_EQ(Child(PBEDIT_BINARY, {"--delete=1"}, {.directory = dir_.path()}).wait().exit_status, 0);
  // A name of the test's own keeps the backup's file, and its pages, past the undo.
  fs::create_hard_link(dir_ / "PHONEBK.pbedit-old", dir_ / "watched");
  ASSERT_GT(count(resident_pages(dir_ / "watched"), true), 0) << "the delete read the old book";
  ChildResult result = Child(PBEDIT_BINARY, {"--undo"}, {.directory = dir_.path()}).wait();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  ASSERT_EQ(fs::file_size(dir_ / "PHONEBK"), 20000 * kRecordSize);
  EXPECT_EQ(count(resident_pages(dir_ / "watched"), true), 0);
  EXPECT_EQ(count(resident_pages(dir_ / "PHONEBK"), true), 0);
}

}  // namespace
}  // namespace pbload::testing
