// The undo record on POSIX: the phone book's attribute, a file beside it read without
// following links, who may write the phone book, and the phone book's real name.
#include "platform/undo_evidence_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_posix.h"

namespace pbload::posix {
namespace {

// The user's login name and primary group, or false when the system knows no such user.
bool look_up_user(uid_t user, std::string& name, gid_t& group) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  name = entry.pw_name;
  group = entry.pw_gid;
  return true;
}

bool user_in_group(const std::string& name, gid_t primary, gid_t group) {
  if (primary == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  for (gid_t member_of : groups) {
    if (member_of == group) return true;
  }
  return false;
}

// Whether the attribute name is among the file's: listing asks for no read permission.
bool has_attribute(int fd, std::string_view name) {
  ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return false;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(fd, names.data(), names.size());
  for (ssize_t at = 0; at < size;) {
    std::string_view listed(names.data() + at);
    if (listed == name) return true;
    at += static_cast<ssize_t>(listed.size()) + 1;
  }
  return false;
}

// STATX_ATTR_MOUNT_ROOT, from Linux 5.8; older headers do not name it.
constexpr std::uint64_t kMountRoot = 0x2000;

bool is_mount_root(int fd) {
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) != 0) return false;
  return (status.stx_attributes_mask & kMountRoot) && (status.stx_attributes & kMountRoot);
}

}  // namespace

bool may_write(uid_t user, const struct stat& book, std::string& name) {
  gid_t primary = 0;
  bool known = look_up_user(user, name, primary);
  if (!known) name = std::to_string(user);
  if (user == ::geteuid() || user == book.st_uid || user == 0) return true;
  if (book.st_mode & S_IWOTH) return true;
  return known && (book.st_mode & S_IWGRP) && user_in_group(name, primary, book.st_gid);
}

UndoEvidence read_undo_attribute(int fd, const char* key) {
  UndoEvidence found;
  found.place = UndoPlace::attribute;
  ssize_t got = retry_interrupted(
      [&] { return ::fgetxattr(fd, key, found.bytes.data(), found.bytes.size()); });
  if (got >= 0) {
    found.exists = true;
    found.size = static_cast<std::size_t>(got);
    return found;
  }
  const int error = errno;
  if (error == ENODATA) return found;
  found.error = last_error();
  // No attributes here: nothing is there, and the caller turns to a file beside.
  if (is_not_supported(found.error)) return found;
  found.exists = true;
  // Too large for any undo record: there, and no undo record.
  if (error == ERANGE) {
    found.error = {};
    found.size = found.bytes.size();
  }
  // Permission to write the file but not to read it: only a record that is there matters.
  if (error == EACCES || error == EPERM) {
    found.exists = has_attribute(fd, key);
    if (!found.exists) found.error = {};
  }
  return found;
}

std::error_code create_undo_attribute(int fd, const char* key, std::span<const std::byte> bytes) {
  int result = retry_interrupted(
      [&] { return ::fsetxattr(fd, key, bytes.data(), bytes.size(), XATTR_CREATE); });
  return result == 0 ? std::error_code{} : last_error();
}

std::error_code remove_undo_attribute(int fd, const char* key) {
  int result = retry_interrupted([&] { return ::fremovexattr(fd, key); });
  return result == 0 || errno == ENODATA ? std::error_code{} : last_error();
}

UndoEvidence read_undo_file(const std::string& name, int book_fd) {
  UndoEvidence contents;
  contents.place = UndoPlace::file_beside;
  contents.regular = false;
  contents.owner_may_write = false;
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return contents;
    contents.exists = true;
    // ELOOP: a symbolic link, which O_NOFOLLOW refuses; ENXIO: a socket, which cannot be
    // opened. Neither is a file anyone may trust.
    if (errno == ELOOP || errno == ENXIO) return contents;
    std::error_code error = last_error();
    // Unreadable to us: who made it says whether that matters.
    struct stat status {};
    struct stat book {};
    if (errno == EACCES && ::lstat(name.c_str(), &status) == 0 && ::fstat(book_fd, &book) == 0) {
      contents.regular = S_ISREG(status.st_mode);
      contents.owner_may_write = may_write(status.st_uid, book, contents.owner_name);
      if (!contents.regular || !contents.owner_may_write) return contents;
    }
    contents.error = error;
    return contents;
  }
  contents.exists = true;
  struct stat status {};
  struct stat book {};
  if (::fstat(fd.get(), &status) != 0 || ::fstat(book_fd, &book) != 0) {
    contents.error = last_error();
    return contents;
  }
  contents.regular = S_ISREG(status.st_mode);
  if (!contents.regular) return contents;
  contents.owner_may_write = may_write(status.st_uid, book, contents.owner_name);
  if (!contents.owner_may_write) return contents;
  std::span<std::byte> into(contents.bytes);
  if (std::error_code error = read_full(fd.get(), into, contents.size)) contents.error = error;
  return contents;
}

std::error_code real_name_of(int fd, std::string& name) {
  // The kernel keeps the path each descriptor was opened by, past every symbolic link.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return last_error();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      name.assign(buffer.data(), static_cast<std::size_t>(length));
      break;
    }
    if (buffer.size() >= 1 << 16) return std::make_error_code(std::errc::filename_too_long);
    buffer.resize(buffer.size() * 2);
  }
  struct stat named {};
  struct stat open {};
  if (name.empty() || name.front() != '/' || ::stat(name.c_str(), &named) != 0) {
    return errno == ENAMETOOLONG ? last_error()
                                 : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (::fstat(fd, &open) != 0) return last_error();
  // Renamed or replaced since the open: another file now has the name.
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  // Mounted on its own: the kernel says so, or (before Linux 5.8) its folder is on another device.
  struct stat parent {};
  const std::string parent_name = name.substr(0, std::max<std::size_t>(name.rfind('/'), 1));
  if (is_mount_root(fd) || (::stat(parent_name.c_str(), &parent) == 0 && parent.st_dev != open.st_dev))
    return std::make_error_code(std::errc::device_or_resource_busy);
  // Within the current folder, the short name messages have always given.
  std::vector<char> folder(PATH_MAX);
  if (::getcwd(folder.data(), folder.size()) != nullptr) {
    std::string prefix = std::string(folder.data()) + "/";
    if (name.starts_with(prefix) && name.find('/', prefix.size()) == std::string::npos) {
      name.erase(0, prefix.size());
    }
  }
  return {};
}

}  // namespace pbload::posix
