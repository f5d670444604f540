// Replacing a file on Windows: MoveFileEx with write-through over the old name, CreateHardLink
// for the backup. Owner and access list come with the folder's inheritance, as for any new
// file there; the old file's attributes are copied.
#include <windows.h>

#include <memory>

#include "platform/file_replace.h"
#include "platform/handle_win32.h"

namespace pbload {

std::error_code identity_of_name(const std::string& name, FileIdentity& identity) {
  UniqueHandle file(CreateFileA(name.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_win32_error();
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return last_win32_error();
  identity = {information.dwVolumeSerialNumber, file_index(information)};
  return {};
}

std::error_code may_replace(const std::string& name) {
  // Windows answers by trying: the new file's creation and the rename say it.
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_win32_error();
  if (attributes & FILE_ATTRIBUTE_READONLY)
    return std::make_error_code(std::errc::permission_denied);
  return {};
}

namespace {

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

}  // namespace

Opened<NewFile> create_file_like(const std::string& name, const std::string& like) {
  DWORD attributes = GetFileAttributesA(like.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {nullptr, last_win32_error()};
  UniqueHandle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED),
                                nullptr));
  if (!file.valid()) return {nullptr, last_win32_error()};
  return {std::make_unique<Win32NewFile>(std::move(file)), {}};
}

std::error_code add_hard_link(const std::string& existing, const std::string& new_name) {
  if (!CreateHardLinkA(new_name.c_str(), existing.c_str(), nullptr)) return last_win32_error();
  return {};
}

std::error_code rename_over(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_win32_error();
  return {};
}

}  // namespace pbload
