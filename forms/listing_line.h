// A record written back as the fixed-column listing line that pbload turns into the very
// same record, so that a phone book can be dumped, edited and loaded again.
#pragma once

#include <array>
#include <string>

#include "record/listing_columns.h"
#include "record/phone_book_record.h"

namespace pbload::forms {

// A line reaches to the kind letter's column, then ends in a line feed.
inline constexpr std::size_t kListingLineLength = kKindLetterField.first_column;
using ListingLine = std::array<char, kListingLineLength + 1>;

// Fills line with the record's texts in their columns (blanks elsewhere, bytes as they
// are) and returns "", or returns why no line can produce the record and leaves line
// undefined. The line loads back as the record byte for byte. Its bytes pass a file
// unchanged; read from a pipe, a Ctrl-Z in a text would end the input.
std::string listing_line(const PhoneBookRecord& record, ListingLine& line);

}  // namespace pbload::forms
