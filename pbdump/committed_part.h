// How much of a phone-book file is committed: the undo record of an unfinished load, judged.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/record_file_reader.h"

namespace pbload::dump {

struct CommittedPart {
  // unseen: a beacon proves a load pending in an attribute this view does not show.
  enum class Undo { none, trusted, untrusted, unseen };
  Undo undo = Undo::none;
  std::uint64_t size = UINT64_MAX;  // the bytes to read: the committed records, or all there are
  std::uint64_t pending_bytes = 0;  // trusted: the unfinished load's bytes after them
  std::string undo_name;            // the undo record as messages name it, when there is one
  std::string distrust;             // untrusted, unseen: why, as "is not a regular file: ..."
  bool through_pipe = false;        // standard input that is no file: nothing can be seen
  bool append_only = false;         // chattr +a: no pbload run will cut it back
  std::string lock_name;            // a lock file found beside it, as messages name it
  bool lock_live = false;           // its holder runs (or may: any doubt is live)
  std::string lock_holder;          // who it says holds it
  bool lock_planted = false;        // no loader made it: lock_holder says what it is instead
};

// file is file_name, open (standard input too, when it is a file). The undo records a
// loader would look at are judged by the loader's own rule, in its order, at one moment:
// only an unfinished load they prove is left out. A torn one means nothing was appended
// under it: all of the file is committed.
std::error_code find_committed_part(const std::string& file_name, const RecordFileReader& file,
                                    CommittedPart& part, bool standard_input = false);

// The lock file beside the file's real name, judged as a loader judges it (which may take a
// lease period when only its lease can tell): sets part's lock fields when there is one.
void find_lock(const std::string& file_name, const RecordFileReader& file, CommittedPart& part);

}  // namespace pbload::dump
