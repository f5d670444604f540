// File services on Windows: share modes for the sharing rules, FlushFileBuffers for
// durability and the undo record, and a console control handler in place of signals.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/file_services.h"

namespace pbload {
namespace {

// Windows error numbers with the system's own wording.
class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == '.' || text[length - 1] == ' ')) {
      --length;
    }
    return length == 0 ? "error " + std::to_string(code) : std::string(text, length);
  }
};

std::error_code win32_error(DWORD code) {
  static const Win32Category category;
  return {static_cast<int>(code), category};
}

// Takes the error number first: setting up the category may itself reset it.
std::error_code last_error() {
  return win32_error(GetLastError());
}

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { close(); }
  HANDLE get() const { return handle_; }
  // False when CloseHandle failed; the handle is gone either way.
  bool close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

FileIdentity identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return {};
  return {
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// A file on disk that is neither a folder nor a reparse point (a symbolic link, a junction).
bool is_regular_disk_file(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return (information.dwFileAttributes & kNotRegular) == 0;
}

// True when both open files have the same owner; the handles need READ_CONTROL.
std::error_code same_owner(HANDLE first, HANDLE second, bool& same) {
  PSID owners[2] = {nullptr, nullptr};
  PSECURITY_DESCRIPTOR descriptors[2] = {nullptr, nullptr};
  HANDLE handles[2] = {first, second};
  DWORD status = ERROR_SUCCESS;
  for (int i = 0; i < 2 && status == ERROR_SUCCESS; ++i) {
    status = GetSecurityInfo(handles[i], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owners[i],
                             nullptr, nullptr, nullptr, &descriptors[i]);
  }
  same = status == ERROR_SUCCESS && EqualSid(owners[0], owners[1]);
  for (PSECURITY_DESCRIPTOR descriptor : descriptors) LocalFree(descriptor);
  return status == ERROR_SUCCESS ? std::error_code{} : win32_error(status);
}

// The process has one console control handler, so it has one of these: what the handler
// needs, set before it is installed, and the lock that every append, the undo record's
// writing and the handler take, so a cut-back never meets a write half done. Made once,
// before main.
struct ProcessInterruptGuard {
  ProcessInterruptGuard() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  HANDLE file = INVALID_HANDLE_VALUE;
  LARGE_INTEGER size{};  // what the file is cut back to
  std::string undo_name;
  InterruptMessages messages;
  bool holding = false;  // past the commit point; changed under the lock
};
ProcessInterruptGuard process_interrupt_guard;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  ProcessInterruptGuard& guard = process_interrupt_guard;
  EnterCriticalSection(&guard.lock);  // never left: the process ends here
  // Past the commit point the event waits for the end; the main thread exits the process.
  if (guard.holding) Sleep(INFINITE);
  // The undo record goes only once the cut-back is on disk; until then it is what lets
  // the next run finish the job after a power cut.
  bool cut = SetFilePointerEx(guard.file, guard.size, nullptr, FILE_BEGIN) &&
             SetEndOfFile(guard.file) && FlushFileBuffers(guard.file);
  if (cut) DeleteFileA(guard.undo_name.c_str());
  std::string_view message = cut ? guard.messages.cut_back : guard.messages.cut_back_failed;
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fflush(stdout);
  ExitProcess(STATUS_CONTROL_C_EXIT);  // as the default handler ends an interrupted program
}

// Holds the process's interrupt lock for as long as it lives.
class InterruptLock {
 public:
  InterruptLock() { EnterCriticalSection(&process_interrupt_guard.lock); }
  ~InterruptLock() { LeaveCriticalSection(&process_interrupt_guard.lock); }
  InterruptLock(const InterruptLock&) = delete;
  InterruptLock& operator=(const InterruptLock&) = delete;
};

std::error_code write_all(HANDLE handle, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle, bytes.data(), wanted, &written, nullptr)) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(written);
  }
  return {};
}

// Reads the undo record's name as given, never through a link; only a regular file of
// the phone book's owner is read.
UndoFileContents read_undo_file(const std::string& name, HANDLE phone_book) {
  UndoFileContents contents;
  // Backup semantics open a folder too, so that it can be told apart from a locked file.
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return contents;
    contents.kind = UndoFileKind::regular;
    contents.error = win32_error(error);
    return contents;
  }
  UniqueHandle file(handle);
  if (!is_regular_disk_file(handle)) {
    contents.kind = UndoFileKind::not_regular;
    return contents;
  }
  bool same = false;
  contents.kind = UndoFileKind::regular;
  if (std::error_code error = same_owner(phone_book, handle, same)) {
    contents.error = error;
    return contents;
  }
  if (!same) {
    contents.kind = UndoFileKind::other_owner;
    return contents;
  }
  while (contents.size < contents.bytes.size()) {
    DWORD count = 0;
    if (!ReadFile(handle, contents.bytes.data() + contents.size,
                  static_cast<DWORD>(contents.bytes.size() - contents.size), &count, nullptr)) {
      contents.error = last_error();
      break;
    }
    if (count == 0) break;
    contents.size += count;
  }
  return contents;
}

// Creates the undo record, never through a link: CREATE_NEW fails on any name that
// exists, a link included. On a failure after the creation, what was created goes again.
std::error_code write_undo_file(const std::string& name, std::span<const std::byte> bytes) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  UniqueHandle file(handle);
  std::error_code error = write_all(handle, bytes);
  if (!error && !FlushFileBuffers(handle)) error = last_error();
  if (!error) return file.close() ? std::error_code{} : last_error();
  // Deleted by this handle, so that nothing else that took the name meanwhile goes.
  FILE_DISPOSITION_INFO dispose{TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose);
  return error;
}

class Win32SourceFile final : public SourceFile {
 public:
  explicit Win32SourceFile(UniqueHandle handle) : handle_(std::move(handle)) {
    HANDLE raw = handle_.get();
    DWORD type = GetFileType(raw);
    stream_ = type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
    identity_ = identity_of(raw);
  }

  ReadResult read(std::span<char> into) override {
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (ReadFile(handle_.get(), into.data(), wanted, &count, nullptr)) return {count, {}};
    // A pipe whose writer has gone reports that instead of an end of file.
    if (GetLastError() == ERROR_BROKEN_PIPE) return {0, {}};
    return {0, last_error()};
  }
  bool is_stream() const override { return stream_; }
  FileIdentity identity() const override { return identity_; }

 private:
  UniqueHandle handle_;
  bool stream_ = false;
  FileIdentity identity_;
};

class Win32PhoneBookFile final : public PhoneBookFile {
 public:
  Win32PhoneBookFile(UniqueHandle handle, LARGE_INTEGER size, std::string undo_name)
      : handle_(std::move(handle)),
        identity_(identity_of(handle_.get())),
        size_at_open_(static_cast<std::uint64_t>(size.QuadPart)),
        undo_name_(std::move(undo_name)) {}

  FileIdentity identity() const override { return identity_; }
  std::uint64_t size_at_open() const override { return size_at_open_; }

  std::error_code append(std::span<const std::byte> bytes) override {
    InterruptLock lock;
    return write_all(handle_.get(), bytes);
  }

  // FlushFileBuffers also writes a new file's directory entry.
  std::error_code sync() override {
    return FlushFileBuffers(handle_.get()) ? std::error_code{} : last_error();
  }

  std::error_code cut_back_to(std::uint64_t size) override {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(size);
    std::error_code error;
    if (!SetFilePointerEx(handle_.get(), offset, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_.get())) {
      error = last_error();
    }
    // Appends go on at the end, wherever a failure left the pointer.
    SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, nullptr, FILE_END);
    return error;
  }

  UndoFileContents read_undo_record() override { return read_undo_file(undo_name_, handle_.get()); }

  std::error_code write_undo_record(std::span<const std::byte> bytes) override {
    InterruptLock lock;  // an interrupt meanwhile would find it half made and keep it
    return write_undo_file(undo_name_, bytes);
  }

  // Windows has no way for a program to flush a folder; the file system journals the
  // removal of a name, so it is as durable as the system makes any change of a folder.
  std::error_code remove_undo_record() override {
    return DeleteFileA(undo_name_.c_str()) ? std::error_code{} : last_error();
  }

  void cut_back_on_interrupt(std::uint64_t size, const InterruptMessages& messages) override {
    ProcessInterruptGuard& guard = process_interrupt_guard;
    guard.file = handle_.get();
    guard.size.QuadPart = static_cast<LONGLONG>(size);
    guard.undo_name = undo_name_;
    guard.messages = messages;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }

  // Under the lock: a handler already cutting back finishes first and ends the process.
  void hold_interrupts() override {
    InterruptLock lock;
    process_interrupt_guard.holding = true;
  }

 private:
  UniqueHandle handle_;
  FileIdentity identity_;
  std::uint64_t size_at_open_;
  std::string undo_name_;
};

class Win32FileServices final : public FileServices {
 public:
  Opened<SourceFile> open_source(const char* name) override {
    // Others may read the source meanwhile, but not write it.
    HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, last_error()};
    return {std::make_unique<Win32SourceFile>(UniqueHandle(handle)), {}};
  }

  Opened<PhoneBookFile> open_phone_book(const char* name, const char* undo_name) override {
    // READ_CONTROL: the owner is compared with the undo record's.
    HANDLE handle = CreateFileA(name, GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, last_error()};
    UniqueHandle owned(handle);
    if (!is_regular_disk_file(handle)) {
      return {nullptr, std::make_error_code(std::errc::invalid_argument)};
    }
    // No one else may write while this handle is open, so the end stays where it is.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || !SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) {
      return {nullptr, last_error()};
    }
    return {std::make_unique<Win32PhoneBookFile>(std::move(owned), size, undo_name), {}};
  }
};

}  // namespace

std::unique_ptr<FileServices> make_platform_file_services() {
  return std::make_unique<Win32FileServices>();
}

}  // namespace pbload
