// Everything that can end a pbedit run: values here, words and statuses in pbedit's one
// message table (edit_messages.cc), turned into both in one place (report_outcome).
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "protocol/load_transaction.h"

namespace pbload::edit {

enum class EditFailure {
  none,
  // The book cannot be opened, read or replaced (status 2).
  no_book,           // there is no PHONEBK here: an edit makes none
  open_book,         // PHONEBK cannot be opened or locked
  not_regular,       // PHONEBK is a FIFO, a device or a folder, not a regular file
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
  replace_held,      // a live edit, between its commit and its backup, holds its kept book
  mounted,           // PHONEBK is a mount point here, which a rename would leave on the old book
  planted,           // a name beside PHONEBK is no file an edit made: see planted
  no_room,           // too little free space beside PHONEBK for the new book: count bytes
  dry_run_meets_load,  // --dry-run: a killed load would be taken back first, which changes it
  // Usage errors (status 2, with the pointer to --help).
  usage,                 // getopt's own words, in name
  one_run_each,          // two of --delete, --from and --undo
  invalid_input_form,    // --from's form, in name
  invalid_update_form,   // --update's form, in name
  dry_run_of_mode,       // --dry-run without --delete, --from or --update
  invalid_format,        // --format's value, in name
  encoding_needs_name,   // --encoding=
  from_needs_file,       // --from without exactly one FILE
  only_from_reads_file,  // an operand without --from
  invalid_range,         // --delete's item, in name
  unknown_encoding,      // the character set, in name
  // Nothing changed because of what the table or the book holds (status 1).
  past_end,           // --delete: record number is past the count records of the book
  no_backup,          // --undo: the backup, in name, cannot be opened
  partial_backup,     // --undo: the backup, in name, is no whole number of records
  rows_refused,       // count rows of the input, in name, refused (each said before)
  empty_input,        // the input, in name, holds no bytes, or no row at all
  removes_every_record,  // --from: the input, in name, keeps none of the count records
  number_changes,     // texts of the input, in name, became numbers (each said before)
  changed_otherwise,  // the book changed in place while the table was edited
  edits_met,          // record number was changed by the person and by another edit
  left_unchanged_by_answer,  // the person chose not to remove the records asked about
  changed_while_asked,       // the book changed while the person was asked
  left_as_it_was,     // the person chose to leave the book; the table is kept
  editor_status,      // the editor ended with status count; the table is kept
  // Nothing to change (status 0).
  no_change,
};

struct EditOutcome {
  EditFailure failure = EditFailure::none;
  std::error_code error;
  std::uint64_t count = 0;   // hard_links: the names; past_end: the records; rows_refused
  std::uint64_t number = 0;  // past_end: the record number
  std::string name;          // the file or value the failure names, quoted as the shell reads it
  std::string book;          // PHONEBK's real name, for the names beside it
  std::string kept_table;    // the table kept for the person, quoted, when there is one
  Outcome load;              // load_refused: the loader's outcome
  std::string undo_words;    // load_refused: the undo record as messages name it
  std::string lock_words;    // load_refused: the lock file as messages name it
  std::string planted;       // planted: the name, what it is and whose, as words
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

// failure naming name (a file, a table or a value the person gave).
inline EditOutcome failed_on(EditFailure failure, std::string name, std::error_code error = {}) {
  EditOutcome outcome = edit_failed(failure, error);
  outcome.name = std::move(name);
  return outcome;
}

}  // namespace pbload::edit
