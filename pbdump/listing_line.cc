// Placing a record's texts back in their columns, and proving the line with the loader's
// own extraction and build_record.
#include "pbdump/listing_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "loader/build_record.h"
#include "loader/plain_line_rules.h"
#include "record/record_check.h"
#include "record/record_texts.h"

namespace pbload::dump {
namespace {

// The columns the characters after composite_text's dash come from, in the order the
// loader puts them there.
constexpr std::array kCompositeCharacterFields{kChar93Field, kChar92Field, kChar94Field};

// The texts copied as they are, and the columns they come from.
struct PlainText {
  const RecordSlot* slot;
  ColumnField field;
};
constexpr auto kPlainTexts = std::to_array<PlainText>({{&kWideTextSlot, kWideTextField},
                                                       {&kMidTextSlot, kMidTextField},
                                                       {&kShortTextSlot, kShortTextField}});

// Why text cannot stand in a field of a line, or "": a line feed ends the line, and a
// trailing blank is trimmed away.
std::string unfit_text(std::string_view name, std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return std::string(name) + " holds a line feed";
  if (!text.empty() && text.back() == ' ')
    return std::string(name) + " ends in a blank, which a line loses";
  return "";
}

void place(ListingLine& line, ColumnField field, std::string_view text) {
  std::copy(text.begin(), text.end(), line.begin() + (field.first_column - 1));
}

// The letter the loader reads as kind_code, or a blank for 0 (what any other letter gives).
// check_record has seen that kind_code is 0 to kLastKindCode.
constexpr std::size_t kLastKindCode = 3;

char kind_letter(std::int32_t kind_code) {
  static const std::array<char, kLastKindCode + 1> letters = [] {
    std::array<char, kLastKindCode + 1> found;
    found.fill(' ');
    for (char c = '!'; c <= '~'; ++c) {
      auto code = static_cast<std::size_t>(plain_kind_code({&c, 1}));
      if (code > 0 && code < found.size() && found[code] == ' ') found[code] = c;
    }
    return found;
  }();
  return letters[static_cast<std::size_t>(kind_code)];
}

// Places the number and the characters of composite_text, or says why they do not fit.
std::string place_composite(ListingLine& line, std::string_view composite) {
  // The number may begin with a minus; the dash after it ends it (check_record saw it).
  std::size_t dash = composite.find('-', 1);
  std::string_view number = composite.substr(0, dash);
  std::string_view characters = composite.substr(dash + 1);
  if (number.size() > kNumberTextField.width) {
    return "composite_text's number " + std::string(number) + " is wider than its " +
           std::to_string(kNumberTextField.width) + " columns";
  }
  place(line, kNumberTextField, number);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    // A column of its own holds each character: a blank there is trimmed away.
    if (characters[i] == ' ')
      return "composite_text has a blank after its dash, which a line loses";
    if (characters[i] == '\n') return "composite_text holds a line feed";
    place(line, kCompositeCharacterFields[i], characters.substr(i, 1));
  }
  return "";
}

// Whether the loader makes record of line: read as it would read it from a file.
bool loads_back(const ListingLine& line, const PhoneBookRecord& record) {
  SourceLine source;
  std::copy(line.begin(), line.end() - 1, source.text.begin());
  source.length = kListingLineLength;
  source.text[source.length] = '\0';
  PhoneBookRecord rebuilt;
  build_record(extract_fields(source), rebuilt);
  return rebuilt.bytes == record.bytes;
}

}  // namespace

std::string listing_line(const PhoneBookRecord& record, ListingLine& line) {
  std::vector<RecordProblem> problems = check_record(record);
  if (!problems.empty())
    return "byte " + std::to_string(problems.front().offset) + ": " + problems.front().reason;
  line.fill(' ');
  line.back() = '\n';
  RecordTexts texts = read_record(record);
  for (const auto& [slot, field] : kPlainTexts) {
    std::string_view text = slot_text(record, *slot);
    if (std::string reason = unfit_text(slot->name, text); !reason.empty()) return reason;
    place(line, field, text);
  }
  if (std::string reason = place_composite(line, texts.composite_text); !reason.empty())
    return reason;
  line[kKindLetterField.first_column - 1] = kind_letter(texts.kind_code);
  if (!loads_back(line, record)) return "no listing line loads back as this record";
  return "";
}

}  // namespace pbload::dump
