// Line reading and field extraction for the fixed-column source listing.
#include "loader/source_line.h"

#include <algorithm>
#include <array>
#include <cstring>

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
    if (raw_length < kMaxLineLength) {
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
  std::size_t start = field.first_column - 1;
  if (start >= line.length) return {};
  std::string_view text(line.text.data() + start, std::min(field.width, line.length - start));
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

SourceFields extract_fields(const SourceLine& line) {
  SourceFields fields;
  for (const FieldColumns& column : kFieldTable)
    fields.*column.text = extract_field(line, column.field);
  return fields;
}

}  // namespace pbload
