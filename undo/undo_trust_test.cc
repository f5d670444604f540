// The trust rule: what it makes of each record found in or beside a phone book.
#include "undo/undo_trust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "record/phone_book_record.h"

namespace pbload {
namespace {

// The span only views the text, so the string must outlive each use of it. A temporary lasts until
// the end of the full expression it is made in.
std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Evidence that is present, with the place and content a row needs; the other fields keep their
// defaults, and a case changes them afterwards. Content longer than the evidence's buffer is cut
// to fit, and an empty string gives evidence that exists with size 0.
UndoEvidence found(UndoPlace place, const std::string& bytes) {
  UndoEvidence evidence;
  evidence.place = place;
  evidence.exists = true;
  evidence.size = std::min(bytes.size(), evidence.bytes.size());
  std::memcpy(evidence.bytes.data(), bytes.data(), evidence.size);
  return evidence;
}

TEST(UndoTrust, JudgesARecordAgainstTheFileItWasFoundIn) {
  // The judgement never reads the file number, so rows with 0, 7 or 8 must differ only by what
  // follows the named size.
  constexpr std::uint64_t kFile = 7;
  const std::string first(kRecordSize, 'f');  // the load's first record
  // The record is always made from the same first record of 'f' bytes, whatever size it names. A
  // row's verdict therefore turns on what its file holds at that size.
  auto naming = [&](std::uint64_t size, std::uint64_t file) {
    UndoRecordBytes bytes = encode_undo_record(make_undo_record(size, file, as_bytes(first)));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  struct Row {
    const char* name;
    UndoEvidence found;
    std::string file;  // the phone book's bytes
    UndoVerdict verdict;
    bool attributes_seen = true;
  };
  constexpr bool kBlind = false;  // a view that shows no attributes
  // Two whole records of 'o'. A record naming kRecordSize finds an 'o' record there, which is not
  // its load; one naming 2 * kRecordSize finds the end of the file.
  const std::string two(2 * kRecordSize, 'o');
  UndoEvidence not_regular = found(UndoPlace::file_beside, naming(kRecordSize, kFile));
  not_regular.regular = false;
  UndoEvidence other_owner = found(UndoPlace::file_beside, naming(kRecordSize, kFile));
  other_owner.owner_may_write = false;
  // Its content is empty, which alone would be judged torn: the error has to be looked at before
  // the content is decoded.
  UndoEvidence unreadable = found(UndoPlace::attribute, "");
  unreadable.error = std::make_error_code(std::errc::permission_denied);
  // As a beacon that is not a regular file, it meets two early rules where attributes are seen.
  // The one for planted files comes first, so the verdict is none and not torn.
  UndoEvidence planted = not_regular;
  planted.place = UndoPlace::beacon;
  const Row rows[] = {
      {"Nothing", UndoEvidence{}, two, UndoVerdict::none},
      {"ItsLoadFollows", found(UndoPlace::attribute, naming(2 * kRecordSize, 0)), two + first,
       UndoVerdict::take_back},
      {"ATornAppendFollows", found(UndoPlace::attribute, naming(2 * kRecordSize, 0)), two + "fffff",
       UndoVerdict::take_back},
      {"NothingFollows", found(UndoPlace::attribute, naming(2 * kRecordSize, 0)), two,
       UndoVerdict::take_back},
      {"AnotherRecordFollows", found(UndoPlace::attribute, naming(kRecordSize, 0)), two,
       UndoVerdict::not_its_load},
      {"Empty", found(UndoPlace::attribute, ""), two, UndoVerdict::torn},
      {"NotAnUndoRecord", found(UndoPlace::attribute, std::string(44, 'x')), two,
       UndoVerdict::foreign},
      {"Unreadable", unreadable, two, UndoVerdict::unreadable},
      {"FileBesideOfThisFile", found(UndoPlace::file_beside, naming(2 * kRecordSize, kFile)),
       two + first, UndoVerdict::take_back, kBlind},
      // A remount, a copy or a move renumbers the file: its load decides.
      {"FileBesideOfARenumberedFile",
       found(UndoPlace::file_beside, naming(2 * kRecordSize, kFile + 1)), two + first,
       UndoVerdict::take_back, kBlind},
      {"FileBesideOfAnotherLoad", found(UndoPlace::file_beside, naming(kRecordSize, kFile + 1)),
       two, UndoVerdict::not_its_load, kBlind},
      {"BeaconWhereAttributesAreSeen", found(UndoPlace::beacon, naming(2 * kRecordSize, 0)),
       two + first, UndoVerdict::torn},
      {"BeaconPlantedWhereAttributesAreSeen", planted, two, UndoVerdict::none},
      {"BeaconOfItsLoadWhereTheyAreNot", found(UndoPlace::beacon, naming(2 * kRecordSize, 0)),
       two + first, UndoVerdict::pending_unseen, kBlind},
      {"BeaconWithNothingAfterItWhereTheyAreNot",
       found(UndoPlace::beacon, naming(2 * kRecordSize, 0)), two, UndoVerdict::pending_unseen,
       kBlind},
      // Its name was made durable, not its bytes.
      {"EmptyBeaconWhereTheyAreNot", found(UndoPlace::beacon, ""), two, UndoVerdict::pending_unseen,
       kBlind},
      {"BeaconOfAnotherLoadWhereTheyAreNot", found(UndoPlace::beacon, naming(kRecordSize, 0)), two,
       UndoVerdict::not_its_load, kBlind},
      {"AttributeOfAnyFileNumber", found(UndoPlace::attribute, naming(2 * kRecordSize, kFile + 1)),
       two + first, UndoVerdict::take_back},
      {"PartOfARecord", found(UndoPlace::attribute, naming(kRecordSize + 1, 0)), two,
       UndoVerdict::bad_size},
      {"PastTheEnd", found(UndoPlace::attribute, naming(3 * kRecordSize, 0)), two,
       UndoVerdict::bad_size},
      {"NotRegular", not_regular, two, UndoVerdict::not_regular, kBlind},
      {"OwnerMayNotWrite", other_owner, two, UndoVerdict::other_owner, kBlind},
      // Where the attribute is the home, no loader could have made them: not in the way.
      {"NotRegularWhereAttributesAreSeen", not_regular, two, UndoVerdict::none},
      {"OwnerMayNotWriteWhereAttributesAreSeen", other_owner, two, UndoVerdict::none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string& file = row.file;
    // The size and the reader come from the same string, so the judgement sees one consistent
    // phone book.
    UndoJudgement judged = judge_undo_record(
        row.found, {file.size()},
        [&](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
          const auto at = static_cast<std::size_t>(offset);
          // The subtraction cannot wrap, because the judgement reads only when the named size is
          // below the file's size. For two + "fffff" the offset is 2 * kRecordSize and count
          // becomes 5, a short read at the end.
          count = std::min(into.size(), file.size() - at);
          std::memcpy(into.data(), file.data() + at, count);
          return std::error_code{};
        },
        row.attributes_seen);
    EXPECT_EQ(judged.verdict, row.verdict);
    // Words must be empty exactly when nothing stands in the way: no load is held, or the load can
    // be taken back. This ties the two functions together for each row.
    EXPECT_EQ(undo_distrust_words(judged, row.found, "PHONEBK").empty(),
              judged.holds_no_load() || row.verdict == UndoVerdict::take_back);
  }
}

TEST(UndoTrust, ARecordThatCannotBeCheckedIsNotActedOn) {
  // Size 0 is a whole number of records and lies below the book's one record, so the judgement
  // gets as far as reading. The failed read ends it before the first record is compared.
  UndoRecordBytes bytes = encode_undo_record(make_undo_record(0, 0, as_bytes("first")));
  UndoEvidence record = found(
      UndoPlace::attribute, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  UndoJudgement judged = judge_undo_record(
      record, {kRecordSize},
      [](std::uint64_t, std::span<std::byte>, std::size_t&) {
        // count is left unset, since an error returns before it is used. An error other than
        // permission_denied also keeps the advice about another user out of the words.
        return std::make_error_code(std::errc::io_error);
      },
      true);
  EXPECT_EQ(judged.verdict, UndoVerdict::book_unreadable);
  EXPECT_EQ(undo_distrust_words(judged, record, "PHONEBK"),
            "names a load after byte 0 of PHONEBK, which cannot be read: Input/output error");
}

}  // namespace
}  // namespace pbload
