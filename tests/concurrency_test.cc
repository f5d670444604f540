// Many loaders at once on one PHONEBK: each is all or nothing, and nothing interleaves;
// a lock of any family held elsewhere stops a loader; a file replaced under a loader is
// never the one it appends to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

constexpr std::size_t kLoaders = 20;
constexpr std::size_t kLinesPerLoader = 3000;  // about 3.5 MB of records each: loads overlap

TEST(Concurrency, TwentyLoadersOnOnePhoneBook) {
  TempDir dir;
  const std::string old_content(kRecordSize, '\x77');
  write_file(dir / "PHONEBK", old_content);
  std::vector<std::string> loads;
  for (std::size_t loader = 0; loader < kLoaders; ++loader) {
    std::string listing;
    for (std::size_t i = 0; i < kLinesPerLoader; ++i) {
      listing +=
          listing_line(numbered_entry(static_cast<int>(loader * kLinesPerLoader + i))) + "\n";
    }
    write_file(dir / ("in" + std::to_string(loader)), listing);
    loads.push_back(records_for(listing));
  }

  std::vector<std::unique_ptr<Child>> children;
  for (std::size_t loader = 0; loader < kLoaders; ++loader) {
    children.push_back(std::make_unique<Child>(
        PBLOAD_BINARY, std::vector<std::string>{"in" + std::to_string(loader)},
        ChildOptions{.directory = dir.path()}));
  }
  std::vector<int> statuses;
  for (auto& child : children) statuses.push_back(child->wait().exit_status);

  // Walk the file: after the old content, each successful load's records once, whole.
  const std::string phone_book = read_file(dir / "PHONEBK");
  ASSERT_EQ(phone_book.substr(0, old_content.size()), old_content);
  std::size_t position = old_content.size();
  std::vector<bool> found(kLoaders, false);
  while (position < phone_book.size()) {
    std::size_t owner = kLoaders;
    for (std::size_t loader = 0; loader < kLoaders; ++loader) {
      if (phone_book.compare(position, loads[loader].size(), loads[loader]) == 0) owner = loader;
    }
    ASSERT_NE(owner, kLoaders) << "records at byte " << position << " are not one whole load";
    ASSERT_FALSE(found[owner]) << "load " << owner << " appears twice";
    found[owner] = true;
    position += loads[owner].size();
  }

  std::size_t loaded = 0;
  for (std::size_t loader = 0; loader < kLoaders; ++loader) {
    EXPECT_TRUE(statuses[loader] == 0 || statuses[loader] == 8) << statuses[loader];
    EXPECT_EQ(found[loader], statuses[loader] == 0) << "loader " << loader;
    if (statuses[loader] == 0) ++loaded;
  }
  EXPECT_GE(loaded, 1);
  RecordProperty("loaded", static_cast<int>(loaded));
  RecordProperty("refused", static_cast<int>(kLoaders - loaded));
}

// What another program, an NFS server or Samba may hold on PHONEBK: every kind stops a
// loader at once, with the open's message and status 8, and PHONEBK stays as it was.
struct HeldLock {
  const char* name;
  int flock_operation;  // LOCK_SH or LOCK_EX, or 0
  int fcntl_command;    // F_SETLK (a POSIX record lock) or F_OFD_SETLK, or 0
  short type;           // F_RDLCK or F_WRLCK
};

void PrintTo(const HeldLock& row, std::ostream* out) {
  *out << row.name;
}

class LockHeldElsewhere : public ::testing::TestWithParam<HeldLock> {};

TEST_P(LockHeldElsewhere, StopsALoaderAtTheOpen) {
  const HeldLock& held = GetParam();
  TempDir dir;
  const std::string before = records_for(numbered_listing(2));
  write_file(dir / "PHONEBK", before);
  write_file(dir / "in.txt", numbered_listing(3));
  const int fd = ::open((dir / "PHONEBK").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (held.flock_operation) {
    ASSERT_EQ(::flock(fd, held.flock_operation), 0);
  }
  if (held.fcntl_command) {
    struct flock whole {};
    whole.l_type = held.type;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, held.fcntl_command, &whole), 0);
  }
  ChildResult run = run_pbload({"in.txt"}, {.directory = dir.path()});
  ::close(fd);
  EXPECT_EQ(run.exit_status, 8);
  EXPECT_EQ(run.out, "error: in.txt or PHONEBK not found or access denied!\n");
  EXPECT_TRUE(read_file(dir / "PHONEBK") == before);
  // Let go of, it stops nothing.
  EXPECT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockHeldElsewhere,
                         ::testing::Values(HeldLock{"SharedFlock", LOCK_SH, 0, 0},
                                           HeldLock{"ExclusiveFlock", LOCK_EX, 0, 0},
                                           HeldLock{"PosixReadLock", 0, F_SETLK, F_RDLCK},
                                           HeldLock{"PosixWriteLock", 0, F_SETLK, F_WRLCK},
                                           HeldLock{"OpenFileReadLock", 0, F_OFD_SETLK, F_RDLCK},
                                           HeldLock{"OpenFileWriteLock", 0, F_OFD_SETLK, F_WRLCK}),
                         [](const auto& row) { return std::string(row.param.name); });

// The recipe for restoring a backup, run while a loader has opened PHONEBK and not yet
// locked it: the loader lets go of the file that was replaced and loads into the new one.
TEST(ReplacedFile, ALoaderAppendsToTheFileTheNameGivesOnceLocked) {
  TempDir dir;
  const std::string old_book = records_for(numbered_listing(2));
  const std::string backup = records_for(numbered_listing(4, 500));
  const std::string listing = numbered_listing(3, 900);
  write_file(dir / "PHONEBK", old_book);
  write_file(dir / "in.txt", listing);
  Child loader(
      PBLOAD_BINARY, {"in.txt"},
      {.directory = dir.path(),
       .environment = {"LD_PRELOAD=" IO_FAULT_LIBRARY, kInterposedRunSanitizer,
                       "IO_FAULT_DIE=flock:1:before", "IO_FAULT_DIE_SIGNAL=19",
                       "IO_FAULT_DIE_DIR=" + dir.path().string(), "IO_FAULT_DIE_NAMES=PHONEBK"}});
  ASSERT_TRUE(wait_until_stopped(loader.pid())) << "the loader never reached its lock";
  write_file(dir / "PHONEBK.new", backup);
  std::filesystem::rename(dir / "PHONEBK.new", dir / "PHONEBK");
  loader.send(SIGCONT);
  ChildResult run = loader.wait();
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(read_file(dir / "PHONEBK") == backup + records_for(listing))
      << "the load went to the replaced file";
}

}  // namespace
}  // namespace pbload::testing
