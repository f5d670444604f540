// The record file reader over Windows handles, every share mode granted so that a loader
// holding the file never stops a reader.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/record_file_reader.h"

namespace pbload {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The common errors as their POSIX numbers, so messages read as on other systems.
std::error_code last_error() {
  DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

std::error_code information(HANDLE handle, BY_HANDLE_FILE_INFORMATION& out) {
  if (!GetFileInformationByHandle(handle, &out)) return last_error();
  return {};
}

bool is_regular(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileType(handle) == FILE_TYPE_DISK &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads until buffer is full, the end of the file or an error; a closed pipe is its end.
std::error_code read_fully(HANDLE handle, std::span<std::byte> buffer, std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - count, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data() + count, wanted, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return last_error();
    }
    if (got == 0) break;
    count += got;
  }
  return {};
}

}  // namespace

RecordFileReader::~RecordFileReader() {
  if (owned_) CloseHandle(handle_of(handle_));
}

std::error_code RecordFileReader::open(const std::string& path) {
  // Backup semantics open a directory too, so that it can be refused by name.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  owned_ = true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    if (std::error_code error = information(handle, info)) return error;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      return std::make_error_code(std::errc::is_a_directory);
  }
  return {};
}

std::error_code RecordFileReader::open_standard_input() {
  handle_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
  owned_ = false;
  return {};
}

std::error_code RecordFileReader::facts(FileFacts& out) const {
  out = FileFacts{};
  HANDLE handle = handle_of(handle_);
  if (GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (std::error_code error = information(handle, info)) return error;
  out.regular = is_regular(handle, info);
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.file_number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return {};
}

std::error_code RecordFileReader::seek_forward(std::uint64_t bytes) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFilePointerEx(handle_of(handle_), distance, nullptr, FILE_CURRENT)) return last_error();
  return {};
}

std::error_code RecordFileReader::read(std::span<std::byte> buffer, std::size_t& count) {
  return read_fully(handle_of(handle_), buffer, count);
}

std::error_code read_small_file(const std::string& path, std::size_t max_bytes, SmallFile& out) {
  // The reparse point itself, not what it points to: a link is seen as the link it is.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  std::error_code error = information(handle, info);
  if (!error && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!error) {
    out = {is_regular(handle, info), 0, {}};
    if (out.regular) {
      out.bytes.resize(max_bytes + 1);
      std::size_t count = 0;
      error = read_fully(handle, out.bytes, count);
      out.bytes.resize(count);
    }
  }
  CloseHandle(handle);
  return error;
}

void use_binary_output(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace pbload
