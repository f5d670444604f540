// run_pbdump: the whole of pbdump from its arguments to its exit status.
#pragma once

#include <cstdio>
#include <span>

#include "platform/console.h"

namespace pbload::dump {

enum DumpStatus : int {
  kAllWell = 0,
  kFileHasProblems = 1,  // a partial record at the end, or a problem --check found
  kCannotRun = 2,        // a usage error, or the file cannot be opened or read
  // A selection's (--grep, --kind, --duplicates), as grep's: the selected records are
  // printed whatever the status.
  kSelected = 0,
  kNoneSelected = 1,
  kSelectionTrouble = 2,  // an error, or a book with problems (said on standard error)
  // --diff's.
  kSameRecords = 0,
  kBooksDiffer = 1,
};

// Prints records or check results to out and errors to err ("pbdump: NAME: reason").
// arguments excludes the program's name; the file "-" is standard input. console is
// out's console, or nullptr when out is a file or a pipe.
int run_pbdump(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               Console* console);

}  // namespace pbload::dump
