// The line and record rules written plainly: the reference the fast paths are checked
// against, and the path taken by a line the fast one does not handle (a NUL inside it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listing/source_line.h"
#include "record/phone_book_record.h"

namespace pbload {

// The length of text without its trailing blanks (0x20 only; every other byte stays).
std::size_t plain_trimmed_length(std::string_view text);

// The field's text, taken byte by byte: at most width characters from its columns,
// stopping before a NUL and before the end of the line, trailing blanks removed. Like
// extract_fields, it points into the line's buffer even when it is empty.
std::string_view plain_extract_field(const SourceLine& line, ColumnField field);

// The eight fields of a line, one plain_extract_field each.
SourceFields plain_extract_fields(const SourceLine& line);

// kind_code by the kind-letter table: 0 for a letter not in it and for an empty field.
std::int32_t plain_kind_code(std::string_view kind_letter);

// The record build_record makes of fields, built from a zeroed record with std::to_chars.
PhoneBookRecord plain_build_record(const SourceFields& fields);

}  // namespace pbload
