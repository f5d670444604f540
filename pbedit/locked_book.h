// PHONEBK under the loaders' own lock, its pending load taken back as pbload takes it back,
// and its committed records read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pbedit/edit_outcome.h"
#include "platform/file_services.h"
#include "record/phone_book_record.h"

namespace pbload::edit {

inline constexpr const char* kPhoneBookName = "PHONEBK";
// Beside PHONEBK's real name: the new book until its rename, and the old book after it.
inline constexpr const char* kNewBookEnding = ".pbedit-new";
inline constexpr const char* kOldBookEnding = ".pbedit-old";

class LockedBook {
 public:
  // Opens and locks PHONEBK as pbload does, takes back a load a killed pbload left, clears
  // what a killed pbedit left (its new book, a backup name still on PHONEBK) and reads
  // every record. The lock lasts as long as the object.
  EditOutcome open(FileServices& files);

  PhoneBookFile& file() { return *file_; }
  const std::string& real_name() const { return real_name_; }
  const std::vector<PhoneBookRecord>& records() const { return records_; }

 private:
  EditOutcome clear_killed_edit(FileServices& files);
  EditOutcome read_records();

  std::unique_ptr<PhoneBookFile> file_;
  std::string real_name_;
  std::vector<PhoneBookRecord> records_;
};

}  // namespace pbload::edit
