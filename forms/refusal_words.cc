// The sentences of the refusals. A field is {name}: the row's value quoted ({value}), the
// text at fault ({subject}: its name of a record, its value of a row), and the numbers.
#include "forms/refusal_words.h"

#include <algorithm>

#include <cstdio>
#include <string_view>

#include "forms/filled_text.h"
#include "record/listing_columns.h"

namespace pbload::forms {
namespace {

using Fault = Unlistable::Fault;

struct UnlistableRow {
  Fault fault;
  std::string_view of_record;
  std::string_view of_row;
};

constexpr UnlistableRow kUnlistable[] = {
    {Fault::invalid_record, "byte {byte}: {problem}", "{subject} {predicate}"},
    {Fault::line_feed, "{subject} holds a line feed", "{subject} holds a line feed"},
    {Fault::trailing_blank, "{subject} ends in a blank, which a line loses",
     "{subject} ends in a blank, which a line loses"},
    {Fault::wide_number, "composite_text's number {number} is wider than its {width} columns",
     "{subject}: composite_text's number {number} is wider than its {width} columns"},
    {Fault::blank_after_dash, "{subject} has a blank after its dash, which a line loses",
     "{subject} has a blank after its dash, which a line loses"},
    {Fault::does_not_fit, "a field does not fit its columns", "a field does not fit its columns"},
};

// Said after a row's composite_text that no line gives.
constexpr std::string_view kCompositeShape =
    " (as 42-AB: up to 6 digits, a dash, up to 3 characters)";

// The row refusals' sentences; the unencodable ones split by what the character is.
enum class RowWords {
  missing,
  holds_nul,
  not_utf8,
  unholdable,
  unholdable_control,
  too_wide,
  kind_letter,
  not_a_kind_code,
  not_a_record_number,
  would_not_load_back,
};

struct RowWordsRow {
  RowWords words;
  std::string_view text;
};

constexpr RowWordsRow kRowWords[] = {
    {RowWords::missing, "is missing"},
    {RowWords::holds_nul, "holds a NUL, which ends a text"},
    {RowWords::not_utf8,
     "is not valid UTF-8 (a table in the book's own character set, as a spreadsheet may save "
     "it, reads with -e raw)"},
    {RowWords::unholdable, "holds '{sequence}' ({code}), which the book's character set cannot hold"},
    {RowWords::unholdable_control, "holds ({code}), which the book's character set cannot hold"},
    {RowWords::too_wide,
     "{value} is {bytes} bytes long in the book, wider than its {width} columns: shorten it by "
     "{excess}"},
    {RowWords::kind_letter,
     "is {value}, a kind letter of a listing, where the kind code it gives belongs: write "
     "{kind_code} (kind codes: {kind_codes})"},
    {RowWords::not_a_kind_code, "is {value}, which is no kind code: write {kind_codes}"},
    {RowWords::not_a_record_number, "is no record number: leave it empty for a new row"},
    {RowWords::would_not_load_back, "would not load back as written"},
};

}  // namespace

// A row's value as a message quotes it: control bytes as \xHH, the rest as written; a long
// one by its first bytes and its length, so no refusal grows with the value.
std::string shown(std::string_view value) {
  constexpr std::size_t kShownBytes = 80;  // wider than any field
  std::size_t shown_bytes = std::min(value.size(), kShownBytes);
  // Never in the middle of a UTF-8 character.
  while (shown_bytes < value.size() && shown_bytes > 0 &&
         (static_cast<unsigned char>(value[shown_bytes]) & 0xC0) == 0x80)
    --shown_bytes;
  std::string text = "'";
  for (char c : value.substr(0, shown_bytes)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      text += c;
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
  }
  if (value.size() > kShownBytes) return text + "...' (" + std::to_string(value.size()) + " bytes)";
  return text + "'";
}

namespace {

// The kind codes a row may hold, with the letter of a listing that gives each.
std::string kind_codes() {
  std::string codes = "0 (no letter)";
  for (std::size_t i = 0; i < kKindLetters.size(); ++i) {
    codes += i + 1 == kKindLetters.size() ? " or " : ", ";
    codes += std::to_string(kKindLetters[i].kind_code) + " (" + kKindLetters[i].letter + ")";
  }
  return codes;
}

std::string code_point_name(char32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

bool is_control(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

// why's words, the subject of the sentence being subject.
std::string unlistable_text(std::string_view text, const Unlistable& why, std::string_view subject) {
  return filled(text, [&](std::string_view field, std::string& out) {
    if (field == "subject") out += subject;
    if (field == "byte") out += std::to_string(why.problem.offset);
    if (field == "problem") out += why.problem.reason();
    if (field == "predicate") out += why.problem.predicate;
    if (field == "number") out += why.number;
    if (field == "width") out += std::to_string(kNumberTextField.width);
  });
}

const UnlistableRow& unlistable_row(Fault fault) {
  for (const UnlistableRow& row : kUnlistable) {
    if (row.fault == fault) return row;
  }
  return kUnlistable[0];
}

std::string_view subject_of_record(const Unlistable& why) {
  return why.text != nullptr ? why.text->name : std::string_view(why.problem.subject);
}

std::string unlistable_row_words(const RowRefusal& refusal) {
  const Unlistable& why = *refusal.unlistable;
  std::string subject = why.text != nullptr ? shown(refusal.value) : why.problem.subject;
  std::string text = unlistable_text(unlistable_row(why.fault).of_row, why, subject);
  if (why.text == &kCompositeTextSlot) text += kCompositeShape;
  if (!refusal.written_so.empty())
    text += ": write '" + refusal.written_so + "', as a number is written without leading zeros";
  return text;
}

RowWords row_words(const RowRefusal& refusal) {
  using RowFault = RowRefusal::Fault;
  switch (refusal.fault) {
    case RowFault::missing: return RowWords::missing;
    case RowFault::holds_nul: return RowWords::holds_nul;
    case RowFault::unencodable:
      if (!refusal.unencodable.utf8) return RowWords::not_utf8;
      return is_control(refusal.unencodable.code_point) ? RowWords::unholdable_control
                                                        : RowWords::unholdable;
    case RowFault::too_wide: return RowWords::too_wide;
    case RowFault::kind_letter: return RowWords::kind_letter;
    case RowFault::not_a_kind_code: return RowWords::not_a_kind_code;
    case RowFault::not_a_record_number: return RowWords::not_a_record_number;
    default: return RowWords::would_not_load_back;
  }
}

std::string_view row_text(RowWords words) {
  for (const RowWordsRow& row : kRowWords) {
    if (row.words == words) return row.text;
  }
  return "";
}

}  // namespace

std::string unlistable_words(const Unlistable& why) {
  return unlistable_text(unlistable_row(why.fault).of_record, why, subject_of_record(why));
}

std::string row_refusal_words(const RowRefusal& refusal) {
  if (refusal.fault == RowRefusal::Fault::as_read) return refusal.said;
  if (refusal.fault == RowRefusal::Fault::unlistable) return unlistable_row_words(refusal);
  return filled(row_text(row_words(refusal)), [&](std::string_view field, std::string& out) {
    if (field == "value") out += shown(refusal.value);
    if (field == "sequence") out += refusal.unencodable.sequence;
    if (field == "code") out += code_point_name(refusal.unencodable.code_point);
    if (field == "bytes") out += std::to_string(refusal.bytes);
    if (field == "width") out += std::to_string(refusal.width);
    if (field == "excess") out += std::to_string(refusal.bytes - refusal.width);
    if (field == "kind_code") out += std::to_string(refusal.kind_code);
    if (field == "kind_codes") out += kind_codes();
  });
}

}  // namespace pbload::forms
