// Every sentence in which a load ends, said once for the programs that load: pbload prints
// each whole, pbedit says it under its own prefix when a pending load stands in its way.
#pragma once

#include <string>
#include <string_view>

#include "protocol/load_transaction.h"

namespace pbload {

// What fills a sentence's fields beyond the outcome: the source as the person named it, the
// undo record and the lock file as messages name them.
struct LoadWordsFields {
  std::string_view source;
  std::string_view undo;
  std::string_view lock;
};

// The failure's sentence, its fields filled. found is false for a failure with no sentence;
// says_what_became_of_phone_book when the sentence ends the message itself, else the caller
// adds what became of PHONEBK.
struct LoadWords {
  bool found = false;
  std::string text;
  bool says_what_became_of_phone_book = false;
};

LoadWords load_words(const Outcome& outcome, const LoadWordsFields& fields);

}  // namespace pbload
