// The checks of a valid record: zero where the loader writes nothing, NUL-terminated texts within
// their limits, kind_code 0 to 3, and composite_text shaped as the loader forms it.
#include "record/record_check.h"

#include <array>
#include <cstring>

#include "record/record_texts.h"

namespace pbload {
namespace {

// what and then more name the bytes; the words are built only for a problem, as a valid
// record, checked for every row a table gives, has none.
void check_zero(const PhoneBookRecord& record, std::size_t from, std::size_t to,
                const RecordSlot* text, std::string_view what, std::string_view more,
                std::vector<RecordProblem>& problems) {
  static constexpr std::array<std::byte, kRecordSize> kZeros{};
  if (std::memcmp(record.bytes.data() + from, kZeros.data(), to - from) == 0) return;
  for (std::size_t i = from; i < to; ++i) {
    if (record.bytes[i] != std::byte{0}) {
      problems.push_back({i, text, std::string(what), std::string(more).append("is not zero")});
      return;
    }
  }
}

void check_text(const PhoneBookRecord& record, const RecordSlot& slot,
                std::vector<RecordProblem>& problems) {
  std::size_t length = slot_text(record, slot).size();
  if (length > slot.max_text_length) {
    problems.push_back({slot.offset + slot.max_text_length, &slot, std::string(slot.name),
                        "has no NUL within " + std::to_string(slot.max_text_length + 1) +
                            " bytes"});
    return;
  }
  check_zero(record, slot.offset + length + 1, slot.offset + slot.size, &slot, slot.name,
             "after its NUL ", problems);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// As the loader prints a value: 0, or an optional minus and digits without a leading zero;
// then a dash and at most three characters.
bool is_composite(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  std::string_view number = text.substr(digits, i - digits);
  bool well_formed = number == "0" ? digits == 0 : !number.empty() && number[0] != '0';
  return well_formed && i < text.size() && text[i] == '-' && text.size() - i - 1 <= 3;
}

}  // namespace

std::vector<RecordProblem> check_record(const PhoneBookRecord& record) {
  std::vector<RecordProblem> problems;
  check_zero(record, kLeadingZeroSlot.offset, kLeadingZeroSlot.offset + kLeadingZeroSlot.size,
             nullptr, "leading reserved byte", "", problems);
  for (const RecordSlot* slot :
       {&kWideTextSlot, &kMidTextSlot, &kCompositeTextSlot, &kShortTextSlot}) {
    check_text(record, *slot, problems);
  }
  std::string_view composite = slot_text(record, kCompositeTextSlot);
  if (composite.size() <= kCompositeTextSlot.max_text_length && !is_composite(composite)) {
    problems.push_back({kCompositeTextSlot.offset, &kCompositeTextSlot,
                        std::string(kCompositeTextSlot.name),
                        "is not a number, a dash and at most three characters"});
  }
  std::int32_t kind = read_kind_code(record);
  if (kind < 0 || kind > 3) {
    problems.push_back({kKindCodeSlot.offset, nullptr, std::string(kKindCodeSlot.name),
                        "is " + std::to_string(kind) + ", not 0 to 3"});
  }
  check_zero(record, kTrailingZeroSlot.offset, kTrailingZeroSlot.offset + kTrailingZeroSlot.size,
             nullptr, "trailing reserved byte", "", problems);
  return problems;
}

}  // namespace pbload
