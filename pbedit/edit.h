// run_pbedit: the whole of pbedit from its arguments to its exit status.
#pragma once

#include <cstdio>
#include <span>

#include "platform/file_services.h"

namespace pbload::edit {

enum EditStatus : int {
  kDone = 0,       // the book replaced, or nothing to change
  kRefused = 1,    // nothing changed because of what the table or the book holds
  kCannotRun = 2,  // a usage error, or the book cannot be read, locked or replaced
};

// Changes PHONEBK in the current folder as arguments say; every message goes to err.
int run_pbedit(std::span<const char* const> arguments, FileServices& files, std::FILE* out,
               std::FILE* err);

}  // namespace pbload::edit
