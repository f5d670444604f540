// Replacing a file on POSIX: lstat, access, link and rename, a new file given the owner,
// group and mode of the one it will replace, and the loaders' lock tried on a name.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>

#include <memory>
#include <vector>

#include "platform/fd_posix.h"
#include "platform/file_replace.h"
#include "platform/writeback_posix.h"

namespace pbload {
namespace {

std::error_code denied() {
  return std::make_error_code(std::errc::permission_denied);
}

// Yields a path that stat and access can take, never an empty one: "book" gives ".", "/book" gives
// "/", and "data/book" gives "data".
std::string folder_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The effective group is tested first because getgroups need not list it.
bool in_my_groups(gid_t group) {
  if (group == ::getegid()) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // The count is taken again from this call; if it fails, -1 keeps the loop from running and the
  // answer is no.
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// The flags chattr sets that a new file may be given again before it is written; append-only
// and immutable books are refused before any edit, and no other flag changes what is read.
constexpr int kFlagsKept = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_NOCOW_FL | FS_COMPR_FL |
                           FS_NOCOMP_FL | FS_DIRSYNC_FL;

// Whether an attribute of the book is one a new book takes over: its access list and the
// user's own; never the programs' own (user.pbload.*, user.pbedit.*), which belong to the file.
bool is_kept_attribute(std::string_view name) {
  if (name == "system.posix_acl_access") return true;
  return name.starts_with("user.") && !name.starts_with("user.pbload.") &&
         !name.starts_with("user.pbedit.");
}

// Gives fd like's access list alone, by name, where the file system keeps no user.* attributes.
std::error_code copy_access_list(const std::string& like, int fd) {
  std::vector<char> value(256);
  ssize_t size;
  while ((size = ::lgetxattr(like.c_str(), "system.posix_acl_access", value.data(), value.size())) < 0 &&
         errno == ERANGE)
    value.resize(value.size() * 4);
  if (size < 0) return errno == ENOTSUP || errno == ENODATA ? std::error_code{} : last_error();
  if (::fsetxattr(fd, "system.posix_acl_access", value.data(), static_cast<std::size_t>(size), 0) != 0)
    return last_error();
  return {};
}

// Gives fd like's kept attributes. Where user.* attributes are not supported nothing is
// listed: a list through smbnetfs ends its connection and the view fails for seconds after.
std::error_code copy_attributes(const std::string& like, int fd) {
  char probe;
  if (::lgetxattr(like.c_str(), "user.pbedit.replaced", &probe, 0) < 0 && errno == ENOTSUP)
    return copy_access_list(like, fd);
  std::vector<char> names(1024);
  ssize_t length;
  while ((length = ::llistxattr(like.c_str(), names.data(), names.size())) < 0 && errno == ERANGE)
    names.resize(names.size() * 4);
  if (length < 0) return errno == ENOTSUP ? std::error_code{} : last_error();
  std::vector<char> value(256);
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const char* name = names.data() + at;
    at += std::string_view(name).size() + 1;
    if (!is_kept_attribute(name)) continue;
    ssize_t size;
    while ((size = ::lgetxattr(like.c_str(), name, value.data(), value.size())) < 0 && errno == ERANGE)
      value.resize(value.size() * 4);
    if (size < 0) return last_error();
    if (::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0) != 0) return last_error();
  }
  return {};
}

// Gives fd like's chattr flags that can be set again; only a flag that cannot is an error.
std::error_code copy_flags(const std::string& like, int fd) {
  UniqueFd model(::open(like.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  int flags = 0;
  if (!model.valid() || ::ioctl(model.get(), FS_IOC_GETFLAGS, &flags) != 0) return {};
  int kept = flags & kFlagsKept;
  if (kept == 0) return {};
  int now = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0) return last_error();
  now |= kept;
  return ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0 ? std::error_code{} : last_error();
}

// Written as a load appends: writeback started at once and the pages dropped behind it, so
// that a large book's copy neither piles up dirty pages nor evicts the machine's cache.
class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(UniqueFd fd) : fd_(std::move(fd)), writeback_(fd_.get()) {}
  std::error_code write(std::span<const std::byte> bytes) override {
    if (std::error_code error = write_all(fd_.get(), bytes)) return error;
    end_ += static_cast<off_t>(bytes.size());
    return writeback_.appended(end_ - static_cast<off_t>(bytes.size()), end_);
  }
  std::error_code finish() override {
    if (::fsync(fd_.get()) != 0) return last_error();
    writeback_.synced();
    return fd_.close();
  }

 private:
  UniqueFd fd_;
  posix::WritebackWindow writeback_;
  off_t end_ = 0;
};

class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(UniqueFd fd, const struct stat& status)
      : fd_(std::move(fd)),
        size_(static_cast<std::uint64_t>(status.st_size)),
        owner_(status.st_uid) {}
  std::uint64_t size() const override { return size_; }
  std::uint32_t owner() const override { return owner_; }
  ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) override {
    ReadResult result;
    result.error = read_full(fd_.get(), into, result.count, static_cast<off_t>(offset));
    return result;
  }
  void let_go_before(std::uint64_t end) override {
    if (end <= let_go_to_) return;
    // From a little before the last end: the kernel drops only the folios (up to a few MiB
    // each) that lie wholly inside the range, so one across that end stayed.
    constexpr std::uint64_t kLargestFolio = 8 << 20;
    const std::uint64_t begin = let_go_to_ > kLargestFolio ? let_go_to_ - kLargestFolio : 0;
    ::posix_fadvise(fd_.get(), static_cast<off_t>(begin), static_cast<off_t>(end - begin),
                    POSIX_FADV_DONTNEED);
    let_go_to_ = end;
  }
  void read_ahead(std::uint64_t begin, std::uint64_t end) override {
    if (end > begin)
      ::posix_fadvise(fd_.get(), static_cast<off_t>(begin), static_cast<off_t>(end - begin),
                      POSIX_FADV_WILLNEED);
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
  std::uint32_t owner_;
  std::uint64_t let_go_to_ = 0;
};

// The loaders' two locks (file_services_posix.cc), tried without waiting: flock, and the
// whole-file record lock that NFS servers and Samba take, looked at since a descriptor
// opened for reading may not take a write lock.
std::error_code take_loaders_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK)
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  return {};
}

class PosixReplaceFiles final : public ReplaceFiles {
 public:
  std::error_code identity_of_name(const std::string& name, FileIdentity& identity) override {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) return last_error();
    identity = {static_cast<std::uint64_t>(status.st_dev),
                static_cast<std::uint64_t>(status.st_ino)};
    return {};
  }

  std::error_code may_replace(const std::string& name) override {
    struct stat file {};
    struct stat folder {};
    std::string folder_name = folder_of(name);
    if (::stat(name.c_str(), &file) != 0 || ::stat(folder_name.c_str(), &folder) != 0)
      return last_error();
    if (::access(folder_name.c_str(), W_OK | X_OK) != 0) return last_error();
    uid_t me = ::geteuid();
    if (me == 0) return {};
    // A sticky folder lets only the file's or the folder's owner rename over the file.
    bool sticky = (folder.st_mode & S_ISVTX) != 0;
    if (sticky && file.st_uid != me && folder.st_uid != me) return denied();
    if (file.st_uid != me || !in_my_groups(file.st_gid))
      return std::make_error_code(std::errc::operation_not_permitted);
    return {};
  }

  Opened<NewFile> create_file_like(const std::string& name, const std::string& like) override {
    struct stat model {};
    if (::stat(like.c_str(), &model) != 0) return {nullptr, last_error()};
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return {nullptr, last_error()};
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return {nullptr, last_error()};
    if ((made.st_uid != model.st_uid || made.st_gid != model.st_gid) &&
        ::fchown(fd.get(), model.st_uid, model.st_gid) != 0)
      return {nullptr, last_error()};
    if (::fchmod(fd.get(), model.st_mode & 07777) != 0) return {nullptr, last_error()};
    // After the mode: an access list sets the group bits from its mask.
    if (std::error_code error = copy_attributes(like, fd.get())) return {nullptr, error};
    if (std::error_code error = copy_flags(like, fd.get())) return {nullptr, error};
    return {std::make_unique<PosixNewFile>(std::move(fd)), {}};
  }

  std::error_code add_hard_link(const std::string& existing, const std::string& new_name) override {
    return ::link(existing.c_str(), new_name.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code rename_over(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
  }

  Opened<HeldFile> hold(const std::string& name) override {
    // Without blocking, so that a FIFO planted under the name cannot hang the run.
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return {nullptr, last_error()};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return {nullptr, last_error()};
    if (!S_ISREG(status.st_mode)) return {nullptr, std::make_error_code(std::errc::invalid_argument)};
    if (std::error_code error = take_loaders_lock(fd.get())) return {nullptr, error};
    return {std::make_unique<PosixHeldFile>(std::move(fd), status), {}};
  }

  bool held_open(std::error_code) const override { return false; }

  std::error_code owner_of_name(const std::string& name, std::uint32_t& owner) override {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) return last_error();
    owner = status.st_uid;
    return {};
  }
  std::uint32_t this_user() const override { return ::geteuid(); }
  std::string user_name(std::uint32_t user) const override {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
      return found->pw_name;
    return std::to_string(user);
  }
  std::error_code free_space(const std::string& name, std::uint64_t& bytes) override {
    struct statvfs folder {};
    if (::statvfs(folder_of(name).c_str(), &folder) != 0) return last_error();
    bytes = static_cast<std::uint64_t>(folder.f_bavail) * folder.f_frsize;
    return {};
  }
};

}  // namespace

ReplaceFiles& platform_replace_files() {
  static PosixReplaceFiles files;
  return files;
}

ReplaceFiles& FileServices::replace_files() {
  return platform_replace_files();
}

}  // namespace pbload
