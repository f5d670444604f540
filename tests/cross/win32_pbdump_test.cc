// The real pbdump.exe under Windows (or wine) on a PHONEBK made by the real pbload.exe:
// golden output of every format, the damaged-file table and the character sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record/phone_book_record.h"
#include "record/undo_record.h"
#include "tests/listing.h"
#include "tests/pbdump_cases.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

fs::path own_directory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, length)).parent_path();
}

// Collects a pipe's output on a thread of its own, so neither pipe can fill and stall.
DWORD WINAPI drain(void* context) {
  auto* sink = static_cast<std::pair<HANDLE, std::string>*>(context);
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(sink->first, buffer, sizeof buffer, &count, nullptr) && count > 0)
    sink->second.append(buffer, count);
  CloseHandle(sink->first);
  return 0;
}

// Runs program (beside this test) with arguments as a raw command line in directory.
RunResult run(const char* program, const std::string& arguments, const fs::path& directory) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  std::pair<HANDLE, std::string> out{}, err{};
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  CreatePipe(&out.first, &out_write, &inherit, 0);
  CreatePipe(&err.first, &err_write, &inherit, 0);
  SetHandleInformation(out.first, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err.first, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  std::string path = (own_directory() / program).string();
  std::string command_line = std::string(program) + " " + arguments;
  EXPECT_TRUE(CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             directory.string().c_str(), &startup, &process));
  CloseHandle(out_write);
  CloseHandle(err_write);
  HANDLE readers[2] = {CreateThread(nullptr, 0, drain, &out, 0, nullptr),
                       CreateThread(nullptr, 0, drain, &err, 0, nullptr)};
  WaitForMultipleObjects(2, readers, TRUE, INFINITE);
  CloseHandle(readers[0]);
  CloseHandle(readers[1]);
  RunResult result;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  result.out = std::move(out.second);
  result.err = std::move(err.second);
  return result;
}

std::string read_bytes(const fs::path& path) {
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  DWORD count = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  CloseHandle(file);
  return bytes;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  HANDLE file =
      CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD count = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  CloseHandle(file);
}

// A fresh folder with a PHONEBK that pbload.exe made, removed again with the object.
class PbdumpExe : public ::testing::Test {
 protected:
  PbdumpExe() {
    folder_ = fs::temp_directory_path() / ("pbdump-test-" + std::to_string(GetCurrentProcessId()) +
                                           "-" + std::to_string(counter_++));
    fs::create_directories(folder_);
  }
  ~PbdumpExe() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void load(const std::string& listing) {
    write_bytes(folder_ / "in.txt", listing);
    ASSERT_EQ(run(PBLOAD_BINARY, "in.txt", folder_).exit_code, 0u);
  }
  RunResult dump(const std::string& arguments) { return run(PBDUMP_BINARY, arguments, folder_); }

  static inline int counter_ = 0;
  fs::path folder_;
};

TEST_F(PbdumpExe, EachFormatOfTheSampleMatchesItsGoldenOutput) {
  load(read_bytes(fs::path(PBLOAD_SOURCE_DIR) / "sample/listing.txt"));
  for (const std::string format : {"text", "tsv", "csv", "json"}) {
    RunResult result = dump("--format=" + format);
    EXPECT_EQ(result.exit_code, 0u) << format;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              read_bytes(fs::path(PBLOAD_SOURCE_DIR) / "tests/golden" / ("sample." + format)))
        << format;
  }
}

class PbdumpExeCheck : public PbdumpExe, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PbdumpExeCheck, NamesTheRecordAndByte) {
  const DamageCase& c = GetParam();
  load(numbered_listing(3));
  std::string bytes = read_bytes(folder_ / "PHONEBK");
  bytes.replace(kRecordSize + c.byte, c.bytes.size(), c.bytes);
  write_bytes(folder_ / "PHONEBK", bytes);
  RunResult result = dump("--check");
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.out, c.problem + "\nPHONEBK: 3 records checked, 1 problem\n");
}

INSTANTIATE_TEST_SUITE_P(Damage, PbdumpExeCheck, ::testing::ValuesIn(kDamageCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PbdumpExe, ConvertsTheSameCharacterSetsToValidUtf8) {
  for (const ConversionCase& c : kConversionCases) {
    load(listing_line({.wide_text = c.bytes}) + "\n");
    RunResult json = dump("--format=json --encoding=" + c.encoding);
    EXPECT_EQ(json.exit_code, 0u);
    const std::string prefix = "{\"record\":1,\"offset\":0,\"wide_text\":\"";
    EXPECT_EQ(json.out.substr(0, prefix.size() + c.json.size() + 1), prefix + c.json + "\"")
        << c.encoding;
    fs::remove(folder_ / "PHONEBK");
  }
  RunResult unknown = dump("--encoding=NO-SUCH-SET");
  EXPECT_EQ(unknown.exit_code, 2u);
  EXPECT_EQ(unknown.err,
            "pbdump: unknown encoding 'NO-SUCH-SET'\r\n"
            "Try 'pbdump --help' for more information.\r\n");
}

// PHONEBK's file index, which Windows' undo record names in place of an inode.
std::uint64_t file_index(const fs::path& path) {
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

TEST_F(PbdumpExe, ReadsOnlyTheCommittedRecordsBesideAnUndoRecord) {
  load(numbered_listing(3));
  auto write_undo = [&](const UndoRecord& record) {
    UndoRecordBytes bytes = encode_undo_record(record);
    write_bytes(folder_ / "PHONEBK.pbload-undo",
                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  write_undo({kRecordSize, file_index(folder_ / "PHONEBK")});
  RunResult pending = dump("--check");
  EXPECT_EQ(pending.exit_code, 0u);
  EXPECT_EQ(pending.out,
            "PHONEBK: 1 records checked, 0 problems; an unfinished load of 2384 bytes after "
            "them is ignored (PHONEBK.pbload-undo)\n");
  write_undo({kRecordSize, file_index(folder_ / "PHONEBK") + 1});
  RunResult foreign = dump("--check");
  EXPECT_EQ(foreign.exit_code, 1u);
  EXPECT_EQ(foreign.out,
            "PHONEBK: undo record PHONEBK.pbload-undo is the undo record of another PHONEBK, so "
            "all of PHONEBK is checked\nPHONEBK: 3 records checked, 1 problem\n");
}

// Standard error stays in text mode, so its messages end in CR LF as Windows' do.
TEST_F(PbdumpExe, OpenErrorsComeBeforeAnyOutput) {
  fs::create_directory(folder_ / "folder");
  RunResult directory = dump("folder");
  EXPECT_EQ(directory.exit_code, 2u);
  EXPECT_EQ(directory.out, "");
  EXPECT_EQ(directory.err, "pbdump: folder: Is a directory\r\n");
  RunResult missing = dump("");
  EXPECT_EQ(missing.exit_code, 2u);
  EXPECT_EQ(missing.err, "pbdump: PHONEBK: No such file or directory\r\n");
}

}  // namespace
}  // namespace pbload::testing
