// CreateProcess with piped output, temporary folders and whole files, for the wine tests.
#include "tests/cross/win32_child.h"

#include <gtest/gtest.h>

#include <utility>

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Collects a pipe's output on a thread of its own, so neither pipe can fill and stall.
DWORD WINAPI drain(void* context) {
  // The pair lives in wait's frame, so wait must not return before this thread ends. Its first is
  // the pipe's read end, closed here, and its second takes the text.
  auto* sink = static_cast<std::pair<HANDLE, std::string>*>(context);
  char buffer[4096];
  DWORD count = 0;
  // ReadFile blocks while a write end is open and nothing has come; once the last one is closed
  // and the pipe is empty it fails, which ends the loop.
  while (ReadFile(sink->first, buffer, sizeof buffer, &count, nullptr) && count > 0)
    sink->second.append(buffer, count);
  CloseHandle(sink->first);
  return 0;
}

}  // namespace

fs::path own_directory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, length)).parent_path();
}

Win32Child::Win32Child(const std::string& program, const std::string& arguments,
                       const fs::path& directory) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  CreatePipe(&out_, &out_write, &inherit, 0);
  CreatePipe(&err_, &err_write, &inherit, 0);
  // The pipes were made inheritable for the sake of their write ends; the read ends are for this
  // process alone.
  SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::string path = (own_directory() / program).string();
  // The name comes first because the child takes it for its argument 0: pbload.exe with in.txt
  // gives "pbload.exe in.txt". Which file starts is settled by path.
  std::string command_line = program + (arguments.empty() ? "" : " " + arguments);
  EXPECT_TRUE(CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             directory.string().c_str(), &startup, &process_));
  // The copies of the write ends held here must go, or the readers in wait would still be waiting
  // after the child has ended.
  CloseHandle(out_write);
  CloseHandle(err_write);
}

void Win32Child::kill() {
  // The handles stay open, so wait can still collect the output so far and the exit code, here 1.
  EXPECT_TRUE(TerminateProcess(process_.hProcess, 1));
}

// To be called once, as it uses up the pipe and process handles. The pipes are drained before the
// wait for the process, since a child stuck on a full pipe would not end.
RunResult Win32Child::wait() {
  std::pair<HANDLE, std::string> out{out_, {}}, err{err_, {}};
  HANDLE readers[2] = {CreateThread(nullptr, 0, drain, &out, 0, nullptr),
                       CreateThread(nullptr, 0, drain, &err, 0, nullptr)};
  WaitForMultipleObjects(2, readers, TRUE, INFINITE);
  CloseHandle(readers[0]);
  CloseHandle(readers[1]);
  RunResult result;
  // A child may close its outputs before it ends, and its exit code is final only then.
  WaitForSingleObject(process_.hProcess, INFINITE);
  GetExitCodeProcess(process_.hProcess, &result.exit_code);
  CloseHandle(process_.hProcess);
  CloseHandle(process_.hThread);
  result.out = std::move(out.second);
  result.err = std::move(err.second);
  return result;
}

RunResult run_program(const std::string& program, const std::string& arguments,
                      const fs::path& directory) {
  return Win32Child(program, arguments, directory).wait();
}

TempFolder::TempFolder() {
  static int counter = 0;
  // The process number keeps test programs running side by side apart, the counter the folders
  // within one.
  path_ = fs::temp_directory_path() / ("pbload-test-" + std::to_string(GetCurrentProcessId()) +
                                       "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // Given an error code, remove_all reports a file it cannot delete there instead of throwing out
  // of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_bytes(const fs::path& path) {
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  // Write sharing is needed to open a file that another process still has open for writing.
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD count = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  CloseHandle(file);
  return bytes;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  // CREATE_ALWAYS empties an existing file, so shorter bytes leave no old tail behind.
  HANDLE file =
      CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD count = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  CloseHandle(file);
}

}  // namespace pbload::testing
