// PhoneBookRecord: the fixed 1192-byte record of PHONEBK and its layout, shared by every tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Zero when made, so a builder needs to clear only the bytes a record can write.
struct PhoneBookRecord {
  std::array<std::byte, kRecordSize> bytes{};
};
static_assert(sizeof(PhoneBookRecord) == kRecordSize);

}  // namespace pbload
