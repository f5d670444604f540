// Placing a record's texts back in their columns, and the conditions under which the line
// loads back as the same record.
#include "forms/listing_line.h"

#include <algorithm>
#include <string_view>

#include "record/record_check.h"
#include "record/record_texts.h"

namespace pbload::forms {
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

Unlistable unlistable(Unlistable::Fault fault, const RecordSlot* text = nullptr) {
  Unlistable why;
  why.fault = fault;
  why.text = text;
  return why;
}

// Why text cannot stand in a field of a line: a line feed ends the line, and a trailing
// blank is trimmed away.
std::optional<Unlistable> unfit_text(const RecordSlot& slot, std::string_view text) {
  if (text.find('\n') != std::string_view::npos)
    return unlistable(Unlistable::Fault::line_feed, &slot);
  if (!text.empty() && text.back() == ' ')
    return unlistable(Unlistable::Fault::trailing_blank, &slot);
  return std::nullopt;
}

void place(ListingLine& line, ColumnField field, std::string_view text) {
  std::copy(text.begin(), text.end(), line.begin() + (field.first_column - 1));
}

// The letter that gives kind_code, or a blank for 0 (what any letter not in the table
// gives).
char kind_letter(std::int32_t kind_code) {
  for (const KindLetter& kind : kKindLetters) {
    if (kind.kind_code == kind_code) return kind.letter;
  }
  return ' ';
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
  line[kKindLetterField.first_column - 1] = kind_letter(read_kind_code(record));
  // A line feed before the end would make two lines of it.
  return std::find(line.begin(), line.end() - 1, '\n') == line.end() - 1;
}

// Why no line produces record, or nullopt. A valid record (record/record_check.h) whose
// texts fit their columns, carry no line feed and end in no blank, and whose composite_text
// has no blank after its dash, is made again by the loader from the line: the round-trip
// tests and the fuzzer hold this against the loader's own rules.
std::optional<Unlistable> why_unlistable(const PhoneBookRecord& record) {
  std::vector<RecordProblem> problems = check_record(record);
  if (!problems.empty()) {
    Unlistable why = unlistable(Unlistable::Fault::invalid_record, problems.front().text);
    why.problem = std::move(problems.front());
    return why;
  }
  for (const auto& [slot, field] : kPlainTexts) {
    if (auto unfit = unfit_text(*slot, slot_text(record, *slot))) return unfit;
  }
  CompositeParts composite = composite_parts(slot_text(record, kCompositeTextSlot));
  if (composite.number.size() > kNumberTextField.width) {
    Unlistable why = unlistable(Unlistable::Fault::wide_number, &kCompositeTextSlot);
    why.number = composite.number;
    return why;
  }
  // Each character after the dash has a column of its own, where a blank is trimmed away.
  if (composite.characters.find(' ') != std::string_view::npos)
    return unlistable(Unlistable::Fault::blank_after_dash, &kCompositeTextSlot);
  if (composite.characters.find('\n') != std::string_view::npos)
    return unlistable(Unlistable::Fault::line_feed, &kCompositeTextSlot);
  return std::nullopt;
}

}  // namespace

std::optional<Unlistable> listing_line(const PhoneBookRecord& record, ListingLine& line) {
  std::optional<Unlistable> why = why_unlistable(record);
  if (!why && !place_fields(record, line)) why = unlistable(Unlistable::Fault::does_not_fit);
  return why;
}

}  // namespace pbload::forms
