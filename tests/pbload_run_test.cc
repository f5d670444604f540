// The real pbload in a temporary folder: statuses, messages, files, locks, limits, signals.
#include <fcntl.h>
#include <gtest/gtest.h>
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
const std::string kOldContent(2 * kRecordSize, '\x5a');  // what earlier loads left

std::string open_error(const std::string& name) {
  return "error: " + name + " or PHONEBK not found or access denied!\n";
}

std::string listing_of(int lines, int first = 0) {
  std::string listing;
  for (int i = first; i < first + lines; ++i) listing += listing_line(numbered_entry(i)) + "\n";
  return listing;
}

class PbloadRun : public ::testing::Test {
 protected:
  ChildResult run(const std::vector<std::string>& arguments) {
    return run_pbload(arguments, {.directory = dir_.path()});
  }
  fs::path path(const std::string& name) const { return dir_ / name; }
  std::string phone_book() const { return read_file(path("PHONEBK")); }

  TempDir dir_;
};

TEST_F(PbloadRun, WrongArgumentCountIsStatus9AndCreatesNothing) {
  write_file(path("in.txt"), listing_of(1));
  for (const auto& arguments : {std::vector<std::string>{}, {"in.txt", "in.txt"}}) {
    ChildResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 9);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(path("PHONEBK")));
  }
}

TEST_F(PbloadRun, AppendsOneRecordPerLineAfterExistingContent) {
  const std::string listing = listing_of(3);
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
  std::string listing = listing_of(2);
  listing.pop_back();
  write_file(path("in.txt"), listing);
  EXPECT_EQ(run({"in.txt"}).exit_status, 0);
  EXPECT_EQ(phone_book().size(), 2 * kRecordSize);
}

TEST_F(PbloadRun, EmptySourceCreatesAnEmptyPhoneBookWithTheUsualMode) {
  write_file(path("empty.txt"), "");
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
  EXPECT_TRUE(fs::exists(path("PHONEBK")));
  EXPECT_EQ(phone_book(), "");
}

TEST_F(PbloadRun, OpenFailuresLeavePhoneBookUnchanged) {
  write_file(path("PHONEBK"), kOldContent);
  fs::create_directory(path("folder"));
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

TEST_F(PbloadRun, FileSizeLimitIsAWriteFailureThatChangesNothing) {
  write_file(path("in.txt"), listing_of(2000));
  write_file(path("PHONEBK"), kOldContent);
  // Ends mid-record in the second batch, so the last write is short before it fails.
  ChildResult result = run_pbload(
      {"in.txt"},
      {.directory = dir_.path(), .file_size_limit = kOldContent.size() + 1000 * kRecordSize + 7});
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.out, "error: cannot write PHONEBK: File too large; PHONEBK left unchanged!\n");
  EXPECT_EQ(phone_book(), kOldContent);
}

// A FIFO the test writes the source into, so a loader can be held mid-run.
class Fifo {
 public:
  explicit Fifo(const fs::path& path) : path_(path) { ::mkfifo(path.c_str(), 0600); }
  ~Fifo() { close(); }
  // Blocks until the loader has opened the other end.
  void open() { fd_ = ::open(path_.c_str(), O_WRONLY); }
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

bool wait_for_size_above(const fs::path& path, std::uintmax_t size) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    if (fs::file_size(path) > size) return true;
  }
  return false;
}

TEST_F(PbloadRun, ASecondLoaderIsRefusedWhileTheFirstHoldsPhoneBook) {
  write_file(path("PHONEBK"), kOldContent);
  write_file(path("other.txt"), listing_of(1));
  Fifo fifo(path("fifo"));
  Child first(PBLOAD_BINARY, {"fifo"}, {.directory = dir_.path()});
  fifo.open();
  ASSERT_TRUE(wait_for_flock(path("PHONEBK")));

  ChildResult second = run({"other.txt"});
  EXPECT_EQ(second.exit_status, 8);
  EXPECT_EQ(second.out, open_error("other.txt"));

  const std::string listing = listing_of(3);
  fifo.write(listing);
  fifo.close();
  ChildResult result = first.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(phone_book(), kOldContent + records_for(listing));
}

struct InterruptCase {
  const char* name;
  int signal_number;
  int lines_before;
};

void PrintTo(const InterruptCase& row, std::ostream* out) {
  *out << row.name;
}

class InterruptTest : public PbloadRun, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, CutsBackAndDiesByTheSameSignal) {
  const InterruptCase& c = GetParam();
  write_file(path("PHONEBK"), kOldContent);
  Fifo fifo(path("fifo"));
  Child loader(PBLOAD_BINARY, {"fifo"}, {.directory = dir_.path()});
  fifo.open();
  ASSERT_TRUE(loader.wait_for_handler(c.signal_number));
  fifo.write(listing_of(c.lines_before));
  if (c.lines_before > 1000) {
    ASSERT_TRUE(wait_for_size_above(path("PHONEBK"), kOldContent.size()));
  }

  loader.send(c.signal_number);
  ChildResult result = loader.wait();
  EXPECT_EQ(result.signal, c.signal_number);
  EXPECT_EQ(result.out, "error: interrupted; PHONEBK left unchanged!\n");
  EXPECT_EQ(phone_book(), kOldContent);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptTest,
    ::testing::Values(InterruptCase{"IntBeforeAnyLine", SIGINT, 0},
                      InterruptCase{"TermAfterOneLine", SIGTERM, 1},
                      InterruptCase{"IntAfterRecordsWereWritten", SIGINT, 2000},
                      InterruptCase{"HupAfterRecordsWereWritten", SIGHUP, 2000}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PbloadRun, AnInterruptInheritedAsIgnoredStaysIgnored) {
  Fifo fifo(path("fifo"));
  Child loader(PBLOAD_BINARY, {"fifo"}, {.directory = dir_.path(), .ignored_signals = {SIGINT}});
  fifo.open();
  ASSERT_TRUE(wait_for_flock(path("PHONEBK")));
  fifo.write(listing_of(2000));
  ASSERT_TRUE(wait_for_size_above(path("PHONEBK"), 0));
  loader.send(SIGINT);
  fifo.write(listing_of(1, 2000));
  fifo.close();
  ChildResult result = loader.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(phone_book(), records_for(listing_of(2001)));
}

}  // namespace
}  // namespace pbload::testing
