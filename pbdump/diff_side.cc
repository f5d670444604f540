// A side of --diff read once, a block at a time, into its fingerprints.
#include "pbdump/diff_side.h"

#include "forms/quoted_name.h"
#include "forms/record_source.h"
#include "pbdump/dump_messages.h"

namespace pbload::dump {

using namespace forms;

std::string open_side(const std::string& path, DiffSide& side, std::string& warning) {
  side.name = quoted_name(path);
  OpenRefusal refusal = OpenRefusal::none;
  std::error_code error = side.file.open_regular(path, refusal);
  // Judged only once the file is open and not refused; a failure here shares the cannot_read
  // answer below with a failed open.
  if (!error && refusal == OpenRefusal::none) error = find_committed_part(path, side.file, side.part);
  SaidFields fields;
  fields.file = side.name;
  const std::string reason = error.message();
  if (error) {
    fields.reason = reason;
    return words(Said::cannot_read, fields);
  }
  if (refusal == OpenRefusal::planted_link) return words(Said::planted_link, fields);
  if (refusal == OpenRefusal::not_regular) return words(Said::not_regular, fields);
  fields.undo = side.part.undo_name;
  fields.distrust = side.part.distrust;
  fields.done = "compared";
  // Only a warning: part.size is then the whole file, so the comparison goes on over all its
  // bytes.
  if (side.part.undo == CommittedPart::Undo::untrusted) warning = words(Said::untrusted_undo, fields);
  // Stopping at part.size keeps the bytes of a proved unfinished load out of the comparison.
  BookRecords source(side.file, 0, side.part.size);
  SourceItem item;
  while (source.next(item)) {
    if (item.kind == SourceItem::Kind::partial_record) {
      fields.record = item.number;
      // Numbers start at 1, so with 1192-byte records, record 3 starts at byte 2384.
      fields.byte = (item.number - 1) * kRecordSize;
      fields.bytes = item.partial_bytes;
      return words(Said::partial_record, fields);
    }
    // Index i must stay record i + 1, since dump_diff rereads a record at index * kRecordSize.
    if (item.kind == SourceItem::Kind::record) side.prints.push_back(record_fingerprint(item.record));
  }
  // A failed read also ends the loop, and unchecked it would pass for a shorter book.
  if (source.error()) {
    const std::string failed = source.error().message();
    fields.reason = failed;
    return words(Said::cannot_read, fields);
  }
  return "";
}

}  // namespace pbload::dump
