// Lock-file primitives on Windows: CREATE_NEW, a fresh open for every read, the process's
// creation time to tell a reused process number, and a thread for the renewal.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/handle_win32.h"
#include "platform/lock_file.h"

namespace pbload {
namespace {

// Creates, rewrites, reads, renames and deletes lock files, and judges whether the process that a
// lock names still runs. Creating a lock hands back a held object that owns the open handle and
// rewrites the file in place through it, while reading, renaming and removing go by name. A
// process is identified by its number together with its creation time, so the value this_process
// gives is what process_liveness later compares. Renewal runs a caller's task on its own thread
// until the renewal object is stopped or destroyed.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Joins the two 32-bit halves into one count: high 1 and low 5 give 4294967301. The high half is
// widened before the shift, since shifting a 32-bit value by 32 is undefined. Returns 0 when the
// times cannot be read.
std::uint64_t creation_time_of(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

class Win32HeldLockFile final : public HeldLockFile {
 public:
  explicit Win32HeldLockFile(HANDLE handle) : handle_(handle) {}
  ~Win32HeldLockFile() override { close(); }
  std::error_code rewrite(std::uint64_t offset, std::span<const std::byte> bytes) override {
    HANDLE handle = handle_.load();
    if (handle == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::bad_file_descriptor);
    // The position travels with the write, so no separate seek is needed. Offset 0x100000002
    // splits into Offset 2 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at)) {
      return last_win32_error();
    }
    if (written != bytes.size()) return std::make_error_code(std::errc::io_error);
    return {};
  }
  void close() override {
    // The exchange lets just one caller receive the real handle, so an explicit close followed by
    // the destructor closes it once.
    HANDLE handle = handle_.exchange(INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

 private:
  std::atomic<HANDLE> handle_;
};

class ThreadRenewal final : public Renewal {
 public:
  ThreadRenewal(std::uint32_t interval, const RenewalTask& task)
      : interval_(interval), task_(task), wake_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    // The thread gets a raw pointer to this object, which must therefore stay at its address until
    // the destructor has joined the thread.
    if (wake_) thread_ = CreateThread(nullptr, 0, &ThreadRenewal::loop, this, 0, nullptr);
    if (!thread_) error_ = last_win32_error();
  }
  std::error_code error() const { return error_; }
  ~ThreadRenewal() override {
    // The flag goes up before the event is set, so the woken thread finds it and leaves without
    // running the task again. The event may be closed only after the thread has ended, because the
    // loop waits on it.
    stop();
    if (wake_) SetEvent(wake_);
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (wake_) CloseHandle(wake_);
  }
  // Returns without waiting: a task already running may still finish afterwards, and only the
  // destructor waits for it.
  void stop() override { stopped_.store(true); }

 private:
  static DWORD WINAPI loop(void* self_pointer) {
    auto& self = *static_cast<ThreadRenewal*>(self_pointer);
    while (!self.stopped_.load()) {
      // Sleeps one interval, or less when the destructor sets the event. The flag is checked again
      // because it may have changed during the wait.
      WaitForSingleObject(self.wake_, self.interval_);
      if (!self.stopped_.load()) self.task_.run(self.task_.context);
    }
    return 0;
  }

  DWORD interval_;
  RenewalTask task_;
  std::atomic<bool> stopped_{false};
  HANDLE wake_;
  HANDLE thread_ = nullptr;
  std::error_code error_;
};

class Win32LockFileServices final : public LockFileServices {
 public:
  std::error_code create_lock_file(const std::string& name, std::span<const std::byte> content,
                                   std::unique_ptr<HeldLockFile>& held) override {
    // CREATE_NEW makes the existence check and the creation one step, so of several processes
    // racing for a name just one succeeds.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return std::make_error_code(std::errc::file_exists);
      }
      return win32_error(error);
    }
    held = std::make_unique<Win32HeldLockFile>(handle);
    if (std::error_code error = held->rewrite(0, content)) {
      // Our handle is closed before the delete, as an open one could keep the deleted name
      // occupied.
      held.reset();
      DeleteFileA(name.c_str());
      return error;
    }
    return {};
  }

  std::error_code read_lock_file(const char* name, std::span<std::byte> into,
                                 std::size_t& count) override {
    count = 0;
    // Sharing must include writing, or the open would fail while a holder has its writable handle.
    // The reparse flag opens a link itself instead of its target.
    UniqueHandle file(CreateFileA(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_win32_error();
    if (!is_regular_disk_file(file.get())) return std::make_error_code(std::errc::invalid_argument);
    if (DWORD error = read_full(file.get(), into, count, 0)) return win32_error(error);
    return {};
  }

  std::error_code rename_lock_file(const std::string& from, const std::string& to) override {
    // With no flags the move fails if the target name exists, so another's file is not replaced.
    return MoveFileExA(from.c_str(), to.c_str(), 0) ? std::error_code{} : last_win32_error();
  }

  std::error_code remove_lock_file(const char* name) override {
    return DeleteFileA(name) ? std::error_code{} : last_win32_error();
  }

  ProcessIdentity this_process() override {
    ProcessIdentity self;
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof host;
    // On success length excludes the terminating null; on failure host stays empty.
    if (GetComputerNameA(host, &length)) self.host.assign(host, length);
    self.pid = GetCurrentProcessId();
    self.start = creation_time_of(GetCurrentProcess());
    return self;
  }

  ProcessLiveness process_liveness(std::uint64_t pid, std::uint64_t start) override {
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) {
      // Windows reports an invalid parameter for a number that no process has. Other failures,
      // such as denied access, prove nothing about the process, hence unknown.
      return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessLiveness::gone
                                                       : ProcessLiveness::unknown;
    }
    // An ended process can still be opened while someone holds a handle to it; its object is then
    // signalled, which a zero wait detects without blocking.
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return ProcessLiveness::gone;
    // A different creation time means the number now belongs to a later process.
    return creation_time_of(process.get()) == start ? ProcessLiveness::alive
                                                    : ProcessLiveness::gone;
  }

  void pause(std::uint32_t milliseconds) override { Sleep(milliseconds); }

  // Counts from system start, not from a calendar date, so values compare only within one boot of
  // one machine.
  std::uint64_t now_milliseconds() override { return GetTickCount64(); }

  std::unique_ptr<Renewal> start_renewal(std::uint32_t interval_milliseconds,
                                         const RenewalTask& task,
                                         std::error_code& error) override {
    auto renewal = std::make_unique<ThreadRenewal>(interval_milliseconds, task);
    error = renewal->error();
    if (error) return nullptr;
    return renewal;
  }

  std::uint32_t lease_setting_milliseconds() override { return lease_setting_from_environment(); }
};

}  // namespace

std::unique_ptr<LockFileServices> make_platform_lock_file_services() {
  return std::make_unique<Win32LockFileServices>();
}

}  // namespace pbload
