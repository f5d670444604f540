// PhoneBookRecord: the fixed 1192-byte record of PHONEBK, its layout and build_record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loader/source_line.h"

namespace pbload {

inline constexpr std::size_t kRecordSize = 1192;

// One stretch of the record. Texts are NUL-terminated, at most max_text_length long,
// and zero to the end of their slot; every other byte of the record is zero.
struct RecordSlot {
  std::string_view name;
  std::size_t offset;
  std::size_t size;
  std::size_t max_text_length;  // 0 for a slot that holds no text
};

inline constexpr RecordSlot kLeadingZeroSlot{"leading_zero", 0, 4, 0};
inline constexpr RecordSlot kWideTextSlot{"wide_text", 4, 185, 46};
inline constexpr RecordSlot kMidTextSlot{"mid_text", 189, 194, 21};
inline constexpr RecordSlot kCompositeTextSlot{"composite_text", 383, 76, 10};
inline constexpr RecordSlot kShortTextSlot{"short_text", 459, 529, 9};
inline constexpr RecordSlot kKindCodeSlot{"kind_code", 988, 4, 0};  // int32, little-endian
inline constexpr RecordSlot kTrailingZeroSlot{"trailing_zero", 992, 200, 0};

// The whole record, in offset order.
inline constexpr std::array kRecordLayout{kLeadingZeroSlot,   kWideTextSlot,  kMidTextSlot,
                                          kCompositeTextSlot, kShortTextSlot, kKindCodeSlot,
                                          kTrailingZeroSlot};

consteval bool layout_is_contiguous() {
  std::size_t next = 0;
  for (const RecordSlot& slot : kRecordLayout) {
    if (slot.offset != next || slot.max_text_length >= slot.size) return false;
    next += slot.size;
  }
  return next == kRecordSize;
}
static_assert(layout_is_contiguous(), "slots must tile the record exactly");
static_assert(kWideTextSlot.max_text_length == kWideTextField.width);
static_assert(kMidTextSlot.max_text_length == kMidTextField.width);
static_assert(kShortTextSlot.max_text_length == kShortTextField.width);

// Zero when made, so build_record needs to clear only the bytes a record can write.
struct PhoneBookRecord {
  std::array<std::byte, kRecordSize> bytes{};
};
static_assert(sizeof(PhoneBookRecord) == kRecordSize);

// Fills record from one line's fields (see SourceFields for what they must point into).
// wide_text, mid_text and short_text are copied; composite_text is the decimal value of
// number_text, a dash, then char93, char92 and char94, where the value is that of the
// digits after leading white space and one optional sign, up to the first other byte
// (none is 0); kind_code is 1 for "A", 2 for "1", 3 for "T" and 0 for anything else.
// Only the bytes a record can write are cleared first, so record must be zero everywhere
// else, as a zeroed record and every record build_record filled are.
void build_record(const SourceFields& fields, PhoneBookRecord& record);

}  // namespace pbload
