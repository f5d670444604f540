// What pbedit says when a pending load stands in its way and cannot be taken back: the very
// words pbload says of it, so that a person reads one story whichever program met the load.
#pragma once

#include <cstdio>
#include <string>

#include "protocol/load_transaction.h"

namespace pbload::edit {

// The load protocol's failure in load, with undo_words naming its undo record, as pbload
// prints it when PHONEBK is left as it was.
void report_load_refused(std::FILE* err, const std::string& undo_words, const Outcome& load,
                         const std::string& lock_words = {});

}  // namespace pbload::edit
