// Putting a new file in place of another in one step, and what that needs of the system:
// primitives, no policy. The order in which they are called, and why, is
// protocol/book_replace.cc's business.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "platform/file_services.h"

namespace pbload {

// The file a name gives, not following a final symbolic link; no_such_file_or_directory
// when there is none.
std::error_code identity_of_name(const std::string& name, FileIdentity& identity);

// Whether this process may put another file in name's place and give it name's owner and
// group: a folder it may write, in a sticky folder a file or folder of its own, and an
// owner and group it may give. permission_denied or operation_not_permitted when not.
std::error_code may_replace(const std::string& name);

// A file being written from its start, however large, a block at a time.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual std::error_code write(std::span<const std::byte> bytes) = 0;
  // Makes what was written durable (not its name: that is the folder's) and closes it.
  virtual std::error_code finish() = 0;
};

// Creates name, which must not exist, never through a link, with like's owner, group and
// mode, open for writing.
Opened<NewFile> create_file_like(const std::string& name, const std::string& like);

// Gives the file at existing a second name, new_name, which must not exist.
std::error_code add_hard_link(const std::string& existing, const std::string& new_name);

// Puts the file at from in to's place in one step: at every instant to names the file it
// named or from's. Both lie in one folder. On Windows without renames over an open file
// (before Windows 10, FAT, shares), this process first lets go of its own phone books
// open under to (held_phone_books_win32.h), since no rename there replaces a file open
// anywhere; one another program opened meanwhile makes the rename fail.
std::error_code rename_over(const std::string& from, const std::string& to);

}  // namespace pbload
