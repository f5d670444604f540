// The undo record on POSIX, shared by the loader's file services and the readers: the
// phone book's attribute through its descriptor, a file beside it, and its real name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <system_error>

#include "platform/undo_evidence.h"

namespace pbload::posix {

// The attribute name of the file open on fd. A file system that keeps no attributes gives
// the error not_supported; one the caller may only write gives an error only when the
// attribute is there.
UndoEvidence read_undo_attribute(int fd, const char* name);
// Creates the attribute: an error when it is already there.
std::error_code create_undo_attribute(int fd, const char* name, std::span<const std::byte> bytes);
// Removes it, when it is there. Async-signal-safe, for the interrupt's cut-back.
std::error_code remove_undo_attribute(int fd, const char* name);

// The file name beside the phone book open as book_fd: never through a symbolic link,
// never blocking on a FIFO, its owner judged by who may write the phone book.
UndoEvidence read_undo_file(const std::string& name, int book_fd);

// The name of the file open on fd, as the system recorded it at the open, checked to name
// that file still. A file that is the root of a mount (a file mounted on its own) has no
// folder every run sees, and is refused with device_or_resource_busy.
std::error_code real_name_of(int fd, std::string& name);

// Whether user could write the phone book described by book anyway, by who they are or by
// its permission bits; sets name to the user's login name, or their number.
bool may_write(uid_t user, const struct stat& book, std::string& name);

}  // namespace pbload::posix
