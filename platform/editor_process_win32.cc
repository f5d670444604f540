// The editor session on Windows: a folder under the user's temp folder whose access list
// names this user alone, the editor as a command through cmd /c, and the console.
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/editor_process.h"
#include "platform/handle_win32.h"

namespace pbload {
namespace {

// The running user's SID as text, for an access list.
std::error_code user_sid(std::string& text) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return last_win32_error();
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  char* sid = nullptr;
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) ||
      !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
    return last_win32_error();
  text = sid;
  LocalFree(sid);
  return {};
}

// %TMP% may name a folder others share (C:\Temp), so the folder does not rely on the
// profile's temp folder being private: its access list, protected from the parent's and
// inherited by the table, lets this user alone in.
std::error_code make_private_folder(const std::string& path) {
  std::string sid;
  if (std::error_code error = user_sid(sid)) return error;
  const std::string sddl = "D:P(A;OICI;FA;;;" + sid + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return last_win32_error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  std::error_code error;
  if (!CreateDirectoryA(path.c_str(), &attributes)) error = last_win32_error();
  LocalFree(descriptor);
  return error;
}

// While the editor runs, Ctrl-C and Ctrl-Break are the editor's: this process waits for it,
// as a POSIX shell's system() ignores SIGINT. Closing the console still ends it.
BOOL WINAPI ignore_keyboard_interrupt(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// cmd's status for a command it could not find.
constexpr DWORD kCommandNotFound = 9009;

// cmd expands %NAME% even within double quotes and has no escape for a % there, but it
// does not expand a variable's value again: the table's name reaches the editor through
// this variable of its environment.
constexpr const char* kTableVariable = "PBEDIT_TABLE";

}  // namespace

PrivateFolder::~PrivateFolder() {
  if (path_.empty() || kept_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::error_code PrivateFolder::make() {
  char temp[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof temp, temp);  // ends in a backslash
  if (length == 0 || length > MAX_PATH) return last_win32_error();
  const std::string stem = std::string(temp, length) + "pbedit." +
                           std::to_string(GetCurrentProcessId()) + "." +
                           std::to_string(GetTickCount64()) + ".";
  for (int attempt = 0;; ++attempt) {
    std::string path = stem + std::to_string(attempt);
    std::error_code error = make_private_folder(path);
    if (!error) {
      path_ = path;
      return {};
    }
    if (error.value() != ERROR_ALREADY_EXISTS || attempt == 100) return error;
  }
}

std::string PrivateFolder::path_of(const std::string& name) const {
  return path_ + "\\" + name;
}

std::error_code PrivateFolder::write(const std::string& name, std::string_view text) {
  UniqueHandle file(CreateFileA(path_of(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_win32_error();
  if (std::error_code error = write_all(file.get(), std::as_bytes(std::span(text)))) return error;
  return file.close() ? std::error_code{} : last_win32_error();
}

std::string system_editor() {
  return "notepad";
}

std::string shell_quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::error_code run_editor(const std::string& editor, const std::string& file, int& status) {
  std::fflush(nullptr);
  const char* comspec = std::getenv("ComSpec");
  std::string shell = comspec != nullptr && *comspec != '\0' ? comspec : "cmd.exe";
  if (!SetEnvironmentVariableA(kTableVariable, file.c_str())) return last_win32_error();
  const std::string name = "%" + std::string(kTableVariable) + "%";
  // /s: cmd takes what lies between the outer quotes as it is. /d: no AutoRun commands, as
  // sh -c reads no start-up file. /v:off: a ! in the name is no variable.
  std::string command_line =
      "\"" + shell + "\" /d /v:off /s /c \"" + editor + " " + shell_quoted(name) + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  SetConsoleCtrlHandler(ignore_keyboard_interrupt, TRUE);
  if (!CreateProcessA(comspec != nullptr && *comspec != '\0' ? comspec : nullptr,
                      command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::error_code error = last_win32_error();
    SetConsoleCtrlHandler(ignore_keyboard_interrupt, FALSE);
    return error;
  }
  UniqueHandle child(process.hProcess);
  CloseHandle(process.hThread);
  DWORD exit_code = 0;
  bool waited = WaitForSingleObject(child.get(), INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(child.get(), &exit_code);
  std::error_code error = waited ? std::error_code{} : last_win32_error();
  SetConsoleCtrlHandler(ignore_keyboard_interrupt, FALSE);
  if (error) return error;
  // Ended by Ctrl-C, or from outside: no status of its own.
  if (exit_code == STATUS_CONTROL_C_EXIT) return std::make_error_code(std::errc::interrupted);
  if (exit_code == kCommandNotFound)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  status = static_cast<int>(exit_code);
  return {};
}

char ask_on_terminal(const std::string& question, std::string_view choices) {
  // The console itself, as /dev/tty on POSIX; standard input answers where there is none.
  UniqueHandle console_in(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
  UniqueHandle console_out(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  const bool console = console_in.valid() && console_out.valid();
  HANDLE in = console ? console_in.get() : GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = console ? console_out.get() : GetStdHandle(STD_ERROR_HANDLE);
  while (true) {
    if (write_all(out, std::as_bytes(std::span(question)))) return 0;
    std::string answer;
    char c = 0;
    DWORD count = 0;
    while (ReadFile(in, &c, 1, &count, nullptr) && count == 1 && c != '\n') {
      if (c != '\r') answer += c;
    }
    if (answer.empty() && c != '\n') return 0;  // the input ended
    const std::string echoed = answer + "\n";   // the answer, where no console shows it
    if (!console) (void)write_all(out, std::as_bytes(std::span(echoed)));
    if (!answer.empty() && choices.find(answer.front()) != std::string_view::npos)
      return answer.front();
  }
}

}  // namespace pbload
