// The real pbedit.exe under Windows (or wine) on books the real pbload.exe made: the runs
// the native build makes too (tests/pbedit_run_cases.h), a reader holding the backup, a
// loader holding the book, and the editor run through cmd with a .cmd script as %EDITOR%.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record/phone_book_record.h"
#include "tests/child_process.h"
#include "tests/listing.h"
#include "tests/pbedit_run_cases.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNew = "PHONEBK.pbedit-new";
const std::string kOld = "PHONEBK.pbedit-old";

// A folder with a PHONEBK of five numbered entries that pbload.exe made. pbedit's messages
// end in CR LF, as every Windows program's in text mode.
class PbeditExe : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(folder_ / "in.txt", numbered_listing(5));
    ASSERT_EQ(run_pbload({"in.txt"}, {.directory = folder_}).exit_status, 0);
    pristine_ = book();
  }
  ChildResult edit(const std::string& arguments, const std::vector<std::string>& environment = {}) {
    return Child(PBEDIT_BINARY, {arguments}, {.directory = folder_, .environment = environment})
        .wait();
  }
  std::string book() const { return read_file(folder_ / "PHONEBK"); }
  // Puts the book pbload made back, with no backup beside it.
  void start_again() {
    fs::remove(folder_ / kOld);
    write_file(folder_ / "PHONEBK", pristine_);
  }
  // pbdump.exe's CSV rows of a listing, as pbedit reads them back.
  std::string csv_of(const std::string& listing, const std::string& options = "") {
    write_file(folder_ / "rows.txt", listing);
    return Child(PBDUMP_BINARY, {"--from=listing --format=csv " + options + " rows.txt"},
                 {.directory = folder_})
        .wait()
        .out;
  }
  // Files beside PHONEBK other than the test's own.
  std::vector<std::string> names_beside() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("PHONEBK") && name != "PHONEBK") names.push_back(name);
    }
    return names;
  }

  TempDir temp_;
  const fs::path& folder_ = temp_.path();
  std::string pristine_;
};

// The runs the native build makes too: the status and words of each, the book and its
// backup after it, no new book left, and a load after it appending. Standard error stays in
// text mode, so its lines end in CR LF.
class PbeditExeTable : public PbeditExe, public ::testing::WithParamInterface<PbeditRunCase> {};

// The arguments as one command line; the table's hold no blanks.
std::string command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  return line;
}

TEST_P(PbeditExeTable, GivesTheStatusWordsAndBookOfItsRow) {
  const PbeditRunCase& c = GetParam();
  if (c.no_book) fs::remove(folder_ / "PHONEBK");
  for (const std::vector<std::string>& earlier : c.earlier)
    ASSERT_EQ(edit(command_line(earlier)).exit_status, 0) << earlier[0];
  if (!c.rows.empty()) write_file(folder_ / "rows.txt", c.rows);
  if (!c.dump.empty()) {
    ChildResult dumped =
        Child(PBDUMP_BINARY, {command_line(c.dump)}, {.directory = folder_}).wait();
    ASSERT_EQ(dumped.exit_status, 0) << dumped.err;
    write_file(folder_ / "t.txt", c.change ? c.change(dumped.out) : dumped.out);
  } else if (!c.table.empty()) {
    write_file(folder_ / "t.txt", c.table);
  }
  const bool had_book = fs::exists(folder_ / "PHONEBK");
  const std::string before = had_book ? book() : "";
  const bool had_backup = fs::exists(folder_ / kOld);
  const std::string backup = had_backup ? read_file(folder_ / kOld) : "";
  ChildResult result = edit(command_line(c.arguments));
  std::string err;
  for (char ch : c.err)
    err += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(result.exit_status, c.status) << result.err;
  EXPECT_EQ(result.err, err);
  EXPECT_FALSE(fs::exists(folder_ / kNew));
  if (c.no_book) {
    EXPECT_FALSE(fs::exists(folder_ / "PHONEBK"));
    EXPECT_FALSE(fs::exists(folder_ / kOld));
    return;
  }
  const std::string after = c.book ? records_for(*c.book) : before;
  EXPECT_TRUE(book() == after) << "the book holds " << book().size() / kRecordSize << " records";
  if (c.book && c.status == 0) {
    EXPECT_TRUE(read_file(folder_ / kOld) == before);
  } else if (had_backup) {
    EXPECT_TRUE(read_file(folder_ / kOld) == backup);
  } else {
    EXPECT_FALSE(fs::exists(folder_ / kOld));
  }
  write_file(folder_ / "more.txt", lines_of({20}));
  ChildResult load = run_pbload({"more.txt"}, {.directory = folder_});
  EXPECT_EQ(load.exit_status, 0) << load.out;
  EXPECT_TRUE(book() == after + records_for(lines_of({20})));
}

INSTANTIATE_TEST_SUITE_P(Runs, PbeditExeTable, ::testing::ValuesIn(pbedit_run_cases()),
                         [](const auto& row) { return row.param.name; });

// A reader (pbdump, a backup program) may hold the backup open: Windows would keep its name
// until the reader lets go, and the next edit could not make its own.
TEST_F(PbeditExe, AReaderHoldingTheBackupDoesNotStopTheNextEdit) {
  ASSERT_EQ(edit("--delete=1").exit_status, 0);
  HANDLE reader = CreateFileA((folder_ / kOld).string().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ChildResult result = edit("--delete=1");
  std::string held(kRecordSize, '\0');
  DWORD count = 0;
  ReadFile(reader, held.data(), kRecordSize, &count, nullptr);
  CloseHandle(reader);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(book() == pristine_.substr(2 * kRecordSize));
  EXPECT_TRUE(read_file(folder_ / kOld) == pristine_.substr(kRecordSize));
  EXPECT_TRUE(held == pristine_.substr(0, kRecordSize)) << "the reader lost its file";
  EXPECT_EQ(names_beside(), std::vector<std::string>{kOld});
}

// A loader holds PHONEBK while it reads a named pipe: pbedit is refused at the open, and the
// load goes on into the book it opened.
TEST_F(PbeditExe, ALoadInProgressRefusesTheEditAndIsKept) {
  const std::string pipe_name = "\\\\.\\pipe\\pbedit-test-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  Child loader(PBLOAD_BINARY, {pipe_name}, {.directory = folder_});
  ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  // The loader has opened its source; PHONEBK comes next. Until it holds it, --undo opens
  // the book and finds no backup (status 1), which changes nothing either.
  ChildResult refused;
  for (int i = 0; i < 100; ++i, Sleep(20)) {
    refused = edit("--undo");
    if (refused.exit_status != 1) break;
  }
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("pbedit: cannot open and lock PHONEBK: "), std::string::npos)
      << refused.err;
  const std::string listing = lines_of({30, 31});
  DWORD written = 0;
  WriteFile(pipe, listing.data(), static_cast<DWORD>(listing.size()), &written, nullptr);
  FlushFileBuffers(pipe);
  CloseHandle(pipe);
  EXPECT_EQ(loader.wait().exit_status, 0);
  EXPECT_TRUE(book() == pristine_ + records_for(listing));
}

// The editor is %EDITOR% run through cmd on the table's quoted name; the stand-in is a .cmd
// script in the book's folder, where pbedit runs it.
TEST_F(PbeditExe, TheEditorsTableBecomesTheBook) {
  std::string row = csv_of(lines_of({7}), "--no-header");
  row = ",," + row.substr(row.find(',', row.find(',') + 1) + 1);  // no record, no offset
  write_file(folder_ / "row.csv", row);
  write_file(folder_ / "more.txt", lines_of({20, 21}));
  const std::string pbload = (own_directory() / PBLOAD_BINARY).string();
  // A temp folder whose name cmd would split at the &, were it not quoted. (A % cmd would
  // expand is no row: wine's cmd expands a variable's value again, which cmd does not.)
  const fs::path odd_temp = folder_ / "this & that";
  fs::create_directory(odd_temp);
  struct Case {
    const char* what;
    std::string script;
    int status;
    std::string book;
    std::string said;
    std::string temp = "";  // %TMP%, when not the test's own
  } cases[] = {
      {"add a row", "type row.csv >> %1\r\n", 0, records_for(lines_of({0, 1, 2, 3, 4, 7})),
       "pbedit: PHONEBK replaced: 0 changed, 1 added, 0 removed; the old book is kept as "
       "PHONEBK.pbedit-old\r\n"},
      {"a & in the table's path", "type row.csv >> %1\r\n", 0,
       records_for(lines_of({0, 1, 2, 3, 4, 7})), "0 changed, 1 added, 0 removed",
       odd_temp.string()},
      {"a load meanwhile", "\"" + pbload + "\" more.txt\r\ntype row.csv >> %1\r\n", 0,
       records_for(lines_of({0, 1, 2, 3, 4, 7, 20, 21})),
       "; 2 records a load added meanwhile kept after them"},
      {"no change", "rem\r\n", 0, pristine_, "pbedit: no change; PHONEBK left as it was\r\n"},
      {"an error status", "exit /b 3\r\n", 1, pristine_,
       "pbedit: the editor ended with status 3; PHONEBK left as it was; the table is kept as '"},
  };
  const std::string editor = (folder_ / "editor.cmd").string();
  for (const Case& c : cases) {
    start_again();
    write_file(folder_ / "editor.cmd", "@echo off\r\n" + c.script);
    std::vector<std::string> environment = {"VISUAL=", "EDITOR=" + editor};
    if (!c.temp.empty()) environment.push_back("TMP=" + c.temp);
    ChildResult result = edit("", environment);
    EXPECT_EQ(result.exit_status, c.status) << c.what << "\n" << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.what << "\n" << result.err;
    EXPECT_TRUE(book() == c.book) << c.what;
    // A table kept for the person, in its private folder: not this test's to leave.
    std::size_t kept = result.err.find("kept as '");
    if (kept != std::string::npos && result.err.find("PHONEBK.csv'", kept) != std::string::npos) {
      std::string table = result.err.substr(kept + 9, result.err.find('\'', kept + 9) - kept - 9);
      EXPECT_TRUE(fs::exists(table)) << table;
      fs::remove_all(fs::path(table).parent_path());
    }
  }
}

}  // namespace
}  // namespace pbload::testing
