// A record written back as the fixed-column listing line that pbload turns into the very
// same record, so that a phone book can be dumped, edited and loaded again.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "record/listing_columns.h"
#include "record/phone_book_record.h"
#include "record/record_check.h"

namespace pbload::forms {

// A line reaches to the kind letter's column, then ends in a line feed.
inline constexpr std::size_t kListingLineLength = kKindLetterField.first_column;
using ListingLine = std::array<char, kListingLineLength + 1>;

// Why no listing line gives a record, as data: each program words it in its own terms.
struct Unlistable {
  enum class Fault {
    invalid_record,    // problem: the record's bytes are none the loader writes
    line_feed,         // text holds a line feed, which ends the line
    trailing_blank,    // text ends in a blank, which the line's cut trims away
    wide_number,       // composite_text's number is wider than its columns
    blank_after_dash,  // composite_text has a blank among its characters
    does_not_fit,      // a field does not fit its columns
  };
  Fault fault = Fault::does_not_fit;
  const RecordSlot* text = nullptr;  // the text at fault; null when none is
  RecordProblem problem{0, nullptr, {}, {}};  // for invalid_record
  std::string number;                // for wide_number
};

// Fills line with the record's texts in their columns (blanks elsewhere, bytes as they
// are) and returns nullopt, or returns why no line can produce the record and leaves line
// undefined. The line loads back as the record byte for byte. Its bytes pass a file
// unchanged; read from a pipe, a Ctrl-Z in a text would end the input.
std::optional<Unlistable> listing_line(const PhoneBookRecord& record, ListingLine& line);

}  // namespace pbload::forms
