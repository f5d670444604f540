// build_record and the rules for composite_text and kind_code, without data-dependent
// branches; plain_build_record (listing/plain_line_rules.h) is the same as plain loops.
#include "listing/build_record.h"

#include <array>
#include <cstring>

#include "listing/blank_scan.h"

namespace pbload {
namespace {

// Copies text and clears the rest of what the slot's longest text and its NUL can use.
void put_text(PhoneBookRecord& record, const RecordSlot& slot, std::string_view text) {
  std::byte* begin = record.bytes.data() + slot.offset;
  std::memset(begin, 0, slot.max_text_length + 1);
  std::memcpy(begin, text.data(), text.size());  // fields always point into the line
}

void put_int32_le(PhoneBookRecord& record, const RecordSlot& slot, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) {
    record.bytes[slot.offset + i] = static_cast<std::byte>(bits >> (8 * i));
  }
}

// The number rule as a small automaton over the six characters of number_text, so
// that no branch depends on the data: leading white space, one sign directly before
// the digits, leading zeros, then the digits that are printed. Every other byte, and so
// the NUL that stands for "past the end of the field", leads to kDone, which no byte
// leaves: the first byte that is not part of the number ends it, as in the plain loop.
enum NumberState : std::uint8_t { kWhite, kSigned, kZeros, kDigits, kDone };

// kSteps[state][byte]: the state after byte.
constexpr auto kSteps = [] {
  std::array<std::array<NumberState, 256>, 5> steps{};
  for (auto& row : steps) row.fill(kDone);
  for (int c = '\t'; c <= '\r'; ++c) steps[kWhite][static_cast<std::size_t>(c)] = kWhite;
  steps[kWhite][' '] = kWhite;
  steps[kWhite]['-'] = steps[kWhite]['+'] = kSigned;
  for (NumberState state : {kWhite, kSigned, kZeros}) {
    steps[state]['0'] = kZeros;
    for (int c = '1'; c <= '9'; ++c) steps[state][static_cast<std::size_t>(c)] = kDigits;
  }
  for (int c = '0'; c <= '9'; ++c) steps[kDigits][static_cast<std::size_t>(c)] = kDigits;
  return steps;
}();

// kind_code by the letter's byte, one load instead of a search of the kind-letter table.
constexpr std::array<std::int32_t, 256> kKindCodes = [] {
  std::array<std::int32_t, 256> codes{};
  for (const KindLetter& kind : kKindLetters)
    codes[static_cast<unsigned char>(kind.letter)] = kind.kind_code;
  return codes;
}();

// The first character of a field of one column, or NUL when it is empty. data()[0] is
// always readable, as fields point into the line's buffer even when empty; the mask
// -int(!empty) is all ones or zero.
char single_character(std::string_view field) {
  return static_cast<char>(field.data()[0] & -static_cast<int>(!field.empty()));
}

std::int32_t kind_code(std::string_view kind_letter) {
  return kKindCodes[static_cast<unsigned char>(single_character(kind_letter))];
}

// Writes composite_text to out, then zeros to fill kCompositeTextSlot.max_text_length + 1 bytes.
void format_composite_text(const SourceFields& fields, char* out) {
  // Six characters never overflow, so printing the value is copying its digits
  // without leading zeros. The field's bytes as one word: the load reads two bytes past
  // the field's widest end, still inside the line's buffer, and the mask clears every
  // byte past the field's end to NUL, which the automaton takes for the end.
  std::uint64_t number =
      load_le64(fields.number_text.data()) & ((1ULL << (8 * fields.number_text.size())) - 1);
  char text[16] = {};  // text[0] for a minus sign, the digits from text[1]
  std::size_t digits = 0;
  bool negative = false;
  NumberState state = kWhite;
  for (std::size_t i = 0; i < kNumberTextField.width; ++i) {
    auto byte = static_cast<unsigned char>(number >> (8 * i));
    // A minus counts only as the sign: read in kWhite, it must be followed by digits
    // (else no digit is printed and the sign is dropped below).
    negative |= (state == kWhite) & (byte == '-');
    state = kSteps[state][byte];
    // Every byte is stored at the next digit's place, but the place moves on only after
    // a printed digit: leading zeros, signs and the bytes after the number are
    // overwritten by the next digit or, at the end, by the dash.
    text[1 + digits] = static_cast<char>(byte);
    digits += state == kDigits ? 1 : 0;
  }
  // No digit left is the value 0, which has no sign.
  text[1] = digits != 0 ? text[1] : '0';
  negative = negative && digits != 0;
  digits = digits != 0 ? digits : 1;
  text[0] = '-';
  std::size_t end = 1 + digits;
  text[end++] = '-';
  // Column 93 comes before column 92. A column field is one byte or none: each
  // character is stored, but end moves past it only when the field has it, so an
  // empty column's NUL is overwritten by the next one.
  text[end] = single_character(fields.char93);
  end += fields.char93.size();
  text[end] = single_character(fields.char92);
  end += fields.char92.size();
  text[end] = single_character(fields.char94);
  end += fields.char94.size();
  text[end] = '\0';
  std::size_t begin = negative ? 0 : 1;
  std::memcpy(out, text + begin, kCompositeTextSlot.max_text_length + 1);  // the zeros after it too
}

}  // namespace

void build_record(const SourceFields& fields, PhoneBookRecord& record) {
  put_text(record, kWideTextSlot, fields.wide_text);
  put_text(record, kMidTextSlot, fields.mid_text);
  put_text(record, kShortTextSlot, fields.short_text);
  format_composite_text(fields,
                        reinterpret_cast<char*>(record.bytes.data() + kCompositeTextSlot.offset));
  put_int32_le(record, kKindCodeSlot, kind_code(fields.kind_letter));
}

}  // namespace pbload
