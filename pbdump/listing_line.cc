// Placing a record's texts back in their columns, and proving the line with the loader's
// own extraction and build_record.
#include "pbdump/listing_line.h"

#include <algorithm>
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

// The highest kind_code the loader writes.
constexpr std::size_t kLastKindCode = 3;

// The letter the loader reads as kind_code, or a blank for 0 (what any other letter gives),
// found by asking the loader's own rule.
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

// composite_text cut at the dash after its number, which may begin with a minus.
struct CompositeParts {
  bool has_dash = false;
  std::string_view number;
  std::string_view characters;  // after the dash
};

CompositeParts composite_parts(std::string_view composite) {
  std::size_t dash = composite.empty() ? std::string_view::npos : composite.find('-', 1);
  if (dash == std::string_view::npos) return {};
  return {true, composite.substr(0, dash), composite.substr(dash + 1)};
}

// Places every field of record in its columns; false when one does not fit them.
bool place_fields(const PhoneBookRecord& record, ListingLine& line) {
  line.fill(' ');
  line.back() = '\n';
  for (const auto& [slot, field] : kPlainTexts) {
    std::string_view text = slot_text(record, *slot);
    if (text.size() > field.width) return false;
    place(line, field, text);
  }
  CompositeParts composite = composite_parts(slot_text(record, kCompositeTextSlot));
  if (!composite.has_dash || composite.number.size() > kNumberTextField.width ||
      composite.characters.size() > kCompositeCharacterFields.size())
    return false;
  place(line, kNumberTextField, composite.number);
  for (std::size_t i = 0; i < composite.characters.size(); ++i)
    place(line, kCompositeCharacterFields[i], composite.characters.substr(i, 1));
  std::int32_t kind = read_kind_code(record);
  if (kind < 0 || static_cast<std::size_t>(kind) > kLastKindCode) return false;
  line[kKindLetterField.first_column - 1] = kind_letter(kind);
  // A line feed before the end would make two lines of it.
  return std::find(line.begin(), line.end() - 1, '\n') == line.end() - 1;
}

// Whether the loader makes record of line, read as it would read it from a file.
bool loads_back(const ListingLine& line, const PhoneBookRecord& record) {
  SourceLine source;
  std::copy(line.begin(), line.end() - 1, source.text.begin());
  source.length = kListingLineLength;
  source.text[source.length] = '\0';
  PhoneBookRecord rebuilt;
  build_record(extract_fields(source), rebuilt);
  return rebuilt.bytes == record.bytes;
}

// Why no line produces record, which place_fields or loads_back refused.
std::string why_unlistable(const PhoneBookRecord& record) {
  std::vector<RecordProblem> problems = check_record(record);
  if (!problems.empty())
    return "byte " + std::to_string(problems.front().offset) + ": " + problems.front().reason;
  for (const auto& [slot, field] : kPlainTexts) {
    if (std::string reason = unfit_text(slot->name, slot_text(record, *slot)); !reason.empty())
      return reason;
  }
  CompositeParts composite = composite_parts(slot_text(record, kCompositeTextSlot));
  if (composite.number.size() > kNumberTextField.width) {
    return "composite_text's number " + std::string(composite.number) + " is wider than its " +
           std::to_string(kNumberTextField.width) + " columns";
  }
  // Each character after the dash has a column of its own, where a blank is trimmed away.
  if (composite.characters.find(' ') != std::string_view::npos)
    return "composite_text has a blank after its dash, which a line loses";
  if (composite.characters.find('\n') != std::string_view::npos)
    return "composite_text holds a line feed";
  return "no listing line loads back as this record";
}

}  // namespace

std::string listing_line(const PhoneBookRecord& record, ListingLine& line) {
  // The line is proved by loading it back; only a record it fails for is looked at
  // closely, so a sound record costs no allocation.
  if (place_fields(record, line) && loads_back(line, record)) return "";
  return why_unlistable(record);
}

}  // namespace pbload::dump
