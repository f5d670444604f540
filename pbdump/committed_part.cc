// Reading the undo record beside a phone-book file and deciding whether to believe it.
#include "pbdump/committed_part.h"

#include "record/phone_book_record.h"
#include "record/undo_record.h"

namespace pbload::dump {
namespace {

// Why the undo record found beside a file, now as described by now, is not to be
// believed, or "".
std::string distrust_of(const SmallFile& found, const JudgedUndoRecord& judged,
                        const FileFacts& now, const std::string& name) {
  if (!found.regular) return "is not a regular file";
  if (found.owner != now.owner) return "is not owned by the owner of " + name;
  switch (judged.verdict) {
    case UndoRecordVerdict::trusted:
      return "";
    case UndoRecordVerdict::torn:
      return "is torn (empty or zeros)";
    case UndoRecordVerdict::foreign:
      return "is not an undo record";
    case UndoRecordVerdict::other_file:
      return "is the undo record of another " + name;
    case UndoRecordVerdict::bad_size:
      return "names a size of " + std::to_string(judged.record.size_at_open) + " bytes, which " +
             name + " cannot go back to";
  }
  return "";
}

}  // namespace

std::error_code find_committed_part(const std::string& file_name, const RecordFileReader& file,
                                    CommittedPart& part) {
  // The size before the undo record is looked for: a load that starts after this point
  // appends beyond it, and one that was running has its undo record still there.
  FileFacts before;
  if (std::error_code error = file.facts(before)) return error;
  part = CommittedPart{};
  if (!before.regular) return {};
  part.size = before.size;
  part.undo_name = undo_record_name(file_name);

  SmallFile found;
  std::error_code error = read_small_file(part.undo_name, kUndoRecordSize, found);
  if (error == std::errc::no_such_file_or_directory) return {};
  part.undo = CommittedPart::Undo::untrusted;
  if (error == std::errc::too_many_symbolic_link_levels) {
    part.distrust = "is a symbolic link";
    return {};
  }
  if (error) {
    part.distrust = "cannot be read: " + error.message();
    return {};
  }
  // Sizes are compared with the file as it is now: a load may have ended in between.
  FileFacts now;
  if (std::error_code facts_error = file.facts(now)) return facts_error;
  JudgedUndoRecord judged = judge_undo_record(found.bytes, now.file_number, now.size, kRecordSize);
  part.distrust = distrust_of(found, judged, now, file_name);
  if (!part.distrust.empty()) return {};
  std::uint64_t committed = judged.record.size_at_open;
  part.undo = CommittedPart::Undo::trusted;
  part.size = committed;
  part.pending_bytes = now.size - committed;
  return {};
}

}  // namespace pbload::dump
