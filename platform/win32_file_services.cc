// File services on Windows: share modes for the sharing rules, FlushFileBuffers for
// durability, and a console control handler in place of signals.
#include <windows.h>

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

// Takes the error number first: setting up the category may itself reset it.
std::error_code last_error() {
  auto code = static_cast<int>(GetLastError());
  static const Win32Category category;
  return {code, category};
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

// What the console control handler needs; set before it is installed. The lock is held
// by every append and by the handler, so a cut-back never meets a write half done.
struct InterruptGuard {
  CRITICAL_SECTION lock;
  HANDLE file = INVALID_HANDLE_VALUE;
  LARGE_INTEGER size_at_open{};
  InterruptMessages messages;
  volatile LONG holding = 0;  // past the commit point
};
InterruptGuard guard;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Past the commit point the event waits for the end; the main thread exits the process.
  if (guard.holding) Sleep(INFINITE);
  EnterCriticalSection(&guard.lock);  // never left: the process ends here
  bool cut = SetFilePointerEx(guard.file, guard.size_at_open, nullptr, FILE_BEGIN) &&
             SetEndOfFile(guard.file);
  std::string_view message = cut ? guard.messages.cut_back : guard.messages.cut_back_failed;
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fflush(stdout);
  ExitProcess(STATUS_CONTROL_C_EXIT);  // as the default handler ends an interrupted program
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
  Win32PhoneBookFile(UniqueHandle handle, LARGE_INTEGER size)
      : handle_(std::move(handle)), size_at_open_(size) {
    InitializeCriticalSection(&guard.lock);
  }

  FileIdentity identity() const override { return identity_of(handle_.get()); }

  std::error_code append(std::span<const std::byte> bytes) override {
    EnterCriticalSection(&guard.lock);
    std::error_code error = write_all(bytes);
    LeaveCriticalSection(&guard.lock);
    return error;
  }

  std::error_code sync() override {
    return FlushFileBuffers(handle_.get()) ? std::error_code{} : last_error();
  }

  std::error_code close() override { return handle_.close() ? std::error_code{} : last_error(); }

  std::error_code cut_back() override {
    if (!SetFilePointerEx(handle_.get(), size_at_open_, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_.get())) {
      return last_error();
    }
    return {};
  }

  void cut_back_on_interrupt(const InterruptMessages& messages) override {
    guard.file = handle_.get();
    guard.size_at_open = size_at_open_;
    guard.messages = messages;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }

  void hold_interrupts() override { InterlockedExchange(&guard.holding, 1); }

 private:
  std::error_code write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      DWORD written = 0;
      DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(handle_.get(), bytes.data(), wanted, &written, nullptr)) return last_error();
      if (written == 0) return std::make_error_code(std::errc::io_error);
      bytes = bytes.subspan(written);
    }
    return {};
  }

  UniqueHandle handle_;
  LARGE_INTEGER size_at_open_;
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

  Opened<PhoneBookFile> open_phone_book(const char* name) override {
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, last_error()};
    UniqueHandle owned(handle);
    // No one else may write while this handle is open, so the end stays where it is.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || !SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) {
      return {nullptr, last_error()};
    }
    return {std::make_unique<Win32PhoneBookFile>(std::move(owned), size), {}};
  }
};

}  // namespace

std::unique_ptr<FileServices> make_platform_file_services() {
  return std::make_unique<Win32FileServices>();
}

}  // namespace pbload
