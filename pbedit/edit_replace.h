// pbedit's side of the replace (protocol/book_replace.h): records given as an edit gives
// them, and the protocol's outcomes as pbedit's.
#pragma once

#include <functional>
#include <string_view>

#include "pbedit/edit_outcome.h"
#include "pbedit/locked_book.h"
#include "protocol/book_replace.h"

namespace pbload::edit {

// What an interrupt says while nothing of PHONEBK has changed.
inline constexpr std::string_view kInterruptedWords = "pbedit: interrupted; PHONEBK left unchanged\n";

// Gives the new book's records to the writer, in order. Any outcome but ok() stops the
// replace: the new book is removed, PHONEBK is unchanged, and the outcome is returned.
using WriteRecords = std::function<EditOutcome(NewBookWriter&)>;

// Puts the records write_records gives in the place of book, whose lock the caller holds,
// keeping the old book as its backup.
EditOutcome replace_book(LockedBook& book, const WriteRecords& write_records);
// The same, for callers that pass the file services along.
inline EditOutcome replace_book(FileServices&, LockedBook& book, const WriteRecords& write_records) {
  return replace_book(book, write_records);
}

// Copies the records of book from the one numbered first (from 0) to its end.
EditOutcome copy_records(LockedBook& book, std::uint64_t first, NewBookWriter& writer);

// Copies the records of a held file, its whole records only, to the writer.
EditOutcome copy_held(HeldFile& file, NewBookWriter& writer);

EditOutcome edit_outcome_of(const ReplaceOutcome& replaced);
// A planted name as words: the name, what it is and its owner.
std::string planted_words(const ReplaceOutcome& planted);

}  // namespace pbload::edit
