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

// How a person removes it: a file by any means, the attribute with the usual tool, which
// not every system has installed.
std::string removal_words(const UndoEvidence& found, std::string_view file_name) {
  if (found.place != UndoPlace::attribute) return "remove it";
  return "remove it (setfattr -x " + std::string(kUndoAttributeName) + " " +
         std::string(file_name) + ", from the attr package)";
}

// A beacon seen where attributes are not: a load may be pending, with the beacon's copy of
// its record when that copy is intact.
UndoJudgement pending_unseen(const DecodedUndoRecord& decoded) {
  UndoJudgement judged = verdict(UndoVerdict::pending_unseen);
  judged.record_known = decoded.shape == UndoRecordShape::intact;
  if (judged.record_known) judged.record = decoded.record;
  return judged;
}

// How to take back a load pending in an attribute that this view cannot show.
std::string pending_unseen_words(const UndoJudgement& judged, const std::string& name,
                                 const std::string& remove) {
  std::string words = "says that a load of " + name;
  if (judged.record_known) words += " after byte " + std::to_string(judged.record.size_at_open);
  words += " may be pending in its attribute " + std::string(kUndoAttributeName) +
           ", which this view of the file does not show: run pbload where " + name +
           "'s attributes are seen (on the machine that holds it) to take the load back; if " +
           name + " came here without its attributes (a copy, a move), ";
  if (!judged.record_known) return words + "check its last records, then " + remove;
  return words + "cut it back first (truncate -s " + std::to_string(judged.record.size_at_open) +
         " " + name + "), then " + remove;
}

}  // namespace

UndoJudgement judge_undo_record(const UndoEvidence& found, const BookFacts& book,
                                const ReadAt& read_at, bool attributes_seen) {
  if (!found.exists) return verdict(UndoVerdict::none);
  const bool beside = found.place != UndoPlace::attribute;
  // Planted by someone else: where the attribute is the home, it is not in the way.
  if (beside && attributes_seen && (!found.regular || !found.owner_may_write)) {
    return verdict(UndoVerdict::none);
  }
  // The attribute, read through the same file, says all a beacon could.
  if (found.place == UndoPlace::beacon && attributes_seen) return verdict(UndoVerdict::torn);
  if (found.error) return {UndoVerdict::unreadable, {}, found.error};
  if (!found.regular) return verdict(UndoVerdict::not_regular);
  if (!found.owner_may_write) return verdict(UndoVerdict::other_owner);
  DecodedUndoRecord decoded = decode_undo_record(found.content());
  // Only a beacon's name is made durable: whatever it holds, a load may be pending.
  if (found.place == UndoPlace::beacon && decoded.shape != UndoRecordShape::intact) {
    return pending_unseen(decoded);
  }
  if (decoded.shape == UndoRecordShape::torn) return verdict(UndoVerdict::torn);
  if (decoded.shape == UndoRecordShape::foreign) return verdict(UndoVerdict::foreign);
  const UndoRecord& record = decoded.record;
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
      if (found.place == UndoPlace::beacon) return pending_unseen(decoded);
      return verdict(UndoVerdict::take_back, record);
    case FirstRecordMatch::not_its_load:
      return verdict(UndoVerdict::not_its_load, record);
    case FirstRecordMatch::unproven:
      break;
  }
  return verdict(UndoVerdict::unproven, record);
}

std::string undo_record_words(const UndoEvidence& found, std::string_view file_name,
                              std::string_view beside_file) {
  if (found.place != UndoPlace::attribute) return std::string(beside_file);
  return std::string(file_name) + "'s attribute " + kUndoAttributeName;
}

std::string undo_distrust_words(const UndoJudgement& judged, const UndoEvidence& found,
                                std::string_view file_name) {
  const std::string name(file_name);
  const std::string remove = removal_words(found, file_name);
  const std::string at = std::to_string(judged.record.size_at_open);
  const std::string owner = found.owner_name;
  // A record that may hold a killed load is let go of only once its load is cut off.
  const std::string cut_then_remove =
      "cut " + name + " back to " + bytes_words(judged.record.size_at_open) +
      " first (truncate -s " + at + " " + name + "); then " + remove;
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
    case UndoVerdict::pending_unseen:
      return pending_unseen_words(judged, name, remove);
    case UndoVerdict::bad_size:
      return "names a size of " + bytes_words(judged.record.size_at_open) + ", which " + name +
             " cannot go back to: if " + name + " was restored or replaced since, " + remove;
    case UndoVerdict::not_its_load:
      return "is not of the load that follows it in " + name + " (the record at byte " + at +
             " differs): if " + name + " was restored or replaced since, " + remove;
    case UndoVerdict::unproven:
      return "is of an older pbload that cannot tell its load from the record at byte " + at +
             " of " + name + ": if the records from there on are a load that was cut short, " +
             cut_then_remove;
    case UndoVerdict::book_unreadable:
      if (judged.error == std::errc::permission_denied) {
        return "names a load after byte " + at + " of " + name +
               ", which cannot be read: " + judged.error.message() +
               "; a user who may read it must run pbload to finish that load";
      }
      return "names a load after byte " + at + " of " + name +
             ", which cannot be read: " + judged.error.message();
  }
  return "";
}

}  // namespace pbload
