// The real pbload.exe started through CreateProcess with raw command lines: the C
// runtime's argument splitting, messages with CR LF, share modes and named pipes.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/listing.h"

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

std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0)
    text.append(buffer, count);
  CloseHandle(pipe);
  return text;
}

// Starts pbload.exe with arguments as one raw command line, as a shell would pass it.
class Process {
 public:
  Process(const std::string& arguments, const fs::path& directory) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_write = nullptr;
    HANDLE err_write = nullptr;
    CreatePipe(&out_, &out_write, &inherit, 0);
    CreatePipe(&err_, &err_write, &inherit, 0);
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::string program = (own_directory() / PBLOAD_BINARY).string();
    std::string command_line = "pbload" + (arguments.empty() ? "" : " " + arguments);
    EXPECT_TRUE(CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                               nullptr, directory.string().c_str(), &startup, &process_));
    CloseHandle(out_write);
    CloseHandle(err_write);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  RunResult wait() {
    RunResult result;
    result.out = drain(out_);
    result.err = drain(err_);
    WaitForSingleObject(process_.hProcess, INFINITE);
    GetExitCodeProcess(process_.hProcess, &result.exit_code);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    return result;
  }

 private:
  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
  PROCESS_INFORMATION process_{};
};

RunResult run(const std::string& arguments, const fs::path& directory) {
  return Process(arguments, directory).wait();
}

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("pbload-test-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::string read_bytes(const fs::path& path) {
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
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
  TempFolder folder;
  RunResult result = run(c.arguments, folder.path());
  EXPECT_EQ(result.err, "");
  if (c.argument == nullptr) {
    EXPECT_EQ(result.exit_code, 9u);
    EXPECT_EQ(result.out, "parameter error: pbload <infile>\r\n");
    EXPECT_FALSE(fs::exists(folder.path() / "PHONEBK"));
  } else {
    EXPECT_EQ(result.exit_code, 8u);
    EXPECT_EQ(result.out, open_error(c.argument));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCommandLines),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Win32Run, LoadsAQuotedNameAndAppends) {
  TempFolder folder;
  const std::string listing = numbered_listing(3);
  const std::string old = records_for(numbered_listing(1, 100));
  write_bytes(folder.path() / "my list.txt", listing);
  write_bytes(folder.path() / "PHONEBK", old);
  RunResult result = run(R"("my list.txt")", folder.path());
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_bytes(folder.path() / "PHONEBK") == old + records_for(listing));
  EXPECT_FALSE(fs::exists(folder.path() / "PHONEBK.pbload-undo"));
}

TEST(Win32Run, AWriterHoldingPhoneBookRefusesTheLoadAndAReaderDoesNot) {
  TempFolder folder;
  write_bytes(folder.path() / "in.txt", numbered_listing(2));
  const std::string old = records_for(numbered_listing(1, 100));
  write_bytes(folder.path() / "PHONEBK", old);
  std::string phone_book = (folder.path() / "PHONEBK").string();

  HANDLE writer = CreateFileA(phone_book.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  RunResult refused = run("in.txt", folder.path());
  CloseHandle(writer);
  EXPECT_EQ(refused.exit_code, 8u);
  EXPECT_EQ(refused.out, open_error("in.txt"));
  EXPECT_TRUE(read_bytes(folder.path() / "PHONEBK") == old);

  HANDLE reader = CreateFileA(phone_book.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  RunResult loaded = run("in.txt", folder.path());
  CloseHandle(reader);
  EXPECT_EQ(loaded.exit_code, 0u);
}

TEST(Win32Run, PhoneBookAsItsOwnSourceIsRefused) {
  TempFolder folder;
  write_bytes(folder.path() / "PHONEBK", "old");
  for (const std::string name : {"PHONEBK", ".\\PHONEBK", "phonebk"}) {
    RunResult result = run(name, folder.path());
    EXPECT_EQ(result.exit_code, 8u) << name;
    EXPECT_EQ(result.out, open_error(name));
    EXPECT_EQ(read_bytes(folder.path() / "PHONEBK"), "old");
  }
}

TEST(Win32Run, ASecondLoaderIsRefusedWhileTheFirstReadsANamedPipe) {
  TempFolder folder;
  write_bytes(folder.path() / "other.txt", numbered_listing(1));
  const std::string pipe_name = "\\\\.\\pipe\\pbload-test-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  Process first(pipe_name, folder.path());
  ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  // The first has opened its source; give it a moment to open PHONEBK after it.
  for (int i = 0; i < 200 && !fs::exists(folder.path() / "PHONEBK"); ++i) Sleep(10);
  Sleep(100);

  RunResult second = run("other.txt", folder.path());
  EXPECT_EQ(second.exit_code, 8u);
  EXPECT_EQ(second.out, open_error("other.txt"));

  const std::string listing = numbered_listing(3);
  DWORD written = 0;
  WriteFile(pipe, listing.data(), static_cast<DWORD>(listing.size()), &written, nullptr);
  FlushFileBuffers(pipe);
  CloseHandle(pipe);
  RunResult result = first.wait();
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(read_bytes(folder.path() / "PHONEBK"), records_for(listing));
}

}  // namespace
}  // namespace pbload::testing
