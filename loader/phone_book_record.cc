// build_record and the rules for composite_text and kind_code.
#include "loader/phone_book_record.h"

#include <cstring>

namespace pbload {
namespace {

void put_text(PhoneBookRecord& record, const RecordSlot& slot, std::string_view text) {
  // The record is already zero, so the terminating NUL is there. An empty field may
  // have no data pointer at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(record.bytes.data() + slot.offset, text.data(), text.size());
}

void put_int32_le(PhoneBookRecord& record, const RecordSlot& slot, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) {
    record.bytes[slot.offset + i] = static_cast<std::byte>(bits >> (8 * i));
  }
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Appends the decimal digits of value (no sign) to out at length; returns the new length.
std::size_t put_decimal(std::uint32_t value, char* out, std::size_t length) {
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) out[length++] = digits[--count];
  return length;
}

}  // namespace

std::int32_t number_value(std::string_view number_text) {
  std::size_t i = 0;
  while (i < number_text.size() && is_space(number_text[i])) ++i;
  bool negative = false;
  if (i < number_text.size() && (number_text[i] == '-' || number_text[i] == '+')) {
    negative = number_text[i] == '-';
    ++i;
  }
  std::int32_t value = 0;  // six characters at most, so no overflow
  for (; i < number_text.size() && is_digit(number_text[i]); ++i) {
    value = value * 10 + (number_text[i] - '0');
  }
  return negative ? -value : value;
}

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

std::size_t format_composite_text(const SourceFields& fields,
                                  std::array<char, kMaxCompositeLength>& out) {
  std::int32_t number = number_value(fields.number_text);
  std::size_t length = 0;
  if (number < 0) out[length++] = '-';
  length = put_decimal(
      number < 0 ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number),
      out.data(), length);
  out[length++] = '-';
  // Column 93 comes before column 92.
  for (std::string_view single : {fields.char93, fields.char92, fields.char94}) {
    if (!single.empty()) out[length++] = single.front();
  }
  return length;
}

void build_record(const SourceFields& fields, PhoneBookRecord& record) {
  record.bytes.fill(std::byte{0});
  put_text(record, kWideTextSlot, fields.wide_text);
  put_text(record, kMidTextSlot, fields.mid_text);
  put_text(record, kShortTextSlot, fields.short_text);
  std::array<char, kMaxCompositeLength> composite;
  put_text(record, kCompositeTextSlot,
           {composite.data(), format_composite_text(fields, composite)});
  put_int32_le(record, kKindCodeSlot, kind_code(fields.kind_letter));
}

}  // namespace pbload
