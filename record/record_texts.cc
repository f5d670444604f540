// Reading the texts and kind_code back out of a record, by the shared layout.
#include "record/record_texts.h"

#include <cstring>

namespace pbload {

// The view points into record and must not outlive it. A size equal to slot.size means that no NUL
// was found, which check_text notices because max_text_length is smaller than every slot.
std::string_view slot_text(const PhoneBookRecord& record, const RecordSlot& slot) {
  const char* begin = reinterpret_cast<const char*>(record.bytes.data()) + slot.offset;
  const void* nul = std::memchr(begin, '\0', slot.size);
  return {begin, nul == nullptr ? slot.size
                                : static_cast<std::size_t>(static_cast<const char*>(nul) - begin)};
}

std::int32_t read_kind_code(const PhoneBookRecord& record) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < kKindCodeSlot.size; ++i) {
    bits |= std::to_integer<std::uint32_t>(record.bytes[kKindCodeSlot.offset + i]) << (8 * i);
  }
  // Bytes 03 00 00 00 give 3, and ff ff ff ff give -1, which check_record reports as out of range.
  return static_cast<std::int32_t>(bits);
}

RecordTexts read_record(const PhoneBookRecord& record) {
  return {slot_text(record, kWideTextSlot), slot_text(record, kMidTextSlot),
          slot_text(record, kCompositeTextSlot), slot_text(record, kShortTextSlot),
          read_kind_code(record)};
}

}  // namespace pbload
