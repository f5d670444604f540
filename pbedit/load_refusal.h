// What pbedit says when a pending load stands in its way and cannot be taken back: the very
// words pbload says of it, so that a person reads one story whichever program met the load.
#pragma once

#include <string>

#include "protocol/load_transaction.h"

namespace pbload::edit {

// The load protocol's failure in load as pbload words it, without pbload's prefix and
// ending, undo_words and lock_words naming its undo record and lock file.
std::string load_refused_words(const std::string& undo_words, const std::string& lock_words,
                               const Outcome& load);

}  // namespace pbload::edit
