// Every sentence pbdump says of what it reads, in one table (dump_messages.cc), as pbload's
// driver keeps its own: the words and their fields there; when each is said, and to which
// stream, is the Dumper's business (dump.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pbload::dump {

enum class Said {
  // Of a record, a line or a row; each a line of its own.
  record_problem,      // under --check: a problem of the record's bytes
  partial_record,      // the file ends in part of a record
  no_listing_line,     // --format=listing: no listing line gives the record
  looks_like_listing,  // a book whose first bytes are text
  untrusted_undo,      // an undo record that cannot be believed: all of the file is read
  misread_record,      // a record's texts read as another character set
  misread_line,        // a listing line's
  unknown_collation,   // --sort: the locale names no collation the system has
  reread_failed,       // --sort, --diff: a record could not be read again
  line_problem,        // --check of a listing: a likely mistake
  refused_row,         // a table's row no listing line gives
  other_input,         // --check of a listing that is another input
  more_problems,       // the problems past the first hundred, counted
  repeated_block,      // under --check of a book: records that repeat a block, as a listing loaded twice
  blocks_together,     // the one command that takes every such block back
  lone_duplicates,     // the other records that repeat an earlier one, counted
  duplicates_looked_for_among,  // a book too large for --check to keep every record's key
  // The summaries, each followed by the parts that apply.
  book_checked,
  pending_load_ignored,
  pipe_hides_pending_load,
  listing_checked,
  listing_loads_anyway,
  output_incomplete,
  rows_left_out,
  rows_not_shown,
  nothing_read_after,
  // What the next pbload run would do with the file, and what to do first.
  refused_while_undo_untrusted,
  refused_while_append_only,
  pending_load_after_lift,
  pending_load_taken_back,
  refused_while_unseen,
  refused_while_partial,
  lock_live,
  lock_gone,
  lock_planted,
  // The run cannot go on.
  cannot_read,
  planted_link,   // --diff: a symbolic link another user owns
  not_regular,    // --diff: a FIFO, a device, a socket
  unknown_encoding,
  usage,
};

// The values a sentence's fields take; each sentence uses the ones it names.
struct SaidFields {
  std::string_view file;  // quoted as the shell reads it
  std::string_view reason;
  std::string_view field;  // a table's column; printed as ", field" when there is one
  std::string_view undo;   // the undo record as messages name it
  std::string_view distrust;
  std::string_view set;    // a character set
  std::string_view likely;
  std::string_view done;   // "printed", "checked"
  std::string_view range;     // records, as pbedit --delete takes them: "13-24"
  std::string_view repeated;  // the records they repeat
  std::string_view lock;   // a lock file beside the book
  std::string_view holder; // who a lock file says holds it
  std::uint64_t record = 0;
  std::uint64_t byte = 0;
  std::uint64_t bytes = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t count = 0;
  std::uint64_t of = 0;
};

// The sentence, its fields filled in, without a line end or the "pbdump: " of standard error.
std::string words(Said said, const SaidFields& fields);

// What a likely mistake of a listing line (listing_check.h) is, in the words --check says.
struct LineProblem;
std::string words(const LineProblem& problem);

}  // namespace pbload::dump
