// Rows checked field by field, placed on a listing line, and that line loaded by the
// loader's rules to prove it gives the record the row names.
#include "forms/row_record.h"

#include <charconv>
#include <cstring>

#include "listing/build_record.h"
#include "listing/source_line.h"
#include "record/listing_columns.h"
#include "record/record_texts.h"

namespace pbload::forms {
namespace {

enum ColumnIndex : std::size_t { kWide = 2, kMid, kComposite, kShort, kKind };

struct TextColumn {
  ColumnIndex column;
  const RecordSlot* slot;
};
constexpr TextColumn kTextColumns[] = {{kWide, &kWideTextSlot},
                                       {kMid, &kMidTextSlot},
                                       {kComposite, &kCompositeTextSlot},
                                       {kShort, &kShortTextSlot}};

std::string name_of(std::size_t column) {
  return std::string(kColumns[column].name);
}

// A row's value as a message quotes it: control bytes as \xHH, the rest as written.
std::string shown(std::string_view value) {
  std::string text = "'";
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      text += c;
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
  }
  return text + "'";
}

// The kind codes a row may hold, with the letter of a listing that gives each.
std::string kind_codes() {
  std::string codes = "0 (no letter)";
  for (std::size_t i = 0; i < kKindLetters.size(); ++i) {
    codes += i + 1 == kKindLetters.size() ? " or " : ", ";
    codes += std::to_string(kKindLetters[i].kind_code) + " (" + kKindLetters[i].letter + ")";
  }
  return codes;
}

// A kind_code that is not one, told apart from a kind letter written in its place.
std::string not_a_kind_code(const std::string& value) {
  for (const KindLetter& kind : kKindLetters) {
    if (value == std::string(1, kind.letter))
      return "is " + shown(value) + ", a kind letter of a listing, where the kind code it gives " +
             "belongs: write " + std::to_string(kind.kind_code) + " (kind codes: " + kind_codes() +
             ")";
  }
  return "is " + shown(value) + ", which is no kind code: write " + kind_codes();
}

// A listing_line reason in a row's terms: the value it is about, what would fit, and no
// byte of a record.
// A composite whose number has leading zeros ("0120-XYZ"), as the loader prints it
// without them ("120-XYZ"); "" for any other value.
std::string composite_without_zeros(std::string_view value) {
  std::size_t dash = value.find('-', 1);
  std::size_t zeros = value.find_first_not_of('0');
  if (dash == std::string_view::npos || zeros == 0 || zeros >= dash) return "";
  for (std::size_t i = zeros; i < dash; ++i)
    if (value[i] < '0' || value[i] > '9') return "";
  return std::string(value.substr(zeros));
}

std::string row_terms(std::string why, const std::string& field, const std::string& value) {
  if (why.starts_with("byte ")) why.erase(0, why.find(": ") + 2);
  if (field.empty()) return why;
  if (why.starts_with(field + " "))
    why = shown(value) + why.substr(field.size());
  else
    why = shown(value) + ": " + why;
  if (field == "composite_text") {
    why += " (as 42-AB: up to 6 digits, a dash, up to 3 characters)";
    if (std::string fixed = composite_without_zeros(value); !fixed.empty())
      why += ": write '" + fixed + "', as a number is written without leading zeros";
  }
  return why;
}

// The field a listing_line reason names, or "" when it names none.
std::string field_named_in(const std::string& reason) {
  for (const TextColumn& text : kTextColumns) {
    if (reason.find(text.slot->name) != std::string::npos) return name_of(text.column);
  }
  return "";
}

std::size_t column_named_by(const std::string& field) {
  for (const TextColumn& text : kTextColumns) {
    if (name_of(text.column) == field) return text.column;
  }
  return kComposite;
}

std::optional<RowRefusal> put_text(const std::optional<std::string>& value, const TextColumn& text,
                                   const BookEncoder& encoder, PhoneBookRecord& record) {
  if (!value) return RowRefusal{name_of(text.column), "is missing"};
  if (value->find('\0') != std::string::npos)
    return RowRefusal{name_of(text.column), "holds a NUL, which ends a text"};
  std::string bytes;
  if (std::string why = encoder.append(*value, bytes); !why.empty())
    return RowRefusal{name_of(text.column), why};
  std::size_t width = text.slot->max_text_length;
  if (bytes.size() > width) {
    return RowRefusal{name_of(text.column), shown(*value) + " is " + std::to_string(bytes.size()) +
                                                " bytes long in the book, wider than its " +
                                                std::to_string(width) + " columns: shorten it by " +
                                                std::to_string(bytes.size() - width)};
  }
  std::memcpy(record.bytes.data() + text.slot->offset, bytes.data(), bytes.size());
  return std::nullopt;
}

std::optional<RowRefusal> put_kind_code(const std::optional<std::string>& value,
                                        PhoneBookRecord& record) {
  if (!value) return RowRefusal{name_of(kKind), "is missing"};
  std::int32_t code = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), code);
  bool known = code == 0;
  for (const KindLetter& kind : kKindLetters) known |= kind.kind_code == code;
  if (error != std::errc{} || end != value->data() + value->size() || value->empty() || !known)
    return RowRefusal{name_of(kKind), not_a_kind_code(*value)};
  auto bits = static_cast<std::uint32_t>(code);
  for (std::size_t i = 0; i < kKindCodeSlot.size; ++i)
    record.bytes[kKindCodeSlot.offset + i] = static_cast<std::byte>(bits >> (8 * i));
  return std::nullopt;
}

// The first text whose bytes differ between two records, for naming what a line lost.
std::string first_difference(const PhoneBookRecord& wanted, const PhoneBookRecord& loaded) {
  for (const TextColumn& text : kTextColumns) {
    if (slot_text(wanted, *text.slot) != slot_text(loaded, *text.slot)) return name_of(text.column);
  }
  return name_of(kKind);
}

}  // namespace

std::optional<RowRefusal> record_from_row(const RowValues& row, const BookEncoder& encoder,
                                          PhoneBookRecord& record, ListingLine& line) {
  record = PhoneBookRecord{};
  for (const TextColumn& text : kTextColumns) {
    if (auto refusal = put_text(row[text.column], text, encoder, record)) return refusal;
  }
  if (auto refusal = put_kind_code(row[kKind], record)) return refusal;
  if (std::string why = listing_line(record, line); !why.empty()) {
    std::string field = field_named_in(why);
    return RowRefusal{field, row_terms(why, field, row[column_named_by(field)].value_or(""))};
  }
  // The line loaded as pbload loads it must give the record back, byte for byte.
  SourceLine source;
  source.length = line.size() - 1;  // without its line feed
  std::memcpy(source.text.data(), line.data(), source.length);
  source.text[source.length] = '\0';
  PhoneBookRecord loaded;
  build_record(extract_fields(source), loaded);
  if (loaded.bytes != record.bytes)
    return RowRefusal{first_difference(record, loaded), "would not load back as written"};
  return std::nullopt;
}

}  // namespace pbload::forms
