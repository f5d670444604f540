// The record file reader over POSIX descriptors: open, fstat, lseek and read.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_posix.h"
#include "platform/record_file_reader.h"
#include "platform/undo_evidence_posix.h"

namespace pbload {
namespace {

// One of the two open calls must come first: it stores the descriptor in handle_, and the other
// methods work on that. Reading and seeking forward share the kernel's file position, so their
// order matters, while facts asks the kernel afresh each time.
static_assert(sizeof(off_t) == 8, "files past 2 GiB need _FILE_OFFSET_BITS=64");

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

FileFacts facts_of(const struct stat& status) {
  // The size is copied for every kind of file, so check regular before relying on it.
  return {S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_size),
          static_cast<std::uint64_t>(status.st_ino)};
}

// The loader's rule for a link in a sticky world-writable folder (as /tmp): followed only
// when it is this user's or the folder owner's, so another user cannot steer the read.
bool may_follow(const struct stat& link, const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder_name =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat folder {};
  if (::stat(folder_name.c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Opens path for reading; a link goes through may_follow, and one swapped between the look
// and the open is refused as it would have been.
int open_followed(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags | O_NOFOLLOW);
  if (fd >= 0 || errno != ELOOP) return fd;
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) return -1;
  if (!may_follow(before, path)) {
    errno = EACCES;
    return -1;
  }
  fd = ::open(path.c_str(), kFlags);
  struct stat after {};
  if (fd >= 0 && (::lstat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
                  after.st_dev != before.st_dev)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

// Standard input is not owned and stays open for the rest of the process.
RecordFileReader::~RecordFileReader() {
  if (owned_) ::close(fd_of(handle_));
}

std::error_code RecordFileReader::open(const std::string& path) {
  int fd = open_followed(path);
  if (fd < 0) return last_error();
  handle_ = fd;
  owned_ = true;  // closed by the destructor from here on
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  return {};
}

std::error_code RecordFileReader::open_regular(const std::string& path, OpenRefusal& refusal) {
  refusal = OpenRefusal::none;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return last_error();
  // Another user's link may lead anywhere that user chose, after the check or before it.
  if (S_ISLNK(named.st_mode) && named.st_uid != ::geteuid() && named.st_uid != 0) {
    refusal = OpenRefusal::planted_link;
    return {};
  }
  // Non-blocking, so that a FIFO without a writer opens at once and can be refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return last_error();
  handle_ = fd;
  owned_ = true;
  path_ = path;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  // A name that was no link and now is another file was swapped between the two looks.
  bool swapped = !S_ISLNK(named.st_mode) &&
                 (named.st_dev != status.st_dev || named.st_ino != status.st_ino);
  if (swapped) refusal = OpenRefusal::planted_link;
  if (!S_ISREG(status.st_mode)) refusal = OpenRefusal::not_regular;
  if (refusal != OpenRefusal::none) return {};
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return {};
}

std::error_code RecordFileReader::open_standard_input() {
  handle_ = STDIN_FILENO;
  owned_ = false;
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  return {};
}

// A regular file's size as its file system has it, past a view's cache: reads then go on
// to that end, as the loader's do.
std::error_code RecordFileReader::facts(FileFacts& out) const {
  struct stat status {};
  if (::fstat(fd_of(handle_), &status) != 0) return last_error();
  out = facts_of(status);
  if (out.regular) return proven_size_of(fd_of(handle_), out.size);
  return {};
}

// lseek accepts a target past the end without an error, so skip caps the distance first: 500 bytes
// asked of a 300-byte file become 300.
std::error_code RecordFileReader::seek_forward(std::uint64_t bytes) {
  if (::lseek(fd_of(handle_), static_cast<off_t>(bytes), SEEK_CUR) < 0) return last_error();
  return {};
}

std::error_code RecordFileReader::read(std::span<std::byte> buffer, std::size_t& count) {
  return read_full(fd_of(handle_), buffer, count);
}

std::error_code RecordFileReader::read_at(std::uint64_t offset, std::span<std::byte> buffer,
                                          std::size_t& count) const {
  return read_full(fd_of(handle_), buffer, count, static_cast<off_t>(offset));
}

UndoEvidence RecordFileReader::read_undo_attribute(const char* name) const {
  return posix::read_undo_attribute(fd_of(handle_), name);
}

// False also covers a failed ioctl, as on a pipe or a file system without these flags.
bool RecordFileReader::append_only() const {
  int flags = 0;
  return ::ioctl(fd_of(handle_), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Asks by descriptor, so standard input, opened without a path, takes the same route.
std::error_code RecordFileReader::find_real_name(std::string& name) const {
  return posix::real_name_of(fd_of(handle_), name);
}

UndoEvidence RecordFileReader::read_undo_file(const std::string& name) const {
  return posix::read_undo_file(name, fd_of(handle_));
}

}  // namespace pbload
