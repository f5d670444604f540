// Finding the undo record in or beside a phone-book file and deciding whether to believe it.
#include "pbdump/committed_part.h"

#include "undo/undo_trust.h"

namespace pbload::dump {
namespace {

// The undo records a loader would look at: the file's attribute, then a file beside.
struct Records {
  UndoEvidence attribute;
  UndoEvidence beside;
  friend bool operator==(const Records&, const Records&) = default;
};

Records read_records(const RecordFileReader& file, const std::string& undo_file) {
  Records records;
  records.attribute = file.read_undo_attribute(kUndoAttributeName);
  records.beside.place = UndoPlace::file_beside;
  if (!undo_file.empty()) records.beside = file.read_undo_file(undo_file);
  return records;
}

// One record judged as the loader would, against the size the records before it left.
struct Judged {
  UndoEvidence found;
  UndoJudgement judgement;
};

// The records, the file's size and the records judged against it, then the records again:
// when both looks agree, a load that was running kept its record throughout, and one that
// began or ended in between makes them differ.
std::error_code look(const RecordFileReader& file, const std::string& undo_file, FileFacts& facts,
                     Judged (&judged)[2], bool& consistent) {
  Records before = read_records(file, undo_file);
  if (std::error_code error = file.facts(facts)) return error;
  const ReadAt read_at = [&file](std::uint64_t offset, std::span<std::byte> into,
                                 std::size_t& count) { return file.read_at(offset, into, count); };
  BookFacts book{facts.size, facts.file_number};
  judged[0] = {before.attribute, judge_undo_record(before.attribute, book, read_at)};
  if (judged[0].judgement.verdict == UndoVerdict::take_back) {
    book.size = judged[0].judgement.record.size_at_open;
  }
  const bool earlier_version = !is_not_supported(before.attribute.error);
  judged[1] = {before.beside, judge_undo_record(before.beside, book, read_at, earlier_version)};
  consistent = before == read_records(file, undo_file);
  return {};
}

}  // namespace

std::error_code find_committed_part(const std::string& file_name, const RecordFileReader& file,
                                    CommittedPart& part) {
  part = CommittedPart{};
  FileFacts facts;
  if (std::error_code error = file.facts(facts)) return error;
  if (!facts.regular) return {};
  // As the loader finds it: beside the real name, else beside the name given.
  std::string real_name;
  std::string undo_file = undo_file_name(file.find_real_name(real_name) ? file_name : real_name);

  Judged judged[2];
  bool consistent = false;
  // Loads take milliseconds; a reader that never sees two agreeing looks gives up.
  for (int attempt = 0; attempt < 1000 && !consistent; ++attempt) {
    if (std::error_code error = look(file, undo_file, facts, judged, consistent)) return error;
  }
  if (!consistent) return std::make_error_code(std::errc::resource_unavailable_try_again);

  part.size = facts.size;
  for (const Judged& record : judged) {
    if (record.judgement.holds_no_load()) continue;
    part.undo_name = undo_record_words(record.found, file_name, undo_file);
    if (record.judgement.verdict != UndoVerdict::take_back) {
      part.undo = CommittedPart::Undo::untrusted;
      part.distrust = undo_distrust_words(record.judgement, record.found, file_name);
      part.size = facts.size;
      part.pending_bytes = 0;
      return {};
    }
    part.undo = CommittedPart::Undo::trusted;
    part.size = record.judgement.record.size_at_open;
    part.pending_bytes = facts.size - part.size;
  }
  return {};
}

}  // namespace pbload::dump
