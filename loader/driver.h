// run: the whole of pbload from its arguments to its exit status, over any file services.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "platform/file_services.h"
#include "protocol/load_transaction.h"

namespace pbload {

enum ExitStatus : int {
  kLoaded = 0,       // every record appended and synced to disk
  kOpenFailed = 8,   // the source or PHONEBK could not be opened (nothing appended)
  kUsageError = 9,   // not exactly one argument (nothing opened)
  kLoadFailed = 10,  // a read or write failed; PHONEBK was cut back to its size at open
};

inline constexpr const char* kPhoneBookName = "PHONEBK";

// Loads the source named by the only argument into PHONEBK, printing at most one
// message to out. arguments excludes the program's own name.
int run(FileServices& files, std::FILE* out, std::span<const char* const> arguments);

// The one message of a failed run, as pbload prints it (pbedit too, when it meets a load it
// cannot take back). cut_back says whether PHONEBK is as it was; lock_words name the lock
// file.
void report(std::FILE* out, const char* source_name, const std::string& undo_words,
            const Outcome& outcome, bool cut_back, const std::string& lock_words = {});

}  // namespace pbload
