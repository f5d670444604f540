// Odd sources and odd PHONEBKs given to the real binary: exact status, message and bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <filesystem>
#include <functional>

#include "undo/undo_record.h"
#include "tests/child_process.h"
#include "tests/crash_reboot.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Runs the pbload binary once per table row in a fresh folder and compares its exit status, its
// output, the bytes of PHONEBK and whether an undo file remains. A row's prepare builds the folder
// with the test's own privileges, configure then adjusts how the child starts, and phone_book
// computes the expected bytes after the run. Three tables feed the one test body: odd sources and
// phone books, leftovers of an interrupted load, and unusual process conditions.
constexpr uid_t kNobody = 65534;
// Exactly one record long, so an appended record starts on a record boundary and any shorter tail
// added to it is a partial record.
const std::string kOldContent(kRecordSize, '\x11');

struct BadInputCase {
  const char* name;
  std::string source_name;
  std::function<void(const fs::path&)> prepare;  // makes the source and PHONEBK in the folder
  bool as_nobody;                                // permissions must not be waved through by root
  int status;
  // The expected PHONEBK, or nullopt when it must not exist as a regular file.
  std::function<std::optional<std::string>()> phone_book;
  std::function<void(ChildOptions&)> configure = [](ChildOptions&) {};
  std::optional<std::string> message{};  // when it is not the one of the status
  bool undo_left = false;                // PHONEBK.pbload-undo is still there after the run
  bool plants_file_of_another_user = false;  // only root can give a file to nobody
  std::optional<bool> lock_name_left{};      // whether PHONEBK.pbload-lock is there after
};

void PrintTo(const BadInputCase& row, std::ostream* out) {
  *out << row.name;
}

// A message given by the row wins even when it is empty: OutputReaderGone ends with 8, but nobody
// can read its output, so "" is expected instead of the text that goes with 8.
std::string message_for(const BadInputCase& c) {
  if (c.message) return *c.message;
  if (c.status == 8) return "error: " + c.source_name + " or PHONEBK not found or access denied!\n";
  return "";
}

// Rows that need another PHONEBK write it again afterwards; write_file replaces the whole content.
void with_source(const fs::path& dir, const std::string& bytes) {
  write_file(dir / "in.txt", bytes);
  write_file(dir / "PHONEBK", kOldContent);
}

// 1,048,576 characters before the line end. The row expects what a line of 199 characters gives,
// so the rest must leave no trace in PHONEBK, neither as overflow nor as further records.
const std::string kMegabyteLine = std::string(1 << 20, 'M') + "\n";
const std::string kCrOnly = "first\rsecond\rthird\r";

const BadInputCase kBadInputCases[] = {
    {"SourceIsADirectory", "folder",
     [](const fs::path& d) {
       // POSIX lets a directory be opened for reading and fails only the read, so a successful
       // open does not yet prove a usable source.
       fs::create_directory(d / "folder");
       write_file(d / "PHONEBK", kOldContent);
     },
     false, 8, [] { return std::optional(kOldContent); }},
    {"DevNullGivesNothing", "/dev/null",
     [](const fs::path& d) { write_file(d / "PHONEBK", kOldContent); }, false, 0,
     [] { return std::optional(kOldContent); }},
    {"EveryByteValue", "in.txt", [](const fs::path& d) { with_source(d, every_byte_value()); },
     false, 0, [] { return std::optional(kOldContent + records_for(every_byte_value())); }},
    {"OneMegabyteLine", "in.txt", [](const fs::path& d) { with_source(d, kMegabyteLine); }, false,
     0, [] { return std::optional(kOldContent + records_for(std::string(199, 'M'))); }},
    {"NulInEveryColumn", "in.txt",
     [](const fs::path& d) { with_source(d, nuls_in_every_column()); }, false, 0,
     [] { return std::optional(kOldContent + records_for(nuls_in_every_column())); }},
    {"CrOnlyLineEndsAreOneLine", "in.txt", [](const fs::path& d) { with_source(d, kCrOnly); },
     false, 0, [] { return std::optional(kOldContent + records_for(kCrOnly)); }},
    {"UnreadableSource", "in.txt",
     [](const fs::path& d) {
       with_source(d, "line\n");
       // Mode 0200 gives read permission to no one, so the source is unreadable both to nobody and
       // to an ordinary user who owns it.
       fs::permissions(d / "in.txt", fs::perms::owner_write);
     },
     true, 8, [] { return std::optional(kOldContent); }},
    {"ReadOnlyPhoneBook", "in.txt",
     [](const fs::path& d) {
       with_source(d, "line\n");
       // The source stays readable here, so the refusal can come only from PHONEBK.
       fs::permissions(d / "PHONEBK",
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     true, 8, [] { return std::optional(kOldContent); }},
    {"PhoneBookIsADirectory", "in.txt",
     [](const fs::path& d) {
       write_file(d / "in.txt", "line\n");
       fs::create_directory(d / "PHONEBK");
     },
     false, 8, [] { return std::optional<std::string>(); }},
    // Creating through it would let whoever made the link choose where the records go.
    {"DanglingSymlinkIsNotCreatedThrough", "in.txt",
     [](const fs::path& d) {
       write_file(d / "in.txt", "line\n");
       // The target does not exist. The test's is_regular_file follows links, so it would also
       // notice a target created through this one.
       fs::create_symlink("target", d / "PHONEBK");
     },
     false, 8, [] { return std::optional<std::string>(); }},
    {"ReadOnlyFolder", "in.txt",
     [](const fs::path& d) {
       write_file(d / "in.txt", "line\n");
       // Replaces the 0777 set by the test body with 0755: nobody can still enter and read the
       // folder but cannot create PHONEBK in it.
       fs::permissions(d,
                       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec,
                       fs::perm_options::replace);
     },
     true, 8, [] { return std::optional<std::string>(); }},
};

// Undo records as an earlier run, or someone else, may have left them.
const std::string kTail(700, 't');  // part of a record from a load that died

// The phone book must already have its final content, because the record is built from its inode
// and its present bytes. size is where the committed records end, not the file's current length.
std::string undo_record_for(const fs::path& phone_book, std::uint64_t size) {
  struct stat status {};
  EXPECT_EQ(::stat(phone_book.c_str(), &status), 0);
  return undo_record_bytes(size, static_cast<std::uint64_t>(status.st_ino), read_file(phone_book));
}

const std::string kUndoName = "PHONEBK.pbload-undo";
// Objects at namespace scope are initialized in the order they are defined within a file, so this
// must stand above the tables that build their messages from it.
const std::string kUnchanged = "; PHONEBK left unchanged!\n";

// The link leads to a record that fits this very PHONEBK, so nothing but the link itself can be
// the reason to refuse it.
void plant_link(const fs::path& d) {
  with_source(d, "line\n");
  write_file(d / "PHONEBK", kOldContent + kTail);
  write_file(d / "elsewhere", undo_record_for(d / "PHONEBK", kOldContent.size()));
  fs::create_symlink("elsewhere", d / kUndoName);
}

// The record's content fits PHONEBK, as in the row that is taken back; what sets it apart is its
// owner.
void plant_file_of_nobody(const fs::path& d) {
  with_source(d, "line\n");
  write_file(d / "PHONEBK", kOldContent + kTail);
  write_file(d / kUndoName, undo_record_for(d / "PHONEBK", kOldContent.size()));
  // Giving a file to another user takes root.
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown((d / kUndoName).c_str(), kNobody, kNobody), 0);
  }
}

const BadInputCase kCrashLeftoverCases[] = {
    {"IntactUndoRecordIsTakenBack", "in.txt",
     [](const fs::path& d) {
       // PHONEBK holds one record and 700 bytes more, and the undo record names the size before
       // them. Less than a whole record follows that size, so it counts as a torn append: the tail
       // is cut off, the new line is loaded in its place, and the undo record must be gone.
       with_source(d, "line\n");
       write_file(d / "PHONEBK", kOldContent + kTail);
       write_file(d / kUndoName, undo_record_for(d / "PHONEBK", kOldContent.size()));
     },
     false, 0, [] { return std::optional(kOldContent + records_for("line\n")); }},
    {"PartialRecordWithoutUndoRecord", "in.txt",
     [](const fs::path& d) {
       // The same bytes as in the row above but with no undo record: nothing shows that the tail
       // belongs to an unfinished load, so it must stay.
       with_source(d, "line\n");
       write_file(d / "PHONEBK", kOldContent + kTail);
     },
     false, 10, [] { return std::optional(kOldContent + kTail); }, [](ChildOptions&) {},
     "error: PHONEBK ends in a partial record of 700 bytes" + kUnchanged},
    // A link or another user's file at the undo file's name: no record a loader could have
    // made. Beside a PHONEBK whose record lives in its attribute it is in no one's way; where
    // the file system keeps no attributes it stands where the record must go.
    {"PlantedLinkIsNoRecord", "in.txt", plant_link, false, 10,
     [] { return std::optional(kOldContent + kTail); }, [](ChildOptions&) {},
     "error: PHONEBK ends in a partial record of 700 bytes" + kUnchanged, true},
    {"PlantedFileOfAnotherUserIsNoRecord", "in.txt", plant_file_of_nobody, false, 10,
     [] { return std::optional(kOldContent + kTail); }, [](ChildOptions&) {},
     "error: PHONEBK ends in a partial record of 700 bytes" + kUnchanged, true, true},
    {"UndoRecordBehindASymbolicLinkWithoutAttributes", "in.txt", plant_link, false, 10,
     [] { return std::optional(kOldContent + kTail); },
     [](ChildOptions& o) { o.environment = without_attributes(); },
     "error: PHONEBK.pbload-undo is not a regular file: it holds no load, and its owner or an "
     "administrator must remove it" +
         kUnchanged,
     true},
    {"UndoRecordOfAnotherUserWithoutAttributes", "in.txt", plant_file_of_nobody, false, 10,
     [] { return std::optional(kOldContent + kTail); },
     [](ChildOptions& o) { o.environment = without_attributes(); },
     "error: PHONEBK.pbload-undo belongs to user nobody, who may not write PHONEBK: it holds no "
     "load, and nobody or an administrator must remove it" +
         kUnchanged,
     true, true},
};

// A user with no say over PHONEBK, to own what stands at the lock file's name.
constexpr uid_t kOutsider = 65533;

std::string outsider_name() {
  const struct passwd* entry = ::getpwuid(kOutsider);
  return entry ? entry->pw_name : std::to_string(kOutsider);
}

// nobody's PHONEBK in a sticky folder open to all (as /tmp), where only root, the folder's
// owner and its owner may remove what another user made at the lock file's name.
void plant_at_lock_name(const fs::path& d, const std::function<void(const fs::path&)>& make) {
  with_source(d, "line\n");
  EXPECT_EQ(::chown((d / "PHONEBK").c_str(), kNobody, kNobody), 0);
  fs::permissions(d, fs::perms::all | fs::perms::sticky_bit);
  make(d / "PHONEBK.pbload-lock");
  EXPECT_EQ(::lchown((d / "PHONEBK.pbload-lock").c_str(), kOutsider, kOutsider), 0);
}

void plant_garbage_lock(const fs::path& d) {
  plant_at_lock_name(d, [](const fs::path& at) { write_file(at, "junk\n"); });
}
void plant_fifo_lock(const fs::path& d) {
  plant_at_lock_name(d, [](const fs::path& at) { ::mkfifo(at.c_str(), 0644); });
}
void plant_link_lock(const fs::path& d) {
  plant_at_lock_name(d, [](const fs::path& at) { fs::create_symlink("/dev/zero", at); });
}

// A file at the lock file's name that no loader could have made is no lock: never followed
// nor waited on, moved aside where the user may, and otherwise named with its owner.
const BadInputCase kPlantedLockCases[] = {
    {"LockFileOfAnotherUserIsNamedWithItsOwner", "in.txt", plant_garbage_lock, true, 10,
     [] { return std::optional(kOldContent); }, [](ChildOptions&) {},
     "error: PHONEBK.pbload-lock belongs to user " + outsider_name() +
         ", who may not write PHONEBK, so it is no lock: it stands where the lock file must be "
         "made, and " + outsider_name() + " or an administrator must remove it" + kUnchanged,
     false, true, true},
    {"FifoAtLockNameIsNamedWithoutWaiting", "in.txt", plant_fifo_lock, true, 10,
     [] { return std::optional(kOldContent); }, [](ChildOptions&) {},
     "error: PHONEBK.pbload-lock is not a regular file, so no lock: it stands where the lock "
     "file must be made, and its owner " + outsider_name() +
         " or an administrator must remove it" + kUnchanged,
     false, true, true},
    {"LinkAtLockNameIsNamedNotFollowed", "in.txt", plant_link_lock, true, 10,
     [] { return std::optional(kOldContent); }, [](ChildOptions&) {},
     "error: PHONEBK.pbload-lock is not a regular file, so no lock: it stands where the lock "
     "file must be made, and its owner " + outsider_name() +
         " or an administrator must remove it" + kUnchanged,
     false, true, true},
    // An administrator may move it aside, and loads.
    {"LockFileOfAnotherUserIsMovedAsideByRoot", "in.txt", plant_garbage_lock, false, 0,
     [] { return std::optional(kOldContent + records_for("line\n")); }, [](ChildOptions&) {},
     std::nullopt, false, true, false},
    {"FifoAtLockNameIsMovedAsideByRoot", "in.txt", plant_fifo_lock, false, 0,
     [] { return std::optional(kOldContent + records_for("line\n")); }, [](ChildOptions&) {},
     std::nullopt, false, true, false},
};

// An optional holding "" expects PHONEBK to exist and be empty, while an empty optional expects no
// regular file. The first row therefore also says that a missing source still leaves a new, empty
// PHONEBK.
const BadInputCase kProcessCases[] = {
    {"OutputReaderGone", "missing.txt", [](const fs::path&) {}, false, 8,
     [] { return std::optional<std::string>(""); },
     [](ChildOptions& o) { o.output_reader_gone = true; }, ""},
    {"PhoneBookIsAFifo", "in.txt",
     [](const fs::path& d) {
       // A plain write-only open of a FIFO blocks until a reader comes, and none ever does here,
       // so a program that opened it that way would hang the test.
       write_file(d / "in.txt", "line\n");
       ::mkfifo((d / "PHONEBK").c_str(), 0666);
     },
     false, 8, [] { return std::optional<std::string>(); }},
    {"PhoneBookLinksToADevice", "in.txt",
     [](const fs::path& d) {
       write_file(d / "in.txt", "line\n");
       // Anyone may write to /dev/null and the data is lost without an error, so the refusal has
       // to rest on the kind of file, not on permissions.
       fs::create_symlink("/dev/null", d / "PHONEBK");
     },
     false, 8, [] { return std::optional<std::string>(); }},
    {"PhoneBookLinksToARegularFile", "in.txt",
     [](const fs::path& d) {
       with_source(d, "line\n");
       // The old content moves to the link's target. The final checks read through the link, so
       // the new records must follow the old ones there.
       fs::rename(d / "PHONEBK", d / "real");
       fs::create_symlink("real", d / "PHONEBK");
     },
     false, 0, [] { return std::optional(kOldContent + records_for("line\n")); }},
    {"OutOfMemory", "in.txt", [](const fs::path& d) { with_source(d, "line\n"); }, false, 10,
     [] { return std::optional(kOldContent); },
     [](ChildOptions& o) {
       // The dynamic linker reads LD_PRELOAD when a program starts, so the library acts on the
       // child and not on this test process.
       o.environment = {"LD_PRELOAD=" ALLOC_FAULT_LIBRARY, "ALLOC_FAIL_ABOVE=524288"};
     },
     "error: cannot load in.txt: Cannot allocate memory" + kUnchanged},
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, GivesTheExactStatusMessageAndBytes) {
  const BadInputCase& c = GetParam();
  // Run as the folder's owner, such a row would test nothing it says: its file of another
  // user cannot be made, and its permissions are the owner's to wave through.
  if ((c.as_nobody || c.plants_file_of_another_user) && ::geteuid() != 0)
    GTEST_SKIP() << "needs root, to make files of the user nobody and run pbload as it";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // reachable by nobody
  c.prepare(dir.path());
  ChildOptions options{.directory = dir.path()};
  // The build tree may sit in a folder nobody cannot enter: a copy of the binary in a
  // folder of its own keeps these rows independent of where the clone lives.
  TempDir tools;
  std::string program = PBLOAD_BINARY;
  if (c.as_nobody && ::geteuid() == 0) {
    options.user = kNobody;
    fs::permissions(tools.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    program = tools / "pbload";
    fs::copy_file(PBLOAD_BINARY, program);
  }

  c.configure(options);
#if defined(__SANITIZE_ADDRESS__)
  if (!options.environment.empty()) GTEST_SKIP() << "the sanitizer owns malloc";
#endif

  ChildResult result = Child(program, {c.source_name}, options).wait();
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.out, message_for(c));
  EXPECT_EQ(result.err, "");
  std::optional<std::string> expected = c.phone_book();
  if (expected) {
    EXPECT_TRUE(fs::is_regular_file(dir / "PHONEBK"));
    EXPECT_TRUE(read_file(dir / "PHONEBK") == *expected) << "PHONEBK differs";
  } else {
    EXPECT_FALSE(fs::is_regular_file(dir / "PHONEBK"));
  }
  EXPECT_EQ(fs::exists(fs::symlink_status(dir / kUndoName)), c.undo_left);
  if (c.lock_name_left) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "PHONEBK.pbload-lock")), *c.lock_name_left);
  }
}

auto row_name = [](const auto& row) { return std::string(row.param.name); };
INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kBadInputCases), row_name);
INSTANTIATE_TEST_SUITE_P(CrashLeftovers, BadInput, ::testing::ValuesIn(kCrashLeftoverCases),
                         row_name);
INSTANTIATE_TEST_SUITE_P(PlantedLocks, BadInput, ::testing::ValuesIn(kPlantedLockCases),
                         row_name);
INSTANTIATE_TEST_SUITE_P(Process, BadInput, ::testing::ValuesIn(kProcessCases), row_name);

}  // namespace
}  // namespace pbload::testing
