// Reading what stands under an undo record's name, for the loader and the readers alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace pbload {

// What stands under the name: read never through a symbolic link, never blocking on a FIFO.
struct UndoFileContents {
  static constexpr std::size_t kMaxBytes = 64;  // more than any undo record holds
  bool exists = false;
  bool regular = false;
  // Whether the file's owner could write the phone book anyway: the running user, the
  // phone book's owner, an administrator, or a user its permissions let write it.
  bool owner_may_write = false;
  std::string owner_name;  // a login name, or the number where there is none
  std::array<std::byte, kMaxBytes> bytes{};
  std::size_t size = 0;   // the bytes read: kMaxBytes for a file of that size or more
  std::error_code error;  // it exists but could not be read
  std::span<const std::byte> content() const { return std::span(bytes).first(size); }
};

// Reads the undo file at name beside the phone book open as phone_book (a descriptor on
// POSIX, a HANDLE on Windows).
UndoFileContents read_undo_file(const std::string& name, std::intptr_t phone_book);

// The name of the file that name leads to, past any symbolic links; name itself when it is
// not a link or the system cannot say.
std::string real_file_name(const std::string& name);

}  // namespace pbload
