// The lock file over the fake file services: its layout, how a found one is judged, and a
// load that loses it, stands still, or meets a view's stale size or end.
#include "protocol/book_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader/driver.h"
#include "loader/load_buffers.h"
#include "tests/fake_file_services.h"
#include "tests/listing.h"
#include "tests/output_file.h"

namespace pbload {
namespace {

using testing::numbered_listing;
using testing::records_for;

const char* const kLock = "PHONEBK.pbload-lock";
const std::string kOld(2 * kRecordSize, 'o');
const std::string kOpenFailed = "error: in.txt or PHONEBK not found or access denied!\n";
const std::string kLockLost =
    "error: the lock file PHONEBK.pbload-lock is no longer this run's: another run took PHONEBK "
    "over while this one stood still past its lease; PHONEBK left to that run, which takes this "
    "load back!\n";

std::string lock_bytes(const LockHolder& holder) {
  LockFileBytes bytes = encode_lock_file(holder);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

LockHolder holder(std::string host, std::string boot, std::uint64_t pid_namespace,
                  std::uint64_t lease_milliseconds = kLeaseMilliseconds) {
  return {{std::move(host), std::move(boot), pid_namespace, 4321, 77}, "pbload",
          static_cast<std::uint32_t>(lease_milliseconds), 5};
}

struct RunResult {
  int status;
  std::string out;
};

RunResult run_with(FakeFileServices& files) {
  testing::OutputFile out;
  if (out.get() == nullptr) {
    ADD_FAILURE() << "no file for the output";
    return {-1, ""};
  }
  const char* arguments[] = {"in.txt"};
  int status = run(files, out.get(), arguments);
  return {status, out.text()};
}

void prepare(FakeFileServices& files, const std::string& listing = numbered_listing(3)) {
  files.add_file("in.txt", listing);
  files.add_file("PHONEBK", kOld);
}

TEST(BookLock, ItsLayoutReadsBackAndRefusesAnythingElse) {
  LockHolder written = holder("a-host", "0b5e7c1d-2f3a-4b5c-8d9e-0f1a2b3c4d5e", 4026531836, 400);
  LockFileBytes bytes = encode_lock_file(written);
  LockHolder read;
  ASSERT_TRUE(decode_lock_file(bytes, read));
  EXPECT_EQ(read.process.host, "a-host");
  EXPECT_EQ(read.process.boot, written.process.boot);
  EXPECT_EQ(read.process.pid_namespace, 4026531836u);
  EXPECT_EQ(read.process.pid, 4321u);
  EXPECT_EQ(read.process.start, 77u);
  EXPECT_EQ(read.program, "pbload");
  EXPECT_EQ(read.lease_milliseconds, 400u);
  EXPECT_EQ(read.lease, 5u);
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_TRUE(text.starts_with("pbload-lock 1\nhost    a-host ")) << text;
  EXPECT_TRUE(text.ends_with("\nlease   00000000000000000005\n")) << text;
  for (std::size_t cut : {std::size_t{0}, std::size_t{13}, kLockFileSize - 1}) {
    EXPECT_FALSE(decode_lock_file(std::span(bytes).first(cut), read)) << cut;
  }
  LockFileBytes wrong = bytes;
  wrong[kLockFileSize - 3] = std::byte{'x'};  // a lease that is no number
  EXPECT_FALSE(decode_lock_file(wrong, read));
}

// A lock file found beside PHONEBK, judged: a live one ends the run as the open's lock does;
// a gone one is taken over and the load goes through.
struct FoundCase {
  const char* name;
  std::string lock;  // the file found
  ProcessLiveness liveness;
  bool lease_moves;  // its holder renews it while it is watched
  int status;
  std::uint64_t most_watched;   // milliseconds the run may watch it for, at most
  std::uint64_t least_watched;  // and at least
};

void PrintTo(const FoundCase& row, std::ostream* out) {
  *out << row.name;
}

const FoundCase kFoundCases[] = {
    {"ThisHostsRunAlive", lock_bytes(holder("here", "boot", 1)), ProcessLiveness::alive, false,
     8, 0, 0},
    {"ThisHostsRunGone", lock_bytes(holder("here", "boot", 1)), ProcessLiveness::gone, false, 0,
     0, 0},
    {"ThisHostsEarlierBoot", lock_bytes(holder("here", "old boot", 1)), ProcessLiveness::alive,
     false, 0, 0, 0},
    {"AnotherHostRenewing", lock_bytes(holder("there", "boot", 1)), ProcessLiveness::alive, true,
     8, kLeaseMilliseconds, 1},
    {"AnotherHostStill", lock_bytes(holder("there", "boot", 1)), ProcessLiveness::alive, false, 0,
     kLeaseMilliseconds + kLeaseMilliseconds / 8, kLeaseMilliseconds},
    // The holder's own period decides, not this run's.
    {"AnotherHostStillWithAShortLease", lock_bytes(holder("there", "boot", 1, 400)),
     ProcessLiveness::alive, false, 0, 500, 400},
    // Another container on this host: its pid says nothing here.
    {"AnotherPidNamespaceStill", lock_bytes(holder("here", "boot", 2)), ProcessLiveness::alive,
     false, 0, kLeaseMilliseconds + kLeaseMilliseconds / 8, kLeaseMilliseconds},
    // No /proc to tell: the lease does.
    {"ThisHostUnknownRenewing", lock_bytes(holder("here", "boot", 1)), ProcessLiveness::unknown,
     true, 8, kLeaseMilliseconds, 1},
    // Being made, or emptied by a power cut: an eighth of this run's own period.
    {"TornStill", "", ProcessLiveness::alive, false, 0, kLeaseMilliseconds / 8 + 100,
     kLeaseMilliseconds / 8},
    {"TornGrowing", "pbload-lock 1\n", ProcessLiveness::alive, true, 8, kLeaseMilliseconds / 8,
     1},
    // A planted lock that asks to be watched for ever is watched for a minute.
    {"AnotherHostWithAnEndlessLease", lock_bytes(holder("there", "boot", 1, 9999999999)),
     ProcessLiveness::alive, false, 0, 64000, 60000},
};

class LockFound : public ::testing::TestWithParam<FoundCase> {};

TEST_P(LockFound, IsJudgedLiveOrTakenOver) {
  const FoundCase& c = GetParam();
  FakeFileServices files;
  prepare(files);
  files.set_liveness(c.liveness);
  files.write_as_another(kLock, c.lock);
  std::uint64_t watched = 0;
  files.on_pause([&](std::uint64_t waited) {
    watched = waited;
    if (c.lease_moves) {
      std::string renewed = *files.contents(kLock);
      renewed.back() ^= 1;
      files.write_as_another(kLock, renewed);
    }
  });

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, c.status);
  EXPECT_LE(watched, c.most_watched);
  EXPECT_GE(watched, c.least_watched);
  if (c.status == 8) {
    EXPECT_EQ(result.out, kOpenFailed);
    EXPECT_EQ(*files.contents("PHONEBK"), kOld);
    ASSERT_NE(files.contents(kLock), nullptr);  // another's: left as it is
  } else {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(*files.contents("PHONEBK"), kOld + records_for(numbered_listing(3)));
    EXPECT_EQ(files.contents(kLock), nullptr);
  }
  // A lock taken over is renamed aside and removed: no name of it is left.
  for (const std::string& name : {std::string(".pbload-stale-lock-100-1")}) {
    EXPECT_EQ(files.contents(name), nullptr) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LockFound, ::testing::ValuesIn(kFoundCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Between the judgement and the rename another run made the lock anew: the file renamed is
// not the one judged, so it is put back, and that run's lock is live.
TEST(BookLock, AFileMadeAgainAfterTheJudgementIsPutBackAndLive) {
  FakeFileServices files;
  prepare(files);
  files.set_liveness(ProcessLiveness::gone);
  files.write_as_another(kLock, lock_bytes(holder("here", "boot", 1)));
  const std::string newer = lock_bytes(holder("there", "boot", 1));
  files.before_call(FakeCall::rename_lock, 1, [&] { files.write_as_another(kLock, newer); });

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.out, kOpenFailed);
  ASSERT_NE(files.contents(kLock), nullptr);
  EXPECT_EQ(*files.contents(kLock), newer);
  EXPECT_EQ(*files.contents("PHONEBK"), kOld);
}

// Another run took the lock over while this one stood still: at its commit this run finds
// the lock another's and touches PHONEBK no more, its load left for that run to take back.
TEST(BookLock, ALoadWhoseLockWasTakenOverNeitherCommitsNorCutsBack) {
  FakeFileServices files;
  prepare(files);
  const std::string other = lock_bytes(holder("there", "boot", 1));
  files.before_call(FakeCall::append, 1, [&] { files.write_as_another(kLock, other); });

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.out, kLockLost);
  EXPECT_EQ(*files.contents("PHONEBK"), kOld + records_for(numbered_listing(3)));
  EXPECT_NE(files.attribute("PHONEBK"), nullptr);  // the new holder's to act on
  EXPECT_NE(files.contents("PHONEBK.pbload-pending"), nullptr);
  ASSERT_NE(files.contents(kLock), nullptr);
  EXPECT_EQ(*files.contents(kLock), other);
}

// A run that stood still past half its lease reads its lock before its next append: once
// it is another's, nothing more is written, over the new holder's records least of all.
TEST(BookLock, ALoadThatStoodStillAppendsNothingOnceItsLockIsAnothers) {
  FakeFileServices files;
  std::string listing;
  for (int i = 0; i < 2000; ++i) listing += testing::listing_line(testing::numbered_entry(i)) + "\n";
  prepare(files, listing);
  files.before_call(FakeCall::append, 1, [&] {  // stands still at its first append
    files.advance_clock(kLeaseMilliseconds);
    files.write_as_another(kLock, lock_bytes(holder("there", "boot", 1)));
  });

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.out, kLockLost);
  EXPECT_EQ(files.contents("PHONEBK")->size(), kOld.size() + records_in_batches(1) * kRecordSize);
}

// The same stand-still with the lock still this run's: it reads it, finds it its own, and
// goes on.
TEST(BookLock, ALoadThatStoodStillGoesOnWhileItsLockIsItsOwn) {
  FakeFileServices files;
  std::string listing;
  for (int i = 0; i < 2000; ++i) listing += testing::listing_line(testing::numbered_entry(i)) + "\n";
  prepare(files, listing);
  files.before_call(FakeCall::append, 2, [&] {
    files.advance_clock(kLeaseMilliseconds);
    files.renew_lock();  // late: it proves nothing of the time between
  });

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(*files.contents("PHONEBK") == kOld + records_for(listing));
}

// A view whose cache keeps an older, smaller size (one record and a half of the two): the
// size is learnt from the file system, so no partial record is seen and nothing committed
// is written over.
TEST(BookLock, AViewsStaleSizeIsNeitherTrustedNorWrittenOver) {
  FakeFileServices files;
  prepare(files);
  files.keep_stale_size(kRecordSize + kRecordSize / 2);

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(*files.contents("PHONEBK"), kOld + records_for(numbered_listing(3)));
}

// Bytes that reach PHONEBK past the lock (a program that takes none) while the load runs:
// its end is not where its records end, so it fails and is cut back.
TEST(BookLock, AnEndThatMovedPastTheLockFailsTheLoad) {
  FakeFileServices files;
  prepare(files);
  files.before_call(FakeCall::sync, 1, [&] {
    files.write_as_another("PHONEBK", *files.contents("PHONEBK") + std::string(7, 'x'));
  });

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.out,
            "error: PHONEBK ends at " + std::to_string(kOld.size() + 3 * kRecordSize + 7) +
                " bytes, not where this load's records end: a program that takes no lock wrote "
                "to it meanwhile; PHONEBK left unchanged!\n");
}

// A view that refuses to remove a file still open (smbnetfs): the file beside and the lock
// file are closed before their names go, so neither is left.
TEST(BookLock, NothingIsLeftWhereAViewRemovesNoOpenFile) {
  FakeFileServices files;
  prepare(files);
  files.keep_no_attributes();
  files.refuse_removing_open_files();

  RunResult result = run_with(files);

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(files.contents("PHONEBK.pbload-undo"), nullptr);
  EXPECT_EQ(files.contents(kLock), nullptr);
}

}  // namespace
}  // namespace pbload
