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

// A kind_code that is not one, told apart from a kind letter written in its place.
RowRefusal not_a_kind_code(const std::string& value) {
  for (const KindLetter& kind : kKindLetters) {
    if (value == std::string(1, kind.letter)) {
      RowRefusal refusal = row_refusal(RowRefusal::Fault::kind_letter, name_of(kKind), value);
      refusal.kind_code = kind.kind_code;
      return refusal;
    }
  }
  return row_refusal(RowRefusal::Fault::not_a_kind_code, name_of(kKind), value);
}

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

// The column a text of the record comes from.
std::size_t column_of(const RecordSlot& slot) {
  for (const TextColumn& text : kTextColumns) {
    if (text.slot == &slot) return text.column;
  }
  return kComposite;
}

std::optional<RowRefusal> put_text(const std::optional<std::string>& value, const TextColumn& text,
                                   const BookEncoder& encoder, PhoneBookRecord& record) {
  if (!value) return row_refusal(RowRefusal::Fault::missing, name_of(text.column));
  if (value->find('\0') != std::string::npos)
    return row_refusal(RowRefusal::Fault::holds_nul, name_of(text.column), *value);
  std::string bytes;
  if (std::optional<Unencodable> unencodable = encoder.append(*value, bytes)) {
    RowRefusal refusal = row_refusal(RowRefusal::Fault::unencodable, name_of(text.column), *value);
    refusal.unencodable = std::move(*unencodable);
    return refusal;
  }
  if (bytes.size() > text.slot->max_text_length) {
    RowRefusal refusal = row_refusal(RowRefusal::Fault::too_wide, name_of(text.column), *value);
    refusal.bytes = bytes.size();
    refusal.width = text.slot->max_text_length;
    return refusal;
  }
  std::memcpy(record.bytes.data() + text.slot->offset, bytes.data(), bytes.size());
  return std::nullopt;
}

std::optional<RowRefusal> put_kind_code(const std::optional<std::string>& value,
                                        PhoneBookRecord& record) {
  if (!value) return row_refusal(RowRefusal::Fault::missing, name_of(kKind));
  std::int32_t code = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), code);
  bool known = code == 0;
  for (const KindLetter& kind : kKindLetters) known |= kind.kind_code == code;
  if (error != std::errc{} || end != value->data() + value->size() || value->empty() || !known)
    return not_a_kind_code(*value);
  auto bits = static_cast<std::uint32_t>(code);
  for (std::size_t i = 0; i < kKindCodeSlot.size; ++i)
    record.bytes[kKindCodeSlot.offset + i] = static_cast<std::byte>(bits >> (8 * i));
  return std::nullopt;
}

// The column of the first text whose bytes differ between two records, for naming what a
// line lost.
std::size_t first_difference(const PhoneBookRecord& wanted, const PhoneBookRecord& loaded) {
  for (const TextColumn& text : kTextColumns) {
    if (slot_text(wanted, *text.slot) != slot_text(loaded, *text.slot)) return text.column;
  }
  return kKind;
}

}  // namespace

RowRefusal row_refusal(RowRefusal::Fault fault, std::string field, std::string value) {
  RowRefusal refusal;
  refusal.fault = fault;
  refusal.field = std::move(field);
  refusal.value = std::move(value);
  return refusal;
}

std::optional<RowRefusal> record_from_row(const RowValues& row, const BookEncoder& encoder,
                                          PhoneBookRecord& record, ListingLine& line) {
  record = PhoneBookRecord{};
  for (const TextColumn& text : kTextColumns) {
    if (auto refusal = put_text(row[text.column], text, encoder, record)) return refusal;
  }
  if (auto refusal = put_kind_code(row[kKind], record)) return refusal;
  if (std::optional<Unlistable> why = listing_line(record, line)) {
    RowRefusal refusal = row_refusal(RowRefusal::Fault::unlistable);
    if (why->text != nullptr) {
      refusal.field = std::string(why->text->name);
      refusal.value = row[column_of(*why->text)].value_or("");
    }
    if (why->text == &kCompositeTextSlot) refusal.written_so = composite_without_zeros(refusal.value);
    refusal.unlistable = std::move(*why);
    return refusal;
  }
  // The line loaded as pbload loads it must give the record back, byte for byte.
  SourceLine source;
  source.length = line.size() - 1;  // without its line feed
  std::memcpy(source.text.data(), line.data(), source.length);
  source.text[source.length] = '\0';
  PhoneBookRecord loaded;
  build_record(extract_fields(source), loaded);
  if (loaded.bytes != record.bytes) {
    std::size_t column = first_difference(record, loaded);
    return row_refusal(RowRefusal::Fault::would_not_load_back, name_of(column),
                       row[column].value_or(""));
  }
  return std::nullopt;
}

}  // namespace pbload::forms
