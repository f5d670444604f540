// Rows checked field by field, placed on a listing line, and that line loaded by the
// loader's rules to prove it gives the record the row names.
#include "pbdump/row_record.h"

#include <charconv>
#include <cstring>

#include "listing/build_record.h"
#include "listing/source_line.h"
#include "record/listing_columns.h"
#include "record/record_texts.h"

namespace pbload::dump {
namespace {

// Builds a PhoneBookRecord and its listing line from one table row, or says which field is refused
// and why. record_from_row encodes the four texts into their slots, writes kind_code, has
// listing_line lay the record out, then loads that line again and compares the bytes. The first
// refusal ends the work, and record and line may then be partly filled. The enumerators are column
// indexes; they start at 2, after the record number and the offset, which are not read here.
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

// The field a listing_line reason names, or "" when it names none.
std::string field_named_in(const std::string& reason) {
  for (const TextColumn& text : kTextColumns) {
    if (reason.find(text.slot->name) != std::string::npos) return name_of(text.column);
  }
  // Some reasons speak of the line as a whole, and the refusal then carries an empty field name.
  return "";
}

std::optional<RowRefusal> put_text(const std::optional<std::string>& value, const TextColumn& text,
                                   const BookEncoder& encoder, PhoneBookRecord& record) {
  if (!value) return RowRefusal{name_of(text.column), "is missing"};
  if (value->find('\0') != std::string::npos)
    return RowRefusal{name_of(text.column), "holds a NUL, which ends a text"};
  std::string bytes;
  if (std::string why = encoder.append(*value, bytes); !why.empty())
    return RowRefusal{name_of(text.column), why};
  // The length is taken after encoding, since the columns hold the book's bytes and the row's text
  // may have a different number of them.
  std::size_t width = text.slot->max_text_length;
  if (bytes.size() > width) {
    return RowRefusal{name_of(text.column), "is " + std::to_string(bytes.size()) +
                                                " bytes long in the book, wider than its " +
                                                std::to_string(width) + " columns"};
  }
  // No NUL is written: the bytes after the text are still zero from the reset in record_from_row.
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
  // from_chars stops at the first character that is no digit, so 3x reads as 3 and is caught by
  // end. When nothing can be read code stays 0, which counts as known, so error has to be tested
  // too.
  if (error != std::errc{} || end != value->data() + value->size() || value->empty() || !known)
    return RowRefusal{name_of(kKind), "is '" + *value + "', which no kind letter gives"};
  auto bits = static_cast<std::uint32_t>(code);
  // Lowest byte first, whatever the machine's own order: 3 is stored as a byte 3 with zeros after
  // it.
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
  // put_text copies just the bytes of a text, so leftovers would show: Jo written over Joanna
  // would still read Joanna.
  record = PhoneBookRecord{};
  for (const TextColumn& text : kTextColumns) {
    if (auto refusal = put_text(row[text.column], text, encoder, record)) return refusal;
  }
  if (auto refusal = put_kind_code(row[kKind], record)) return refusal;
  if (std::string why = listing_line(record, line); !why.empty())
    return RowRefusal{field_named_in(why), "cannot stand on a listing line: " + why};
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

}  // namespace pbload::dump
