// pbedit's words for the load protocol's failures: the sentence pbload says of it
// (protocol/load_words.h), under pbedit's own prefix as one message.
#include "pbedit/load_refusal.h"

#include <string_view>

#include "protocol/load_words.h"

namespace pbload::edit {
namespace {

// pbload's own prefix and ending: pbedit says the sentence under its prefix, in one message.
constexpr std::string_view kLoaderPrefix = "error: ";
constexpr std::string_view kLoaderEnding = "!\n";

}  // namespace

std::string load_refused_words(const std::string& undo_words, const std::string& lock_words,
                               const Outcome& load) {
  LoadWords words = load_words(load, {"the book", undo_words, lock_words});
  // No sentence (a failure only a load's own steps meet): the system's words at least.
  if (!words.found) return "cannot load into PHONEBK: " + load.error.message();
  std::string_view text = words.text;
  if (text.starts_with(kLoaderPrefix)) text.remove_prefix(kLoaderPrefix.size());
  if (text.ends_with(kLoaderEnding)) text.remove_suffix(kLoaderEnding.size());
  return std::string(text);
}

}  // namespace pbload::edit
