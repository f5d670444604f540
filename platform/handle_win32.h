// The Windows side's one owner of a HANDLE, its one error convention, its one write-all and
// read-full loop, what counts as a regular file, how a file is numbered and renamed.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace pbload {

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

// The one convention for a Windows error: a missing file and a denied access as their
// POSIX numbers, so that messages read as on other systems; the rest in Win32Category.
inline std::error_code win32_error(DWORD code) {
  static const Win32Category category;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    default:
      return {static_cast<int>(code), category};
  }
}

// Takes the error number first: setting up the category may itself reset it.
inline std::error_code last_win32_error() {
  return win32_error(GetLastError());
}

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // False when CloseHandle failed; the handle is gone either way.
  bool close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// A file on disk that is neither a folder nor a reparse point (a symbolic link, a junction),
// given what GetFileInformationByHandle told of it.
inline bool is_regular_disk_file(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information) {
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return GetFileType(handle) == FILE_TYPE_DISK && (information.dwFileAttributes & kNotRegular) == 0;
}

inline bool is_regular_disk_file(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &information) &&
         is_regular_disk_file(handle, information);
}

// The file's number on its volume, as the undo record keeps it.
inline std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& information) {
  return (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
}

inline std::error_code write_all(HANDLE handle, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle, bytes.data(), wanted, &written, nullptr)) return last_win32_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(written);
  }
  return {};
}

// Two classes of SetFileInformationByHandle (recent Windows 10 and later) that mingw-w64's
// headers declare only for a _WIN32_WINNT no build sets.
inline constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
inline constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// What a call that this system or file system does not have fails with: an information
// class the system does not know, or one the file system does not take.
inline bool is_unsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The part of a path after its last separator.
inline std::string leaf_of(const std::string& path) {
  std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Gives the file open as handle (with DELETE access) the name leaf in its own folder:
// FileRenameInfo with ReplaceIfExists as flags, or FileRenameInfoEx with its flags. False
// with GetLastError set when it fails.
inline bool rename_in_folder(HANDLE handle, const std::string& leaf, FILE_INFO_BY_HANDLE_CLASS kind,
                             DWORD flags) {
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int length =
      MultiByteToWideChar(code_page, 0, leaf.data(), static_cast<int>(leaf.size()), nullptr, 0);
  if (length <= 0) return false;
  const std::size_t name_bytes = static_cast<std::size_t>(length) * sizeof(WCHAR);
  // FILE_RENAME_INFO ends in the name: one buffer holds both, aligned as the structure.
  std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + name_bytes) / 8 + 1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = flags;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  MultiByteToWideChar(code_page, 0, leaf.data(), static_cast<int>(leaf.size()), rename->FileName,
                      length);
  return SetFileInformationByHandle(handle, kind, rename,
                                    static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t))) != 0;
}

// Reads until buffer is full, the end of the file or an error; a closed pipe is its end.
// From offset when it is not negative, else from the file's position. The error is the
// Windows number, for win32_error.
inline DWORD read_full(HANDLE handle, std::span<std::byte> buffer, std::size_t& count,
                       std::int64_t offset = -1) {
  count = 0;
  while (count < buffer.size()) {
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - count, 1u << 20));
    DWORD got = 0;
    OVERLAPPED at{};
    if (offset >= 0) {
      std::uint64_t position = static_cast<std::uint64_t>(offset) + count;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
    }
    if (!ReadFile(handle, buffer.data() + count, wanted, &got, offset >= 0 ? &at : nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      return error;
    }
    if (got == 0) break;
    count += got;
  }
  return ERROR_SUCCESS;
}

}  // namespace pbload
