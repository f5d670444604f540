// The driver against the fake file services: statuses, exact messages and PHONEBK's bytes.
#include "loader/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loader/load_buffers.h"
#include "tests/fake_file_services.h"
#include "tests/listing.h"
#include "tests/output_file.h"
#include "undo/undo_record.h"

namespace pbload {
namespace {

using testing::listing_line;
using testing::numbered_entry;
using testing::numbered_listing;
using testing::records_for;

const std::string kOldContent(2 * kRecordSize, 'o');  // records of earlier loads
const char* const kUndoFile = "PHONEBK.pbload-undo";

// Where the undo record lives: PHONEBK's attribute, or a file beside it where the file
// system keeps no attributes, or (read only) a file an earlier version left beside it
// where the attribute is the home now.
enum class Place { attribute, file_beside, earlier_file };

std::string words_of(Place place) {
  return place == Place::attribute ? "PHONEBK's attribute user.pbload.undo" : kUndoFile;
}

// text with each {undo} replaced by how messages name the record in place.
std::string with_undo(std::string text, Place place) {
  for (std::size_t at; (at = text.find("{undo}")) != std::string::npos;) {
    text.replace(at, 6, words_of(place));
  }
  return text;
}

// The undo record in place, or nullptr when there is none.
const std::string* undo_in(const FakeFileServices& files, Place place) {
  return place == Place::attribute ? files.attribute("PHONEBK") : files.contents(kUndoFile);
}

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
  testing::OutputFile out;
  if (out.get() == nullptr) {
    ADD_FAILURE() << "no file for the output";
    return {-1, ""};
  }
  int status = run(files, out.get(), arguments);
  return {status, out.text()};
}

enum class Left { unchanged, loaded, partial };

struct FaultCase {
  const char* name;
  std::vector<FakeFault> faults;
  int status;
  std::string message;  // {undo}: the undo record, as its place names it
  Left phone_book;
  std::optional<Place> only = std::nullopt;  // a row of one place's own calls
  bool lock_left = false;                    // the lock file outlives the run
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
const std::string kUndoFailed =
    "error: cannot write {undo}: Input/output error; PHONEBK left unchanged!\n";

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
     "error: cannot write {undo}: Read-only file system; PHONEBK left unchanged!\n",
     Left::unchanged},
    {"UndoRecordCannotBeSynced", {{FakeCall::sync_undo, 1}}, 10, kUndoFailed, Left::unchanged},
    {"UndoRecordCannotBeEmptiedAtCommit",
     {{FakeCall::empty_undo, 1}},
     10,
     kUndoFailed,
     Left::unchanged},
    // The record's sync, then the commit's.
    {"CommitCannotBeSynced",
     {{FakeCall::sync_undo, 2}},
     10,
     kUndoFailed,
     Left::unchanged,
     Place::attribute},
    // The record's sync, its folder's, then the commit's.
    {"CommitOfTheFileBesideCannotBeSynced",
     {{FakeCall::sync_undo, 3}},
     10,
     kUndoFailed,
     Left::unchanged,
     Place::file_beside},
    // A commit whose sync fails puts its record back, so that a cut-back that fails too
    // leaves it for the next run.
    {"CommitAndCutBackFail",
     {{FakeCall::sync_undo, 2}, {FakeCall::cut_back, 1}},
     10,
     "error: cannot write {undo}: Input/output error; PHONEBK may end in a partial load!\n",
     Left::loaded,
     Place::attribute},
    {"ZeroingAtCommitAndCutBackFail",
     {{FakeCall::empty_undo, 1}, {FakeCall::cut_back, 1}},
     10,
     "error: cannot write {undo}: Input/output error; PHONEBK may end in a partial load!\n",
     Left::loaded,
     Place::file_beside},
    // The beacon that tells views without attributes of the record: made, written, its name
    // synced, all before the attribute; where the folder refuses it, no view could load.
    {"BeaconCannotBeMade",
     {{FakeCall::beacon, 1}},
     10,
     "error: cannot write PHONEBK.pbload-pending: Input/output error; PHONEBK left unchanged!\n",
     Left::unchanged,
     Place::attribute},
    {"BeaconsNameCannotBeSynced",
     {{FakeCall::beacon, 3}},
     10,
     "error: cannot write PHONEBK.pbload-pending: Input/output error; PHONEBK left unchanged!\n",
     Left::unchanged,
     Place::attribute},
    // The lock file stood beside PHONEBK, so a refused beacon is no folder's rule: a failure.
    {"BeaconRefused",
     {{FakeCall::beacon, 1, std::errc::permission_denied}},
     10,
     "error: cannot write PHONEBK.pbload-pending: Permission denied; PHONEBK left unchanged!\n",
     Left::unchanged,
     Place::attribute},
    // Past the commit point, a beacon left behind is only stale.
    {"BeaconCannotBeRemovedAfterCommit", {{FakeCall::beacon, 4}}, 0, "", Left::loaded},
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
    // The lock file's calls.
    {"LockCannotBeMade",
     {{FakeCall::make_lock, 1}},
     10,
     "error: cannot take the lock file PHONEBK.pbload-lock: Input/output error; PHONEBK left "
     "unchanged!\n",
     Left::unchanged},
    {"LockRefusedByTheFolder",
     {{FakeCall::make_lock, 1, std::errc::permission_denied}},
     10,
     "error: cannot make the lock file PHONEBK.pbload-lock: Permission denied: a load through "
     "another view of PHONEBK's folder (a network mount) would not see this one, so only a user "
     "who may write that folder can load; PHONEBK left unchanged!\n",
     Left::unchanged},
    {"LockCannotBeReadBack",
     {{FakeCall::read_lock, 1}},
     10,
     "error: cannot take the lock file PHONEBK.pbload-lock: Input/output error; PHONEBK left "
     "unchanged!\n",
     Left::unchanged},
    // Not known to be this run's: nothing more is touched, and the next run takes it back.
    {"LockCannotBeReadBeforeTheCommit",
     {{FakeCall::read_lock, 2}},
     10,
     "error: cannot read the lock file PHONEBK.pbload-lock: Input/output error; PHONEBK left as "
     "it is, for the next run to take this load back!\n",
     Left::partial},
    // Past the commit point: a lock file left is a gone run's, which the next run takes over.
    {"LockCannotBeRemoved", {{FakeCall::remove_lock, 1}}, 0, "", Left::loaded, std::nullopt, true},
    {"EndCannotBeLearnt",
     {{FakeCall::prove_end, 1}},
     10,
     "error: cannot learn where PHONEBK ends: Input/output error; PHONEBK left unchanged!\n",
     Left::unchanged},
    {"EndCannotBeLearntBeforeTheCommit",
     {{FakeCall::prove_end, 2}},
     10,
     "error: cannot learn where PHONEBK ends: Input/output error; PHONEBK left unchanged!\n",
     Left::unchanged},
};

class DriverFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DriverFaultTest, EndsWithStatusMessageAndBytes) {
  const FaultCase& c = GetParam();
  const std::string listing = big_listing();
  for (Place place : {Place::attribute, Place::file_beside}) {
    if (c.only && *c.only != place) continue;
    SCOPED_TRACE(words_of(place));
    FakeFileServices files;
    files.add_file("in.txt", listing);
    files.add_file("PHONEBK", kOldContent);
    if (place == Place::file_beside) files.keep_no_attributes();
    files.set_read_size(4000);
    for (const FakeFault& fault : c.faults) files.fail(fault);

    RunResult result = run_with(files, {"in.txt"});

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, with_undo(c.message, place));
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
    // An undo record that could act outlives the run only where PHONEBK may still hold
    // part of the load.
    bool may_be_partial = c.message.ends_with("may end in a partial load!\n") ||
                          c.message.ends_with("to take this load back!\n");
    const std::string* undo = undo_in(files, place);
    bool could_act = undo != nullptr && decode_undo_record(std::as_bytes(std::span(*undo))).shape !=
                                            UndoRecordShape::torn;
    EXPECT_EQ(could_act, may_be_partial);
    // The beacon stands exactly while its attribute holds a load, but for a stale one left
    // after the commit.
    const bool beacon_left = files.contents("PHONEBK.pbload-pending") != nullptr;
    if (std::string(c.name) != "BeaconCannotBeRemovedAfterCommit") {
      EXPECT_EQ(beacon_left, could_act && place == Place::attribute);
    }
    EXPECT_EQ(files.contents("PHONEBK.pbload-lock") != nullptr, c.lock_left);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DriverFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An earlier run's leftovers: PHONEBK's bytes and its undo record, in each place it may be.
struct RecoveryCase {
  const char* name;
  std::string phone_book;
  // The undo record's bytes, given PHONEBK's inode; nullopt for none.
  std::function<std::optional<std::string>(std::uint64_t inode)> undo;
  std::vector<Place> places;  // each a run of its own
  FakeFileKind undo_kind;
  std::vector<FakeFault> faults;
  int status;
  std::string message;           // {undo}: the record, {remove}: how a person removes it
  std::string phone_book_after;  // before this run's own records, when it loads
  bool undo_left;
};

void PrintTo(const RecoveryCase& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<Place> kEveryPlace = {Place::attribute, Place::file_beside, Place::earlier_file};
const std::vector<Place> kFilesBeside = {Place::file_beside, Place::earlier_file};

const std::string kTail(1500, 't');  // what a load that died left: a record and a half
const std::string kOldThree(3 * kRecordSize, 'o');
// A first record at byte 3576 whose part in the page it shares with committed records
// (up to byte 4096) never reached the disk, though its new page did.
const std::string kTornAcrossAPage = std::string(520, '\0') + std::string(672, 't');
// Its second sector is some other record's.
const std::string kOneSectorForeign =
    std::string(200, 't') + std::string(512, 'x') + std::string(480, 't');

std::string bytes_of(const UndoRecordBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The record of a load at size whose first record was meant to be first.
std::optional<std::string> undo_bytes(std::uint64_t size, std::uint64_t inode,
                                      const std::string& first = kTail) {
  return bytes_of(encode_undo_record(
      make_undo_record(size, inode, std::as_bytes(std::span(first.data(), kRecordSize)))));
}

auto no_undo() {
  return [](std::uint64_t) { return std::optional<std::string>(); };
}
auto undo_naming(std::uint64_t size, std::uint64_t inode_offset = 0) {
  return [=](std::uint64_t inode) { return undo_bytes(size, inode + inode_offset); };
}
auto undo_of_load(std::uint64_t size, const std::string& first) {
  return [=](std::uint64_t inode) { return undo_bytes(size, inode, first); };
}
auto older_undo_naming(int version, std::uint64_t size, const std::string& phone_book) {
  return [=](std::uint64_t inode) {
    return std::optional(testing::older_undo_record_bytes(version, size, inode, phone_book));
  };
}
auto undo_holding(std::string bytes) {
  return [=](std::uint64_t) { return std::optional(bytes); };
}

const std::string kUnchanged = "; PHONEBK left unchanged!\n";
const std::string kPartial100 =
    "error: PHONEBK ends in a partial record of 100 bytes; PHONEBK left unchanged!\n";
const std::string kIfRestored = ": if PHONEBK was restored or replaced since, {remove}";

const RecoveryCase kRecoveryCases[] = {
    {"NoUndoRecord", kOldContent, no_undo(), kEveryPlace, {}, {}, 0, "", kOldContent, false},
    {"UndoRecordTakesTheTailBack",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     kEveryPlace,
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"UndoRecordOfANewPhoneBook", kTail, undo_naming(0), kEveryPlace, {}, {}, 0, "", "", false},
    {"UndoRecordOverAnAppendThatLandedAsZeros",
     kOldContent + std::string(kRecordSize, '\0'),
     undo_naming(kOldContent.size()),
     kEveryPlace,
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"FirstRecordWhoseSharedPageWasLost",
     kOldThree + kTornAcrossAPage + kTail,
     undo_naming(kOldThree.size()),
     kEveryPlace,
     {},
     {},
     0,
     "",
     kOldThree,
     false},
    {"FirstRecordWithAForeignSector",
     kOldThree + kOneSectorForeign,
     undo_naming(kOldThree.size()),
     kEveryPlace,
     {},
     {},
     10,
     "error: {undo} is not of the load that follows it in PHONEBK (the record at byte 3576 "
     "differs)" +
         kIfRestored + kUnchanged,
     kOldThree + kOneSectorForeign,
     true},
    {"UndoRecordOfAnotherLoadIsARestoredFile",
     kOldContent + kTail,
     undo_of_load(kOldContent.size(), kOldContent),
     kEveryPlace,
     {},
     {},
     10,
     "error: {undo} is not of the load that follows it in PHONEBK (the record at byte 2384 "
     "differs)" +
         kIfRestored + kUnchanged,
     kOldContent + kTail,
     true},
    // Version 2 came only from development builds, never a release.
    {"Version2UndoRecordIsNoUndoRecord",
     kOldContent + kTail,
     older_undo_naming(2, kOldContent.size(), kOldContent + kTail),
     kFilesBeside,
     {},
     {},
     10,
     "error: {undo} is not an undo record: if no load of PHONEBK was cut short, {remove}" +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"Version1UndoRecordTakesBackATornAppend",
     kOldContent + kTail.substr(0, 500),
     older_undo_naming(1, kOldContent.size(), ""),
     kFilesBeside,
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"Version1UndoRecordCannotTellAWholeRecord",
     kOldContent + kTail,
     older_undo_naming(1, kOldContent.size(), ""),
     kFilesBeside,
     {},
     {},
     10,
     "error: {undo} is of an older pbload that cannot tell its load from the record at byte "
     "2384 of PHONEBK: if the records from there on are a load that was cut short, cut PHONEBK "
     "back to 2384 bytes first (truncate -s 2384 PHONEBK); then {remove}" +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"PhoneBookCannotBeReadBack",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     kEveryPlace,
     {},
     {{FakeCall::read_back, 1}},
     10,
     "error: {undo} names a load after byte 2384 of PHONEBK, which cannot be read: "
     "Input/output error" +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordOfAFinishedCutBack",
     kOldContent,
     undo_naming(kOldContent.size()),
     kEveryPlace,
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"EmptyUndoRecordIsTorn",
     kOldContent,
     undo_holding(""),
     kEveryPlace,
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"ZeroUndoRecordIsTorn",
     kOldContent,
     undo_holding(std::string(36, '\0')),
     kEveryPlace,
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"PartialRecordWithoutUndoRecord",
     kOldContent + std::string(100, 'p'),
     no_undo(),
     kEveryPlace,
     {},
     {},
     10,
     kPartial100,
     kOldContent + std::string(100, 'p'),
     false},
    {"PartialRecordOfOneByte",
     kOldContent + "p",
     no_undo(),
     kEveryPlace,
     {},
     {},
     10,
     "error: PHONEBK ends in a partial record of 1 byte; PHONEBK left unchanged!\n",
     kOldContent + "p",
     false},
    {"PartialRecordWithTornUndoRecord",
     kOldContent + std::string(100, 'p'),
     undo_holding(""),
     kEveryPlace,
     {},
     {},
     10,
     kPartial100,
     kOldContent + std::string(100, 'p'),
     false},
    {"ForeignUndoRecord",
     kOldContent + kTail,
     undo_holding(std::string(36, 'x')),
     kEveryPlace,
     {},
     {},
     10,
     "error: {undo} is not an undo record: if no load of PHONEBK was cut short, {remove}" +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordNotARegularFile",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {Place::file_beside},
     {.regular = false},
     {},
     10,
     "error: {undo} is not a regular file: it holds no load, and its owner or an administrator "
     "must remove it" +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordOfAnotherOwner",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {Place::file_beside},
     {.owner_may_write = false},
     {},
     10,
     "error: {undo} belongs to user intruder, who may not write PHONEBK: it holds no load, and "
     "intruder or an administrator must remove it" +
         kUnchanged,
     kOldContent + kTail,
     true},
    // Where the attribute is the home, a file beside no loader could have made is in no
    // one's way: PHONEBK's records stand as they are, and the file is left to its owner.
    {"PlantedFileIsNoRecordOfAnEarlierVersion",
     kOldContent + kTail.substr(0, kRecordSize),
     undo_naming(kOldContent.size()),
     {Place::earlier_file},
     {.regular = false},
     {},
     0,
     "",
     kOldContent + kTail.substr(0, kRecordSize),
     true},
    {"FileOfAnotherOwnerIsNoRecordOfAnEarlierVersion",
     kOldContent + kTail.substr(0, kRecordSize),
     undo_naming(kOldContent.size()),
     {Place::earlier_file},
     {.owner_may_write = false},
     {},
     0,
     "",
     kOldContent + kTail.substr(0, kRecordSize),
     true},
    // A remount, a copy or a move renumbers the file: the load after the record decides.
    {"UndoRecordOfARenumberedFileTakesItsLoadBack",
     kOldContent + kTail,
     undo_naming(kOldContent.size(), 1),
     kFilesBeside,
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    // The attribute belongs to whatever file carries it: a copy is cut back as its original.
    {"AttributeOfACopyActsOnTheCopy",
     kOldContent + kTail,
     undo_naming(kOldContent.size(), 1),
     {Place::attribute},
     {},
     {},
     0,
     "",
     kOldContent,
     false},
    {"UndoRecordNamingPartOfARecord",
     kOldContent + kTail,
     undo_naming(1000),
     kEveryPlace,
     {},
     {},
     10,
     "error: {undo} names a size of 1000 bytes, which PHONEBK cannot go back to" + kIfRestored +
         kUnchanged,
     kOldContent + kTail,
     true},
    {"UndoRecordNamingMoreThanThereIs",
     kOldContent,
     undo_naming(3 * kRecordSize),
     kEveryPlace,
     {},
     {},
     10,
     "error: {undo} names a size of 3576 bytes, which PHONEBK cannot go back to" + kIfRestored +
         kUnchanged,
     kOldContent,
     true},
    {"UndoRecordUnreadable",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     kEveryPlace,
     {},
     {{FakeCall::read_undo, 1}},
     10,
     "error: {undo} cannot be read: Input/output error" + kUnchanged,
     kOldContent + kTail,
     true},
    {"RecoveryCutBackFails",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     kEveryPlace,
     {},
     {{FakeCall::cut_back, 1}},
     10,
     "error: cannot undo an unfinished load of PHONEBK: Input/output error; {undo} kept for the "
     "next run!\n",
     kOldContent + kTail,
     true},
    {"RecoveryCutBackFailsForGood",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     kEveryPlace,
     {},
     {{FakeCall::cut_back, 1, std::errc::read_only_file_system}},
     10,
     "error: cannot undo an unfinished load of PHONEBK: Read-only file system; {undo} kept until "
     "that is put right!\n",
     kOldContent + kTail,
     true},
    {"RecoveryRemovalFails",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     kFilesBeside,
     {},
     {{FakeCall::remove_undo, 1}},
     10,
     "error: cannot undo an unfinished load of PHONEBK: Input/output error; {undo} kept for the "
     "next run!\n",
     kOldContent,
     true},
    {"RecoveryRemovalOfTheAttributeFails",
     kOldContent + kTail,
     undo_naming(kOldContent.size()),
     {Place::attribute},
     {},
     {{FakeCall::empty_undo, 1}},
     10,
     "error: cannot undo an unfinished load of PHONEBK: Input/output error; {undo} kept for the "
     "next run!\n",
     kOldContent,
     true},
};

class DriverRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(DriverRecoveryTest, TakesBackWhatItCanTrustAndRefusesTheRest) {
  const RecoveryCase& c = GetParam();
  const std::string listing = numbered_listing(3);
  for (Place place : c.places) {
    for (const std::string& source : {listing, std::string()}) {
      SCOPED_TRACE(words_of(place) + (source.empty() ? ", empty source" : ", three lines"));
      FakeFileServices files;
      files.add_file("in.txt", source);
      files.add_file("PHONEBK", c.phone_book);
      if (place == Place::file_beside) files.keep_no_attributes();
      if (auto undo = c.undo(files.inode_of("PHONEBK"))) {
        if (place == Place::attribute) files.set_attribute("PHONEBK", *undo);
        if (place != Place::attribute) files.add_file(kUndoFile, *undo, false, c.undo_kind);
      }
      for (const FakeFault& fault : c.faults) files.fail(fault);

      RunResult result = run_with(files, {"in.txt"});
      EXPECT_EQ(result.status, c.status);
      std::string message = with_undo(c.message, place);
      const std::string remove =
          place == Place::attribute
              ? "remove it (setfattr -x user.pbload.undo PHONEBK, from the attr package)"
              : "remove it";
      for (std::size_t at; (at = message.find("{remove}")) != std::string::npos;) {
        message.replace(at, 8, remove);
      }
      EXPECT_EQ(result.out, message);
      std::string expected = c.phone_book_after + (c.status == 0 ? records_for(source) : "");
      EXPECT_TRUE(*files.contents("PHONEBK") == expected) << "PHONEBK differs";
      EXPECT_EQ(undo_in(files, place) != nullptr, c.undo_left);
    }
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

// What a record beside PHONEBK cannot guard is refused where that would be the record's
// home; where the record lives in PHONEBK itself, no beacon beside it could tell a view
// without attributes, so it is refused too, before any append.
TEST(Driver, RefusesWhatAFileBesideCannotGuard) {
  struct Row {
    const char* name;
    FakeFileKind kind;
    std::errc real_name_error;
    std::string message;       // with no attributes
    std::string with_beacon;   // with attributes: where no beacon can stand
  };
  const Row rows[] = {
      {"HardLinks",
       {.links = 2},
       std::errc{},
       "error: PHONEBK has 2 names (hard links) and its file system keeps no attributes: an "
       "undo record beside one name would be missed through the others",
       "error: PHONEBK has 2 names (hard links): a load through another of them would not see "
       "this one's lock and beacon; load into a PHONEBK of one name"},
      {"RealNameNotFound",
       {},
       std::errc::no_such_file_or_directory,
       "error: cannot find PHONEBK's own name, beside which its undo record must lie: No such "
       "file or directory",
       "error: cannot find PHONEBK's own name, beside which its undo record must lie: No such "
       "file or directory"},
      {"MountedOnItsOwn",
       {},
       std::errc::device_or_resource_busy,
       "error: PHONEBK is mounted on its own and its file system keeps no attributes: an undo "
       "record beside it would be missed through its other mounts",
       "error: PHONEBK is mounted on its own: a load through its other mounts would not see this "
       "one's lock and beacon"},
  };
  for (const Row& row : rows) {
    for (bool attributes : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (attributes ? " with attributes" : " without"));
      FakeFileServices files;
      files.add_file("in.txt", numbered_listing(3));
      files.add_file("PHONEBK", kOldContent, false, row.kind);
      if (row.real_name_error != std::errc{}) files.hide_real_name(row.real_name_error);
      if (!attributes) files.keep_no_attributes();
      RunResult result = run_with(files, {"in.txt"});
      EXPECT_EQ(result.status, 10);
      EXPECT_EQ(result.out,
                (attributes ? row.with_beacon : row.message) + "; PHONEBK left unchanged!\n");
      EXPECT_EQ(*files.contents("PHONEBK"), kOldContent);
      EXPECT_EQ(files.attribute("PHONEBK"), nullptr);
    }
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

namespace pbload {
namespace {

// chattr +a: a load could be appended but never cut back, so none begins.
TEST(Driver, AnAppendOnlyPhoneBookIsRefusedBeforeAnythingIsDone) {
  FakeFileServices files;
  files.add_file("in.txt", numbered_listing(3));
  files.add_file("PHONEBK", kOldContent, false, {.append_only = true});
  RunResult result = run_with(files, {"in.txt"});
  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.out,
            "error: PHONEBK may only be appended to (chattr +a), so a failed load could not be "
            "cut back: an administrator may lift it (chattr -a PHONEBK); PHONEBK left "
            "unchanged!\n");
  EXPECT_EQ(*files.contents("PHONEBK"), kOldContent);
}

}  // namespace
}  // namespace pbload
