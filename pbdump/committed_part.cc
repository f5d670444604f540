// Reading the undo record beside a phone-book file and deciding whether to believe it.
#include "pbdump/committed_part.h"

#include <array>

#include "platform/undo_file.h"
#include "record/phone_book_record.h"
#include "record/undo_record.h"

namespace pbload::dump {
namespace {

// One look at the undo record and the file between two reads of the undo record.
struct Moment {
  UndoFileContents undo;
  FileFacts file;
  std::array<std::byte, kRecordSize> following{};  // the bytes at the size it names
  std::size_t following_count = 0;
};

bool same_undo(const UndoFileContents& a, const UndoFileContents& b) {
  return a.exists == b.exists && a.regular == b.regular && a.error == b.error &&
         a.owner_may_write == b.owner_may_write && a.size == b.size && a.bytes == b.bytes;
}

// The undo record, the file's size and the record after the size it names, then the
// undo record again: when both looks agree, a load that was running kept its undo record
// throughout, and one that began or ended in between makes them differ.
std::error_code look(const RecordFileReader& file, const std::string& undo_name, Moment& moment,
                     bool& consistent) {
  moment.undo = read_undo_file(undo_name, file.native_handle());
  if (std::error_code error = file.facts(moment.file)) return error;
  DecodedUndoRecord decoded = decode_undo_record(moment.undo.content());
  moment.following_count = 0;
  if (decoded.shape == UndoRecordShape::intact && decoded.record.size_at_open < moment.file.size) {
    if (std::error_code error =
            file.read_at(decoded.record.size_at_open, moment.following, moment.following_count)) {
      return error;
    }
  }
  consistent = same_undo(moment.undo, read_undo_file(undo_name, file.native_handle()));
  return {};
}

}  // namespace

std::error_code find_committed_part(const std::string& file_name, const RecordFileReader& file,
                                    CommittedPart& part) {
  part = CommittedPart{};
  FileFacts facts;
  if (std::error_code error = file.facts(facts)) return error;
  if (!facts.regular) return {};
  part.undo_name = undo_record_name(real_file_name(file_name));

  Moment moment;
  bool consistent = false;
  // Loads take milliseconds; a reader that never sees two agreeing looks gives up.
  for (int attempt = 0; attempt < 1000 && !consistent; ++attempt) {
    if (std::error_code error = look(file, part.undo_name, moment, consistent)) return error;
  }
  if (!consistent) return std::make_error_code(std::errc::resource_unavailable_try_again);

  part.size = moment.file.size;
  if (moment.undo.error) {
    part.undo = CommittedPart::Undo::untrusted;
    part.distrust = "cannot be read: " + moment.undo.error.message();
    return {};
  }
  UndoEvidence evidence{moment.undo.exists,    moment.undo.regular,     moment.undo.owner_may_write,
                        moment.undo.content(), moment.file.file_number, moment.file.size};
  UndoJudgement judged = judge_following_record(
      judge_undo_record(evidence, kRecordSize),
      std::span(moment.following).first(moment.following_count), kRecordSize);
  switch (judged.verdict) {
    case UndoVerdict::none:
    case UndoVerdict::torn:  // nothing was appended under it: all of the file is committed
      return {};
    case UndoVerdict::take_back:
      part.undo = CommittedPart::Undo::trusted;
      part.size = judged.record.size_at_open;
      part.pending_bytes = moment.file.size - judged.record.size_at_open;
      return {};
    default:
      part.undo = CommittedPart::Undo::untrusted;
      part.distrust = undo_distrust_words(judged, file_name, moment.undo.owner_name);
      return {};
  }
}

}  // namespace pbload::dump
