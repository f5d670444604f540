// The load's sentences, one row a failure, and the one filling of their fields.
#include "protocol/load_words.h"

#include "forms/plural.h"
#include "protocol/passing_failure.h"
#include "undo/undo_trust.h"

namespace pbload {
namespace {

// {source} is the source as named, {undo} the undo record as messages name it, {lock} the
// lock file, {owner} whose file stands at its name, {reason} the system's words for the
// error, {count} a number, {bytes} a number of bytes with its noun, {distrust} why an undo
// record cannot be acted on and what a person may do, {kept} until when a record that could
// not be acted on stays. Each is followed by what became of PHONEBK, but for those that say
// it themselves.
struct MessageRow {
  Failure failure;
  std::string_view text;
  bool says_what_became_of_phone_book = false;
};

constexpr MessageRow kMessages[] = {
    {Failure::read_source, "error: cannot read {source}: {reason}"},
    {Failure::write_phone_book, "error: cannot write PHONEBK: {reason}"},
    {Failure::write_undo, "error: cannot write {undo}: {reason}"},
    {Failure::out_of_memory, "error: cannot load {source}: {reason}"},
    {Failure::undo_distrusted, "error: {undo} {distrust}"},
    {Failure::recovery,
     "error: cannot undo an unfinished load of PHONEBK: {reason}; {undo} kept {kept}!\n", true},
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
    // A live lock is met as the open's lock is: the same words, and status 8.
    {Failure::locked, "error: {source} or PHONEBK not found or access denied!\n", true},
    {Failure::lock_not_made,
     "error: cannot make the lock file {lock}: {reason}: a load through another view of "
     "PHONEBK's folder (a network mount) would not see this one, so only a user who may write "
     "that folder can load"},
    {Failure::lock_failed, "error: cannot take the lock file {lock}: {reason}"},
    {Failure::lock_unreadable,
     "error: cannot read the lock file {lock}: {reason}; PHONEBK left as it is, for the next "
     "run to take this load back!\n",
     true},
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
     "back!\n",
     true},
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

}  // namespace

LoadWords load_words(const Outcome& outcome, const LoadWordsFields& fields) {
  const MessageRow* row = nullptr;
  for (const MessageRow& candidate : kMessages) {
    if (candidate.failure == outcome.failure) row = &candidate;
  }
  if (row == nullptr) return {};
  LoadWords words{true, {}, row->says_what_became_of_phone_book};
  std::string_view text = row->text;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    words.text += text.substr(0, open);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open);
    std::string_view field = text.substr(open + 1, close - open - 1);
    if (field == "source") words.text += fields.source;
    if (field == "undo") words.text += fields.undo;
    if (field == "lock") words.text += fields.lock;
    if (field == "reason") words.text += outcome.error.message();
    if (field == "owner") words.text += outcome.owner;
    if (field == "count") words.text += std::to_string(outcome.count);
    if (field == "bytes") {
      words.text += std::to_string(outcome.count);
      words.text += forms::plural(outcome.count, " byte", " bytes");
    }
    if (field == "distrust") {
      words.text += undo_distrust_words(outcome.undo, outcome.evidence, "PHONEBK");
    }
    if (field == "kept") {
      words.text += may_pass(outcome.error) ? "for the next run" : "until that is put right";
    }
    text.remove_prefix(close + 1);
  }
  return words;
}

}  // namespace pbload
