// The real pbload in a temporary folder: statuses, messages, files, locks, limits, signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUsage = "parameter error: pbload <infile>\n";
// Two records' length of one repeated byte, so any overwrite, cut or shift of the old bytes shows
// up when the whole file is compared.
const std::string kOldContent(2 * kRecordSize, '\x5a');  // what earlier loads left

// The name goes in exactly as it was passed, so an empty one leaves two spaces after "error:".
std::string open_error(const std::string& name) {
  return "error: " + name + " or PHONEBK not found or access denied!\n";
}

// Each test gets its own folder, and the child is started in it, so bare names such as in.txt and
// PHONEBK resolve there and tests cannot see each other's files.
class PbloadRun : public ::testing::Test {
 protected:
  // Returns only once the child has ended; a test that must act in the middle of a load starts a
  // Child itself.
  ChildResult run(const std::vector<std::string>& arguments) {
    return run_pbload(arguments, {.directory = dir_.path()});
  }
  fs::path path(const std::string& name) const { return dir_ / name; }
  std::string phone_book() const { return read_file(path("PHONEBK")); }

  TempDir dir_;
};

TEST_F(PbloadRun, WrongArgumentCountIsStatus9AndCreatesNothing) {
  write_file(path("in.txt"), numbered_listing(1));
  // No argument, then two. The source exists, so only the count can be at fault.
  for (const auto& arguments : {std::vector<std::string>{}, {"in.txt", "in.txt"}}) {
    ChildResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 9);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(path("PHONEBK")));
  }
}

TEST_F(PbloadRun, AppendsOneRecordPerLineAfterExistingContent) {
  const std::string listing = numbered_listing(3);
  write_file(path("my list.txt"), listing);
  write_file(path("PHONEBK"), kOldContent);
  ChildResult result = run({"my list.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(phone_book(), kOldContent + records_for(listing));

  // A second run appends the same records again.
  EXPECT_EQ(run({"my list.txt"}).exit_status, 0);
  EXPECT_EQ(phone_book(), kOldContent + records_for(listing) + records_for(listing));
}

TEST_F(PbloadRun, LoadsAFinalLineWithoutLineFeed) {
  std::string listing = numbered_listing(2);
  // Drops only the line feed: the second line keeps its text and must still give a whole record.
  listing.pop_back();
  write_file(path("in.txt"), listing);
  EXPECT_EQ(run({"in.txt"}).exit_status, 0);
  EXPECT_EQ(phone_book().size(), 2 * kRecordSize);
}

TEST_F(PbloadRun, EmptySourceCreatesAnEmptyPhoneBookWithTheUsualMode) {
  write_file(path("empty.txt"), "");
  // The child inherits the umask, so it is fixed around the run and then put back: 0666 without
  // 022 gives the 0644 expected below, whoever runs the test.
  mode_t old_umask = ::umask(022);
  ChildResult result = run({"empty.txt"});
  ::umask(old_umask);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(phone_book(), "");
  EXPECT_EQ(fs::status(path("PHONEBK")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(PbloadRun, MissingSourceIsStatus8AndLeavesAnEmptyPhoneBook) {
  ChildResult result = run({"missing.txt"});
  EXPECT_EQ(result.exit_status, 8);
  EXPECT_EQ(result.out, open_error("missing.txt"));
  EXPECT_EQ(result.err, "");
  // PHONEBK was not there before, so the failed run itself must have created it.
  EXPECT_TRUE(fs::exists(path("PHONEBK")));
  EXPECT_EQ(phone_book(), "");
}

TEST_F(PbloadRun, OpenFailuresLeavePhoneBookUnchanged) {
  write_file(path("PHONEBK"), kOldContent);
  fs::create_directory(path("folder"));
  // A hard link shares PHONEBK's inode but not its name, so comparing paths would not show that
  // source and target are one file.
  fs::create_hard_link(path("PHONEBK"), path("hard link"));
  fs::create_symlink("PHONEBK", path("soft link"));
  for (const std::string name :
       {"missing.txt", "folder", "PHONEBK", "./PHONEBK", "hard link", "soft link", ""}) {
    ChildResult result = run({name});
    EXPECT_EQ(result.exit_status, 8) << name;
    EXPECT_EQ(result.out, open_error(name));
    EXPECT_EQ(phone_book(), kOldContent) << name;
  }
}

// A FIFO the test writes the source into, so a loader can be held mid-run.
class Fifo {
 public:
  explicit Fifo(const fs::path& path) : path_(path) { ::mkfifo(path.c_str(), 0600); }
  ~Fifo() { close(); }
  // Blocks until the loader has opened the other end.
  void open() { fd_ = ::open(path_.c_str(), O_WRONLY); }
  // A failed ASSERT leaves only this function, and the calling test goes on. Bytes beyond what the
  // pipe can hold make the call block until the loader reads.
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the only writing end gives the loader its end of file. Setting -1 lets the destructor
  // call this again without closing a descriptor twice.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Polls every millisecond for up to ten seconds. The file must already exist, since file_size
// throws otherwise; a size equal to the given one does not count as growth.
bool wait_for_size_above(const fs::path& path, std::uintmax_t size) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    if (fs::file_size(path) > size) return true;
  }
  return false;
}

// Sets or clears the append-only flag (chattr +a); false where the file system or the user
// may not.
bool set_append_only(const fs::path& file, bool on) {
  // Read-only is enough for the ioctls, and it still works while the flag is set, when a plain
  // open for writing is refused.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Changes one bit of the flags just read, so the file's other flags survive. If reading failed,
  // the next line's short circuit keeps this value from being set.
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return done;
}

// chattr +a: a load could be appended but never cut back, and pbdump says what stops it.
TEST_F(PbloadRun, AnAppendOnlyPhoneBookIsRefusedInWordsThatNameTheFlag) {
  write_file(path("PHONEBK"), kOldContent);
  write_file(path("in.txt"), numbered_listing(3));
  if (!set_append_only(path("PHONEBK"), true)) GTEST_SKIP() << "chattr +a needs root and ext4";
  ChildResult loaded = run({"in.txt"});
  // Must run while the flag is still on, because the text checked below depends on it.
  ChildResult checked = Child(PBDUMP_BINARY, {"--check"}, {.directory = dir_.path()}).wait();
  // Cleared before any expectation is checked: an append-only file cannot be deleted, so the
  // folder could not be cleaned up.
  ASSERT_TRUE(set_append_only(path("PHONEBK"), false));
  EXPECT_EQ(loaded.exit_status, 10);
  EXPECT_EQ(loaded.out,
            "error: PHONEBK may only be appended to (chattr +a), so a failed load could not be "
            "cut back: an administrator may lift it (chattr -a PHONEBK); PHONEBK left "
            "unchanged!\n");
  EXPECT_EQ(phone_book(), kOldContent);
  EXPECT_NE(checked.out.find("pbload refuses to load into it (status 10) while it may only be "
                             "appended to (chattr +a)"),
            std::string::npos)
      << checked.out;
}

TEST_F(PbloadRun, ASecondLoaderIsRefusedWhileTheFirstHoldsPhoneBook) {
  write_file(path("PHONEBK"), kOldContent);
  write_file(path("other.txt"), numbered_listing(1));
  Fifo fifo(path("fifo"));
  Child first(PBLOAD_BINARY, {"fifo"}, {.directory = dir_.path()});
  fifo.open();
  // The FIFO being open does not prove that the lock is held; without this wait the second loader
  // could get there first.
  ASSERT_TRUE(wait_for_flock(path("PHONEBK")));

  ChildResult second = run({"other.txt"});
  EXPECT_EQ(second.exit_status, 8);
  EXPECT_EQ(second.out, open_error("other.txt"));

  // Readers are not kept out.
  ChildResult reader = Child("/bin/cat", {"PHONEBK"}, {.directory = dir_.path()}).wait();
  EXPECT_EQ(reader.exit_status, 0);
  EXPECT_TRUE(reader.out == kOldContent);

  const std::string listing = numbered_listing(3);
  fifo.write(listing);
  // Without this the first loader would go on waiting for more lines, and wait() would not return.
  fifo.close();
  ChildResult result = first.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(phone_book(), kOldContent + records_for(listing));
}

// Gives a word for the test names below; anything but SIGINT and SIGTERM becomes "Hup", which fits
// only while SIGHUP is the one other value used.
const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "Int";
    case SIGTERM:
      return "Term";
    default:
      return "Hup";
  }
}

// An interrupt signal, and how many lines the loader has read from its FIFO by then.
class InterruptTest : public PbloadRun,
                      public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(InterruptTest, CutsBackAndDiesByTheSameSignal) {
  const auto [signal_number, lines_before] = GetParam();
  write_file(path("PHONEBK"), kOldContent);
  Fifo fifo(path("fifo"));
  Child loader(PBLOAD_BINARY, {"fifo"}, {.directory = dir_.path()});
  fifo.open();
  // A signal sent before the handler is in place would kill the loader by default, with no message
  // printed.
  ASSERT_TRUE(loader.wait_for_handler(signal_number));
  fifo.write(numbered_listing(lines_before));
  // With 0 or 1 lines PHONEBK need not grow before the signal, so waiting would only run into the
  // deadline; with 2000 there are records to cut back.
  if (lines_before > 1000) {  // more than a batch: records were written
    ASSERT_TRUE(wait_for_size_above(path("PHONEBK"), kOldContent.size()));
  }

  // The FIFO is still open for writing, so the loader cannot have met the end of its source and
  // committed.
  loader.send(signal_number);
  ChildResult result = loader.wait();
  EXPECT_EQ(result.signal, signal_number);
  EXPECT_EQ(result.out, "error: interrupted; PHONEBK left unchanged!\n");
  EXPECT_EQ(phone_book(), kOldContent);
}

// Three signals times three line counts make nine tests, with names such as IntAfter2000Lines.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Values(0, 1, 2000)),
                         [](const auto& row) {
                           return std::string(signal_name(std::get<0>(row.param))) + "After" +
                                  std::to_string(std::get<1>(row.param)) + "Lines";
                         });

// Started with standard output closed, PHONEBK would take its descriptor, and the
// interrupt's message would land in it.
TEST_F(PbloadRun, AnInterruptWithStandardOutputClosedLeavesPhoneBookUnchanged) {
  write_file(path("PHONEBK"), kOldContent);
  Fifo fifo(path("fifo"));
  // A newly opened file takes the lowest free descriptor. With 0 and 1 both closed, the first file
  // opened gets 0 and the second gets 1, where messages are written.
  Child loader(PBLOAD_BINARY, {"fifo"},
               {.directory = dir_.path(), .closed_descriptors = {STDIN_FILENO, STDOUT_FILENO}});
  fifo.open();
  ASSERT_TRUE(loader.wait_for_handler(SIGTERM));
  fifo.write(numbered_listing(3));
  loader.send(SIGTERM);
  EXPECT_EQ(loader.wait().signal, SIGTERM);
  EXPECT_EQ(phone_book(), kOldContent);
}

TEST_F(PbloadRun, AnInterruptWhileALargeFileLoadsIsAllOrNothing) {
  const std::string listing = numbered_listing(60000);  // about 70 MB of records
  write_file(path("in.txt"), listing);
  int interrupted = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    write_file(path("PHONEBK"), kOldContent);
    Child loader(PBLOAD_BINARY, {"in.txt"}, {.directory = dir_.path()});
    // Growth proves that appending has begun, so the signal meets a load with something to undo,
    // unless it has already committed.
    ASSERT_TRUE(wait_for_size_above(path("PHONEBK"), kOldContent.size()));
    loader.send(SIGTERM);
    ChildResult result = loader.wait();
    if (result.signal == SIGTERM) {
      ++interrupted;
      EXPECT_EQ(result.out, "error: interrupted; PHONEBK left unchanged!\n");
      EXPECT_TRUE(phone_book() == kOldContent);
    } else {  // the signal came after the commit point and waited for the end
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_TRUE(phone_book() == kOldContent + records_for(listing));
    }
  }
  // If all three loads had outrun the signal, the cut-back branch would never have been checked.
  EXPECT_GE(interrupted, 1);
}

TEST_F(PbloadRun, AnInterruptInheritedAsIgnoredStaysIgnored) {
  Fifo fifo(path("fifo"));
  Child loader(PBLOAD_BINARY, {"fifo"}, {.directory = dir_.path(), .ignored_signals = {SIGINT}});
  fifo.open();
  // An ignored SIGINT offers no handler to wait for, so the lock is the sign of progress; it also
  // means PHONEBK exists for the size check below.
  ASSERT_TRUE(wait_for_flock(path("PHONEBK")));
  fifo.write(numbered_listing(2000));
  ASSERT_TRUE(wait_for_size_above(path("PHONEBK"), 0));
  loader.send(SIGINT);
  // One line numbered on from the first 2000, sent after the signal: only a loader that survived
  // can read it, and the two writes together equal numbered_listing(2001).
  fifo.write(numbered_listing(1, 2000));
  fifo.close();
  ChildResult result = loader.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(phone_book(), records_for(numbered_listing(2001)));
}

}  // namespace
}  // namespace pbload::testing
