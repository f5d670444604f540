// Damage to one record and what the one check of a valid record says of it: the table the
// unit tests hold check_record to, and that pbdump --check shows natively and under wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "record/phone_book_record.h"

namespace pbload::testing {

inline constexpr std::size_t kSound = SIZE_MAX;

struct DamageCase {
  const char* name;
  std::size_t offset;  // where the damage is written, in the record of a blank line
  std::string bytes;
  std::size_t problem_offset;  // kSound: the record is still sound
  std::string reason;          // as the check words it
};

inline void PrintTo(const DamageCase& row, std::ostream* out) {
  *out << row.name;
}

// The record of a blank line: zero but for composite_text "0-".
inline PhoneBookRecord blank_line_record() {
  PhoneBookRecord record;
  std::memcpy(record.bytes.data() + kCompositeTextSlot.offset, "0-", 2);
  return record;
}

inline constexpr std::size_t kComposite = kCompositeTextSlot.offset;
inline const std::string kCompositeWords =
    "composite_text is not a number, a dash and at most three characters";

inline const DamageCase kDamageCases[] = {
    {"BlankLineRecord", 0, "", kSound, ""},
    {"FullTextsAndKind", kWideTextSlot.offset, std::string(46, 'w'), kSound, ""},
    {"LongestComposite", kComposite, "-99999-XYZ", kSound, ""},
    {"LeadingReservedByte", 2, "\x01", 2, "leading reserved byte is not zero"},
    {"TrailingReservedByte", kRecordSize - 1, "\x01", kRecordSize - 1,
     "trailing reserved byte is not zero"},
    {"WideTextWithoutNul", kWideTextSlot.offset, std::string(47, 'w'), kWideTextSlot.offset + 46,
     "wide_text has no NUL within 47 bytes"},
    {"ByteAfterTheNul", kMidTextSlot.offset + 100, "m", kMidTextSlot.offset + 100,
     "mid_text after its NUL is not zero"},
    {"CompositeWithLeadingZero", kComposite, "007-", kComposite, kCompositeWords},
    {"CompositeMinusZero", kComposite, "-0-", kComposite, kCompositeWords},
    {"CompositeWithoutNumber", kComposite, "-X", kComposite, kCompositeWords},
    {"CompositeFourCharacters", kComposite, "1-ABCD", kComposite, kCompositeWords},
    {"KindCodeFour", kKindCodeSlot.offset, std::string("\x04\0\0\0", 4), kKindCodeSlot.offset,
     "kind_code is 4, not 0 to 3"},
    {"KindCodeNegative", kKindCodeSlot.offset, "\xff\xff\xff\xff", kKindCodeSlot.offset,
     "kind_code is -1, not 0 to 3"},
    {"KindCodeHighByte", kKindCodeSlot.offset + 3, "\x01", kKindCodeSlot.offset,
     "kind_code is 16777216, not 0 to 3"},
};

// The rows whose record the check must refuse, for the runs of pbdump.
inline std::vector<DamageCase> damaged_cases() {
  std::vector<DamageCase> damaged;
  for (const DamageCase& row : kDamageCases) {
    if (row.problem_offset != kSound) damaged.push_back(row);
  }
  return damaged;
}

}  // namespace pbload::testing
