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
#include "undo/undo_record.h"

namespace pbload {

enum class UndoVerdict {
  none,             // no undo record: all of the phone book is committed
  torn,             // it holds no load: all is committed; it only needs removing
  take_back,        // an unfinished load: the phone book's records end at size_at_open
  unreadable,       // it is there, but could not be read
  not_regular,      // a link, a FIFO, a socket, a folder...
  other_owner,      // its owner may not write the phone book, so could not have loaded into it
  foreign,          // damaged, or not an undo record
  pending_unseen,   // a beacon, seen where attributes are not: a load may be pending in the
                    // attribute; record is meaningful when the beacon's copy of it is intact
  bad_size,         // intact, but names a size the file cannot go back to
  not_its_load,     // intact, but what follows size_at_open is not its load (a restored file)
  unproven,         // an old record that keeps nothing to tell its load by, a record follows
  book_unreadable,  // the phone book's bytes after size_at_open could not be read
};

struct UndoJudgement {
  UndoVerdict verdict = UndoVerdict::none;
  UndoRecord record;          // meaningful from bad_size on
  std::error_code error;      // unreadable, book_unreadable
  bool record_known = false;  // pending_unseen: the beacon's copy of the record is intact
  bool holds_no_load() const {
    return verdict == UndoVerdict::none || verdict == UndoVerdict::torn;
  }
};

// What the reader knows of the phone book itself, at the moment the record was found.
struct BookFacts {
  std::uint64_t size = 0;
};

// Reads from offset until into is full or the file ends: count is short only at the end.
using ReadAt = std::function<std::error_code(std::uint64_t offset, std::span<std::byte> into,
                                             std::size_t& count)>;

// The rule: a record is acted on only when it proves it belongs to the load after its size,
// sector by sector; no file number decides, since file systems renumber files on a remount,
// a copy or a move. read_at reads the phone book, for the record after that size.
// attributes_seen: this view of the file shows its attributes. There a file beside can only
// be an earlier version's or another view's, and one no loader could have made (not a
// regular file, or a user's who may not write the phone book) is no record at all; a beacon
// holds no load of its own. Where attributes are not seen, a beacon says one may be pending.
UndoJudgement judge_undo_record(const UndoEvidence& found, const BookFacts& book,
                                const ReadAt& read_at, bool attributes_seen);

// The undo record as messages name it: "PHONEBK.pbload-undo", "PHONEBK.pbload-pending", or
// for the attribute "PHONEBK's attribute user.pbload.undo". file_name names the phone book,
// beside_file the file beside that was read, for the other two.
std::string undo_record_words(const UndoEvidence& found, std::string_view file_name,
                              std::string_view beside_file);

// Why a record cannot be acted on, and what a person may do, as the words after its name:
// "is not a regular file: ...". Empty when it can. file_name goes into the commands the
// words print as it is given: a caller that names a file a person chose quotes it for the
// shell first.
std::string undo_distrust_words(const UndoJudgement& judged, const UndoEvidence& found,
                                std::string_view file_name);

}  // namespace pbload
