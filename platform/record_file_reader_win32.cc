// The record file reader over Windows handles, every share mode granted so that a loader
// holding the file never stops a reader.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/handle_win32.h"
#include "platform/record_file_reader.h"
#include "platform/undo_evidence_win32.h"

namespace pbload {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::error_code information(HANDLE handle, BY_HANDLE_FILE_INFORMATION& out) {
  if (!GetFileInformationByHandle(handle, &out)) return last_win32_error();
  return {};
}

}  // namespace

RecordFileReader::~RecordFileReader() {
  if (owned_) CloseHandle(handle_of(handle_));
}

std::error_code RecordFileReader::open(const std::string& path) {
  // Backup semantics open a directory too, so that it can be refused by name.
  // READ_CONTROL: the undo record's owner is compared with this file's.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_win32_error();
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  owned_ = true;
  path_ = path;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    if (std::error_code error = information(handle, info)) return error;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      return std::make_error_code(std::errc::is_a_directory);
  }
  return {};
}

// Windows makes no FIFO of a name, and links there need a privilege to make: a file that
// is no disk file (a named pipe, a device) is refused.
std::error_code RecordFileReader::open_regular(const std::string& path, OpenRefusal& refusal) {
  refusal = OpenRefusal::none;
  if (std::error_code error = open(path)) return error;
  if (GetFileType(reinterpret_cast<HANDLE>(handle_)) != FILE_TYPE_DISK)
    refusal = OpenRefusal::not_regular;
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
  out.regular = is_regular_disk_file(handle, info);
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.file_number = file_index(info);
  return {};
}

std::error_code RecordFileReader::seek_forward(std::uint64_t bytes) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFilePointerEx(handle_of(handle_), distance, nullptr, FILE_CURRENT))
    return last_win32_error();
  return {};
}

std::error_code RecordFileReader::read(std::span<std::byte> buffer, std::size_t& count) {
  DWORD error = read_full(handle_of(handle_), buffer, count);
  return error ? win32_error(error) : std::error_code{};
}

std::error_code RecordFileReader::read_at(std::uint64_t offset, std::span<std::byte> buffer,
                                          std::size_t& count) const {
  // A read at an offset moves the file pointer: it is put back where it was.
  LARGE_INTEGER position{};
  SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT);
  DWORD error = read_full(handle_of(handle_), buffer, count, static_cast<std::int64_t>(offset));
  SetFilePointerEx(handle_of(handle_), position, nullptr, FILE_BEGIN);
  return error ? win32_error(error) : std::error_code{};
}

UndoEvidence RecordFileReader::read_undo_attribute(const char*) const {
  return win32::no_undo_attribute();
}

// The name it was opened by, as the loader takes it: see file_services_win32.cc.
bool RecordFileReader::append_only() const {
  return false;
}

std::error_code RecordFileReader::find_real_name(std::string& name) const {
  name = path_;
  return {};
}

UndoEvidence RecordFileReader::read_undo_file(const std::string& name) const {
  return win32::read_undo_file(name, handle_of(handle_));
}

}  // namespace pbload
