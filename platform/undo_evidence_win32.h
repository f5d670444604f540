// The undo record on Windows, shared by the loader's file services and the readers.
#pragma once

#include <windows.h>

#include <string>

#include "platform/undo_evidence.h"

namespace pbload::win32 {

// What stands under name, beside the phone book open as phone_book (a handle with
// READ_CONTROL): never through a reparse point, its owner judged by the phone book's.
UndoEvidence read_undo_file(const std::string& name, HANDLE phone_book);

// Windows keeps a file's named streams, but they cannot be tested here: wine reports none,
// and a name with a colon makes a file of that name. The undo record lies beside the file.
UndoEvidence no_undo_attribute();

}  // namespace pbload::win32
