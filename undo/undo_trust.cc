// Judging an undo record against the phone book it was found in or beside, and the words
// that say why it cannot be acted on.
#include "undo/undo_trust.h"

#include <algorithm>
#include <array>

#include "record/phone_book_record.h"

namespace pbload {
namespace {

UndoJudgement verdict(UndoVerdict verdict, const UndoRecord& record = {}) {
  return {verdict, record, {}};
}

std::string bytes_words(std::uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// How a person removes it: a file by any means, the attribute with the usual tool.
std::string removal_words(const UndoEvidence& found, std::string_view file_name) {
  if (found.place == UndoPlace::file_beside) return "remove it";
  return "remove it (setfattr -x " + std::string(kUndoAttributeName) + " " +
         std::string(file_name) + ")";
}

}  // namespace

UndoJudgement judge_undo_record(const UndoEvidence& found, const BookFacts& book,
                                const ReadAt& read_at, bool earlier_version) {
  if (!found.exists) return verdict(UndoVerdict::none);
  // Planted by someone else: with the attribute as the home, it is not in the way.
  if (earlier_version && (!found.regular || !found.owner_may_write)) {
    return verdict(UndoVerdict::none);
  }
  if (found.error) return {UndoVerdict::unreadable, {}, found.error};
  if (!found.regular) return verdict(UndoVerdict::not_regular);
  if (!found.owner_may_write) return verdict(UndoVerdict::other_owner);
  DecodedUndoRecord decoded = decode_undo_record(found.content());
  if (decoded.shape == UndoRecordShape::torn) return verdict(UndoVerdict::torn);
  if (decoded.shape == UndoRecordShape::foreign) return verdict(UndoVerdict::foreign);
  const UndoRecord& record = decoded.record;
  // The attribute travels with its file, a copy's with the copy: only a file beside the
  // phone book can be another file's.
  if (found.place == UndoPlace::file_beside && record.file_number != book.file_number) {
    return verdict(UndoVerdict::other_file, record);
  }
  if (record.size_at_open % kRecordSize != 0 || record.size_at_open > book.size) {
    return verdict(UndoVerdict::bad_size, record);
  }
  std::array<std::byte, kRecordSize> following{};
  std::size_t count = 0;
  if (record.size_at_open < book.size) {
    if (std::error_code error = read_at(record.size_at_open, following, count)) {
      return {UndoVerdict::book_unreadable, record, error};
    }
  }
  switch (match_first_record(record, std::span(following).first(count))) {
    case FirstRecordMatch::its_load:
      return verdict(UndoVerdict::take_back, record);
    case FirstRecordMatch::not_its_load:
      return verdict(UndoVerdict::not_its_load, record);
    case FirstRecordMatch::unproven:
      break;
  }
  return verdict(UndoVerdict::unproven, record);
}

std::string undo_record_words(const UndoEvidence& found, std::string_view file_name,
                              std::string_view undo_file) {
  if (found.place == UndoPlace::file_beside) return std::string(undo_file);
  return std::string(file_name) + "'s attribute " + kUndoAttributeName;
}

std::string undo_distrust_words(const UndoJudgement& judged, const UndoEvidence& found,
                                std::string_view file_name) {
  const std::string name(file_name);
  const std::string remove = removal_words(found, file_name);
  const std::string at = std::to_string(judged.record.size_at_open);
  const std::string owner = found.owner_name;
  switch (judged.verdict) {
    case UndoVerdict::none:
    case UndoVerdict::torn:
    case UndoVerdict::take_back:
      return "";
    case UndoVerdict::unreadable:
      if (judged.error != std::errc::permission_denied) {
        return "cannot be read: " + judged.error.message();
      }
      return "cannot be read: " + judged.error.message() +
             "; a user who may read it must run pbload to finish the load it may hold";
    case UndoVerdict::not_regular:
      return "is not a regular file: it holds no load, and its owner or an administrator "
             "must remove it";
    case UndoVerdict::other_owner:
      return "belongs to user " + owner + ", who may not write " + name +
             ": it holds no load, and " + owner + " or an administrator must remove it";
    case UndoVerdict::foreign:
      return "is not an undo record: if no load of " + name + " was cut short, " + remove;
    case UndoVerdict::other_file:
      return "is the undo record of another " + name + ": " + remove;
    case UndoVerdict::bad_size:
      return "names a size of " + bytes_words(judged.record.size_at_open) + ", which " + name +
             " cannot go back to: if " + name + " was restored or replaced since, " + remove;
    case UndoVerdict::not_its_load:
      return "is not of the load that follows it in " + name + " (the record at byte " + at +
             " differs): if " + name + " was restored or replaced since, " + remove;
    case UndoVerdict::unproven:
      return "is of an older pbload that cannot tell its load from the record at byte " + at +
             " of " + name + ": if the records from there on are a load that was cut short, cut " +
             name + " back to " + bytes_words(judged.record.size_at_open) + "; then " + remove;
    case UndoVerdict::book_unreadable:
      return "names a load after byte " + at + " of " + name +
             ", which cannot be read: " + judged.error.message();
  }
  return "";
}

}  // namespace pbload
