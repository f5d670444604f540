// The one rule that says whether an undo record found in or beside a phone book may be acted
// on, for the loader that acts on it and the readers that trust it, and its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/undo_evidence.h"
#include "record/undo_record.h"

namespace pbload {

enum class UndoVerdict {
  none,             // no undo record: all of the phone book is committed
  torn,             // it holds no load: all is committed; it only needs removing
  take_back,        // an unfinished load: the phone book's records end at size_at_open
  unreadable,       // it is there, but could not be read
  not_regular,      // a link, a FIFO, a socket, a folder...
  other_owner,      // its owner may not write the phone book, so could not have loaded into it
  foreign,          // damaged, or not an undo record
  other_file,       // intact, but beside another file of this name
  bad_size,         // intact, but names a size the file cannot go back to
  not_its_load,     // intact, but what follows size_at_open is not its load (a restored file)
  unproven,         // an old record that keeps nothing to tell its load by, a record follows
  book_unreadable,  // the phone book's bytes after size_at_open could not be read
};

struct UndoJudgement {
  UndoVerdict verdict = UndoVerdict::none;
  UndoRecord record;      // meaningful from other_file on
  std::error_code error;  // unreadable, book_unreadable
  bool holds_no_load() const {
    return verdict == UndoVerdict::none || verdict == UndoVerdict::torn;
  }
};

// What the reader knows of the phone book itself, at the moment the record was found.
struct BookFacts {
  std::uint64_t size = 0;
  std::uint64_t file_number = 0;  // the inode, or Windows' file index
};

// Reads from offset until into is full or the file ends: count is short only at the end.
using ReadAt = std::function<std::error_code(std::uint64_t offset, std::span<std::byte> into,
                                             std::size_t& count)>;

// The rule: a record is acted on only when it proves it belongs to this file and to the
// load after its size. read_at reads the phone book, for the record after that size.
// earlier_version: a file beside where the attribute is the record's home now, which only
// an earlier version can have left; one no loader could have made (not a regular file, or
// a user's who may not write the phone book) is no record at all, and stops nothing.
UndoJudgement judge_undo_record(const UndoEvidence& found, const BookFacts& book,
                                const ReadAt& read_at, bool earlier_version = false);

// The undo record as messages name it: "PHONEBK.pbload-undo", or for the attribute
// "PHONEBK's attribute user.pbload.undo". file_name names the phone book.
std::string undo_record_words(const UndoEvidence& found, std::string_view file_name,
                              std::string_view undo_file);

// Why a record cannot be acted on, and what a person may do, as the words after its name:
// "is not a regular file: ...". Empty when it can.
std::string undo_distrust_words(const UndoJudgement& judged, const UndoEvidence& found,
                                std::string_view file_name);

}  // namespace pbload
