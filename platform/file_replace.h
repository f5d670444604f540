// Putting a new file in place of another in one step, and what that needs of the system:
// primitives, no policy. The order in which they are called, and why, is
// protocol/book_replace.cc's business.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "platform/file_services.h"

namespace pbload {

// A file being written from its start, however large, a block at a time.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual std::error_code write(std::span<const std::byte> bytes) = 0;
  // Makes what was written durable (not its name: that is the folder's) and closes it.
  virtual std::error_code finish() = 0;
};

// A file beside PHONEBK opened without following a link or blocking on a FIFO, a regular
// file, under the loaders' exclusive lock for as long as the object lives.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::uint32_t owner() const = 0;
  // Reads from offset until into is full or the file ends: count is short only at the end.
  virtual ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) = 0;
  // Advice that [0, end) was read for the last time: its cached pages may go. Nothing else
  // changes; where the system takes no such advice, nothing at all.
  virtual void let_go_before(std::uint64_t) {}
  // Advice that [begin, end) will be read soon: its reading from the disk may start now.
  virtual void read_ahead(std::uint64_t, std::uint64_t) {}
};

// The replace's calls of the system, one object per platform (and a fake for the tests).
class ReplaceFiles {
 public:
  virtual ~ReplaceFiles() = default;

  // The file a name gives, not following a final symbolic link; no_such_file_or_directory
  // when there is none.
  virtual std::error_code identity_of_name(const std::string& name, FileIdentity& identity) = 0;
  // Whether this process may put another file in name's place and give it name's owner and
  // group: a folder it may write, in a sticky folder a file or folder of its own, and an
  // owner and group it may give. permission_denied or operation_not_permitted when not.
  virtual std::error_code may_replace(const std::string& name) = 0;
  // Creates name, which must not exist, never through a link, with like's owner, group, mode,
  // access list, user attributes (not the programs' own) and the chattr flags that can be
  // set again, open for writing. Any of them that cannot be given is an error.
  virtual Opened<NewFile> create_file_like(const std::string& name, const std::string& like) = 0;
  // Gives the file at existing a second name, new_name, which must not exist.
  virtual std::error_code add_hard_link(const std::string& existing,
                                        const std::string& new_name) = 0;
  // Puts the file at from in to's place in one step: at every instant to names the file it
  // named or from's. Both lie in one folder. On Windows without renames over an open file
  // (before Windows 10, FAT, shares), this process first lets go of its own phone books
  // open under to (held_phone_books_win32.h), since no rename there replaces a file open
  // anywhere; one another program opened meanwhile makes the rename fail.
  virtual std::error_code rename_over(const std::string& from, const std::string& to) = 0;
  // Opens name for reading and takes the loaders' lock on it without waiting:
  // resource_unavailable_try_again when a live process holds it, too_many_symbolic_link_levels
  // for a link, invalid_argument for anything but a regular file.
  virtual Opened<HeldFile> hold(const std::string& name) = 0;
  // Whether error means no rename could replace a file because something holds it open:
  // never on POSIX, where a rename replaces an open file.
  virtual bool held_open(std::error_code error) const = 0;
  // The owner of the file name gives, not following a link (0 where the system keeps no
  // owner numbers: Windows).
  virtual std::error_code owner_of_name(const std::string& name, std::uint32_t& owner) = 0;
  // This process's user, and a user's name for words (the number where it has none).
  virtual std::uint32_t this_user() const = 0;
  virtual std::string user_name(std::uint32_t user) const = 0;
  // The bytes free to this user in the folder holding name.
  virtual std::error_code free_space(const std::string& name, std::uint64_t& bytes) = 0;
};

// The replace's calls on the platform this program was built for.
ReplaceFiles& platform_replace_files();

// Whether a link count error of link() means the file system keeps no hard links here, or
// none more for this file: the caller then copies.
inline bool has_no_hard_links(std::error_code error) {
  return error == std::errc::operation_not_permitted || error == std::errc::function_not_supported ||
         error == std::errc::not_supported || error == std::errc::too_many_links;
}

}  // namespace pbload
