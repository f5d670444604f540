// pbedit against the fake file services: every call of the replace and of --undo failing
// in turn, each with its exact message and status, and the book and the earlier backup as
// a failure at that step must leave them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pbedit/edit.h"
#include "pbedit/locked_book.h"
#include "record/phone_book_record.h"
#include "tests/fake_file_services.h"
#include "tests/output_file.h"

namespace pbload {
namespace {

// Runs run_pbedit, one argument at a time, over fake files and compares the status, the whole
// message and the files left behind. kCases makes chosen calls fail during --delete=2 and --undo;
// kLeftovers starts from files a killed replace could leave and runs --undo over them. Both tables
// begin with the same three-record book and one-record backup, each record filled with its own
// letter, so that any mix-up shows in the bytes. The last tests cover refusals that need no
// failing call.
const std::string kRecordA(kRecordSize, 'a');
const std::string kRecordB(kRecordSize, 'b');
const std::string kRecordC(kRecordSize, 'c');
// Three records of 1,192 bytes, 3,576 in all. Deleting number 2 must leave the a and c records,
// joined without a gap.
const std::string kOldBook = kRecordA + kRecordB + kRecordC;
const std::string kEarlierBackup(kRecordSize, 'e');
// The backup's name. Each table test puts kEarlierBackup there first, so a run that fails too
// early to replace the backup must leave the e record in it.
const char* const kOld = "PHONEBK.pbedit-old";
const char* const kReplacedMark = "user.pbedit.replaced";

// The contents a row can expect, used for PHONEBK and for the backup alike. After a successful
// --undo the two have changed places: PHONEBK is earlier and the backup is old_book.
enum class Book { old_book, deleted, earlier };

// deleted is static because the function returns a reference, which must outlive the call.
const std::string& bytes_of(Book book) {
  static const std::string deleted = kRecordA + kRecordC;
  return book == Book::old_book ? kOldBook : book == Book::deleted ? deleted : kEarlierBackup;
}

// One run: the setup, the calls that fail, and all that must be seen afterwards. Rows are filled
// by position, so a new field belongs at the end with a default, as kept_left has, or every row
// must change.
struct ReplaceFaultCase {
  const char* name;
  const char* argument;  // --delete=2 or --undo
  // False makes the replace copy the old book instead of linking it. The copy makes calls of its
  // own, which shifts the numbers in faults: the commit is rename 1 with links and rename 2
  // without.
  bool hard_links;
  // Each fault names a kind of call and which call of that kind fails, counted per kind. With
  // links, sync_undo 1 follows the link, 2 the mark, 3 the commit and 4 the backup's new name.
  std::vector<FakeFault> faults;
  int status;
  std::string message;
  Book book;               // PHONEBK after the run
  Book backup;             // PHONEBK.pbedit-old after it
  bool kept_left = false;  // committed, the old book still under the kept name
};

// GoogleTest finds this overload by the argument's type and prints the row's name when a test
// fails, in place of a dump of the struct's bytes.
void PrintTo(const ReplaceFaultCase& row, std::ostream* out) {
  *out << row.name;
}

// The only message --delete=2 may give with status 0: of three records, 1 is removed and 2 are
// kept.
const std::string kDeleted =
    "pbedit: PHONEBK replaced: 1 record removed, 2 kept; the old book is kept as "
    "PHONEBK.pbedit-old\n";
// The count is that of the book put back, here the single e record, not of the one it replaced.
const std::string kUndone =
    "pbedit: PHONEBK is the book before the last edit again (1 record); the one it replaced "
    "is kept as PHONEBK.pbedit-old\n";
// may_replace comes before any file is made, so this failure leaves nothing to clear away.
const std::string kMayNot =
    "pbedit: may not replace PHONEBK: Input/output error; the new book must go in its folder "
    "with its owner and group, so its owner or an administrator may edit it; PHONEBK left "
    "unchanged\n";
// Also the answer when removing a killed run's leftovers fails, since that is done before the new
// book is created.
const std::string kWriteNew =
    "pbedit: cannot write the new book PHONEBK.pbedit-new: Input/output error; PHONEBK left "
    "unchanged\n";
// Shared by every step between the finished new book and the commit: the link or the copy, the
// sync of its name, and the mark with its sync. The row's name and fault tell which step was
// meant.
const std::string kKeepOld =
    "pbedit: cannot keep the old book as PHONEBK.pbedit-old: Input/output error; PHONEBK left "
    "unchanged\n";
// The last failure that still leaves PHONEBK as it was: the rename it reports is the commit
// itself.
const std::string kRename =
    "pbedit: cannot put the new book in PHONEBK's place: Input/output error; PHONEBK left "
    "unchanged\n";
// From here on the commit has happened, so the text says replaced and tells where the old book is.
// The status is 2 all the same, because the backup was not finished.
const std::string kNameBackup =
    "pbedit: PHONEBK replaced, but the old book could not be named PHONEBK.pbedit-old, so it "
    "stays as PHONEBK.pbedit-keep: Input/output error\n";
// Used for two different states. When the sync after the commit fails, the old book is still under
// the kept name and the earlier backup stands; when the sync after the backup's rename fails, the
// old book is already the backup.
const std::string kSyncFolder =
    "pbedit: PHONEBK replaced, but its folder could not be synced, so a power cut may yet "
    "bring back the old book: Input/output error\n";
// Belongs to the read that fills the new book. The second read, which feeds the copy when there
// are no links, is reported as kKeepOld.
const std::string kReadBook = "pbedit: cannot read PHONEBK: Input/output error; PHONEBK left unchanged\n";
// One text for two statuses: a backup that cannot be held ends with 1, one that cannot be read
// ends with 2. Only the row's status tells them apart.
const std::string kBackupFailed =
    "pbedit: PHONEBK.pbedit-old: Input/output error; PHONEBK left unchanged\n";

// Comes from the recovery done under the lock before either mode starts its own work, so --delete
// and --undo must give the same words.
const std::string kEndUnproven =
    "pbedit: cannot learn where PHONEBK ends: Input/output error; PHONEBK was left unchanged; "
    "pbdump --check says what it holds and how to put it right, and pbedit can edit it once "
    "pbload can load into it\n";

// The replace's calls in order, with links: may_replace; remove new, remove copy (the
// recovery); create_new, write_new, sync_new (the new book); link; sync_undo (the folder);
// write_undo, sync_undo (the replaced mark on the old book); rename (the commit);
// sync_undo; rename (the backup); sync_undo. Without links, the copy:
// create_new, write_new, sync_new, hold, rename, between the link and the first folder sync.
const ReplaceFaultCase kCases[] = {
    {"Deleted", "--delete=2", true, {}, 0, kDeleted, Book::deleted, Book::old_book},
    {"MayNotReplace", "--delete=2", true, {{FakeCall::may_replace, 1}}, 2, kMayNot,
     Book::old_book, Book::earlier},
    {"ClearingAKilledNewBookFails", "--delete=2", true, {{FakeCall::remove_undo, 1}}, 2,
     kWriteNew, Book::old_book, Book::earlier},
    {"ClearingAKilledCopyFails", "--delete=2", true, {{FakeCall::remove_undo, 2}}, 2, kWriteNew,
     Book::old_book, Book::earlier},
    {"ReadingTheBookFails", "--delete=2", true, {{FakeCall::read_back, 1}}, 2, kReadBook,
     Book::old_book, Book::earlier},
    {"CreatingTheNewBookFails", "--delete=2", true, {{FakeCall::create_new, 1}}, 2, kWriteNew,
     Book::old_book, Book::earlier},
    {"WritingTheNewBookFails", "--delete=2", true, {{FakeCall::write_new, 1}}, 2, kWriteNew,
     Book::old_book, Book::earlier},
    {"SyncingTheNewBookFails", "--delete=2", true, {{FakeCall::sync_new, 1}}, 2, kWriteNew,
     Book::old_book, Book::earlier},
    {"LinkingTheOldBookFails", "--delete=2", true, {{FakeCall::link, 1}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"SyncingTheKeptNameFails", "--delete=2", true, {{FakeCall::sync_undo, 1}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"TheCommitFails", "--delete=2", true, {{FakeCall::rename, 1}}, 2, kRename, Book::old_book,
     Book::earlier},
    {"MarkingTheOldBookFails", "--delete=2", true, {{FakeCall::write_undo, 1}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"SyncingTheMarkFails", "--delete=2", true, {{FakeCall::sync_undo, 2}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"SyncingTheCommitFails", "--delete=2", true, {{FakeCall::sync_undo, 3}}, 2, kSyncFolder,
     Book::deleted, Book::earlier, true},
    {"NamingTheBackupFails", "--delete=2", true, {{FakeCall::rename, 2}}, 2, kNameBackup,
     Book::deleted, Book::earlier, true},
    {"SyncingTheBackupsNameFails", "--delete=2", true, {{FakeCall::sync_undo, 4}}, 2,
     kSyncFolder, Book::deleted, Book::old_book},

    {"DeletedWithoutLinks", "--delete=2", false, {}, 0, kDeleted, Book::deleted, Book::old_book},
    {"ReadingTheBookForTheCopyFails", "--delete=2", false, {{FakeCall::read_back, 2}}, 2,
     kKeepOld, Book::old_book, Book::earlier},
    {"CreatingTheCopyFails", "--delete=2", false, {{FakeCall::create_new, 2}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"WritingTheCopyFails", "--delete=2", false, {{FakeCall::write_new, 2}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"SyncingTheCopyFails", "--delete=2", false, {{FakeCall::sync_new, 2}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"HoldingTheCopyFails", "--delete=2", false, {{FakeCall::hold, 1}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"NamingTheCopyFails", "--delete=2", false, {{FakeCall::rename, 1}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"TheCommitAfterACopyFails", "--delete=2", false, {{FakeCall::rename, 2}}, 2, kRename,
     Book::old_book, Book::earlier},
    {"NamingTheCopiedBackupFails", "--delete=2", false, {{FakeCall::rename, 3}}, 2, kNameBackup,
     Book::deleted, Book::earlier, true},

    // --undo: the backup held (hold 1) and read (read_held 1) first, then the same replace.
    {"Undone", "--undo", true, {}, 0, kUndone, Book::earlier, Book::old_book},
    {"HoldingTheBackupFails", "--undo", true, {{FakeCall::hold, 1}}, 1, kBackupFailed,
     Book::old_book, Book::earlier},
    {"ReadingTheBackupFails", "--undo", true, {{FakeCall::read_held, 1}}, 2, kBackupFailed,
     Book::old_book, Book::earlier},
    {"UndoMayNotReplace", "--undo", true, {{FakeCall::may_replace, 1}}, 2, kMayNot,
     Book::old_book, Book::earlier},
    {"UndoCreatingTheNewBookFails", "--undo", true, {{FakeCall::create_new, 1}}, 2, kWriteNew,
     Book::old_book, Book::earlier},
    {"UndoWritingTheNewBookFails", "--undo", true, {{FakeCall::write_new, 1}}, 2, kWriteNew,
     Book::old_book, Book::earlier},
    {"UndoSyncingTheNewBookFails", "--undo", true, {{FakeCall::sync_new, 1}}, 2, kWriteNew,
     Book::old_book, Book::earlier},
    {"UndoLinkingFails", "--undo", true, {{FakeCall::link, 1}}, 2, kKeepOld, Book::old_book,
     Book::earlier},
    {"UndoSyncingTheKeptNameFails", "--undo", true, {{FakeCall::sync_undo, 1}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
    {"UndoCommitFails", "--undo", true, {{FakeCall::rename, 1}}, 2, kRename, Book::old_book,
     Book::earlier},
    {"UndoSyncingTheCommitFails", "--undo", true, {{FakeCall::sync_undo, 3}}, 2, kSyncFolder,
     Book::earlier, Book::earlier, true},
    {"UndoNamingTheBackupFails", "--undo", true, {{FakeCall::rename, 2}}, 2, kNameBackup,
     Book::earlier, Book::earlier, true},
    {"UndoSyncingTheBackupsNameFails", "--undo", true, {{FakeCall::sync_undo, 4}}, 2,
     kSyncFolder, Book::earlier, Book::old_book},
    // The loaders' recovery, met first under the lock: pbload's words, in one message.
    {"LearningWhereTheBookEndsFails", "--delete=2", true, {{FakeCall::prove_end, 1}}, 2,
     kEndUnproven, Book::old_book, Book::earlier},
    {"UndoLearningWhereTheBookEndsFails", "--undo", true, {{FakeCall::prove_end, 1}}, 2,
     kEndUnproven, Book::old_book, Book::earlier},
    {"UndoCopyingWithoutLinksFails", "--undo", false, {{FakeCall::create_new, 2}}, 2, kKeepOld,
     Book::old_book, Book::earlier},
};

struct RunResult {
  int status;
  std::string err;
};

// Runs pbedit once with a single argument. The fake files belong to the caller, who can look at
// what the run left in them; of the output, only the error text is handed back.
RunResult run_with(FakeFileServices& files, const char* argument) {
  testing::OutputFile out;
  testing::OutputFile err;
  if (out.get() == nullptr || err.get() == nullptr) {
    ADD_FAILURE() << "no file for the output";
    // No row expects -1, so a run without its output files cannot pass by chance.
    return {-1, ""};
  }
  const char* arguments[] = {argument};
  int status = edit::run_pbedit(arguments, files, out.get(), err.get());
  return {status, err.text()};
}

// Adds nothing to the fixture: it ties the tests to the row type and gives the suite its name.
class ReplaceFaultTest : public ::testing::TestWithParam<ReplaceFaultCase> {};

// The setup must be complete before run_with: the files first, then whether links exist, then the
// faults. Everything after the run only looks.
TEST_P(ReplaceFaultTest, EndsWithStatusMessageBookAndBackup) {
  const ReplaceFaultCase& c = GetParam();
  FakeFileServices files;
  files.add_file("PHONEBK", kOldBook);
  files.add_file(kOld, kEarlierBackup);
  if (!c.hard_links) files.keep_no_hard_links();
  for (const FakeFault& fault : c.faults) files.fail(fault);

  RunResult result = run_with(files, c.argument);

  EXPECT_EQ(result.status, c.status);
  // The whole error text is compared, so a second message, or a warning before the right one,
  // fails the row too.
  EXPECT_EQ(result.err, c.message);
  // Compared inside EXPECT_TRUE, so a failure does not print thousands of record bytes.
  EXPECT_TRUE(*files.contents("PHONEBK") == bytes_of(c.book));
  // ASSERT ends the test here if the backup is gone; the next line would otherwise follow a null
  // pointer.
  ASSERT_NE(files.contents(kOld), nullptr);
  EXPECT_TRUE(*files.contents(kOld) == bytes_of(c.backup));
  // No row may leave the new book or the copy behind, whichever step failed and whether or not the
  // commit was reached.
  EXPECT_EQ(files.contents("PHONEBK.pbedit-new"), nullptr);
  EXPECT_EQ(files.contents("PHONEBK.pbedit-copy"), nullptr);
  // The old book carries the replaced mark only once the new one is in place (the fake's
  // names are copies, so where it went shows in the real runs): never the book.
  EXPECT_EQ(files.other_attribute("PHONEBK", kReplacedMark), nullptr);
  const std::string* kept = files.contents("PHONEBK.pbedit-keep");
  // Checked in both directions: the kept name must be there in the rows that set kept_left and
  // gone in all others, where it was removed or became the backup.
  EXPECT_EQ(kept != nullptr, c.kept_left);
  if (kept != nullptr) {
    EXPECT_TRUE(*kept == kOldBook);
  }
}

// Each row's name becomes part of a test name, so names must be unique within the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, ReplaceFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// What a killed replace left, found by the next --undo under the lock: a kept book no live
// run holds is the backup when its run had committed, and goes when it had not.
struct LeftoverCase {
  const char* name;
  std::string kept;  // PHONEBK.pbedit-keep, a file of its own
  // Stands for a run still alive: the kept file must then be left where it is, since that run is
  // about to rename it.
  bool kept_held = false;
  bool kept_regular = true;
  std::string new_book;  // PHONEBK.pbedit-new, when not empty
  std::string copy;      // PHONEBK.pbedit-copy, when not empty
  int status;
  std::string message;
  std::string book;    // PHONEBK after the run
  std::string backup;  // PHONEBK.pbedit-old after it
  // Last and with a default, so only the row about another user's file has to give it.
  std::uint32_t kept_owner = 0;
};

void PrintTo(const LeftoverCase& row, std::ostream* out) {
  *out << row.name;
}

// Two records where the earlier backup has one, so both the count in the message and the bytes
// show which of the two books --undo put back.
const std::string kOtherBook(2 * kRecordSize, 'k');
const std::string kHeld =
    "pbedit: PHONEBK.pbedit-keep is held by an edit still running, which is naming it the "
    "backup; try again when it is done; PHONEBK left unchanged\n";
const std::string kUndoneTwo =
    "pbedit: PHONEBK is the book before the last edit again (2 records); the one it replaced "
    "is kept as PHONEBK.pbedit-old\n";

// The first row has a kept book and no new one: that run had committed, so the k book becomes the
// backup and --undo puts it in place. A new book beside it, or a kept book equal to PHONEBK, means
// no commit: the kept one goes and the e record is put back. A lone copy is just cleared. The last
// three rows are refused with status 2 and leave both books as they were.
const LeftoverCase kLeftovers[] = {
    {"KeptAfterTheCommit", kOtherBook, false, true, "", "", 0, kUndoneTwo, kOtherBook, kOldBook},
    {"KeptBesideANewBook", kOtherBook, false, true, kRecordA, "", 0, kUndone, kEarlierBackup,
     kOldBook},
    {"KeptEqualToTheBook", kOldBook, false, true, "", "", 0, kUndone, kEarlierBackup, kOldBook},
    {"AKilledCopy", "", false, true, "", kRecordA, 0, kUndone, kEarlierBackup, kOldBook},
    {"KeptHeldByALiveRun", kOtherBook, true, true, "", "", 2, kHeld, kOldBook, kEarlierBackup},
    {"KeptThatIsNoFile", kOtherBook, false, false, "", "", 2,
     "pbedit: PHONEBK.pbedit-keep is no regular file of user user0, not one an edit of PHONEBK "
     "made, so it is neither followed nor used; its owner or an administrator may remove it; "
     "PHONEBK left unchanged\n",
     kOldBook, kEarlierBackup},
    {"KeptOfAnotherUser", kOtherBook, false, true, "", "", 2,
     "pbedit: PHONEBK.pbedit-keep is a file of user user1001, not one an edit of PHONEBK made, "
     "so it is neither followed nor used; its owner or an administrator may remove it; PHONEBK "
     "left unchanged\n",
     kOldBook, kEarlierBackup, 1001},
};

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

// --undo makes the recovery's choice visible: the backup it settled on ends up as PHONEBK, and the
// old book as the new backup.
TEST_P(LeftoverTest, TheNextRunFinishesOrClearsIt) {
  const LeftoverCase& c = GetParam();
  FakeFileServices files;
  files.add_file("PHONEBK", kOldBook);
  files.add_file(kOld, kEarlierBackup);
  // An empty string stands for no file at all, not for an empty one; the same holds for new_book
  // and copy below.
  if (!c.kept.empty()) {
    FakeFileKind kind;
    kind.held = c.kept_held;
    kind.regular = c.kept_regular;
    kind.owner = c.kept_owner;
    files.add_file("PHONEBK.pbedit-keep", c.kept, false, kind);
  }
  if (!c.new_book.empty()) files.add_file("PHONEBK.pbedit-new", c.new_book);
  if (!c.copy.empty()) files.add_file("PHONEBK.pbedit-copy", c.copy);

  RunResult result = run_with(files, "--undo");

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.message);
  EXPECT_TRUE(*files.contents("PHONEBK") == c.book);
  EXPECT_TRUE(*files.contents(kOld) == c.backup);
  const bool left = c.status != 0;
  // A refused run must leave the kept file in place for its owner, while a successful one has
  // either made it the backup or removed it.
  EXPECT_EQ(files.contents("PHONEBK.pbedit-keep") != nullptr, left && !c.kept.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, LeftoverTest, ::testing::ValuesIn(kLeftovers),
                         [](const auto& row) { return std::string(row.param.name); });

// A backup another user planted is not put in place; a folder without room for the new book
// is refused before anything is written.
TEST(PbeditRefusal, APlantedBackupOrTooLittleRoomChangesNothing) {
  {
    FakeFileServices files;
    files.add_file("PHONEBK", kOldBook);
    FakeFileKind planted;
    // Only the owner is unusual: the bytes are the same whole record the other tests restore, so
    // ownership alone must cause the refusal.
    planted.owner = 1001;
    files.add_file(kOld, kEarlierBackup, false, planted);
    RunResult result = run_with(files, "--undo");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "pbedit: PHONEBK.pbedit-old is a file of user user1001, not one an edit of PHONEBK "
              "made, so it is neither followed nor used; its owner or an administrator may remove "
              "it; PHONEBK left unchanged\n");
    EXPECT_TRUE(*files.contents("PHONEBK") == kOldBook);
  }
  {
    FakeFileServices files;
    files.add_file("PHONEBK", kOldBook);
    // Room for one record, 1,192 bytes. The message asks for 3,576, the size of the whole old
    // book, although the result would need only 2,384.
    files.set_free_space(kRecordSize);
    RunResult result = run_with(files, "--delete=2");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "pbedit: too little free space beside PHONEBK for the new book (3576 bytes): make "
              "room first; PHONEBK left unchanged\n");
    EXPECT_TRUE(*files.contents("PHONEBK") == kOldBook);
    EXPECT_EQ(files.contents("PHONEBK.pbedit-new"), nullptr);
  }
}

// The locked open itself makes no book: one removed after pbedit looked is no book, and
// none is left behind.
TEST(PbeditRefusal, TheLockedOpenMakesNoBook) {
  // Starts without any file and calls open directly, so no earlier look for the book can answer in
  // its place.
  FakeFileServices files;
  edit::LockedBook book;
  EXPECT_EQ(book.open(files).failure, edit::EditFailure::no_book);
  EXPECT_EQ(files.contents("PHONEBK"), nullptr);
}

}  // namespace
}  // namespace pbload
