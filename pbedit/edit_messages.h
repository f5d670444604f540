// Every sentence pbedit says, in one table (edit_messages.cc), as pbload's driver keeps its
// own: the words, their fields and each run's status there; when each is said is the
// modes' business.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pbedit/edit_outcome.h"

namespace pbload::edit {

// The sentences that do not end a run by themselves: summaries, rows named, questions.
enum class Said {
  none,
  load_refused_fix,     // after pbload's words on a load pbedit cannot take back
  load_taken_back,      // a killed load's count bytes were taken back before the edit
  deleted,              // --delete done
  undone,               // --undo done
  replaced,             // a table or a listing put in place
  would_replace,        // --dry-run: what a table or a listing would change
  would_delete,         // --dry-run of --delete
  deleted_repeats,      // --delete-duplicates done
  would_delete_repeats,  // --dry-run of --delete-duplicates
  would_change,         // --dry-run of --update: a field of a record
  reordered,            // part of replaced: the kept records are in a new order
  merged,               // part of replaced: the edit merged with another made meanwhile
  loads_kept,           // part of replaced: records a load added meanwhile
  refused_row,          // a row no listing line gives
  spreadsheet_composite,  // the reason of a composite a spreadsheet made a number
  spreadsheet_lost,     // the reason of a text a spreadsheet respelled and lost
  more_refused,         // the refused rows past those named
  changed_meanwhile,    // the reason of a row whose record changed since the table
  malformed_fingerprint,  // the reason of a fingerprint column that holds none
  named_twice,          // the reason of an --update row whose record an earlier row changes
  unchecked,            // rows that name a record without its fingerprint
  number_change,        // a text that became a number as a spreadsheet writes it
  more_number_changes,  // the number changes past those named
  table_kept,           // after a failure, where the person's table is
  would_remove,         // before asking: count records the input would remove
  ask_remove,           // the question before removing them
  ask_edit_again,       // the question after refused rows
  ask_apply,            // the question after number changes
  reading_book,         // progress on a terminal: the book read for the editor
  reading_table,        // progress on a terminal: the edited table read back
  checking_book,        // progress on a terminal: the book compared with the snapshot
  writing_book,         // progress on a terminal: the new book written and synced
  seconds_so_far,       // after a step's progress words: its count seconds so far
};

// The values a sentence's fields take; each sentence uses the ones it names.
struct SaidFields {
  std::string_view input = {};  // the file read, quoted
  std::string_view book = {};   // PHONEBK's real name, for the names beside it
  std::string_view field = {};  // a table's column; printed as ", field" when there is one
  std::string_view reason = {};
  std::string_view was = {};
  std::string_view now = {};
  std::string_view table = {};  // the table kept, quoted
  std::uint64_t line = 0;
  std::uint64_t record = 0;
  std::uint64_t count = 0;
  std::uint64_t changed = 0;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t appended = 0;  // records a load added meanwhile
  bool reordered = false;
  bool merged = false;  // with an edit made meanwhile
};

// The sentence, its fields filled in, without the "pbedit: " or a line end.
std::string words(Said said, const SaidFields& fields);

// The sentence as one line of standard error: "pbedit: ", the words, a line end.
void say(std::FILE* err, Said said, const SaidFields& fields);

// The message of outcome and what became of PHONEBK, on err; the run's exit status. The
// one place where an outcome becomes words and a status.
int report_outcome(std::FILE* err, const EditOutcome& outcome);

// A name beside PHONEBK's real name as the person finds it: short when it lies in this
// folder, quoted as the shell reads it.
std::string beside_name(std::string_view real_name, const char* ending);

}  // namespace pbload::edit
