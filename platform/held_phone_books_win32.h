// The phone books this process holds under the loaders' lock, which on Windows is the
// share mode of an open handle: where no rename can replace a file that is open anywhere,
// the replace must let go of its own (file_replace_win32.cc).
#pragma once

#include "platform/file_services.h"

namespace pbload::win32 {

// Closes this process's handles on the phone book identity names, and so gives up its lock
// on it; every later call on those files fails. Waits for an interrupt's cut-back to end.
void let_go_of_phone_book(const FileIdentity& identity);

}  // namespace pbload::win32
