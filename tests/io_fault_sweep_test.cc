// Fails every read, write, sync, truncate and close of a real run in turn, through an
// LD_PRELOAD library, and checks that each run is all or nothing.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "loader/load_buffers.h"
#include "tests/child_process.h"
#include "tests/listing.h"
#include "undo/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Several read blocks and many write batches.
const std::string& sweep_listing() {
  static const std::string listing = [] {
    std::string text;
    for (int i = 0; i < 12000; ++i) text += listing_line(numbered_entry(i)) + "\n";
    return text;
  }();
  return listing;
}

const std::string kOldContent(3 * kRecordSize, '\x33');
const std::string kUnchanged = "; PHONEBK left unchanged!\n";
const std::string kMayBePartial = "; PHONEBK may end in a partial load!\n";

struct SweepResult {
  ChildResult child;
  std::string phone_book;
  bool phone_book_exists;
  int injected;          // failures the library reported
  ChildResult next_run;  // of an empty source, without faults
  std::string phone_book_after_next_run;
  bool undo_left_after_next_run;
};

class IoFaultSweep : public ::testing::Test {
 protected:
  // One run of pbload in a fresh folder with the given faults on target.
  SweepResult run_with_fault(const std::string& faults, const std::string& target, bool existing,
                             bool attributes = true) {
    TempDir dir;
    write_file(dir / "in.txt", sweep_listing());
    if (existing) write_file(dir / "PHONEBK", kOldContent);
    fs::path log = dir / "faults.log";
    ChildOptions options{
        .directory = dir.path(),
        .environment = {"LD_PRELOAD=" IO_FAULT_LIBRARY, kRepeatedRunSanitizer, "IO_FAULT=" + faults,
                        "IO_FAULT_FILE=" + (dir / target).string(),
                        "IO_FAULT_LOG=" + log.string()}};
    std::vector<std::string> next_environment;
    if (!attributes) {
      options.environment.push_back("IO_FAULT_NO_ATTRIBUTES=1");
      next_environment = {"LD_PRELOAD=" IO_FAULT_LIBRARY, kRepeatedRunSanitizer,
                          "IO_FAULT_NO_ATTRIBUTES=1"};
    }
    SweepResult result;
    result.child = run_pbload({"in.txt"}, options);
    result.phone_book_exists = fs::exists(dir / "PHONEBK");
    result.phone_book = read_file(dir / "PHONEBK");
    std::string lines = read_file(log);
    result.injected = static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    // Whatever the failed run left, the next run starts from what was committed.
    write_file(dir / "empty.txt", "");
    result.next_run =
        run_pbload({"empty.txt"}, {.directory = dir.path(), .environment = next_environment});
    result.phone_book_after_next_run = read_file(dir / "PHONEBK");
    char value[128];
    result.undo_left_after_next_run =
        fs::exists(dir / "PHONEBK.pbload-undo") || fs::exists(dir / "PHONEBK.pbload-pending") ||
        ::getxattr((dir / "PHONEBK").c_str(), kUndoAttributeName, value, sizeof value) >= 0;
    return result;
  }

  // Fails call N of one kind, for N = 1, 2, ... until a run meets no fault.
  // Returns how many runs had a failure injected.
  // A run that creates PHONEBK makes its name durable as it opens it: when that fails, the
  // open fails (status 8), and the empty PHONEBK it created stays.
  int sweep(const std::string& call, int error, bool sticky, const std::string& target,
            bool existing, bool attributes, const std::vector<std::string>& failure_messages) {
    const bool open_may_fail = target == "." && !existing;
    const std::string before = existing ? kOldContent : "";
    const std::string loaded = before + records_for(sweep_listing());
    int runs_with_faults = 0;
    for (int n = 1;; ++n) {
      std::string faults = call + ":" + std::to_string(n) + ":" + std::to_string(error);
      if (sticky) faults += ":sticky";
      SweepResult result = run_with_fault(faults, target, existing, attributes);
      SCOPED_TRACE(faults + (existing ? " on an existing PHONEBK" : " on a new PHONEBK") +
                   (attributes ? "" : " without attributes"));
      EXPECT_EQ(result.child.err, "");
      EXPECT_EQ(result.child.signal, 0);
      if (open_may_fail && result.child.exit_status == 8) {
        EXPECT_EQ(result.child.out, "error: in.txt or PHONEBK not found or access denied!\n");
        EXPECT_TRUE(result.phone_book_after_next_run == before);
      } else if (result.child.exit_status == 0) {
        EXPECT_EQ(result.child.out, "");
        EXPECT_TRUE(result.phone_book == loaded) << "status 0 without every record";
        EXPECT_TRUE(result.phone_book_after_next_run == loaded);
      } else {
        EXPECT_EQ(result.child.exit_status, 10);
        // A fault that stays also fails the sync of the cut-back, which is then not
        // known to be durable: the undo record stays for the next run.
        bool known = false;
        for (const std::string& message : failure_messages) {
          known |= result.child.out == message + kUnchanged;
          known |= sticky && result.child.out == message + kMayBePartial;
        }
        EXPECT_TRUE(known) << result.child.out;
        EXPECT_TRUE(result.phone_book == before) << "failed run changed PHONEBK";
        EXPECT_TRUE(result.phone_book_exists);
        EXPECT_TRUE(result.phone_book_after_next_run == before) << "next run kept a partial load";
      }
      EXPECT_EQ(result.next_run.exit_status, 0) << result.next_run.out;
      EXPECT_FALSE(result.undo_left_after_next_run);
      if (result.injected == 0) return runs_with_faults;
      ++runs_with_faults;
      if (::testing::Test::HasFailure()) return runs_with_faults;
    }
  }
};

struct SweepCase {
  const char* call;
  const char* target;
  std::vector<const char*> files_written;  // the files a message may name
  int error;
  bool existing;
  int min_runs_with_faults;
  bool attributes = true;  // the file system keeps extended attributes
};

void PrintTo(const SweepCase& row, std::ostream* out) {
  *out << row.call << " on " << row.target << (row.existing ? ", existing" : ", new")
       << (row.attributes ? "" : ", without attributes");
}

class IoFaultSweepTable : public IoFaultSweep, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(IoFaultSweepTable, EveryRunIsAllOrNothing) {
  const SweepCase& c = GetParam();
  std::vector<std::string> messages;
  if (std::strcmp(c.call, "read") == 0) {
    messages.push_back(std::string("error: cannot read in.txt: ") + std::strerror(c.error));
  }
  for (const char* name : c.files_written) {
    messages.push_back(std::string("error: cannot write ") + name + ": " + std::strerror(c.error));
  }
  int once = sweep(c.call, c.error, false, c.target, c.existing, c.attributes, messages);
  int from_then_on = sweep(c.call, c.error, true, c.target, c.existing, c.attributes, messages);
  EXPECT_GE(once, c.min_runs_with_faults);
  EXPECT_GE(from_then_on, c.min_runs_with_faults);
  RecordProperty("runs_with_faults", once + from_then_on);
}

const char* const kAttribute = "PHONEBK's attribute user.pbload.undo";

INSTANTIATE_TEST_SUITE_P(
    Calls, IoFaultSweepTable,
    ::testing::Values(SweepCase{"read", "in.txt", {}, EIO, true, 6},
                      SweepCase{"write", "PHONEBK", {"PHONEBK"}, ENOSPC, true, 14},
                      SweepCase{"write", "PHONEBK", {"PHONEBK"}, EIO, false, 14},
                      SweepCase{"fdatasync", "PHONEBK", {"PHONEBK"}, EIO, true, 1},
                      // The record's sync and the commit's.
                      SweepCase{"fsync", "PHONEBK", {kAttribute}, EIO, true, 2},
                      SweepCase{"setxattr", "PHONEBK", {kAttribute}, ENOSPC, true, 1},
                      SweepCase{"removexattr", "PHONEBK", {kAttribute}, EIO, true, 1},
                      // The folder holds PHONEBK's new name, the beacon's, and without
                      // attributes the undo record's.
                      SweepCase{"fsync", ".", {"PHONEBK.pbload-pending"}, EIO, false, 1},
                      SweepCase{"fsync", ".", {"PHONEBK.pbload-undo"}, EIO, false, 1, false},
                      SweepCase{"fsync", ".", {"PHONEBK.pbload-undo"}, EIO, true, 1, false},
                      SweepCase{"close", "PHONEBK", {"PHONEBK"}, EIO, true, 1},
                      SweepCase{"writev", "PHONEBK", {"PHONEBK"}, EIO, true, 0},
                      // Starting writeback once per append past the first 4 MiB,
                      // waiting for it and dropping pages some MiB behind.
                      SweepCase{"syncrange", "PHONEBK", {"PHONEBK"}, EIO, true, 12},
                      SweepCase{"syncrange", "PHONEBK", {"PHONEBK"}, EIO, false, 12},
                      SweepCase{"fadvise", "PHONEBK", {"PHONEBK"}, EIO, true, 2}),
    [](const auto& row) {
      return std::string(row.param.call) + (row.param.existing ? "Existing" : "New") +
             std::to_string(row.param.error) + (row.param.attributes ? "" : "WithoutAttributes");
    });

TEST_F(IoFaultSweep, AFailedCutBackSaysThePhoneBookMayBePartial) {
  const std::string loaded = kOldContent + records_for(sweep_listing());
  for (std::size_t n = 1; n <= 3; ++n) {
    SweepResult result =
        run_with_fault("write:" + std::to_string(n) + ":28,ftruncate:1:5:sticky", "PHONEBK", true);
    EXPECT_EQ(result.child.exit_status, 10);
    EXPECT_EQ(result.child.out,
              "error: cannot write PHONEBK: No space left on device; PHONEBK may end in a "
              "partial load!\n");
    // What is left is the old content and a prefix of the load, nothing else.
    EXPECT_EQ(result.phone_book.size(),
              kOldContent.size() + records_in_batches(n - 1) * kRecordSize);
    EXPECT_TRUE(loaded.starts_with(result.phone_book));
    // The undo record stayed, so the next run takes the partial load back.
    EXPECT_EQ(result.next_run.exit_status, 0);
    EXPECT_TRUE(result.phone_book_after_next_run == kOldContent);
    EXPECT_FALSE(result.undo_left_after_next_run);
  }
}

// A failed wait for writeback may be a real write error, which the kernel reports only once:
// it fails the load. A file that cannot wait, or a failed drop, only leaves pages cached.
TEST_F(IoFaultSweep, AFailedWaitForWritebackFailsTheLoadAndAFailedDropDoesNot) {
  const std::string loaded = kOldContent + records_for(sweep_listing());
  const auto cannot_write = [](int error) {
    return "error: cannot write PHONEBK: " + std::string(std::strerror(error)) + kUnchanged;
  };
  const struct {
    std::string faults;
    int exit_status;
    std::string out;
  } cases[] = {
      {"syncrange:1:" + std::to_string(EIO) + ":sticky", 10, cannot_write(EIO)},
      {"syncrange:1:" + std::to_string(ENOSPC) + ":sticky", 10, cannot_write(ENOSPC)},
      {"syncrange:1:" + std::to_string(ENOSYS) + ":sticky", 0, ""},
      {"fadvise:1:" + std::to_string(EIO) + ":sticky", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    SweepResult result = run_with_fault(c.faults, "PHONEBK", true);
    EXPECT_GT(result.injected, 0);
    EXPECT_EQ(result.child.exit_status, c.exit_status);
    EXPECT_EQ(result.child.out, c.out);
    EXPECT_TRUE(result.phone_book == (c.exit_status == 0 ? loaded : kOldContent));
  }
}

}  // namespace
}  // namespace pbload::testing
