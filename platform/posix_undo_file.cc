// The undo file on POSIX: read without following links, and who may write the phone book.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_fd.h"
#include "platform/undo_file.h"

namespace pbload {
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

// Whether user could write the phone book described by book anyway, by who they are or
// by its permission bits; sets name to the user's login name, or their number.
bool may_write(uid_t user, const struct stat& book, std::string& name) {
  gid_t primary = 0;
  bool known = look_up_user(user, name, primary);
  if (!known) name = std::to_string(user);
  if (user == ::geteuid() || user == book.st_uid || user == 0) return true;
  if (book.st_mode & S_IWOTH) return true;
  return known && (book.st_mode & S_IWGRP) && user_in_group(name, primary, book.st_gid);
}

}  // namespace

UndoFileContents read_undo_file(const std::string& name, std::intptr_t phone_book) {
  UndoFileContents contents;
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
    if (errno == EACCES && ::lstat(name.c_str(), &status) == 0 &&
        ::fstat(static_cast<int>(phone_book), &book) == 0) {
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
  if (::fstat(fd.get(), &status) != 0 || ::fstat(static_cast<int>(phone_book), &book) != 0) {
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

std::string real_file_name(const std::string& name) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : name;
}

}  // namespace pbload
