// File services on Windows: share modes for the sharing rules, FlushFileBuffers for
// durability, and a console control handler in place of signals. Primitives only: when to
// call which is the load transaction's business.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_services.h"
#include "platform/handle_win32.h"
#include "platform/held_phone_books_win32.h"
#include "platform/undo_evidence_win32.h"

namespace pbload {
namespace {

FileIdentity identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return {};
  return {information.dwVolumeSerialNumber, file_index(information)};
}

// The file name gives now, following links as the open does; {} when there is none.
FileIdentity identity_of_name(const char* name) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueHandle file(CreateFileA(name, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  return file.valid() ? identity_of(file.get()) : FileIdentity{};
}

std::uint64_t link_count_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return 1;
  return information.nNumberOfLinks;
}

std::error_code set_size(HANDLE handle, std::uint64_t size) {
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(size);
  std::error_code error;
  if (!SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    error = last_win32_error();
  }
  // Appends go on at the end, wherever a failure left the pointer.
  SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END);
  return error;
}

// The process has one console control handler, so it has one of these: the action it
// runs, set before it is installed, and the lock that every primitive that changes a file
// takes, so the action never meets a change half made. Made once, before main.
struct ProcessInterruptGuard {
  ProcessInterruptGuard() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  InterruptAction action;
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
  std::string_view message = guard.action.run(guard.action.context);
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fflush(stdout);
  ExitProcess(STATUS_CONTROL_C_EXIT);  // as the default handler ends an interrupted program
}

// Holds the process's interrupt lock for as long as it lives. The lock is recursive, so
// the action's own calls of the primitives take it again freely.
class InterruptLock {
 public:
  InterruptLock() { EnterCriticalSection(&process_interrupt_guard.lock); }
  ~InterruptLock() { LeaveCriticalSection(&process_interrupt_guard.lock); }
  InterruptLock(const InterruptLock&) = delete;
  InterruptLock& operator=(const InterruptLock&) = delete;
};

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
    return {0, last_win32_error()};
  }
  bool is_stream() const override { return stream_; }
  FileIdentity identity() const override { return identity_; }

 private:
  UniqueHandle handle_;
  bool stream_ = false;
  FileIdentity identity_;
};

class Win32PhoneBookFile;

// The phone books open in this process, for let_go_of_phone_book; changed under the
// interrupt lock.
std::vector<Win32PhoneBookFile*> held_phone_books;

class Win32PhoneBookFile final : public PhoneBookFile {
 public:
  Win32PhoneBookFile(UniqueHandle handle, LARGE_INTEGER size, std::string name)
      : handle_(std::move(handle)),
        identity_(identity_of(handle_.get())),
        size_at_open_(static_cast<std::uint64_t>(size.QuadPart)),
        name_(std::move(name)) {
    InterruptLock lock;
    held_phone_books.push_back(this);
  }
  ~Win32PhoneBookFile() override {
    InterruptLock lock;
    std::erase(held_phone_books, this);
  }
  Win32PhoneBookFile(const Win32PhoneBookFile&) = delete;
  Win32PhoneBookFile& operator=(const Win32PhoneBookFile&) = delete;

  // Under the interrupt lock: see let_go_of_phone_book.
  void let_go() { handle_.close(); }

  FileIdentity identity() const override { return identity_; }
  std::uint64_t size_at_open() const override { return size_at_open_; }
  // The size the server reports for the open handle.
  std::error_code proven_size(std::uint64_t& size) override {
    FILE_STANDARD_INFO information{};
    if (!GetFileInformationByHandleEx(handle_.get(), FileStandardInfo, &information,
                                      sizeof information)) {
      return last_win32_error();
    }
    size = static_cast<std::uint64_t>(information.EndOfFile.QuadPart);
    return {};
  }
  void append_at(std::uint64_t end) override {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(end);
    SetFilePointerEx(handle_.get(), offset, nullptr, FILE_BEGIN);
  }
  std::uint64_t link_count() const override { return link_count_of(handle_.get()); }
  bool is_also_named(const std::string& name) const override {
    UniqueHandle other(CreateFileA(name.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return other.valid() && identity_of(other.get()) == identity_;
  }
  bool append_only() const override { return false; }

  ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) override {
    ReadResult result;
    if (DWORD error =
            read_full(handle_.get(), into, result.count, static_cast<std::int64_t>(offset))) {
      result.error = win32_error(error);
    }
    // A read at an offset moves the pointer; appends go on at the end.
    SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, nullptr, FILE_END);
    return result;
  }

  std::error_code append(std::span<const std::byte> bytes) override {
    InterruptLock lock;
    return write_all(handle_.get(), bytes);
  }

  std::error_code sync_data() override {
    return FlushFileBuffers(handle_.get()) ? std::error_code{} : last_win32_error();
  }

  std::error_code truncate(std::uint64_t size) override {
    InterruptLock lock;
    return set_size(handle_.get(), size);
  }

  // Metadata is written with the data: there is no sync of data alone.
  std::error_code sync_all() override { return sync_data(); }

  UndoEvidence read_undo_attribute(const char*) override { return win32::no_undo_attribute(); }
  std::error_code create_undo_attribute(const char*, std::span<const std::byte>) override {
    return std::make_error_code(std::errc::not_supported);
  }
  std::error_code remove_undo_attribute(const char*) override { return {}; }

  // Symbolic links need a privilege to make and are rare under a phone book: the name it
  // was opened by is its own, as long as it still gives this file. Others may rename it
  // meanwhile (the open shares delete, for pbedit's rename over it).
  std::error_code find_real_name(std::string& name) override {
    FileIdentity named = identity_of_name(name_.c_str());
    if (named == FileIdentity{}) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (named != identity_) return std::make_error_code(std::errc::resource_unavailable_try_again);
    name = name_;
    return {};
  }
  UndoEvidence read_undo_file(const std::string& name) override {
    return win32::read_undo_file(name, handle_.get());
  }
  // The folder's inherited access list decides who may read and write it.
  Opened<CreatedFile> create_undo_file(const std::string& name) override;

 private:
  UniqueHandle handle_;
  FileIdentity identity_;
  std::uint64_t size_at_open_;
  std::string name_;
};

class Win32CreatedFile final : public CreatedFile {
 public:
  explicit Win32CreatedFile(UniqueHandle handle) : handle_(std::move(handle)) {}
  std::error_code write(std::span<const std::byte> bytes) override {
    InterruptLock lock;
    return write_all(handle_.get(), bytes);
  }
  std::error_code overwrite(std::span<const std::byte> bytes) override {
    InterruptLock lock;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN)) return last_win32_error();
    return write_all(handle_.get(), bytes);
  }
  std::error_code sync() override {
    return FlushFileBuffers(handle_.get()) ? std::error_code{} : last_win32_error();
  }
  std::error_code truncate(std::uint64_t size) override {
    InterruptLock lock;
    return set_size(handle_.get(), size);
  }
  void close() override {
    InterruptLock lock;
    (void)handle_.close();
  }

 private:
  UniqueHandle handle_;
};

Opened<CreatedFile> Win32PhoneBookFile::create_undo_file(const std::string& name) {
  InterruptLock lock;
  // CREATE_NEW fails on any name that exists, a link included. Readers may look in, and
  // the name may go while the handle is open.
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, last_win32_error()};
  return {std::make_unique<Win32CreatedFile>(UniqueHandle(handle)), {}};
}

// Removes name at once, as unlink does, though another program holds the file open:
// Windows would keep the name until the last handle closes, and no new file could take it
// meanwhile (a reader may hold PHONEBK.pbedit-old while an edit makes a new one).
std::error_code remove_name(const std::string& name) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueHandle file(CreateFileA(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_win32_error();
  // POSIX semantics free the name at once (recent Windows 10 and later, on NTFS).
  FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE |
                                 FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &posix, sizeof posix))
    return file.close() ? std::error_code{} : last_win32_error();
  if (!is_unsupported(GetLastError())) return last_win32_error();
  FILE_DISPOSITION_INFO classic{TRUE};
  if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &classic, sizeof classic))
    return last_win32_error();
  // Elsewhere the file, bound to go, gives its name up for one nothing looks for; where
  // even that fails, the name goes with the last handle.
  (void)rename_in_folder(file.get(),
                         leaf_of(name) + ".removed-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64()),
                         FileRenameInfo, FALSE);
  return file.close() ? std::error_code{} : last_win32_error();
}

// A name that is a reparse point (a symbolic link) whose target is missing.
bool is_dangling_link(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

class Win32FileServices final : public FileServices {
 public:
  Opened<SourceFile> open_source(const char* name) override {
    // Others may read the source meanwhile, but not write it.
    HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, last_win32_error()};
    return {std::make_unique<Win32SourceFile>(UniqueHandle(handle)), {}};
  }

  Opened<PhoneBookFile> open_phone_book(const char* name, Missing missing) override {
    // The open is the lock, but it lets others rename or remove the name: a file the name
    // no longer gives once it is open is let go of and the new one opened, as on POSIX, so
    // that no load goes into a file nobody can see any more.
    for (int attempt = 0;; ++attempt) {
      Opened<PhoneBookFile> opened = open_and_lock(name, missing == Missing::create);
      if (opened.error || attempt == kReopenAttempts) return opened;
      if (identity_of_name(name) == opened.file->identity()) return opened;
    }
  }

  std::error_code truncate_file(const std::string& name, std::uint64_t size) override {
    InterruptLock lock;
    UniqueHandle file(CreateFileA(name.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_win32_error();
    return set_size(file.get(), size);
  }

  std::error_code remove(const std::string& name) override {
    InterruptLock lock;
    return remove_name(name);
  }

  // Windows has no way for a program to flush a folder; the file system journals changes
  // of names, so they are as durable as the system makes any change of a folder.
  std::error_code sync_folder_of(const std::string&) override { return {}; }

  void on_interrupt(const InterruptAction& action) override {
    process_interrupt_guard.action = action;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }

  // Under the lock: a handler already cutting back finishes first and ends the process.
  void hold_interrupts() override {
    InterruptLock lock;
    process_interrupt_guard.holding = true;
  }

  LockFileServices& lock_files() override { return *lock_files_; }

 private:
  std::unique_ptr<LockFileServices> lock_files_ = make_platform_lock_file_services();
  static constexpr int kReopenAttempts = 100;

  Opened<PhoneBookFile> open_and_lock(const char* name, bool may_create) {
    // Read: the record after an unfinished load's size is read back. READ_CONTROL: owners
    // are compared with the undo record's. Others may read meanwhile, but not write; they
    // may rename or remove the name, as on POSIX, so that pbedit can put a new book in its
    // place while it holds the old one.
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
    UniqueHandle owned(
        CreateFileA(name, kAccess, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool created = false;
    if (may_create && !owned.valid() && GetLastError() == ERROR_FILE_NOT_FOUND &&
        !is_dangling_link(name)) {
      owned = UniqueHandle(
          CreateFileA(name, kAccess, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      created = owned.valid();
    }
    if (!owned.valid()) return {nullptr, last_win32_error()};
    HANDLE handle = owned.get();
    if (!is_regular_disk_file(handle)) {
      return {nullptr, std::make_error_code(std::errc::invalid_argument)};
    }
    // FlushFileBuffers also writes a new file's directory entry: its name is made durable
    // at once, whatever this run does next.
    if (created && !FlushFileBuffers(handle)) return {nullptr, last_win32_error()};
    // No one else may write while this handle is open, so the end stays where it is.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || !SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) {
      return {nullptr, last_win32_error()};
    }
    return {std::make_unique<Win32PhoneBookFile>(std::move(owned), size, name), {}};
  }
};

}  // namespace

void win32::let_go_of_phone_book(const FileIdentity& identity) {
  InterruptLock lock;
  for (Win32PhoneBookFile* book : held_phone_books) {
    if (book->identity() == identity) book->let_go();
  }
}

std::unique_ptr<FileServices> make_platform_file_services() {
  return std::make_unique<Win32FileServices>();
}

}  // namespace pbload
