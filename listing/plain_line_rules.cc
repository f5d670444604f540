// The line and record rules as plain loops, written for reading rather than for speed.
#include "listing/plain_line_rules.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace pbload {

std::size_t plain_trimmed_length(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

std::string_view plain_extract_field(const SourceLine& line, ColumnField field) {
  std::size_t start = std::min(field.first_column - 1, line.length);
  std::size_t length = 0;
  while (length < field.width && start + length < line.length &&
         line.text[start + length] != '\0') {
    ++length;
  }
  std::string_view text(line.text.data() + start, length);
  return text.substr(0, plain_trimmed_length(text));
}

SourceFields plain_extract_fields(const SourceLine& line) {
  SourceFields fields;
  for (const ListingField& field : kListingFields) {
    fields.*field.text = plain_extract_field(line, field.columns);
  }
  return fields;
}

namespace {

bool is_white_space(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

bool is_digit(char byte) {
  return byte >= '0' && byte <= '9';
}

// The digits after leading white space and one optional sign, up to the first other
// byte. Six characters hold at most six digits, so the value never overflows.
std::int32_t plain_number_value(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_white_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int32_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

void put_text(PhoneBookRecord& record, const RecordSlot& slot, std::string_view text) {
  std::memcpy(record.bytes.data() + slot.offset, text.data(), text.size());
}

}  // namespace

std::int32_t plain_kind_code(std::string_view kind_letter) {
  if (kind_letter.empty()) return 0;
  for (const KindLetter& kind : kKindLetters) {
    if (kind.letter == kind_letter[0]) return kind.kind_code;
  }
  return 0;
}

PhoneBookRecord plain_build_record(const SourceFields& fields) {
  PhoneBookRecord record;
  put_text(record, kWideTextSlot, fields.wide_text);
  put_text(record, kMidTextSlot, fields.mid_text);
  put_text(record, kShortTextSlot, fields.short_text);

  // The value, a dash, then the characters of columns 93, 92 and 94; an empty one adds
  // nothing. The longest, "-99999-abc", leaves room for the NUL.
  char composite[kCompositeTextSlot.max_text_length + 1] = {};
  char* end =
      std::to_chars(composite, composite + sizeof composite, plain_number_value(fields.number_text))
          .ptr;
  *end++ = '-';
  for (std::string_view column : {fields.char93, fields.char92, fields.char94}) {
    if (!column.empty()) *end++ = column[0];
  }
  put_text(record, kCompositeTextSlot, std::string_view(composite, end));

  auto kind_code = static_cast<std::uint32_t>(plain_kind_code(fields.kind_letter));
  for (std::size_t i = 0; i < 4; ++i) {
    record.bytes[kKindCodeSlot.offset + i] = static_cast<std::byte>(kind_code >> (8 * i));
  }
  return record;
}

}  // namespace pbload
