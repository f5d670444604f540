// File services on POSIX: flock and open-file-description locks for the sharing rules,
// fdatasync and folder fsync for durability, and nothing else: when to call which is the
// load transaction's business.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fd_posix.h"
#include "platform/file_services.h"
#include "platform/interrupts_posix.h"
#include "platform/undo_evidence_posix.h"
#include "platform/writeback_posix.h"

namespace pbload {
namespace {

static_assert(sizeof(off_t) == 8, "PHONEBK past 2 GiB needs _FILE_OFFSET_BITS=64");

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Non-blocking locks of both families: flock, which other programs take, and a lock on the
// whole file that POSIX record locks meet, the kind an NFS server or Samba takes for its
// clients (on an NFS client, the server sees both as record locks of one owner). Only a
// lock held elsewhere is an error: a file system without locks still loads, unprotected.
std::error_code lock(int fd, bool exclusive) {
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return last_error();
  }
  struct flock whole {};
  whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0 || (errno != EAGAIN && errno != EACCES)) return {};
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

// chattr +a: appends only, so no failed load could ever be cut back.
bool is_append_only(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Whether name still names the file opened, as the lock found it: a rename may have put
// another in its place between the open and the lock.
bool still_named(const FileIdentity& opened, const char* name) {
  struct stat named {};
  return ::stat(name, &named) == 0 && identity_of(named) == opened;
}

std::string directory_of(std::string_view name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(name.substr(0, slash == 0 ? 1 : slash));
}

std::error_code sync_directory(const std::string& path) {
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return last_error();
  // EINVAL: this file system cannot sync a directory, so there is nothing more to do.
  if (::fsync(directory.get()) != 0 && errno != EINVAL) return last_error();
  return {};
}

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(UniqueFd fd, const struct stat& status)
      : fd_(std::move(fd)),
        stream_(S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode)),
        identity_(identity_of(status)) {}

  ReadResult read(std::span<char> into) override {
    ssize_t count = retry_interrupted([&] { return ::read(fd_.get(), into.data(), into.size()); });
    if (count < 0) return {0, last_error()};
    return {static_cast<std::size_t>(count), {}};
  }
  bool is_stream() const override { return stream_; }
  FileIdentity identity() const override { return identity_; }

 private:
  UniqueFd fd_;
  bool stream_;
  FileIdentity identity_;
};

class PosixPhoneBookFile final : public PhoneBookFile {
 public:
  PosixPhoneBookFile(UniqueFd fd, const struct stat& status)
      : fd_(std::move(fd)),
        identity_(identity_of(status)),
        owner_(status.st_uid),
        group_(status.st_gid),
        mode_(status.st_mode),
        size_at_open_(status.st_size),
        end_(status.st_size),
        writeback_(fd_.get()) {}

  FileIdentity identity() const override { return identity_; }
  std::uint64_t link_count() const override {
    struct stat status {};
    return ::fstat(fd_.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_nlink) : 1;
  }
  bool is_also_named(const std::string& name) const override {
    struct stat other {};
    return ::lstat(name.c_str(), &other) == 0 && S_ISREG(other.st_mode) &&
           identity_of(other) == identity_;
  }
  bool append_only() const override { return is_append_only(fd_.get()); }

  ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) override {
    ReadResult result;
    result.error = read_full(fd_.get(), into, result.count, static_cast<off_t>(offset));
    // Opened for writing only, as a user who may not read it: that is what it means.
    if (result.error == std::errc::bad_file_descriptor) {
      result.error = std::make_error_code(std::errc::permission_denied);
    }
    return result;
  }

  std::uint64_t size_at_open() const override { return static_cast<std::uint64_t>(size_at_open_); }
  std::error_code proven_size(std::uint64_t& size) override {
    return proven_size_of(fd_.get(), size);
  }
  void append_at(std::uint64_t end) override { end_ = static_cast<off_t>(end); }

  // At the offset this run tracks, not with O_APPEND: a view that ignores O_APPEND would
  // write where it last thought the end was, over records committed since.
  std::error_code append(std::span<const std::byte> bytes) override {
    std::error_code error = write_all(fd_.get(), bytes, end_);
    if (error) return error;
    end_ += static_cast<off_t>(bytes.size());
    return writeback_.appended(end_ - static_cast<off_t>(bytes.size()), end_);
  }

  std::error_code sync_data() override {
    if (::fdatasync(fd_.get()) != 0) return last_error();
    writeback_.synced();
    // Closing a duplicate reports what a network file system defers to close, while
    // this descriptor keeps the lock and can still cut the file back.
    UniqueFd probe(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!probe.valid()) return last_error();
    return probe.close();
  }

  // fsync: an attribute is metadata, which fdatasync need not write.
  std::error_code sync_all() override {
    if (::fsync(fd_.get()) != 0) return last_error();
    writeback_.synced();
    return {};
  }

  std::error_code truncate(std::uint64_t size) override {
    if (truncate_retrying(fd_.get(), static_cast<off_t>(size)) != 0) return last_error();
    end_ = static_cast<off_t>(size);
    return {};
  }

  UndoEvidence read_undo_attribute(const char* name) override {
    return posix::read_undo_attribute(fd_.get(), name);
  }
  std::error_code create_undo_attribute(const char* name,
                                        std::span<const std::byte> bytes) override {
    return posix::create_undo_attribute(fd_.get(), name, bytes);
  }
  std::error_code remove_undo_attribute(const char* name) override {
    return posix::remove_undo_attribute(fd_.get(), name);
  }

  std::error_code find_real_name(std::string& name) override {
    return posix::real_name_of(fd_.get(), name);
  }
  UndoEvidence read_undo_file(const std::string& name) override {
    return posix::read_undo_file(name, fd_.get());
  }
  Opened<CreatedFile> create_undo_file(const std::string& name) override;

 private:
  UniqueFd fd_;
  FileIdentity identity_;
  // As the open found them under the lock: what a file beside takes after the phone book.
  uid_t owner_;
  gid_t group_;
  mode_t mode_;
  off_t size_at_open_;
  off_t end_;  // where the next append lands: no one else writes while the lock is held
  // Starts each append's writeback at once, so that the disk works while the next batch is
  // built and the final sync has little left; lets the written pages go from the cache.
  posix::WritebackWindow writeback_;
};

class PosixCreatedFile final : public CreatedFile {
 public:
  explicit PosixCreatedFile(UniqueFd fd) : fd_(std::move(fd)) {}
  std::error_code write(std::span<const std::byte> bytes) override {
    return write_all(fd_.get(), bytes);
  }
  std::error_code overwrite(std::span<const std::byte> bytes) override {
    return write_all(fd_.get(), bytes, 0);
  }
  // fdatasync: after an overwrite in place it need not commit the file system's journal,
  // which is what makes the commit cheap.
  std::error_code sync() override {
    return ::fdatasync(fd_.get()) == 0 ? std::error_code{} : last_error();
  }
  std::error_code truncate(std::uint64_t size) override {
    if (truncate_retrying(fd_.get(), static_cast<off_t>(size)) != 0) return last_error();
    return {};
  }
  void close() override { (void)fd_.close(); }

 private:
  UniqueFd fd_;
};

Opened<CreatedFile> PosixPhoneBookFile::create_undo_file(const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd(::open(name.c_str(), kFlags, 0600));
  if (!fd.valid()) return {nullptr, last_error()};
  // The phone book's group, and its owner when an administrator loads, so that those who
  // may write the phone book may read, finish or remove this record; a user outside the
  // group keeps their own.
  uid_t owner = ::geteuid() == 0 ? owner_ : static_cast<uid_t>(-1);
  if (::fchown(fd.get(), owner, group_) != 0 && errno != EPERM) return {nullptr, last_error()};
  // Never writable by others, whatever the umask; readable as the phone book is, and read
  // and written by its group where that group may write the phone book anyway.
  mode_t group = (mode_ & S_IWGRP) ? S_IRGRP | S_IWGRP : 0;
  if (::fchmod(fd.get(), 0600 | (mode_ & 0044) | group) != 0) return {nullptr, last_error()};
  return {std::make_unique<PosixCreatedFile>(std::move(fd)), {}};
}

// A symbolic link in a sticky world-writable folder is followed only when it belongs to us
// or to the folder's owner: any other user could have planted it to aim our writes.
bool may_follow(const struct stat& link, const std::string& name) {
  struct stat folder {};
  if (::stat(directory_of(name).c_str(), &folder) != 0) return false;
  bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Opens an existing file for appending: a plain file at once; a symbolic link only when
// it may be followed and still is the same link once followed. Never creates through one.
UniqueFd open_existing(const char* name, int flags) {
  UniqueFd fd(::open(name, flags | O_NOFOLLOW));
  if (fd.valid() || errno != ELOOP) return fd;
  struct stat before {};
  if (::lstat(name, &before) != 0) return fd;
  if (!may_follow(before, name)) {
    errno = EACCES;
    return fd;
  }
  fd = UniqueFd(::open(name, flags));
  struct stat after {};
  if (fd.valid() && (::lstat(name, &after) != 0 || after.st_ino != before.st_ino ||
                     after.st_dev != before.st_dev)) {
    errno = EAGAIN;  // swapped while we looked: try again later
    return UniqueFd();
  }
  return fd;
}

// Opens for appending and reading (the load's first record is read back at recovery),
// creating the file when missing if may_create; says whether this call created it.
UniqueFd open_for_append(const char* name, bool may_create, bool& created) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  constexpr mode_t kMode = 0666;  // before the umask, like any new file
  created = false;
  UniqueFd fd;
  if (may_create) {
    // O_EXCL never follows a symbolic link, dangling or not.
    fd = UniqueFd(::open(name, kFlags | O_CREAT | O_EXCL, kMode));
    created = fd.valid();
    if (fd.valid() || errno != EEXIST) return fd;
  }
  fd = open_existing(name, kFlags);
  // Write permission alone still loads; only a recovery that must read back will fail.
  if (!fd.valid() && errno == EACCES) fd = open_existing(name, (kFlags & ~O_RDWR) | O_WRONLY);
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
    if (std::error_code error = lock(fd.get(), false)) return {nullptr, error};
    if (S_ISREG(status.st_mode)) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return {std::make_unique<PosixSourceFile>(std::move(fd), status), {}};
  }

  Opened<PhoneBookFile> open_phone_book(const char* name, Missing missing) override {
    // A file replaced by a rename between the open and the lock is let go of, and the new
    // one opened: appends to the old one would be lost with it.
    for (int attempt = 0;; ++attempt) {
      Opened<PhoneBookFile> opened = open_and_lock(name, missing == Missing::create);
      if (opened.error || attempt == kReopenAttempts) return opened;
      if (still_named(opened.file->identity(), name)) return opened;
    }
  }

  std::error_code truncate_file(const std::string& name, std::uint64_t size) override {
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return last_error();
    PosixCreatedFile file(std::move(fd));
    return file.truncate(size);
  }

  std::error_code remove(const std::string& name) override {
    return unlink_once_released(name.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code sync_folder_of(const std::string& name) override {
    return sync_directory(directory_of(name));
  }

  void on_interrupt(const InterruptAction& action) override { posix::run_on_interrupt(action); }
  void hold_interrupts() override { posix::hold_interrupts(); }
  LockFileServices& lock_files() override { return *lock_files_; }

 private:
  std::unique_ptr<LockFileServices> lock_files_ = make_platform_lock_file_services();
  static constexpr int kReopenAttempts = 100;

  Opened<PhoneBookFile> open_and_lock(const char* name, bool may_create) {
    bool created = false;
    UniqueFd fd = open_for_append(name, may_create, created);
    if (!fd.valid()) return {nullptr, last_error()};
    // A new file's name is made durable at once, whatever this run does next: the undo
    // record of a later load must never outlive the name of the file it undoes.
    if (created) {
      if (std::error_code error = sync_directory(directory_of(name))) return {nullptr, error};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return {nullptr, last_error()};
    if (!S_ISREG(status.st_mode))
      return {nullptr, std::make_error_code(std::errc::invalid_argument)};
    // Opened without blocking, so a FIFO cannot hang the run; appends to a file never block.
    // Opened with O_APPEND so that a file only an append could write is met as one, then
    // written at an offset (see append); a file that may only be appended to keeps it, and
    // the load refuses it.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || (::fcntl(fd.get(), F_SETFL, flags & ~(O_NONBLOCK | O_APPEND)) != 0 &&
                      ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)) {
      return {nullptr, last_error()};
    }
    if (std::error_code error = lock(fd.get(), true)) return {nullptr, error};
    if (::fstat(fd.get(), &status) != 0)
      return {nullptr, last_error()};  // no loader mid-append now
    return {std::make_unique<PosixPhoneBookFile>(std::move(fd), status), {}};
  }
};

}  // namespace

std::unique_ptr<FileServices> make_platform_file_services() {
  return std::make_unique<PosixFileServices>();
}

}  // namespace pbload
