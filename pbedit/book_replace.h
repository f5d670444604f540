// Replacing PHONEBK by a new book in one rename, never rewriting it in place.
#pragma once

#include <array>
#include <functional>

#include "forms/record_blocks.h"
#include "pbedit/locked_book.h"
#include "platform/file_replace.h"

namespace pbload::edit {

// Where the new book's records go, in order, a block at a time: a book of any size is
// written in constant memory.
class NewBookWriter {
 public:
  explicit NewBookWriter(NewFile& file) : file_(file) {}
  std::error_code add(const PhoneBookRecord& record);
  std::error_code add(std::span<const PhoneBookRecord> records);
  std::error_code flush();
  std::uint64_t count() const { return count_; }

 private:
  NewFile& file_;
  forms::RecordBlock block_{};
  std::size_t filled_ = 0;
  std::uint64_t count_ = 0;
};

// Gives the new book's records to the writer, in order. Any outcome but ok() stops the
// replace: the new book is removed, PHONEBK is unchanged, and the outcome is returned.
using WriteRecords = std::function<EditOutcome(NewBookWriter&)>;

// Puts the records write_records gives in the place of book, whose lock the caller holds,
// keeping the old book as its backup. See book_replace.cc for the steps and what holds
// between them.
EditOutcome replace_book(FileServices& files, LockedBook& book, const WriteRecords& write_records);

// Copies the records of book from the one numbered first (from 0) to its end.
EditOutcome copy_records(LockedBook& book, std::uint64_t first, NewBookWriter& writer);

}  // namespace pbload::edit
