// What the platform found of an unfinished load's undo record, for the one rule that judges
// it: in the phone book's own attribute, in a file beside the phone book, or in the beacon
// beside it that tells views without attributes of a record in the attribute.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <system_error>

namespace pbload {

enum class UndoPlace { attribute, file_beside, beacon };

struct UndoEvidence {
  static constexpr std::size_t kMaxBytes = 96;  // more than any undo record holds
  UndoPlace place = UndoPlace::attribute;
  bool exists = false;
  // A file beside: whether it is a regular file (not a link, FIFO, socket or folder), and
  // whether its owner could write the phone book anyway: the running user, the phone
  // book's owner, an administrator, or a user its permissions let write it. The attribute
  // is the file's own, and only those who may write the file may write it.
  bool regular = true;
  bool owner_may_write = true;
  std::string owner_name;  // a login name, or the number where there is none
  std::array<std::byte, kMaxBytes> bytes{};
  std::size_t size = 0;   // the bytes read: kMaxBytes for a record of that size or more
  std::error_code error;  // it exists but could not be read
  std::span<const std::byte> content() const { return std::span(bytes).first(size); }
  friend bool operator==(const UndoEvidence&, const UndoEvidence&) = default;
};

// The error of a file system that keeps no extended attributes.
inline bool is_not_supported(std::error_code error) {
  return error == std::errc::not_supported || error == std::errc::operation_not_supported;
}

}  // namespace pbload
