// The real pbload.exe started through CreateProcess: the C runtime's argument splitting,
// CR LF, share modes, named pipes, and recovery after a kill with TerminateProcess.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/handle_win32.h"
#include "tests/child_process.h"
#include "tests/listing.h"
#include "undo/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Starts pbload.exe with arguments as one raw command line.
class Process : public Child {
 public:
  Process(const std::string& arguments, const fs::path& directory)
      : Child(PBLOAD_BINARY, {arguments}, {.directory = directory}) {}
};

ChildResult run(const std::string& arguments, const fs::path& directory) {
  return run_pbload({arguments}, {.directory = directory});
}

// The file index of Windows, which the undo record holds as PHONEBK's file number.
std::uint64_t file_number(const fs::path& path) {
  HANDLE file = CreateFileA(path.string().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  return file_index(information);
}

// The owner of a file, as a string SID; empty when it cannot be read.
std::string owner_of(const fs::path& path) {
  HANDLE file = CreateFileA(path.string().c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  char* text = nullptr;
  std::string result;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) == ERROR_SUCCESS &&
      ConvertSidToStringSidA(owner, &text)) {
    result = text;
  }
  LocalFree(text);
  LocalFree(descriptor);
  CloseHandle(file);
  return result;
}

// Starts a program in directory; false when it could not be started.
bool start(const char* program, std::string command_line, const fs::path& directory) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.string().c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// Gives the file to another owner than the given file's: the local system account on
// Windows, where that needs a privilege. Wine keeps no owner but the Unix one, and runs
// Unix programs too, so there a run as root hands the file to nobody with chown.
bool give_to_another_owner(const fs::path& path, const fs::path& owned) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  HANDLE file = CreateFileA(path.string().c_str(), WRITE_OWNER, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE &&
      CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &sid_size)) {
    SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr,
                    nullptr);
  }
  CloseHandle(file);
  if (owner_of(path) != owner_of(owned)) return true;
  // By its name in its folder: a Unix program does not know the drive letters.
  if (!start("Z:\\usr\\bin\\chown", "chown nobody " + path.filename().string(),
             path.parent_path())) {
    return false;
  }
  // Wine does not wait for a Unix program's end, so look until the owner has changed.
  for (int i = 0; i < 500; ++i, Sleep(10)) {
    std::string owner = owner_of(path);
    if (!owner.empty() && owner != owner_of(owned)) return true;
  }
  return false;
}

std::string open_error(const std::string& name) {
  return "error: " + name + " or PHONEBK not found or access denied!\r\n";
}

struct CommandLineCase {
  const char* name;
  const char* arguments;  // the raw command line after the program's name
  const char* argument;   // the one argument pbload must see, or nullptr for a usage error
};

void PrintTo(const CommandLineCase& row, std::ostream* out) {
  *out << row.name;
}

const CommandLineCase kCommandLines[] = {
    {"QuotedBlank", R"("missing file.txt")", "missing file.txt"},
    {"EmptyQuotes", R"("")", ""},
    {"RunsOfBlanks", "   spaced   ", "spaced"},
    {"QuotesInsideAWord", R"(a"b c"d)", "ab cd"},
    {"EscapedQuote", R"(a\"b)", R"(a"b)"},
    {"ThreeBackslashesAndAQuote", R"(a\\\"b)", R"(a\"b)"},
    {"TwoBackslashesBeforeAClosingQuote", R"("a\\")", R"(a\)"},
    {"BackslashesElsewhereStay", R"(a\\b\c)", R"(a\\b\c)"},
    {"NoArgument", "", nullptr},
    {"TwoArguments", "a b", nullptr},
    {"QuotedAndPlain", R"("a b" c)", nullptr},
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SplitsAsTheCRuntimeDoes) {
  const CommandLineCase& c = GetParam();
  TempDir folder;
  ChildResult result = run(c.arguments, folder.path());
  EXPECT_EQ(result.err, "");
  if (c.argument == nullptr) {
    EXPECT_EQ(result.exit_status, 9);
    EXPECT_EQ(result.out, "parameter error: pbload <infile>\r\n");
    EXPECT_FALSE(fs::exists(folder.path() / "PHONEBK"));
  } else {
    EXPECT_EQ(result.exit_status, 8);
    EXPECT_EQ(result.out, open_error(c.argument));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCommandLines),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Win32Run, LoadsAQuotedNameAndAppends) {
  TempDir folder;
  const std::string listing = numbered_listing(3);
  const std::string old = records_for(numbered_listing(1, 100));
  write_file(folder.path() / "my list.txt", listing);
  write_file(folder.path() / "PHONEBK", old);
  ChildResult result = run(R"("my list.txt")", folder.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_file(folder.path() / "PHONEBK") == old + records_for(listing));
  EXPECT_FALSE(fs::exists(folder.path() / "PHONEBK.pbload-undo"));
}

TEST(Win32Run, AWriterHoldingPhoneBookRefusesTheLoadAndAReaderDoesNot) {
  TempDir folder;
  write_file(folder.path() / "in.txt", numbered_listing(2));
  const std::string old = records_for(numbered_listing(1, 100));
  write_file(folder.path() / "PHONEBK", old);
  std::string phone_book = (folder.path() / "PHONEBK").string();

  HANDLE writer = CreateFileA(phone_book.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ChildResult refused = run("in.txt", folder.path());
  CloseHandle(writer);
  EXPECT_EQ(refused.exit_status, 8);
  EXPECT_EQ(refused.out, open_error("in.txt"));
  EXPECT_TRUE(read_file(folder.path() / "PHONEBK") == old);

  HANDLE reader = CreateFileA(phone_book.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ChildResult loaded = run("in.txt", folder.path());
  CloseHandle(reader);
  EXPECT_EQ(loaded.exit_status, 0);
}

TEST(Win32Run, PhoneBookAsItsOwnSourceIsRefused) {
  TempDir folder;
  write_file(folder.path() / "PHONEBK", "old");
  for (const std::string name : {"PHONEBK", ".\\PHONEBK", "phonebk"}) {
    ChildResult result = run(name, folder.path());
    EXPECT_EQ(result.exit_status, 8) << name;
    EXPECT_EQ(result.out, open_error(name));
    EXPECT_EQ(read_file(folder.path() / "PHONEBK"), "old");
  }
}

TEST(Win32Run, ASecondLoaderIsRefusedWhileTheFirstReadsANamedPipe) {
  TempDir folder;
  write_file(folder.path() / "other.txt", numbered_listing(1));
  const std::string pipe_name = "\\\\.\\pipe\\pbload-test-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  Process first(pipe_name, folder.path());
  ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  // The first has opened its source; give it a moment to open PHONEBK after it.
  for (int i = 0; i < 200 && !fs::exists(folder.path() / "PHONEBK"); ++i) Sleep(10);
  Sleep(100);

  ChildResult second = run("other.txt", folder.path());
  EXPECT_EQ(second.exit_status, 8);
  EXPECT_EQ(second.out, open_error("other.txt"));

  const std::string listing = numbered_listing(3);
  DWORD written = 0;
  WriteFile(pipe, listing.data(), static_cast<DWORD>(listing.size()), &written, nullptr);
  FlushFileBuffers(pipe);
  CloseHandle(pipe);
  ChildResult result = first.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(folder.path() / "PHONEBK"), records_for(listing));
}

// The size of a file, or 0 while there is none.
std::uintmax_t size_of(const fs::path& path) {
  std::error_code missing;
  std::uintmax_t size = fs::file_size(path, missing);
  return missing ? 0 : size;
}

// Starts a loader on a named pipe, feeds it more than one batch of lines, and kills it
// once PHONEBK has grown past before_size: mid-load, with its undo record written and its
// source still open. Returns PHONEBK's size when the loader was killed.
std::uintmax_t kill_a_loader_mid_load(const fs::path& folder, std::uintmax_t before_size) {
  const std::string pipe_name = "\\\\.\\pipe\\pbload-kill-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
  Process loader(pipe_name, folder);
  EXPECT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  const std::string listing = numbered_listing(1000);  // several batches
  DWORD written = 0;
  WriteFile(pipe, listing.data(), static_cast<DWORD>(listing.size()), &written, nullptr);
  for (int i = 0; i < 1000 && size_of(folder / "PHONEBK") <= before_size; ++i) Sleep(10);
  std::uintmax_t size_when_killed = size_of(folder / "PHONEBK");
  loader.kill();
  ChildResult result = loader.wait();
  CloseHandle(pipe);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  return size_when_killed;
}

TEST(Win32Crash, ALoaderKilledMidLoadIsTakenBackByTheNextRun) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "an existing PHONEBK" : "a new PHONEBK");
    TempDir folder;
    const fs::path phone_book = folder.path() / "PHONEBK";
    const fs::path undo = folder.path() / "PHONEBK.pbload-undo";
    const std::string before = existing ? records_for(numbered_listing(2, 100)) : "";
    if (existing) write_file(phone_book, before);
    write_file(folder.path() / "empty.txt", "");

    std::uintmax_t size_when_killed = kill_a_loader_mid_load(folder.path(), before.size());
    ASSERT_GT(size_when_killed, before.size()) << "the loader appended nothing";
    EXPECT_EQ(size_of(phone_book), size_when_killed);
    EXPECT_TRUE(fs::exists(undo));

    ChildResult next = run("empty.txt", folder.path());
    EXPECT_EQ(next.exit_status, 0);
    EXPECT_EQ(next.out, "");
    EXPECT_TRUE(read_file(phone_book) == before);
    EXPECT_FALSE(fs::exists(undo));
  }
}

// A second name made with CreateHardLinkA would hide the undo record from one of the two
// names: refused from both, nothing changed.
TEST(Win32UndoTrust, AHardLinkedPhoneBookIsRefusedFromBothNames) {
  TempDir first;
  TempDir second;
  const std::string before = records_for(numbered_listing(2, 100));
  write_file(first.path() / "PHONEBK", before);
  ASSERT_TRUE(CreateHardLinkA((second.path() / "PHONEBK").string().c_str(),
                              (first.path() / "PHONEBK").string().c_str(), nullptr));
  for (const fs::path& folder : {first.path(), second.path()}) {
    SCOPED_TRACE(folder.string());
    write_file(folder / "in.txt", numbered_listing(3));
    ChildResult result = run("in.txt", folder);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.out,
              "error: PHONEBK has 2 names (hard links) and its file system keeps no "
              "attributes: an undo record beside one name would be missed through the others; "
              "PHONEBK left unchanged!\r\n");
    EXPECT_TRUE(read_file(folder / "PHONEBK") == before);
    EXPECT_FALSE(fs::exists(folder / "PHONEBK.pbload-undo"));
  }
}

// PHONEBK written over from a backup after a killed load, the same file still: the record
// after the undo record's size is not the killed load's first, so nothing is cut back.
TEST(Win32UndoTrust, ARestoreInPlaceIsNotCutBack) {
  TempDir folder;
  const fs::path phone_book = folder.path() / "PHONEBK";
  const fs::path undo = folder.path() / "PHONEBK.pbload-undo";
  const std::string before = records_for(numbered_listing(2, 100));
  write_file(phone_book, before);
  write_file(folder.path() / "empty.txt", "");
  ASSERT_GT(kill_a_loader_mid_load(folder.path(), before.size()), before.size());
  ASSERT_TRUE(fs::exists(undo));

  const std::string backup = before + records_for(numbered_listing(47, 900));
  const std::uint64_t number = file_number(phone_book);
  write_file(phone_book, backup);
  ASSERT_EQ(file_number(phone_book), number) << "the backup became another file";

  ChildResult next = run("empty.txt", folder.path());
  EXPECT_EQ(next.exit_status, 10);
  EXPECT_EQ(next.out,
            "error: PHONEBK.pbload-undo is not of the load that follows it in PHONEBK "
            "(the record at byte " +
                std::to_string(before.size()) +
                " differs): if PHONEBK was restored or replaced since, remove it; PHONEBK left "
                "unchanged!\r\n");
  EXPECT_TRUE(read_file(phone_book) == backup);
  EXPECT_TRUE(fs::exists(undo));
}

// What stands beside PHONEBK when a run starts.
enum class UndoSetup { none, intact, renumbered, text, empty, folder, other_owner, beacon };

struct RecoveryCase {
  const char* name;
  const char* tail;  // PHONEBK is two records, then this: a later load's records, or a torn one
  UndoSetup undo;
  int status;
  const char* message;  // with CR LF, or "" for a run that loads
};

void PrintTo(const RecoveryCase& row, std::ostream* out) {
  *out << row.name;
}

constexpr char kLaterLoad[] = "later";  // stands for the records of a load that was not committed

// text against pattern, where one * in pattern stands for any run of characters.
bool matches(const std::string& text, const std::string& pattern) {
  std::size_t star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  std::string before = pattern.substr(0, star), after = pattern.substr(star + 1);
  return text.size() >= before.size() + after.size() && text.starts_with(before) &&
         text.ends_with(after);
}

const RecoveryCase kRecoveryCases[] = {
    {"IntactRecordTakenBack", kLaterLoad, UndoSetup::intact, 0, ""},
    {"TornRecordRemoved", "", UndoSetup::empty, 0, ""},
    {"PartialRecordRefused", "abc", UndoSetup::none, 10,
     "error: PHONEBK ends in a partial record of 3 bytes; PHONEBK left unchanged!\r\n"},
    {"ForeignRecordRefused", kLaterLoad, UndoSetup::text, 10,
     "error: PHONEBK.pbload-undo is not an undo record: if no load of PHONEBK was cut short, "
     "remove it; PHONEBK left unchanged!\r\n"},
    // A copy or a move renumbers the file: the record's load decides.
    {"RecordOfARenumberedFileTakenBack", kLaterLoad, UndoSetup::renumbered, 0, ""},
    // A load pending in the attribute of the server's file, which a share does not show.
    {"BeaconOfALoadInTheAttributeRefused", kLaterLoad, UndoSetup::beacon, 10,
     "error: PHONEBK.pbload-pending says that a load of PHONEBK after byte 2384 may be pending "
     "in its attribute user.pbload.undo, which this view of the file does not show: *"},
    {"FolderRefused", "", UndoSetup::folder, 10,
     "error: PHONEBK.pbload-undo is not a regular file: it holds no load, and its owner or an "
     "administrator must remove it; PHONEBK left unchanged!\r\n"},
    // The owner's name is whatever wine's account for that user is called.
    {"RecordOfAnotherOwnerRefused", kLaterLoad, UndoSetup::other_owner, 10,
     "error: PHONEBK.pbload-undo belongs to user * or an administrator must remove it; PHONEBK "
     "left unchanged!\r\n"},
};

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, TakesBackAnUnfinishedLoadOrRefusesToTouchAnything) {
  const RecoveryCase& c = GetParam();
  TempDir folder;
  const fs::path phone_book = folder.path() / "PHONEBK";
  const fs::path undo = folder.path() / "PHONEBK.pbload-undo";
  const std::string committed = records_for(numbered_listing(2, 100));
  const std::string tail =
      c.tail == kLaterLoad ? records_for(numbered_listing(3, 200)) : std::string(c.tail);
  write_file(phone_book, committed + tail);
  const std::string listing = numbered_listing(1, 300);
  write_file(folder.path() / "in.txt", listing);

  switch (c.undo) {
    case UndoSetup::none:
      break;
    case UndoSetup::intact:
      write_file(undo,
                 undo_record_bytes(committed.size(), file_number(phone_book), committed + tail));
      break;
    case UndoSetup::renumbered:
      write_file(
          undo, undo_record_bytes(committed.size(), file_number(phone_book) + 1, committed + tail));
      break;
    case UndoSetup::beacon:
      write_file(folder.path() / "PHONEBK.pbload-pending",
                 undo_record_bytes(committed.size(), 0, committed + tail));
      break;
    case UndoSetup::text:
      write_file(undo, "not an undo record, only a line of text\r\n");
      break;
    case UndoSetup::empty:
      write_file(undo, "");
      break;
    case UndoSetup::folder:
      fs::create_directory(undo);
      break;
    case UndoSetup::other_owner:
      write_file(undo,
                 undo_record_bytes(committed.size(), file_number(phone_book), committed + tail));
      if (!give_to_another_owner(undo, phone_book)) {
        GTEST_SKIP() << "a file can be given away only with a privilege, or as root under wine";
      }
      break;
  }

  ChildResult result = run("in.txt", folder.path());
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_TRUE(matches(result.out, c.message)) << result.out;
  if (c.status == 0) {
    const bool taken_back = c.undo == UndoSetup::intact || c.undo == UndoSetup::renumbered;
    const std::string kept = taken_back ? committed : committed + tail;
    EXPECT_TRUE(read_file(phone_book) == kept + records_for(listing));
    EXPECT_FALSE(fs::exists(undo));
  } else {
    EXPECT_TRUE(read_file(phone_book) == committed + tail);
    EXPECT_EQ(fs::exists(undo), c.undo != UndoSetup::none && c.undo != UndoSetup::beacon);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Recovery, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pbload::testing
