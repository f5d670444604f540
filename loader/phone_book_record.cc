// build_record and the rules for composite_text and kind_code.
#include "loader/phone_book_record.h"

#include <cstring>

namespace pbload {
namespace {

// Copies text and clears the rest of what the slot's longest text and its NUL can use.
void put_text(PhoneBookRecord& record, const RecordSlot& slot, std::size_t max_length,
              std::string_view text) {
  std::byte* begin = record.bytes.data() + slot.offset;
  std::memset(begin, 0, max_length + 1);
  // An empty field may have no data pointer at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(begin, text.data(), text.size());
}

void put_int32_le(PhoneBookRecord& record, const RecordSlot& slot, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) {
    record.bytes[slot.offset + i] = static_cast<std::byte>(bits >> (8 * i));
  }
}

bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}
bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') <= 9;
}

}  // namespace

std::int32_t kind_code(std::string_view kind_letter) {
  if (kind_letter.empty()) return 0;
  switch (kind_letter.front()) {
    case 'A':
      return 1;
    case '1':
      return 2;
    case 'T':
      return 3;
    default:
      return 0;
  }
}

std::size_t format_composite_text(const SourceFields& fields, char* out) {
  const char* next = fields.number_text.data();
  const char* end = next + fields.number_text.size();
  while (next != end && is_space(*next)) ++next;
  bool negative = next != end && *next == '-';
  if (next != end && (*next == '-' || *next == '+')) ++next;
  while (next != end && *next == '0') ++next;
  // Six characters never overflow, so printing the value is copying its digits
  // without leading zeros; when none is left the value is 0, which has no sign.
  char* text = out;
  *text = '-';
  text += negative ? 1 : 0;
  const char* digits = next;
  while (next != end && is_digit(*next)) *text++ = *next++;
  if (next == digits) {
    text = out;
    *text++ = '0';
  }
  *text++ = '-';
  // Column 93 comes before column 92.
  for (std::string_view single : {fields.char93, fields.char92, fields.char94}) {
    if (!single.empty()) *text++ = single.front();
  }
  return static_cast<std::size_t>(text - out);
}

void build_record(const SourceFields& fields, PhoneBookRecord& record) {
  put_text(record, kWideTextSlot, kWideTextSlot.max_text_length, fields.wide_text);
  put_text(record, kMidTextSlot, kMidTextSlot.max_text_length, fields.mid_text);
  put_text(record, kShortTextSlot, kShortTextSlot.max_text_length, fields.short_text);
  char* composite = reinterpret_cast<char*>(record.bytes.data() + kCompositeTextSlot.offset);
  std::memset(composite, 0, kCompositeTextSlot.max_text_length + 1);
  format_composite_text(fields, composite);
  put_int32_le(record, kKindCodeSlot, kind_code(fields.kind_letter));
}

}  // namespace pbload
