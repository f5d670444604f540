// pbedit's rows for the load protocol's failures: each as pbload words it (loader/driver.cc),
// byte for byte, for those a pending load's recovery can meet.
#include "pbedit/load_refusal.h"

#include <string_view>

#include "forms/plural.h"
#include "forms/print.h"
#include "protocol/passing_failure.h"
#include "undo/undo_trust.h"

namespace pbload::edit {
namespace {

using forms::print;

// {undo} the undo record as messages name it, {lock} the lock file, {reason} the system's words for the error,
// {count} a number, {bytes} a number of bytes with its noun, {distrust} why an undo record
// cannot be acted on and what a person may do, {kept} until when a record that could not
// be acted on stays. Each is followed by what became of PHONEBK, but for those that say it
// themselves.
struct LoadRow {
  Failure failure;
  std::string_view text;
  bool says_what_became_of_phone_book = false;
};

constexpr LoadRow kLoadRows[] = {
    {Failure::write_phone_book, "error: cannot write PHONEBK: {reason}"},
    {Failure::write_undo, "error: cannot write {undo}: {reason}"},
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
    {Failure::lock_failed, "error: cannot take the lock file {lock}: {reason}"},
    {Failure::lock_name_too_long,
     "error: PHONEBK's own name is too long for a lock file beside it"},
    {Failure::lock_lost,
     "error: the lock file {lock} is no longer this run's: another run took PHONEBK over while "
     "this one stood still past its lease; PHONEBK left to that run, which takes this load "
     "back!\n",
     true},
    {Failure::lock_unreadable,
     "error: cannot read the lock file {lock}: {reason}; PHONEBK left as it is, for the next "
     "run to take this load back!\n",
     true},
    {Failure::end_unproven, "error: cannot learn where PHONEBK ends: {reason}"},
};

constexpr std::string_view kLeftUnchanged = "; PHONEBK left unchanged!\n";

}  // namespace

void report_load_refused(std::FILE* err, const std::string& undo_words, const Outcome& load,
                         const std::string& lock_words) {
  const LoadRow* row = nullptr;
  for (const LoadRow& candidate : kLoadRows) {
    if (candidate.failure == load.failure) row = &candidate;
  }
  if (row == nullptr) return;
  std::string_view text = row->text;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    print(err, text.substr(0, open));
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open);
    std::string_view field = text.substr(open + 1, close - open - 1);
    if (field == "undo") print(err, undo_words);
    if (field == "lock") print(err, lock_words);
    if (field == "reason") print(err, load.error.message());
    if (field == "count") print(err, std::to_string(load.count));
    if (field == "bytes") {
      print(err, std::to_string(load.count));
      print(err, forms::plural(load.count, " byte", " bytes"));
    }
    if (field == "distrust") print(err, undo_distrust_words(load.undo, load.evidence, "PHONEBK"));
    if (field == "kept") print(err, may_pass(load.error) ? "for the next run" : "until that is put right");
    text.remove_prefix(close + 1);
  }
  if (!row->says_what_became_of_phone_book) print(err, kLeftUnchanged);
}

}  // namespace pbload::edit
