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
#include "record/phone_book_record.h"

namespace pbload::edit {

inline constexpr const char* kPhoneBookName = "PHONEBK";
// Beside PHONEBK's real name: the new book until its rename, and the old book after it.
inline constexpr const char* kNewBookEnding = ".pbedit-new";
inline constexpr const char* kOldBookEnding = ".pbedit-old";
// The old book's name between the new book's rename and the backup's (book_replace.cc).
inline constexpr const char* kKeptBookEnding = kEditKeptBookEnding;

class LockedBook {
 public:
  // Opens and locks PHONEBK as pbload does, finishes or clears what a killed pbedit left
  // (its new book, the old book under its kept name; the loader's own start clears that
  // name when it is still PHONEBK's) and takes back a load a killed pbload left. The lock
  // lasts as long as the object.
  EditOutcome open(FileServices& files);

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
  EditOutcome clear_killed_edit(FileServices& files);

  std::unique_ptr<PhoneBookFile> file_;
  std::string real_name_;
  std::uint64_t size_ = 0;
};

}  // namespace pbload::edit
