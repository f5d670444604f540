// Replacing a file on Windows: a rename with POSIX semantics over the old name, else
// MoveFileEx with write-through; CreateHardLink for the backup. Owner and access list come
// with the folder's inheritance, as for any new file there; the old file's attributes are
// copied.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/file_replace.h"
#include "platform/handle_win32.h"
#include "platform/held_phone_books_win32.h"

namespace pbload {
namespace {

std::error_code identity_of(const std::string& name, FileIdentity& identity) {
  UniqueHandle file(CreateFileA(name.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_win32_error();
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return last_win32_error();
  identity = {information.dwVolumeSerialNumber, file_index(information)};
  return {};
}

class Win32NewFile final : public NewFile {
 public:
  explicit Win32NewFile(UniqueHandle handle) : handle_(std::move(handle)) {}
  std::error_code write(std::span<const std::byte> bytes) override {
    return write_all(handle_.get(), bytes);
  }
  std::error_code finish() override {
    if (!FlushFileBuffers(handle_.get()) || !handle_.close()) return last_win32_error();
    return {};
  }

 private:
  UniqueHandle handle_;
};

class Win32HeldFile final : public HeldFile {
 public:
  Win32HeldFile(UniqueHandle handle, std::uint64_t size)
      : handle_(std::move(handle)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  // Windows has no owner number; the folder's access list stands in for it.
  std::uint32_t owner() const override { return 0; }
  ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) override {
    ReadResult result;
    while (result.count < into.size()) {
      OVERLAPPED at{};
      std::uint64_t from = offset + result.count;
      at.Offset = static_cast<DWORD>(from);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD got = 0;
      DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size() - result.count, 1 << 20));
      if (!ReadFile(handle_.get(), into.data() + result.count, wanted, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        result.error = last_win32_error();
        break;
      }
      if (got == 0) break;
      result.count += got;
    }
    return result;
  }

 private:
  UniqueHandle handle_;
  std::uint64_t size_;
};

class Win32ReplaceFiles final : public ReplaceFiles {
 public:
  std::error_code identity_of_name(const std::string& name, FileIdentity& identity) override {
    return identity_of(name, identity);
  }

  std::error_code may_replace(const std::string& name) override {
    DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_win32_error();
    if (attributes & FILE_ATTRIBUTE_READONLY)
      return std::make_error_code(std::errc::permission_denied);
    // Windows keeps no mode to read the answer from, so the folder is asked by trying: a file
    // made beside name, which goes when it is closed, even should this process be killed.
    const std::string probe = name + ".may-replace-" + std::to_string(GetCurrentProcessId());
    UniqueHandle file(CreateFileA(
        probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file.valid()) return last_win32_error();
    return {};
  }

  Opened<NewFile> create_file_like(const std::string& name, const std::string& like) override {
    DWORD attributes = GetFileAttributesA(like.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {nullptr, last_win32_error()};
    UniqueHandle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED),
                                  nullptr));
    if (!file.valid()) return {nullptr, last_win32_error()};
    return {std::make_unique<Win32NewFile>(std::move(file)), {}};
  }

  std::error_code add_hard_link(const std::string& existing, const std::string& new_name) override {
    if (CreateHardLinkA(new_name.c_str(), existing.c_str(), nullptr)) return {};
    // As POSIX names them, so that the caller copies where a file system has no links (FAT,
    // exFAT) or no more for this file.
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
      return std::make_error_code(std::errc::not_supported);
    if (error == ERROR_TOO_MANY_LINKS) return std::make_error_code(std::errc::too_many_links);
    return win32_error(error);
  }

  // A rename over a file that is open anywhere, this process's own lock included, needs POSIX
  // semantics (recent Windows 10 and later, on NTFS); the handles open on the old file go on
  // reading it. Where the system or file system has none (wine too), no rename replaces an
  // open file: this process lets go of its own hold on to's file just before the rename,
  // which then itself refuses should another program, a loader included, hold it. Only a
  // whole load begun and ended between the two calls would be lost with the old book.
  std::error_code rename_over(const std::string& from, const std::string& to) override {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle file(CreateFileA(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_win32_error();
    // Both lie in one folder: the new name is to's last part.
    if (rename_in_folder(file.get(), leaf_of(to), kFileRenameInfoEx,
                         FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS))
      return {};
    if (!is_unsupported(GetLastError())) return last_win32_error();
    file.close();
    FileIdentity held;
    if (!identity_of(to, held)) win32::let_go_of_phone_book(held);
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return last_win32_error();
    return {};
  }

  // The loaders open PHONEBK to write, sharing reads only: a handle that shares no writing
  // is refused while one is open, and refuses them while it is.
  Opened<HeldFile> hold(const std::string& name) override {
    UniqueHandle file(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_SHARING_VIOLATION)
        return {nullptr, std::make_error_code(std::errc::resource_unavailable_try_again)};
      return {nullptr, last_win32_error()};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) return {nullptr, last_win32_error()};
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return {nullptr, std::make_error_code(std::errc::too_many_symbolic_link_levels)};
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      return {nullptr, std::make_error_code(std::errc::invalid_argument)};
    std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                         information.nFileSizeLow;
    return {std::make_unique<Win32HeldFile>(std::move(file), size), {}};
  }

  // A file held open elsewhere: refused access, or shared not for deleting.
  bool held_open(std::error_code error) const override {
    return error == std::errc::permission_denied ||
           error == win32_error(ERROR_SHARING_VIOLATION);
  }

  // No owner numbers: the folder's access list decides who may make a name there.
  std::error_code owner_of_name(const std::string& name, std::uint32_t& owner) override {
    owner = 0;
    FileIdentity identity;
    return identity_of(name, identity);
  }
  std::uint32_t this_user() const override { return 0; }
  std::string user_name(std::uint32_t) const override { return "an administrator"; }
  std::error_code free_space(const std::string& name, std::uint64_t& bytes) override {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return last_win32_error();
    bytes = available.QuadPart;
    return {};
  }
};

}  // namespace

ReplaceFiles& platform_replace_files() {
  static Win32ReplaceFiles files;
  return files;
}

ReplaceFiles& FileServices::replace_files() {
  return platform_replace_files();
}

}  // namespace pbload
