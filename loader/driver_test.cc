// The driver against the fake file services: statuses, exact messages and PHONEBK's bytes.
#include "loader/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loader/load_buffers.h"
#include "record/undo_record.h"
#include "tests/fake_file_services.h"
#include "tests/listing.h"

namespace pbload {
namespace {

using testing::listing_line;
using testing::numbered_entry;
using testing::numbered_listing;
using testing::records_for;

const std::string kOldContent(2 * kRecordSize, 'o');  // records of earlier loads
const char* const kUndoName = "PHONEBK.pbload-undo";

// Enough lines for many appends, full batches and a partial one, and many reads.
constexpr int kBigListingLines = 2000;
std::string big_listing() {
  std::string listing;
  for (int i = 0; i < kBigListingLines; ++i) listing += listing_line(numbered_entry(i)) + "\n";
  return listing;
}

// The big listing's appends: its full batches, then a partial one.
constexpr int kBigListingAppends = [] {
  std::size_t appends = 0;
  while (records_in_batches(appends + 1) < static_cast<std::size_t>(kBigListingLines)) ++appends;
  return static_cast<int>(appends) + 1;
}();

struct RunResult {
  int status;
  std::string out;
};

RunResult run_with(FakeFileServices& files, std::vector<const char*> arguments) {
  std::FILE* out = std::tmpfile();
  int status = run(files, out, arguments);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, got);
  std::fclose(out);
  return {status, text};
}

enum class Left { unchanged, loaded, partial };

struct FaultCase {
  const char* name;
  std::vector<FakeFault> faults;
  int status;
  std::string message;
  Left phone_book;
};

void PrintTo(const FaultCase& row, std::ostream* out) {
  *out << row.name;
}

const std::string kReadFailed =
    "error: cannot read in.txt: Input/output error; PHONEBK left unchanged!\n";
const std::string kWriteFailed =
    "error: cannot write PHONEBK: Input/output error; PHONEBK left unchanged!\n";
const std::string kDiskFull =
    "error: cannot write PHONEBK: No space left on device; PHONEBK left unchanged!\n";
const std::string kOpenFailed = "error: in.txt or PHONEBK not found or access denied!\n";

const FaultCase kFaultCases[] = {
    {"NoFault", {}, 0, "", Left::loaded},
    {"FirstReadFails", {{FakeCall::read, 1}}, 10, kReadFailed, Left::unchanged},
    {"ReadFailsAfterAnAppend", {{FakeCall::read, 40}}, 10, kReadFailed, Left::unchanged},
    {"FirstAppendFails",
     {{FakeCall::append, 1, std::errc::no_space_on_device}},
     10,
     kDiskFull,
     Left::unchanged},
    {"LastAppendFails",
     {{FakeCall::append, kBigListingAppends, std::errc::no_space_on_device}},
     10,
     kDiskFull,
     Left::unchanged},
    {"SyncFails", {{FakeCall::sync, 1}}, 10, kWriteFailed, Left::unchanged},
    {"UndoRecordCannotBeWritten",
     {{FakeCall::write_undo, 1, std::errc::read_only_file_system}},
     10,
     "error: cannot write PHONEBK.pbload-undo: Read-only file system; PHONEBK left unchanged!\n",
     Left::unchanged},
    {"UndoRecordCannotBeSynced",
     {{FakeCall::sync_undo, 1}},
     10,
     "error: cannot write PHONEBK.pbload-undo: Input/output error; PHONEBK left unchanged!\n",
     Left::unchanged},
    {"UndoRecordCannotBeEmptiedAtCommit",
     {{FakeCall::empty_undo, 1}},
     10,
     "error: cannot write PHONEBK.pbload-undo: Input/output error; PHONEBK left unchanged!\n",
     Left::unchanged},
    {"CommitCannotBeSynced",  // the undo record's sync, its folder's, then the commit's
     {{FakeCall::sync_undo, 3}},
     10,
     "error: cannot write PHONEBK.pbload-undo: Input/output error; PHONEBK left unchanged!\n",
     Left::unchanged},
    // Past the commit point: an undo record of zeros left behind undoes nothing.
    {"UndoRecordCannotBeRemovedAfterCommit", {{FakeCall::remove_undo, 1}}, 0, "", Left::loaded},
    {"SyncOfTheCutBackFails",
     {{FakeCall::append, 1}, {FakeCall::sync, 1}},
     10,
     "error: cannot write PHONEBK: Input/output error; PHONEBK may end in a partial load!\n",
     Left::unchanged},
    {"AppendAndCutBackFail",
     {{FakeCall::append, 2}, {FakeCall::cut_back, 1}},
     10,
     "error: cannot write PHONEBK: Input/output error; PHONEBK may end in a partial load!\n",
     Left::partial},
    {"ReadAndCutBackFail",
     {{FakeCall::read, 40}, {FakeCall::cut_back, 1}},
     10,
     "error: cannot read in.txt: Input/output error; PHONEBK may end in a partial load!\n",
     Left::partial},
    {"ReadFailsBeforeAnyAppend",  // nothing to cut back, so a failing cut-back is not tried
     {{FakeCall::read, 1}, {FakeCall::cut_back, 1}},
     10,
     kReadFailed,
     Left::unchanged},
    {"SourceOpenRefused",
     {{FakeCall::open_source, 1, std::errc::permission_denied}},
     8,
     kOpenFailed,
     Left::unchanged},
    {"PhoneBookLocked",
     {{FakeCall::open_phone_book, 1, std::errc::resource_unavailable_try_again}},
     8,
     kOpenFailed,
     Left::unchanged},
};

class DriverFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DriverFaultTest, EndsWithStatusMessageAndBytes) {
  const FaultCase& c = GetParam();
  const std::string listing = big_listing();
  FakeFileServices files;
  files.add_file("in.txt", listing);
  files.add_file("PHONEBK", kOldContent);
  files.set_read_size(4000);
  for (const FakeFault& fault : c.faults) files.fail(fault);

  RunResult result = run_with(files, {"in.txt"});

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.message);
  const std::string& left = *files.contents("PHONEBK");
  switch (c.phone_book) {
    case Left::unchanged:
      EXPECT_EQ(left, kOldContent);
      break;
    case Left::loaded:
      EXPECT_EQ(left, kOldContent + records_for(listing));
      break;
    case Left::partial:
      EXPECT_GT(left.size(), kOldContent.size());
      EXPECT_EQ(left.substr(0, kOldContent.size()), kOldContent);
      break;
  }
  // An undo record that could act outlives the run only where PHONEBK may still hold part
  // of the load.
  bool may_be_partial = c.message.ends_with("may end in a partial load!\n");
  const std::string* undo = files.contents(kUndoName);
  bool could_act = undo != nullptr && decode_undo_record(std::as_bytes(std::span(*undo))).shape !=
                                          UndoRecordShape::torn;
  EXPECT_EQ(could_act, may_be_partial);
}

INSTANTIATE_TEST_SUITE_P(Table, DriverFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An earlier run's leftovers: PHONEBK's bytes and what stands under the undo record's name.
struct RecoveryCase {
  const char* name;
  std::string phone_book;
  // The undo record's bytes, given PHONEBK's inode; nullopt for none.
  std::function<std::optional<std::string>(std::uint64_t inode)> undo;
  FakeFileKind undo_kind;
  std::vector<FakeFault> faults;
  int status;
  std::string message;
  std::string phone_book_after;  // before this run's own records, when it loads
  bool undo_left;
};

void PrintTo(const RecoveryCase& row, std::ostream* out) {
  *out << row.name;
}

const std::string kTail(1500, 't');  // what a load that died left: a record and a half

std::uint64_t fingerprint_of(const std::string& record) {
  return record_fingerprint(std::as_bytes(std::span(record.data(), kRecordSize)));
}

std::optional<std::string> undo_bytes(std::uint64_t size, std::uint64_t inode,
                                      std::uint64_t fingerprint = fingerprint_of(kTail)) {
  UndoRecordBytes bytes = encode_undo_record({size, inode, fingerprint});
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An undo record as the first version wrote it: no fingerprint, 36 bytes.
std::optional<std::string> version1_undo_bytes(std::uint64_t size, std::uint64_t inode) {
  std::string bytes("pbload undo 1\n\0\0", 16);
  for (std::uint64_t value : {size, inode}) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i));
  }
  std::uint32_t crc = crc32(std::as_bytes(std::span(bytes.data(), bytes.size())));
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(crc >> (8 * i));
  return bytes;
}

auto no_undo() {
  return [](std::uint64_t) { return std::optional<std::string>(); };
}
auto undo_naming(std::uint64_t size, std::uint64_t inode_offset = 0) {
  return [=](std::uint64_t inode) { return undo_bytes(size, inode + inode_offset); };
}
auto undo_of_another_load(std::uint64_t size) {
  return [=](std::uint64_t inode) { return undo_bytes(size, inode, fingerprint_of(kOldContent)); };
}
auto version1_undo_naming(std::uint64_t size) {
  return [=](std::uint64_t inode) { return version1_undo_bytes(size, inode); };
}
auto undo_holding(std::string bytes) {
  return [=](std::uint64_t) { return std::optional(bytes); };
}

const std::string kUnchanged = "; PHONEBK left unchanged!\n";
const std::string kPartial100 =
    "error: PHONEBK ends in a partial record of 100 bytes; PHONEBK left unchanged!\n";

const RecoveryCase kRecoveryCases[] = {
    {"NoUndoRecord", kOldContent, no_undo(), {}, {}, 0, "", kOldContent, false},
    {"UndoRecordTakesTheTailBack",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"UndoRecordOfANewPhoneBook", kTail, undo_naming(0), {}, {}, 0, "", "", false},
    {"UndoRecordOverAnAppendThatLandedAsZeros",
     kOldContent + std::string(kRecordSize, '\0'),
     undo_naming(kOldContent.size()),
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"Version1UndoRecordIsStillTakenBack",
     kOldContent + kTail,
     version1_undo_naming(kOldContent.size()),
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"UndoRecordOfAnotherLoadIsARestoredFile",
     kOldContent + kTail,
     undo_of_another_load(kOldContent.size()),
     {},
     {},
     10,
     "error: PHONEBK.pbload-undo is not of the load that follows it in PHONEBK (the record at "
     "byte 2384 differs)" +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"PhoneBookCannotBeReadBack",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {},
     {{FakeCall::read_back, 1}},
     10,
     "error: cannot read PHONEBK: Input/output error" + kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordOfAFinishedCutBack",
     kOldContent,
     undo_naming(kOldContent.size()),
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"EmptyUndoRecordIsTorn", kOldContent, undo_holding(""), {}, {}, 0, "", kOldContent, false},
    {"ZeroUndoRecordIsTorn",
     kOldContent,
     undo_holding(std::string(36, '\0')),
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"PartialRecordWithoutUndoRecord",
     kOldContent + std::string(100, 'p'),
     no_undo(),
     {},
     {},
     10,
     kPartial100,
     kOldContent + std::string(100, 'p'),
     false},
    {"PartialRecordOfOneByte", kOldContent + "p", no_undo(), {}, {}, 10,
     "error: PHONEBK ends in a partial record of 1 byte; PHONEBK left unchanged!\n",
     kOldContent + "p", false},
    {"PartialRecordWithTornUndoRecord",
     kOldContent + std::string(100, 'p'),
     undo_holding(""),
     {},
     {},
     10,
     kPartial100,
     kOldContent + std::string(100, 'p'),
     false},
    {"ForeignUndoRecord",
     kOldContent + kTail,
     undo_holding(std::string(36, 'x')),
     {},
     {},
     10,
     "error: PHONEBK.pbload-undo is not an undo record" + kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordNotARegularFile",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {.regular = false},
     {},
     10,
     "error: PHONEBK.pbload-undo is not a regular file" + kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordOfAnotherOwner",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {.owner_may_write = false},
     {},
     10,
     "error: PHONEBK.pbload-undo belongs to user intruder, who may not write PHONEBK" + kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordOfAnotherFile",
     kOldContent + kTail,
     undo_naming(kOldContent.size(), 1),
     {},
     {},
     10,
     "error: PHONEBK.pbload-undo is the undo record of another PHONEBK" + kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordNamingPartOfARecord",
     kOldContent + kTail,
     undo_naming(1000),
     {},
     {},
     10,
     "error: PHONEBK.pbload-undo names a size of 1000 bytes, which PHONEBK cannot go back to" +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordNamingMoreThanThereIs",
     kOldContent,
     undo_naming(3 * kRecordSize),
     {},
     {},
     10,
     "error: PHONEBK.pbload-undo names a size of 3576 bytes, which PHONEBK cannot go back to" +
         kUnchanged,
     kOldContent,
     true},
    {"UndoRecordUnreadable",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {},
     {{FakeCall::read_undo, 1}},
     10,
     "error: cannot read PHONEBK.pbload-undo: Input/output error" + kUnchanged,
     kOldContent + kTail,
     true},
    {"RecoveryCutBackFails",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {},
     {{FakeCall::cut_back, 1}},
     10,
     "error: cannot undo an unfinished load of PHONEBK: Input/output error; "
     "PHONEBK.pbload-undo kept for the next run!\n",
     kOldContent + kTail,
     true},
    {"RecoveryRemovalFails",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {},
     {{FakeCall::remove_undo, 1}},
     10,
     "error: cannot undo an unfinished load of PHONEBK: Input/output error; "
     "PHONEBK.pbload-undo kept for the next run!\n",
     kOldContent,
     true},
};

class DriverRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(DriverRecoveryTest, TakesBackWhatItCanTrustAndRefusesTheRest) {
  const RecoveryCase& c = GetParam();
  const std::string listing = numbered_listing(3);
  for (const std::string& source : {listing, std::string()}) {
    SCOPED_TRACE(source.empty() ? "empty source" : "three lines");
    FakeFileServices files;
    files.add_file("in.txt", source);
    files.add_file("PHONEBK", c.phone_book);
    if (auto undo = c.undo(files.inode_of("PHONEBK"))) {
      files.add_file(kUndoName, *undo, false, c.undo_kind);
    }
    for (const FakeFault& fault : c.faults) files.fail(fault);

    RunResult result = run_with(files, {"in.txt"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.message);
    std::string expected = c.phone_book_after + (c.status == 0 ? records_for(source) : "");
    EXPECT_TRUE(*files.contents("PHONEBK") == expected) << "PHONEBK differs";
    EXPECT_EQ(files.contents(kUndoName) != nullptr, c.undo_left);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DriverRecoveryTest, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Driver, WrongArgumentCountTouchesNothing) {
  for (std::vector<const char*> arguments : {std::vector<const char*>{}, {"a", "b"}}) {
    FakeFileServices files;
    files.add_file("a", "line\n");
    RunResult result = run_with(files, arguments);
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.out, "parameter error: pbload <infile>\n");
    EXPECT_EQ(files.contents("PHONEBK"), nullptr);
  }
}

TEST(Driver, MissingSourceStillCreatesAnEmptyPhoneBook) {
  FakeFileServices files;
  RunResult result = run_with(files, {"missing %s %n.txt"});
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.out, "error: missing %s %n.txt or PHONEBK not found or access denied!\n");
  ASSERT_NE(files.contents("PHONEBK"), nullptr);
  EXPECT_EQ(*files.contents("PHONEBK"), "");
}

TEST(Driver, PhoneBookAsItsOwnSourceIsRefused) {
  FakeFileServices files;
  files.add_file("PHONEBK", kOldContent);
  RunResult result = run_with(files, {"PHONEBK"});
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.out, "error: PHONEBK or PHONEBK not found or access denied!\n");
  EXPECT_EQ(*files.contents("PHONEBK"), kOldContent);
}

TEST(Driver, PhoneBookWithSeveralNamesIsRefused) {
  for (const std::string& source : {numbered_listing(3), std::string()}) {
    FakeFileServices files;
    files.add_file("in.txt", source);
    files.add_file("PHONEBK", kOldContent, false, {.links = 2});
    RunResult result = run_with(files, {"in.txt"});
    EXPECT_EQ(result.status, 10);
    EXPECT_EQ(result.out,
              "error: PHONEBK has 2 names (hard links), and an undo record can guard only one; "
              "PHONEBK left unchanged!\n");
    EXPECT_EQ(*files.contents("PHONEBK"), kOldContent);
  }
}

TEST(Driver, GuardsInterruptsWhileLoadingAndHoldsThemToCommit) {
  FakeFileServices files;
  files.add_file("in.txt", "one line\n");
  EXPECT_EQ(run_with(files, {"in.txt"}).status, 0);
  EXPECT_TRUE(files.interrupts_guarded());
  EXPECT_TRUE(files.interrupts_held());
}

}  // namespace
}  // namespace pbload
