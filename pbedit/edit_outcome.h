// Everything that can end a pbedit run other than a book replaced or nothing to change:
// values here, words and statuses in pbedit/edit.cc's one table.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "protocol/load_transaction.h"

namespace pbload::edit {

enum class EditFailure {
  none,
  open_book,         // PHONEBK cannot be opened or locked
  load_refused,      // a pending load cannot be taken back, as pbload would say: see load
  hard_links,        // PHONEBK has other names, which a rename would leave on the old book
  real_name,         // PHONEBK's own name, beside which the new book is written, is unknown
  read_book,         // reading PHONEBK failed
  may_not_replace,   // the folder or the owner keeps this user from replacing PHONEBK
  write_new,         // the new book could not be written and synced beside PHONEBK
  keep_old,          // the old book could not be kept as a backup
  rename,            // the new book could not be put in PHONEBK's place
  name_backup,       // the new book is in place, but the old one could not be named the backup
  sync_folder,       // the new book is in place, but its name may not be durable yet
  editor,            // the editor could not be run, or its table read back
  temporary_folder,  // the private folder for the table cannot be made or written
  read_input,        // the file given with --from, or the edited table, cannot be read
  stopped,           // the run chose not to replace the book, and says why itself
};

struct EditOutcome {
  EditFailure failure = EditFailure::none;
  std::error_code error;
  std::uint64_t count = 0;  // hard_links: the names
  Outcome load;             // load_refused: the loader's outcome
  std::string undo_words;   // load_refused: the undo record as messages name it
  bool ok() const { return failure == EditFailure::none; }
};

inline EditOutcome edit_failed(EditFailure failure, std::error_code error = {},
                               std::uint64_t count = 0) {
  EditOutcome outcome;
  outcome.failure = failure;
  outcome.error = error;
  outcome.count = count;
  return outcome;
}

}  // namespace pbload::edit
