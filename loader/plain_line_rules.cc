// The field rules as plain loops, written for reading rather than for speed.
#include "loader/plain_line_rules.h"

#include <algorithm>

namespace pbload {

// Only spaces are trimmed, so a trailing tab stays; an all-blank text gives 0.
std::size_t plain_trimmed_length(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

std::string_view plain_extract_field(const SourceLine& line, ColumnField field) {
  // Columns count from 1. A field beyond the line's end is clamped to it and comes out empty:
  // column 93 of an 80-character line starts at 80.
  std::size_t start = std::min(field.first_column - 1, line.length);
  std::size_t length = 0;
  while (length < field.width && start + length < line.length &&
         line.text[start + length] != '\0') {
    ++length;
  }
  std::string_view text(line.text.data() + start, length);
  // Trimming follows the cut at a NUL, so blanks just before the NUL go too.
  return text.substr(0, plain_trimmed_length(text));
}

// The order must match SourceFields, short_text before mid_text; the views need line's text to
// outlive them.
SourceFields plain_extract_fields(const SourceLine& line) {
  return {plain_extract_field(line, kWideTextField), plain_extract_field(line, kShortTextField),
          plain_extract_field(line, kMidTextField),  plain_extract_field(line, kNumberTextField),
          plain_extract_field(line, kChar92Field),   plain_extract_field(line, kChar93Field),
          plain_extract_field(line, kChar94Field),   plain_extract_field(line, kKindLetterField)};
}

}  // namespace pbload
