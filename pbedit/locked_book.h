// PHONEBK under the loaders' own lock, its pending load taken back as pbload takes it back,
// and its committed records read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "pbedit/edit_outcome.h"
#include "platform/file_services.h"
#include "protocol/book_lock.h"
#include "protocol/book_replace.h"
#include "record/phone_book_record.h"

namespace pbload::edit {

inline constexpr const char* kPhoneBookName = "PHONEBK";

class LockedBook {
 public:
  // Opens and locks PHONEBK as pbload does, takes back a load a killed pbload left, and
  // finishes or clears what a killed replace left (protocol/book_replace.cc). The lock
  // lasts as long as the object. A dry run changes nothing: a load to take back refuses it.
  EditOutcome open(FileServices& files, bool dry_run = false);
  // The replace of this book, under its lock, once open.
  BookReplace& replace() { return *replace_; }

  PhoneBookFile& file() { return *file_; }
  const std::string& real_name() const { return real_name_; }
  // The records it holds: whole ones only, once open.
  std::uint64_t record_count() const { return size_ / kRecordSize; }
  // Reads records from the one numbered first (from 0) on into into; count is short only
  // at the end of the book.
  EditOutcome read(std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count);
  // Gives use the records from the one numbered first (from 0) up to end, a block at a time,
  // until use fails.
  EditOutcome read_blocks(std::uint64_t first, std::uint64_t end,
                          const std::function<EditOutcome(std::span<const PhoneBookRecord>)>& use);

 private:
  std::unique_ptr<PhoneBookFile> file_;
  std::unique_ptr<BookLock> lock_;  // let go of before the book is closed
  std::unique_ptr<BookReplace> replace_;
  std::string real_name_;
  std::uint64_t size_ = 0;
};

}  // namespace pbload::edit
