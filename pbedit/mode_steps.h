// The steps more than one mode takes: opening the book, putting a new one in its place,
// reading a file's rows, and saying what the rows hold.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "forms/book_encoder.h"
#include "forms/input_form.h"
#include "forms/output_format.h"
#include "forms/record_source.h"
#include "pbedit/book_changes.h"
#include "pbedit/edit_replace.h"
#include "pbedit/edit_outcome.h"
#include "pbedit/locked_book.h"
#include "pbedit/rows_read.h"
#include "platform/record_file_reader.h"

namespace pbload::edit {

// Opens and locks book, saying on err when a load killed earlier was taken back first; the
// outcome names its real name for the messages that need it.
EditOutcome open_book(FileServices& files, LockedBook& book, std::FILE* err,
                      bool dry_run = false);

// Puts what write_records gives in book's place, once this user may; book is locked. A
// replace that lasts says so on progress while it runs, when that is a terminal.
EditOutcome put_in_place(FileServices& files, LockedBook& book, const WriteRecords& write_records,
                         std::FILE* progress);

// With dry_run, gives write_records a writer that keeps nothing and leaves the book as it
// is; else put_in_place. Either way, an outcome but ok() is what stopped it.
EditOutcome replace_or_try(FileServices& files, LockedBook& book, bool dry_run,
                           const WriteRecords& write_records, std::FILE* progress);

// outcome, naming the book's real name.
EditOutcome of_book(EditOutcome outcome, const LockedBook& book);

// The source a file of the given form is read through.
std::unique_ptr<forms::RecordSource> source_of(forms::Input input, RecordFileReader& file,
                                              const std::string& name,
                                              const forms::BookEncoder& encoder);

// Every refused row, by line and field, at most kRefusalsKept of them; then, unless they
// are accepted, the number changes of the other rows, so that one edit mends them all.
void list_refusals(std::FILE* err, const std::string& name, const RowsRead& read,
                   bool accept_numbers);

// Says that rows named records without their fingerprints, when any did.
void say_unchecked(std::FILE* err, const std::string& name, const RowsRead& read);

// Every text that became a number as a spreadsheet writes it, up to kNumberChangesKept.
void list_number_changes(std::FILE* err, const std::string& name, const BookChanges& changes);

// The summary of a replace: what changed, what a load appended meanwhile, the backup.
void say_replaced(std::FILE* err, const BookChanges& changes, std::uint64_t appended,
                  const std::string& real_name, bool dry_run = false, bool merged = false);

// Why rows read from name are not put in place, each row said: rows refused, nothing to
// change, or number changes not accepted; ok() when they may be.
EditOutcome verdict_on(const RowsRead& read, const std::string& name, bool accept_numbers,
                       std::FILE* err);

}  // namespace pbload::edit
