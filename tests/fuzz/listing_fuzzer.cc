// libFuzzer target: one record's bytes through pbdump's listing line and back through the
// loader. A listed record loads back as itself; a refused one is one no line gives. The
// same bytes also hold pbedit's hash to its plain twin: cut into pieces of any size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "forms/listing_line.h"
#include "listing/build_record.h"
#include "listing/source_line.h"
#include "pbedit/content_hash.h"
#include "record/record_texts.h"
#include "tests/fake_file_services.h"

namespace {

using namespace pbload;

#define CHECK(condition) \
  if (!(condition)) std::abort()

// The record the loader makes of the first line of text, read from a file as a load reads
// it; none when text holds no line.
std::optional<PhoneBookRecord> load_first_line(std::string_view text) {
  MemorySourceFile file(text, text.size(), false);
  std::array<char, 64> block;
  SourceReader reader(file, block);
  SourceLine line;
  if (read_source_line(reader, line) != LineRead::line) return std::nullopt;
  PhoneBookRecord record;
  build_record(extract_fields(line), record);
  return record;
}

// Puts as much of text in the field's columns as they hold.
void put(std::string& line, ColumnField field, std::string_view text) {
  line.replace(field.first_column - 1, std::min(text.size(), field.width), text, 0, field.width);
}

// The record's texts put back in their columns as they are, with no rule to refuse one: a
// line that gives the record must hold the same texts there (blanks aside) and a number
// that reads as the record's, which the record's own number does whenever any does. So
// when this line does not give the record, no line does.
std::string candidate_line(const PhoneBookRecord& record) {
  std::string line(kKindLetterField.first_column, ' ');
  put(line, kWideTextField, slot_text(record, kWideTextSlot));
  put(line, kMidTextField, slot_text(record, kMidTextSlot));
  put(line, kShortTextField, slot_text(record, kShortTextSlot));
  // composite_text is the number, a dash, then the characters of columns 93, 92 and 94.
  const std::string_view composite = slot_text(record, kCompositeTextSlot);
  const std::size_t dash = composite.empty() ? std::string_view::npos : composite.find('-', 1);
  put(line, kNumberTextField, composite.substr(0, dash));
  if (dash != std::string_view::npos) {
    const std::string_view characters = composite.substr(dash + 1);
    constexpr std::array kCharacterFields{kChar93Field, kChar92Field, kChar94Field};
    for (std::size_t i = 0; i < characters.size() && i < kCharacterFields.size(); ++i)
      put(line, kCharacterFields[i], characters.substr(i, 1));
  }
  for (const KindLetter& kind : kKindLetters) {
    if (kind.kind_code == read_kind_code(record)) line.back() = kind.letter;
  }
  return line + '\n';
}

// The listing line of record, or none when pbdump refuses it. A listed line is one line
// that loads back as the record byte for byte.
std::optional<forms::ListingLine> checked_listing_line(const PhoneBookRecord& record) {
  forms::ListingLine line;
  if (forms::listing_line(record, line)) return std::nullopt;
  CHECK(line.back() == '\n');
  CHECK(std::find(line.begin(), line.end() - 1, '\n') == line.end() - 1);
  const std::optional<PhoneBookRecord> loaded = load_first_line({line.data(), line.size()});
  CHECK(loaded && loaded->bytes == record.bytes);
  return line;
}

}  // namespace

// The input is a record's first bytes; the rest of the record is zeros, as a record's tail
// mostly is, so short seeds and mutations stay small.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kRecordSize) return -1;
  PhoneBookRecord record;
  std::memcpy(record.bytes.data(), data, size);

  const bool listed = checked_listing_line(record).has_value();
  // Listed exactly when the one line that could give the record does.
  const std::optional<PhoneBookRecord> loaded = load_first_line(candidate_line(record));
  CHECK(loaded.has_value());
  CHECK(listed == (loaded->bytes == record.bytes));
  // Whatever record a line gives, pbdump lists it.
  CHECK(checked_listing_line(*loaded).has_value());

  // The hash of the bytes whole (whole blocks at a time) and in pieces sized by the first
  // byte (a byte at a time where a block is half built) must agree.
  auto bytes = std::as_bytes(std::span(data, size));
  pbload::edit::ContentHash whole;
  whole.add(bytes);
  pbload::edit::ContentHash pieces;
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 37;
  for (std::size_t at = 0; at < size; at += piece)
    pieces.add(bytes.subspan(at, std::min(piece, size - at)));
  CHECK(whole.value() == pieces.value());
  return 0;
}
