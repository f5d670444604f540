// pbedit's rows for the load protocol's failures: each as pbload words it (loader/driver.cc),
// byte for byte, said by pbedit under its own prefix as one message.
#include "pbedit/load_refusal.h"

#include <string_view>

#include "forms/plural.h"
#include "protocol/passing_failure.h"
#include "undo/undo_trust.h"

namespace pbload::edit {
namespace {

// {undo} the undo record as messages name it, {reason} the system's words for the error,
// {count} a number, {bytes} a number of bytes with its noun, {distrust} why an undo record
// cannot be acted on and what a person may do, {kept} until when a record that could not
// be acted on stays, {lock} the lock file, {owner} whose file stands at its name.
struct LoadRow {
  Failure failure;
  std::string_view text;
};

constexpr LoadRow kLoadRows[] = {
    {Failure::write_phone_book, "error: cannot write PHONEBK: {reason}"},
    {Failure::write_undo, "error: cannot write {undo}: {reason}"},
    {Failure::undo_distrusted, "error: {undo} {distrust}"},
    {Failure::recovery,
     "error: cannot undo an unfinished load of PHONEBK: {reason}; {undo} kept {kept}!\n"},
    {Failure::partial_record, "error: PHONEBK ends in a partial record of {bytes}"},
    {Failure::hard_links,
     "error: PHONEBK has {count} names (hard links) and its file system keeps no attributes: "
     "an undo record beside one name would be missed through the others"},
    {Failure::real_name,
     "error: cannot find PHONEBK's own name, beside which its undo record must lie: {reason}"},
    {Failure::mounted_on_its_own,
     "error: PHONEBK is mounted on its own and its file system keeps no attributes: an undo "
     "record beside it would be missed through its other mounts"},
    {Failure::undo_name_too_long,
     "error: PHONEBK's own name is too long for an undo record beside it"},
    {Failure::append_only,
     "error: PHONEBK may only be appended to (chattr +a), so a failed load could not be cut "
     "back: an administrator may lift it (chattr -a PHONEBK)"},
    {Failure::replaced_by_edit,
     "error: PHONEBK here is a mount of the old book an edit replaced, so a load would go into "
     "the backup: load where the book's folder is, or mount the book again"},
    {Failure::locked, "error: {source} or PHONEBK not found or access denied!\n"},
    {Failure::lock_not_made,
     "error: cannot make the lock file {lock}: {reason}: a load through another view of "
     "PHONEBK's folder (a network mount) would not see this one, so only a user who may write "
     "that folder can load"},
    {Failure::lock_failed, "error: cannot take the lock file {lock}: {reason}"},
    {Failure::lock_unreadable,
     "error: cannot read the lock file {lock}: {reason}; PHONEBK left as it is, for the next "
     "run to take this load back!\n"},
    {Failure::lock_not_a_file,
     "error: {lock} is not a regular file, so no lock: it stands where the lock file must be "
     "made, and its owner {owner} or an administrator must remove it"},
    {Failure::lock_of_another_owner,
     "error: {lock} belongs to user {owner}, who may not write PHONEBK, so it is no lock: it "
     "stands where the lock file must be made, and {owner} or an administrator must remove it"},
    {Failure::lock_name_too_long,
     "error: PHONEBK's own name is too long for a lock file beside it"},
    {Failure::lock_lost,
     "error: the lock file {lock} is no longer this run's: another run took PHONEBK over while "
     "this one stood still past its lease; PHONEBK left to that run, which takes this load "
     "back!\n"},
    {Failure::end_unproven, "error: cannot learn where PHONEBK ends: {reason}"},
    {Failure::end_moved,
     "error: PHONEBK ends at {bytes}, not where this load's records end: a program that takes "
     "no lock wrote to it meanwhile"},
    {Failure::several_names,
     "error: PHONEBK has {count} names (hard links): a load through another of them would not "
     "see this one's lock and beacon; load into a PHONEBK of one name"},
    {Failure::mounted_unseen,
     "error: PHONEBK is mounted on its own: a load through its other mounts would not see this "
     "one's lock and beacon"},
};

// pbload's own prefix and ending: pbedit says the sentence under its prefix, in one message.
constexpr std::string_view kLoaderPrefix = "error: ";
constexpr std::string_view kLoaderEnding = "!\n";

}  // namespace

std::string load_refused_words(const std::string& undo_words, const std::string& lock_words,
                               const Outcome& load) {
  const LoadRow* row = nullptr;
  for (const LoadRow& candidate : kLoadRows) {
    if (candidate.failure == load.failure) row = &candidate;
  }
  // No row (a failure only a load's own steps meet): the system's words at least.
  if (row == nullptr) return "cannot load into PHONEBK: " + load.error.message();
  std::string words;
  std::string_view text = row->text;
  if (text.starts_with(kLoaderPrefix)) text.remove_prefix(kLoaderPrefix.size());
  if (text.ends_with(kLoaderEnding)) text.remove_suffix(kLoaderEnding.size());
  while (!text.empty()) {
    std::size_t open = text.find('{');
    words += text.substr(0, open);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open);
    std::string_view field = text.substr(open + 1, close - open - 1);
    if (field == "undo") words += undo_words;
    if (field == "lock") words += lock_words;
    if (field == "source") words += "the book";
    if (field == "reason") words += load.error.message();
    if (field == "owner") words += load.owner;
    if (field == "count") words += std::to_string(load.count);
    if (field == "bytes") {
      words += std::to_string(load.count);
      words += forms::plural(load.count, " byte", " bytes");
    }
    if (field == "distrust") words += undo_distrust_words(load.undo, load.evidence, "PHONEBK");
    if (field == "kept") words += may_pass(load.error) ? "for the next run" : "until that is put right";
    text.remove_prefix(close + 1);
  }
  return words;
}

}  // namespace pbload::edit
