// File services on POSIX: flock for the sharing rules, fdatasync for durability.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_services.h"
#include "platform/posix_fd.h"
#include "platform/posix_interrupts.h"
#include "platform/posix_writeback.h"

namespace pbload {
namespace {

static_assert(sizeof(off_t) == 8, "PHONEBK past 2 GiB needs _FILE_OFFSET_BITS=64");

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A non-blocking flock. Only a lock held elsewhere is an error: a file system without
// flock support still loads, unprotected, rather than not at all.
std::error_code lock(int fd, int operation) {
  if (::flock(fd, operation | LOCK_NB) == 0 || errno != EWOULDBLOCK) return {};
  return last_error();
}

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(UniqueFd fd, const struct stat& status)
      : fd_(std::move(fd)),
        stream_(S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode)),
        identity_(identity_of(status)) {}

  ReadResult read(std::span<char> into) override {
    for (;;) {
      ssize_t count = ::read(fd_.get(), into.data(), into.size());
      if (count >= 0) return {static_cast<std::size_t>(count), {}};
      if (errno != EINTR) return {0, last_error()};
    }
  }
  bool is_stream() const override { return stream_; }
  FileIdentity identity() const override { return identity_; }

 private:
  UniqueFd fd_;
  bool stream_;
  FileIdentity identity_;
};

std::error_code sync_directory(const std::string& path) {
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return last_error();
  // EINVAL: this file system cannot sync a directory, so there is nothing more to do.
  if (::fsync(directory.get()) != 0 && errno != EINVAL) return last_error();
  return {};
}

std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// The undo record's name as given, read without following a link and without blocking
// on a FIFO; only a regular file of owner is read.
UndoFileContents read_undo_file(const std::string& path, uid_t owner) {
  UndoFileContents contents;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return contents;
    // ELOOP: the name is a symbolic link, which O_NOFOLLOW refuses to open.
    contents.kind = errno == ELOOP ? UndoFileKind::not_regular : UndoFileKind::regular;
    if (errno != ELOOP) contents.error = last_error();
    return contents;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    contents.kind = UndoFileKind::regular;
    contents.error = last_error();
    return contents;
  }
  if (!S_ISREG(status.st_mode)) {
    contents.kind = UndoFileKind::not_regular;
    return contents;
  }
  if (status.st_uid != owner) {
    contents.kind = UndoFileKind::other_owner;
    return contents;
  }
  contents.kind = UndoFileKind::regular;
  while (contents.size < contents.bytes.size()) {
    ssize_t count = ::read(fd.get(), contents.bytes.data() + contents.size,
                           contents.bytes.size() - contents.size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      contents.error = last_error();
      break;
    }
    if (count == 0) break;
    contents.size += static_cast<std::size_t>(count);
  }
  return contents;
}

class PosixPhoneBookFile final : public PhoneBookFile {
 public:
  PosixPhoneBookFile(UniqueFd fd, const struct stat& status, bool created, std::string directory,
                     std::string undo_path)
      : fd_(std::move(fd)),
        identity_(identity_of(status)),
        owner_(status.st_uid),
        size_at_open_(status.st_size),
        end_(status.st_size),
        created_(created),
        directory_(std::move(directory)),
        undo_path_(std::move(undo_path)),
        writeback_(fd_.get()) {}

  FileIdentity identity() const override { return identity_; }
  std::uint64_t size_at_open() const override {
    return static_cast<std::uint64_t>(size_at_open_);
  }

  std::error_code append(std::span<const std::byte> bytes) override {
    std::error_code error = write_all(fd_.get(), bytes);
    if (error) return error;
    end_ += static_cast<off_t>(bytes.size());
    return writeback_.appended(end_ - static_cast<off_t>(bytes.size()), end_);
  }

  std::error_code sync() override {
    if (::fdatasync(fd_.get()) != 0) return last_error();
    writeback_.synced();
    if (created_) {
      if (std::error_code error = sync_directory(directory_)) return error;
    }
    // Closing a duplicate reports what a network file system defers to close, while
    // this descriptor keeps the lock and can still cut the file back.
    UniqueFd probe(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!probe.valid()) return last_error();
    return probe.close();
  }

  std::error_code cut_back_to(std::uint64_t size) override {
    if (truncate_retrying(fd_.get(), static_cast<off_t>(size)) != 0) return last_error();
    end_ = static_cast<off_t>(size);
    return {};
  }

  UndoFileContents read_undo_record() override { return read_undo_file(undo_path_, owner_); }

  std::error_code write_undo_record(std::span<const std::byte> bytes) override {
    // A new PHONEBK's name goes to disk first: an undo record whose name got there without
    // it would name a file that a crash lost, and the next run could not trust it.
    if (created_) {
      if (std::error_code error = sync_directory(directory_)) return error;
    }
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd(::open(undo_path_.c_str(), kFlags, 0666));
    if (!fd.valid()) return last_error();
    std::error_code error = write_all(fd.get(), bytes);
    if (!error && ::fsync(fd.get()) != 0) error = last_error();
    if (!error) error = fd.close();
    if (!error) error = sync_directory(directory_);
    // Created exclusively, so it is this run's own: nothing was appended yet, and a half
    // written one would only stop the next run.
    if (error) ::unlink(undo_path_.c_str());
    return error;
  }

  std::error_code remove_undo_record() override {
    if (::unlink(undo_path_.c_str()) != 0) return last_error();
    return sync_directory(directory_);
  }

  void cut_back_on_interrupt(std::uint64_t size, const InterruptMessages& messages) override {
    posix::cut_back_on_interrupt(
        {fd_.get(), static_cast<off_t>(size), undo_path_.c_str(), messages});
  }
  void hold_interrupts() override { posix::hold_interrupts(); }

 private:
  UniqueFd fd_;
  FileIdentity identity_;
  uid_t owner_;
  off_t size_at_open_;
  off_t end_;  // where the next append lands: no one else writes while the lock is held
  bool created_;
  std::string directory_;
  std::string undo_path_;
  // Starts each append's writeback at once, so that the disk works while the next batch is
  // built and the final sync has little left; lets the written pages go from the cache.
  posix::WritebackWindow writeback_;
};

std::string directory_of(std::string_view name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(name.substr(0, slash == 0 ? 1 : slash));
}

// Opens for appending, creating the file when missing; says whether this call created it.
UniqueFd open_for_append(const char* name, bool& created) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  constexpr mode_t kMode = 0666;  // before the umask, like any new file
  UniqueFd fd(::open(name, kFlags | O_CREAT | O_EXCL, kMode));
  created = fd.valid();
  if (fd.valid() || errno != EEXIST) return fd;
  fd = UniqueFd(::open(name, kFlags));
  if (fd.valid() || errno != ENOENT) return fd;
  // The name exists but its target does not: a dangling symbolic link, created through.
  fd = UniqueFd(::open(name, kFlags | O_CREAT, kMode));
  created = fd.valid();
  return fd;
}

// A standard descriptor that is closed at start would otherwise be the next file opened,
// and a message meant for standard output would land in PHONEBK.
void open_closed_standard_descriptors() {
  // In order, so each open takes the lowest free descriptor: the one that was closed.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
  }
}

class PosixFileServices final : public FileServices {
 public:
  PosixFileServices() {
    open_closed_standard_descriptors();
    posix::ignore_file_size_and_pipe_signals();
  }

  Opened<SourceFile> open_source(const char* name) override {
    UniqueFd fd(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return {nullptr, last_error()};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return {nullptr, last_error()};
    if (S_ISDIR(status.st_mode)) return {nullptr, std::make_error_code(std::errc::is_a_directory)};
    if (std::error_code error = lock(fd.get(), LOCK_SH)) return {nullptr, error};
    if (S_ISREG(status.st_mode)) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return {std::make_unique<PosixSourceFile>(std::move(fd), status), {}};
  }

  Opened<PhoneBookFile> open_phone_book(const char* name, const char* undo_name) override {
    bool created = false;
    UniqueFd fd = open_for_append(name, created);
    if (!fd.valid()) return {nullptr, last_error()};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return {nullptr, last_error()};
    if (!S_ISREG(status.st_mode)) return {nullptr, std::make_error_code(std::errc::invalid_argument)};
    // Opened without blocking, so a FIFO cannot hang the run; appends to a file never block.
    if (::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND) != 0) return {nullptr, last_error()};
    if (std::error_code error = lock(fd.get(), LOCK_EX)) return {nullptr, error};
    if (::fstat(fd.get(), &status) != 0) return {nullptr, last_error()};  // no loader mid-append now
    return {std::make_unique<PosixPhoneBookFile>(std::move(fd), status, created,
                                                 directory_of(name), undo_name),
            {}};
  }
};

}  // namespace

std::unique_ptr<FileServices> make_platform_file_services() {
  return std::make_unique<PosixFileServices>();
}

}  // namespace pbload
