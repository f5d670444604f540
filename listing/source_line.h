// The source listing: lines read by the text rules, and the fixed columns of a line.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "listing/source_reader.h"
#include "record/listing_columns.h"

namespace pbload {

inline constexpr std::size_t kLineBufferSize = 200;
inline constexpr std::size_t kMaxLineLength = kLineBufferSize - 1;

// One line of the source without its line end: its first kMaxLineLength characters,
// then a NUL at text[length].
struct SourceLine {
  std::array<char, kLineBufferSize> text{};
  std::size_t length = 0;
};

// What one read_source_line call found: a line was stored; the source has no more lines;
// or a read failed (the reader's error() says why) and nothing was stored.
enum class LineRead { line, end, error };

// Reads the next line into line. A line ends at a line feed (a CR right before it is
// dropped) or at the end of the source; the characters past kMaxLineLength are skipped.
LineRead read_source_line(SourceReader& source, SourceLine& line);

// The eight field texts of one line. They point into the line's buffer and are valid
// until it is read again. Every byte of that buffer is readable, so code may read a
// whole eight-byte word at any field's data(), even an empty one's, without a branch.
struct SourceFields {
  std::string_view wide_text;
  std::string_view short_text;
  std::string_view mid_text;
  std::string_view number_text;
  std::string_view char92;
  std::string_view char93;
  std::string_view char94;
  std::string_view kind_letter;
};

// The eight fields once, in column order: the name a program gives each, the words a
// message uses for it, its columns, and its text in SourceFields. Every list of the
// fields is this one.
struct ListingField {
  const char* name;
  const char* told_as;
  ColumnField columns;
  std::string_view SourceFields::*text;
};
inline constexpr std::array<ListingField, 8> kListingFields{{
    {"wide_text", "wide_text", kWideTextField, &SourceFields::wide_text},
    {"short_text", "short_text", kShortTextField, &SourceFields::short_text},
    {"mid_text", "mid_text", kMidTextField, &SourceFields::mid_text},
    {"number_text", "number_text", kNumberTextField, &SourceFields::number_text},
    {"char92", "column 92", kChar92Field, &SourceFields::char92},
    {"char93", "column 93", kChar93Field, &SourceFields::char93},
    {"char94", "column 94", kChar94Field, &SourceFields::char94},
    {"kind_letter", "the kind letter", kKindLetterField, &SourceFields::kind_letter},
}};

// All eight fields of a line, in column order. A field's text is at most width characters
// from its columns, stopping before a NUL and before the end of the line, with trailing
// blanks (0x20 only) removed. plain_extract_field (listing/plain_line_rules.h) says the
// same as a loop.
SourceFields extract_fields(const SourceLine& line);

}  // namespace pbload
