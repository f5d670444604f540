// Kills a real load with SIGKILL at each call that changes PHONEBK, its undo record or their
// folder in turn, with the record in PHONEBK's attribute or (no attributes) in a file
// beside it, and checks that the next run takes PHONEBK back to before, or on to before
// and all once the load had committed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <set>
#include <span>

#include "undo/undo_record.h"
#include "tests/child_process.h"
#include "tests/crash_reboot.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kUndo = undo_file_name("PHONEBK");

// The record of a killed load: PHONEBK's attribute, or the file beside it.
std::optional<std::string> undo_record_in(const fs::path& folder) {
  char value[256];
  ssize_t size = ::getxattr((folder / "PHONEBK").c_str(), kUndoAttributeName, value, sizeof value);
  if (size >= 0) return std::string(value, static_cast<std::size_t>(size));
  if (fs::exists(folder / kUndo)) return read_file(folder / kUndo);
  return std::nullopt;
}

// The environment of runs where the file system keeps attributes, or keeps none.
std::vector<std::string> environment_for(bool attributes) {
  return attributes ? std::vector<std::string>{} : without_attributes();
}

// Many write batches, the last ones full size.
const std::string& sweep_listing() {
  static const std::string listing = numbered_listing(3000);
  return listing;
}

struct KilledRun {
  ChildResult child;
  std::string died_at{};  // "before write 3", or "" when it ran to its end
  std::string phone_book{};
  std::optional<std::string> undo{};
};

// Runs pbload on source in folder, killed as die_spec says ("any:4:after").
KilledRun run_killed(const fs::path& folder, const std::string& source, const std::string& die_spec,
                     bool attributes) {
  TempDir log_folder;
  ChildOptions options{
      .directory = folder,
      .environment = {"LD_PRELOAD=" IO_FAULT_LIBRARY, kRepeatedRunSanitizer,
                      "IO_FAULT_DIE=" + die_spec, "IO_FAULT_DIE_DIR=" + folder.string(),
                      "IO_FAULT_DIE_NAMES=PHONEBK," + kUndo,
                      "IO_FAULT_LOG=" + (log_folder / "log").string()}};
  if (!attributes) options.environment.push_back("IO_FAULT_NO_ATTRIBUTES=1");
  KilledRun run{run_pbload({source}, options)};
  std::string log = read_file(log_folder / "log");
  if (log.starts_with("die ")) run.died_at = log.substr(4, log.find('\n') - 4);
  run.phone_book = read_file(folder / "PHONEBK");
  run.undo = undo_record_in(folder);
  return run;
}

std::string died_call(const std::string& died_at) {
  std::size_t space = died_at.find(' ');
  return died_at.substr(space + 1, died_at.find(' ', space + 1) - space - 1);
}

// What pbdump shows of a killed load's folder: only the committed records. Under a torn
// undo record nothing was appended, or its load committed: all of PHONEBK is committed.
void expect_readers_see_committed_records(const fs::path& folder, const KilledRun& run,
                                          const LoadEnds& ends, bool attributes) {
  ChildResult check = Child(PBDUMP_BINARY, {"--check"},
                            {.directory = folder, .environment = environment_for(attributes)})
                          .wait();
  std::optional<DecodedUndoRecord> undo;
  if (run.undo) undo = decode_undo_record(std::as_bytes(std::span(*run.undo)));
  if (undo && undo->shape == UndoRecordShape::torn) undo.reset();
  std::size_t committed = undo ? ends.before.size() : run.phone_book.size();
  std::size_t records = committed / kRecordSize;
  std::string summary = "PHONEBK: " + std::to_string(records) +
                        (records == 1 ? " record" : " records") + " checked, 0 problems";
  EXPECT_EQ(check.exit_status, 0) << check.out;
  EXPECT_TRUE(check.out.starts_with(summary)) << check.out;
  if (undo && run.phone_book.size() > committed) {
    std::size_t pending = run.phone_book.size() - committed;
    EXPECT_NE(check.out.find("an unfinished load of " + std::to_string(pending) +
                             (pending == 1 ? " byte " : " bytes ")),
              std::string::npos)
        << check.out;
  }
}

// What a killed load leaves: PHONEBK between before and before and all, and an undo record
// that explains any difference from both.
void expect_killed_state_sound(const fs::path& folder, const KilledRun& run, const LoadEnds& ends,
                               bool attributes) {
  EXPECT_EQ(run.child.signal, SIGKILL);
  EXPECT_TRUE(run.phone_book.starts_with(ends.before) && ends.after.starts_with(run.phone_book))
      << "PHONEBK has " << run.phone_book.size() << " bytes that are not a load's prefix";
  if (!run.undo) {
    EXPECT_TRUE(run.phone_book == ends.before || run.phone_book == ends.after)
        << "PHONEBK has " << run.phone_book.size() << " bytes and no undo record";
    return;
  }
  DecodedUndoRecord undo = decode_undo_record(std::as_bytes(std::span(*run.undo)));
  if (undo.shape == UndoRecordShape::torn) {
    // Never written in full before any append, or zeroed by the commit after the last.
    EXPECT_TRUE(run.phone_book == ends.before || run.phone_book == ends.after)
        << "a torn undo record beside part of a load";
  } else {
    struct stat phone_book {};
    ASSERT_EQ(::stat((folder / "PHONEBK").c_str(), &phone_book), 0);
    EXPECT_EQ(undo.shape, UndoRecordShape::intact);
    EXPECT_EQ(undo.record.size_at_open, ends.before.size());
    // The attribute belongs to whatever file carries it; a file beside names its file.
    EXPECT_EQ(undo.record.file_number, attributes ? 0 : phone_book.st_ino);
    // The attribute's version is the one that fits inside the inode.
    EXPECT_EQ(run.undo->size(), attributes ? kAttributeUndoRecordSize : kUndoRecordSize);
  }
  expect_readers_see_committed_records(folder, run, ends, attributes);
}

struct SweepCase {
  bool existing;
  const char* when;  // "before" or "after" the call
  bool attributes = true;
};

std::string describe(const SweepCase& row) {
  return std::string(row.existing ? "existing" : "new") + " PHONEBK" +
         (row.attributes ? "" : " without attributes") + ", killed " + row.when + " the call";
}

void PrintTo(const SweepCase& row, std::ostream* out) {
  *out << describe(row);
}

class CrashSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CrashSweep, EveryKilledLoadIsUndoneOrKeptWhole) {
  const SweepCase& c = GetParam();
  const std::string before = c.existing ? records_for(numbered_listing(3, 70000)) : "";
  const LoadEnds ends{before, before + records_for(sweep_listing())};
  std::set<std::string> calls_hit;
  int kills = 0;
  for (int n = 1;; ++n) {
    TempDir folder;
    write_file(folder / "in.txt", sweep_listing());
    if (c.existing) write_file(folder / "PHONEBK", before);
    KilledRun run = run_killed(folder.path(), "in.txt", "any:" + std::to_string(n) + ":" + c.when,
                               c.attributes);
    SCOPED_TRACE("killed " + run.died_at);
    if (run.died_at.empty()) {
      EXPECT_EQ(run.child.exit_status, 0) << run.child.out;
      EXPECT_TRUE(run.phone_book == ends.after);
      EXPECT_FALSE(run.undo.has_value());
      break;
    }
    ++kills;
    calls_hit.insert(died_call(run.died_at));
    expect_killed_state_sound(folder.path(), run, ends, c.attributes);
    // An empty undo record, or one of zeros, holds no load: killed after the commit point,
    // or before any append.
    bool pending = run.undo && decode_undo_record(std::as_bytes(std::span(*run.undo))).shape !=
                                   UndoRecordShape::torn;
    Recovery recovery = recover(folder.path(), {.environment = environment_for(c.attributes)});
    EXPECT_EQ(recovery.problem, "");
    EXPECT_EQ(recovery.phone_book.size(), (pending ? ends.before : run.phone_book).size());
    EXPECT_TRUE(recovery.phone_book == (pending ? ends.before : run.phone_book));
    if (::testing::Test::HasFailure() || n > 200) break;
  }
  // Each kind of change the protocol makes, killed at least once.
  const std::vector<const char*> calls =
      c.attributes
          ? std::vector<const char*>{"write", "fsync", "fdatasync", "setxattr", "removexattr"}
          : std::vector<const char*>{"create", "write", "fsync", "fdatasync", "unlink"};
  if (!::testing::Test::HasFailure())
    for (const char* call : calls) {
      EXPECT_TRUE(calls_hit.contains(call)) << "never killed at " << call;
    }
  std::cout << describe(c) << ": " << kills << " kills\n";
  RecordProperty("kills", kills);
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashSweep,
                         ::testing::Values(SweepCase{true, "before"}, SweepCase{true, "after"},
                                           SweepCase{false, "before"}, SweepCase{false, "after"},
                                           SweepCase{true, "before", false},
                                           SweepCase{false, "after", false}),
                         [](const auto& row) {
                           return std::string(row.param.existing ? "Existing" : "New") +
                                  (row.param.attributes ? "" : "WithoutAttributes") +
                                  (row.param.when[0] == 'b' ? "KilledBefore" : "KilledAfter");
                         });

// A recovery killed part-way is finished by the run after it.
class CrashSweepOfRecovery : public ::testing::TestWithParam<bool> {};

TEST_P(CrashSweepOfRecovery, AKilledRecoveryIsFinishedByTheNextRun) {
  const bool attributes = GetParam();
  const std::string before = records_for(numbered_listing(3, 70000));
  std::set<std::string> calls_hit;
  int kills = 0;
  for (const char* when : {"before", "after"}) {
    for (int n = 1;; ++n) {
      TempDir folder;
      write_file(folder / "in.txt", sweep_listing());
      write_file(folder / "empty.txt", "");
      write_file(folder / "PHONEBK", before);
      // Killed after its second batch: the undo record and two batches are on disk.
      KilledRun load = run_killed(folder.path(), "in.txt", "write:3:after", attributes);
      ASSERT_TRUE(load.undo.has_value());
      KilledRun recovery = run_killed(folder.path(), "empty.txt",
                                      "any:" + std::to_string(n) + ":" + when, attributes);
      SCOPED_TRACE("recovery killed " + recovery.died_at);
      if (!recovery.died_at.empty()) {
        ++kills;
        calls_hit.insert(died_call(recovery.died_at));
      }
      // The undo record goes only once PHONEBK is back to before.
      EXPECT_TRUE(recovery.undo || recovery.phone_book == before);
      Recovery next = recover(folder.path(), {.environment = environment_for(attributes)});
      EXPECT_EQ(next.problem, "");
      EXPECT_TRUE(next.phone_book == before) << next.phone_book.size() << " bytes";
      if (recovery.died_at.empty() || ::testing::Test::HasFailure() || n > 50) break;
    }
  }
  EXPECT_TRUE(calls_hit.contains("ftruncate"));
  EXPECT_TRUE(calls_hit.contains(attributes ? "removexattr" : "unlink"));
  std::cout << "recovery of a killed load" << (attributes ? "" : " without attributes") << ": "
            << kills << " kills\n";
  RecordProperty("kills", kills);
}

INSTANTIATE_TEST_SUITE_P(Homes, CrashSweepOfRecovery, ::testing::Bool(), [](const auto& row) {
  return std::string(row.param ? "InTheAttribute" : "InAFileBeside");
});

}  // namespace
}  // namespace pbload::testing
