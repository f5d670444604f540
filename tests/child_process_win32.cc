// The Windows side of the test harness: CreateProcess with piped output, temporary folders
// and whole files, for the tests under wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "tests/child_process.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Collects a pipe's output on a thread of its own, so neither pipe can fill and stall.
DWORD WINAPI drain(void* context) {
  // The context is a pair that wait() keeps on its stack: the pipe's read end, and the string that
  // gathers the bytes. This thread alone touches it until wait() has seen the thread end.
  auto* sink = static_cast<std::pair<HANDLE, std::string>*>(context);
  char buffer[4096];
  DWORD count = 0;
  // ReadFile fails once the last write end of the pipe is closed, which is how the loop learns
  // that the child's output is over. Until then it blocks.
  while (ReadFile(sink->first, buffer, sizeof buffer, &count, nullptr) && count > 0)
    sink->second.append(buffer, count);
  // The read end is closed here, so wait() must not close it again.
  CloseHandle(sink->first);
  return 0;
}

// Only the folder and the environment are honoured here: a test asking for more would pass
// without it.
bool only_directory(const ChildOptions& options) {
  return !options.file_size_limit && options.ignored_signals.empty() && !options.user &&
         options.closed_descriptors.empty() && !options.output_reader_gone && !options.group &&
         options.groups.empty() && !options.umask;
}

// The name of a NAME=VALUE entry, upper-cased: Windows' names ignore case.
std::string variable_name(std::string_view entry) {
  // The search for '=' starts at index 1 because Windows keeps entries whose names begin with one:
  // "=C:=C:\dir" has the name "=C:". An entry with no later '=' is taken whole as a name.
  std::string name(entry.substr(0, entry.find('=', 1)));
  // toupper is undefined for negative values, so each char passes through unsigned char first.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// This process's environment with added's entries in place of those of the same name, as
// CreateProcess takes it: NAME=VALUE strings, each ended by a NUL, and one more NUL.
std::string environment_block(const std::vector<std::string>& added) {
  std::set<std::string> replaced;
  for (const std::string& entry : added) replaced.insert(variable_name(entry));
  std::string block;
  char* own = GetEnvironmentStringsA();
  // The entries lie end to end, so stepping over one and its NUL reaches the next; an empty string
  // marks the end.
  for (const char* entry = own; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (!replaced.contains(variable_name(entry))) block.append(entry).push_back('\0');
  }
  FreeEnvironmentStringsA(own);
  for (const std::string& entry : added) block.append(entry).push_back('\0');
  // With "A=1" as the sole entry the block is A=1 NUL NUL; the second NUL ends the list.
  block.push_back('\0');
  return block;
}

}  // namespace

// The handles a running child needs. After wait() they are closed and waited is true, which keeps
// the destructor from using them again.
struct Child::Process {
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  PROCESS_INFORMATION information{};
  bool waited = false;
};

fs::path own_directory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, length)).parent_path();
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const ChildOptions& options)
    : process_(std::make_unique<Process>()) {
  EXPECT_TRUE(only_directory(options)) << "an option Windows does not have";
  std::string environment;
  // An empty list leaves the block empty, and CreateProcess then gets a null pointer, which makes
  // the child inherit this process's environment as it is.
  if (!options.environment.empty()) environment = environment_block(options.environment);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  CreatePipe(&process_->out, &out_write, &inherit, 0);
  CreatePipe(&process_->err, &err_write, &inherit, 0);
  // Both ends of each pipe were created inheritable, and CreateProcess below passes on inheritable
  // handles. The read ends belong to this process alone, so they are taken out.
  SetHandleInformation(process_->out, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(process_->err, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::string path = (own_directory() / program).string();
  // The program's name comes first because the child reads its first word as argv[0]; the file to
  // run is given by path. Program p with arguments a and b gives "p a b".
  std::string command_line = program;
  for (const std::string& argument : arguments) command_line += " " + argument;
  EXPECT_TRUE(CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                             environment.empty() ? nullptr : environment.data(),
                             options.directory.string().c_str(), &startup, &process_->information));
  // The child has its own copies of the write ends. Were these left open, drain() would never see
  // the pipe end and wait() would hang.
  CloseHandle(out_write);
  CloseHandle(err_write);
}

Child::~Child() {
  // A child nobody waited for is ended first, then wait() drains its pipes and closes the handles.
  if (process_->waited) return;
  kill();
  wait();
}

pid_t Child::pid() const {
  return static_cast<pid_t>(process_->information.dwProcessId);
}

void Child::send(int) const {
  ADD_FAILURE() << "Windows has no signals to send";
}

void Child::kill() {
  // The 1 becomes the child's exit code, so wait() reports exit_status 1 after a successful kill.
  EXPECT_TRUE(TerminateProcess(process_->information.hProcess, 1));
}

bool Child::wait_for_handler(int) const {
  ADD_FAILURE() << "Windows has no signal handlers to wait for";
  return false;
}

ChildResult Child::wait() {
  std::pair<HANDLE, std::string> out{process_->out, {}}, err{process_->err, {}};
  HANDLE readers[2] = {CreateThread(nullptr, 0, drain, &out, 0, nullptr),
                       CreateThread(nullptr, 0, drain, &err, 0, nullptr)};
  // Both pipes are drained before the process is waited for: a child blocked on a full pipe could
  // not exit. Reading them on two threads lets it fill either one first.
  WaitForMultipleObjects(2, readers, TRUE, INFINITE);
  CloseHandle(readers[0]);
  CloseHandle(readers[1]);
  ChildResult result;
  DWORD exit_code = 0;
  WaitForSingleObject(process_->information.hProcess, INFINITE);
  GetExitCodeProcess(process_->information.hProcess, &exit_code);
  CloseHandle(process_->information.hProcess);
  CloseHandle(process_->information.hThread);
  // From here the handles are closed, so wait() may be called once per Child.
  process_->waited = true;
  result.exit_status = static_cast<int>(exit_code);
  result.out = std::move(out.second);
  result.err = std::move(err.second);
  return result;
}

ChildResult run_pbload(const std::vector<std::string>& arguments, const ChildOptions& options) {
  // The temporary Child is destroyed after wait() has returned, so its destructor finds waited set
  // and kills nothing.
  return Child(PBLOAD_BINARY, arguments, options).wait();
}

TempDir::TempDir() {
  // The process id keeps test programs running at the same time apart, and the counter keeps the
  // folders of one process apart, starting from 0.
  static int counter = 0;
  path_ = fs::temp_directory_path() / ("pbload-test-" + std::to_string(GetCurrentProcessId()) +
                                       "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code is used so that a folder that cannot be removed does not throw
  // out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  // Sharing for reading and writing lets the file be opened while another handle has it open for
  // writing, provided that handle's own share mode allows reading.
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD count = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  CloseHandle(file);
  return bytes;
}

// An existing file is emptied and a missing one created. Share mode 0 keeps others from opening it
// until the handle is closed.
void write_file(const fs::path& path, const std::string& bytes) {
  HANDLE file =
      CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD count = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  CloseHandle(file);
}

}  // namespace pbload::testing
