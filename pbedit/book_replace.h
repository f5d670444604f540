// Replacing PHONEBK by a new book in one rename, never rewriting it in place.
#pragma once

#include <span>

#include "pbedit/locked_book.h"

namespace pbload::edit {

// Puts records in the place of book, whose lock the caller holds, keeping the old book as
// its backup. See book_replace.cc for the steps and what holds between them.
EditOutcome replace_book(FileServices& files, LockedBook& book,
                         std::span<const PhoneBookRecord> records);

}  // namespace pbload::edit
