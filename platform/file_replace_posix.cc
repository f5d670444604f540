// Replacing a file on POSIX: lstat, access, link and rename, and a new file given the
// owner, group and mode of the one it will replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string folder_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

bool in_my_groups(gid_t group) {
  if (group == ::getegid()) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

}  // namespace

std::error_code identity_of_name(const std::string& name, FileIdentity& identity) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0) return last_error();
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return {};
}

std::error_code may_replace(const std::string& name) {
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

namespace {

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

}  // namespace

Opened<NewFile> create_file_like(const std::string& name, const std::string& like) {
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
  return {std::make_unique<PosixNewFile>(std::move(fd)), {}};
}

std::error_code add_hard_link(const std::string& existing, const std::string& new_name) {
  return ::link(existing.c_str(), new_name.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code rename_over(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

}  // namespace pbload
