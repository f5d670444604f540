// The real pbdump.exe under Windows (or wine) on a PHONEBK made by the real pbload.exe:
// golden output of every format, the damaged-file table and the character sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/handle_win32.h"
#include "record/phone_book_record.h"
#include "tests/child_process.h"
#include "tests/listing.h"
#include "tests/pbdump_cases.h"
#include "tests/pbdump_run_cases.h"
#include "undo/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// A fresh folder with a PHONEBK that pbload.exe made, removed again with the object.
class PbdumpExe : public ::testing::Test {
 protected:
  void load(const std::string& listing) {
    write_file(folder_ / "in.txt", listing);
    ASSERT_EQ(run_pbload({"in.txt"}, {.directory = folder_}).exit_status, 0);
  }
  ChildResult dump(const std::string& arguments) {
    return Child(PBDUMP_BINARY, {arguments}, {.directory = folder_}).wait();
  }

  TempDir temp_;
  const fs::path& folder_ = temp_.path();
};

// The runs the native build makes too (tests/pbdump_run_cases.h). Standard error stays in
// text mode, so its messages end in CR LF as Windows' do.
class PbdumpExeTable : public PbdumpExe, public ::testing::WithParamInterface<PbdumpRunCase> {};

TEST_P(PbdumpExeTable, GivesTheStatusAndOutputOfItsRow) {
  const PbdumpRunCase& c = GetParam();
  if (!c.listing.empty()) load(c.listing);
  if (!c.damage.empty()) {
    std::string bytes = read_file(folder_ / "PHONEBK");
    bytes.replace(c.damage_at, c.damage.size(), c.damage);
    write_file(folder_ / "PHONEBK", bytes);
  }
  if (!c.folder.empty()) fs::create_directory(folder_ / c.folder);
  std::string arguments;
  for (const std::string& argument : c.arguments)
    arguments += (arguments.empty() ? "" : " ") + argument;
  ChildResult result = dump(arguments);
  std::string err;
  for (char ch : c.err) err += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, err);
}

INSTANTIATE_TEST_SUITE_P(Runs, PbdumpExeTable, ::testing::ValuesIn(pbdump_run_cases()),
                         [](const auto& row) { return row.param.name; });

TEST_F(PbdumpExe, ConvertsTheSameCharacterSetsToValidUtf8) {
  for (const ConversionCase& c : kConversionCases) {
    load(listing_line({.wide_text = c.bytes}) + "\n");
    ChildResult json = dump("--format=json --encoding=" + c.encoding);
    EXPECT_EQ(json.exit_status, 0);
    const std::string prefix = "{\"record\":1,\"offset\":0,\"wide_text\":\"";
    EXPECT_EQ(json.out.substr(0, prefix.size() + c.json.size() + 1), prefix + c.json + "\"")
        << c.encoding;
    fs::remove(folder_ / "PHONEBK");
  }
  ChildResult unknown = dump("--encoding=NO-SUCH-SET");
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_EQ(unknown.err,
            "pbdump: unknown encoding 'NO-SUCH-SET'\r\n"
            "Try 'pbdump --help' for more information.\r\n");
}

// mingw-w64's getopt_long reads the options as glibc's does, and its errors are worded alike.
TEST_F(PbdumpExe, ReadsOptionsAsOnLinux) {
  load(listing_line({.wide_text = "Gr\xfcnwald"}) + "\n" + numbered_listing(2, 1));
  // The last column is the record's fingerprint, as natively.
  EXPECT_EQ(dump("--form=tsv --no-h -n 1").out,
            "1\t0\tGr\xc3\xbcnwald\t\t0-\t\t0\te430efaa1b0814b2\n");
  EXPECT_EQ(dump("PHONEBK -ftsv -e raw -s 1 -n1 --no-header").out,
            "2\t1192\tName 1\tStreet 1\t1-ABC\tS1\t2\t22345baf9bede7d1\n");
  EXPECT_EQ(dump("--chec").out, "PHONEBK: 3 records checked, 0 problems\n");
  for (const std::string help : {"/?", "-h", "--he"}) {
    ChildResult result = dump(help);
    EXPECT_EQ(result.exit_status, 0) << help;
    EXPECT_EQ(result.out.rfind("Usage: pbdump [OPTION]... [FILE]\n", 0), 0u) << help;
  }
  for (const UsageErrorCase& c : kUsageErrorCases) {
    std::string arguments;
    for (const std::string& argument : c.arguments)
      arguments += (arguments.empty() ? "" : " ") + argument;
    ChildResult result = dump(arguments);
    EXPECT_EQ(result.exit_status, 2) << arguments;
    EXPECT_EQ(result.err,
              "pbdump: " + c.message + "\r\nTry 'pbdump --help' for more information.\r\n");
  }
}

// pbdump.exe with its standard output on a console of the test's own, read back from the
// console's screen: the names as Unicode, the table within the console's width, and the
// console's code page as it was. Where the console's screen cannot be read back, only the
// run and the code page are checked.
TEST_F(PbdumpExe, ShowsNamesRightOnAConsole) {
  load(listing_line({.wide_text = "Gr\xfcnwald, J\xf6rg"}) + "\n");
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    CloseHandle(console);
    FreeConsole();
    GTEST_SKIP() << "the console made here does not work (wine without a display); "
                    "console_under_wine.sh runs pbdump.exe on wine's terminal console instead";
  }
  UINT code_page = GetConsoleOutputCP();
  CONSOLE_SCREEN_BUFFER_INFO before{};
  bool readable = GetConsoleScreenBufferInfo(console, &before);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION process{};
  std::string path = (own_directory() / PBDUMP_BINARY).string();
  std::string command_line = PBDUMP_BINARY;
  ASSERT_TRUE(CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             folder_.string().c_str(), &startup, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(GetConsoleOutputCP(), code_page);

  auto row = [&](SHORT y) {
    std::wstring text(static_cast<std::size_t>(before.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(text.size()), {0, y},
                                &read);
    return text;
  };
  std::wstring header = readable ? row(before.dwCursorPosition.Y) : L"";
  std::wstring record = readable ? row(static_cast<SHORT>(before.dwCursorPosition.Y + 1)) : L"";
  CloseHandle(console);
  FreeConsole();
  if (!readable) GTEST_SKIP() << "this console's screen cannot be read back";
  // The header on one row and the record on the next: the table fitted the width.
  EXPECT_EQ(header.rfind(L"#  ", 0), 0u);
  EXPECT_EQ(record.rfind(L"1 ", 0), 0u);
  EXPECT_NE(record.find(L"Gr\u00fcnwald, J\u00f6rg"), std::wstring::npos);
}

// PHONEBK's file index, which Windows' undo record names in place of an inode.
std::uint64_t file_index(const fs::path& path) {
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return pbload::file_index(info);
}

TEST_F(PbdumpExe, ReadsOnlyTheCommittedRecordsBesideAnUndoRecord) {
  load(numbered_listing(3));
  const std::string phone_book = records_for(numbered_listing(3));
  auto write_undo = [&](const UndoRecord& record) {
    write_file(folder_ / "PHONEBK.pbload-undo",
               undo_record_bytes(record.size_at_open, record.file_number, phone_book));
  };
  write_undo({kRecordSize, file_index(folder_ / "PHONEBK")});
  ChildResult pending = dump("--check");
  EXPECT_EQ(pending.exit_status, 0);
  EXPECT_EQ(pending.out,
            "PHONEBK: 1 record checked, 0 problems; an unfinished load of 2384 bytes after "
            "it is ignored (PHONEBK.pbload-undo)\n"
            "PHONEBK: the next pbload run takes the unfinished load back before it loads "
            "anything; until then pbdump reads only the records before it\n");
  // The record of another load: the file number no longer decides, the load does.
  write_file(folder_ / "PHONEBK.pbload-undo",
             undo_record_bytes(kRecordSize, file_index(folder_ / "PHONEBK") + 1,
                               records_for(numbered_listing(3, 50))));
  ChildResult foreign = dump("--check");
  EXPECT_EQ(foreign.exit_status, 1);
  EXPECT_EQ(foreign.out,
            "PHONEBK: undo record PHONEBK.pbload-undo is not of the load that follows it in "
            "PHONEBK (the record at byte 1192 differs): if PHONEBK was restored or replaced "
            "since, remove it, so all of PHONEBK is checked\nPHONEBK: 3 records checked, 1 "
            "problem\n"
            "PHONEBK: pbload refuses to load into it (status 10) while PHONEBK.pbload-undo is "
            "there; once sure no load is running, look at it and remove it by hand\n");
}

}  // namespace
}  // namespace pbload::testing
