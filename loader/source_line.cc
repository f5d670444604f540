// Line reading and field extraction for the fixed-column source listing.
#include "loader/source_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace pbload {
namespace {

void finish_line(SourceLine& line, std::size_t text_length) {
  line.length = std::min(text_length, kMaxLineLength);
  line.text[line.length] = '\0';
}

struct FieldColumns {
  ColumnField field;
  std::string_view SourceFields::*text;
};

inline constexpr std::array kFieldTable{
    FieldColumns{kWideTextField, &SourceFields::wide_text},
    FieldColumns{kShortTextField, &SourceFields::short_text},
    FieldColumns{kMidTextField, &SourceFields::mid_text},
    FieldColumns{kNumberTextField, &SourceFields::number_text},
    FieldColumns{kChar92Field, &SourceFields::char92},
    FieldColumns{kChar93Field, &SourceFields::char93},
    FieldColumns{kChar94Field, &SourceFields::char94},
    FieldColumns{kKindLetterField, &SourceFields::kind_letter},
};

// The columns of field that lie inside the line's text.
std::string_view field_columns(const SourceLine& line, ColumnField field) {
  std::size_t start = field.first_column - 1;
  if (start >= line.length) return {};
  return {line.text.data() + start, std::min(field.width, line.length - start)};
}

// Drops trailing 0x20 bytes, eight at a time: wide fields are mostly blank.
[[gnu::always_inline]] inline std::string_view trim_trailing_blanks(std::string_view text) {
  constexpr std::uint64_t kEightBlanks = 0x2020202020202020;
  std::size_t length = text.size();
  for (; length >= 8; length -= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + length - 8, 8);
    if (std::uint64_t differs = word ^ kEightBlanks; differs != 0) {
      // The blanks at the end of the text are the word's highest-addressed bytes.
      int blank_bits = std::endian::native == std::endian::little ? std::countl_zero(differs)
                                                                  : std::countr_zero(differs);
      return text.substr(0, length - static_cast<std::size_t>(blank_bits / 8));
    }
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  return text.substr(0, length);
}

// One field of a line without NULs. The column is a template argument so that its
// numbers are constants in the unrolled code below.
template <FieldColumns column>
void extract_nul_free_field(const SourceLine& line, SourceFields& fields) {
  fields.*column.text = trim_trailing_blanks(field_columns(line, column.field));
}

template <std::size_t... I>
void extract_nul_free_fields(const SourceLine& line, SourceFields& fields,
                             std::index_sequence<I...>) {
  (extract_nul_free_field<kFieldTable[I]>(line, fields), ...);
}

}  // namespace

LineRead read_source_line(SourceReader& source, SourceLine& line) {
  std::size_t raw_length = 0;  // bytes before the line feed, a final CR included
  char last_byte = '\0';
  for (;;) {
    std::string_view chunk = source.pending();
    if (chunk.empty()) {
      if (source.error()) return {false, false, source.error()};
      if (raw_length == 0) return {false, true, {}};
      finish_line(line, raw_length);  // no line feed follows, so a final CR is text
      return {true, true, {}};
    }
    const void* line_feed = std::memchr(chunk.data(), '\n', chunk.size());
    std::size_t count =
        line_feed == nullptr
            ? chunk.size()
            : static_cast<std::size_t>(static_cast<const char*>(line_feed) - chunk.data());
    if (raw_length == 0 && chunk.size() >= kMaxLineLength) {
      // A fixed-size copy is a few vector moves; bytes past the line are never read.
      std::memcpy(line.text.data(), chunk.data(), kMaxLineLength);
    } else if (raw_length < kMaxLineLength) {
      std::memcpy(line.text.data() + raw_length, chunk.data(),
                  std::min(count, kMaxLineLength - raw_length));
    }
    if (count != 0) last_byte = chunk[count - 1];
    raw_length += count;
    if (line_feed != nullptr) {
      source.consume(count + 1);
      finish_line(line, raw_length - (last_byte == '\r' ? 1 : 0));
      return {true, false, {}};
    }
    source.consume(count);
  }
}

std::string_view extract_field(const SourceLine& line, ColumnField field) {
  std::string_view text = field_columns(line, field);
  return trim_trailing_blanks(text.substr(0, text.find('\0')));
}

SourceFields extract_fields(const SourceLine& line) {
  SourceFields fields;
  // Lines rarely hold a NUL: one search for the whole line spares one per field.
  // The text is NUL-terminated, so strlen finds the first NUL with the vector code.
  if (std::strlen(line.text.data()) != line.length) {
    for (const FieldColumns& column : kFieldTable) {
      fields.*column.text = extract_field(line, column.field);
    }
    return fields;
  }
  extract_nul_free_fields(line, fields, std::make_index_sequence<kFieldTable.size()>());
  return fields;
}

}  // namespace pbload
