// Line reading and field extraction for the fixed-column source listing.
#include "listing/source_line.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "listing/blank_scan.h"
#include "listing/plain_line_rules.h"

namespace pbload {
namespace {

void finish_line(SourceLine& line, std::size_t text_length) {
  line.length = std::min(text_length, kMaxLineLength);
  line.text[line.length] = '\0';
}

// One field of a line without NULs. The field's index is a template argument, so its numbers
// are constants and trimmed_length's masks fold away where the width is known to be whole.
// On a line that reaches the last column (kFullLine) every field lies whole inside the
// text; otherwise the field is cut at the line's end, and an empty one starts at the end,
// which is still inside the buffer. trimmed_length reads up to a word past the field's
// end: the static_assert keeps that inside the buffer, and it masks those bytes off, so
// stale bytes of an earlier, longer line or the next field's never count.
template <std::size_t kIndex, bool kFullLine>
void extract_nul_free_field(const SourceLine& line, SourceFields& fields) {
  constexpr ListingField kField = kListingFields[kIndex];
  constexpr std::size_t kStart = kField.columns.first_column - 1;
  constexpr std::size_t kWidth = kField.columns.width;
  static_assert(kStart + (kWidth + 7) / 8 * 8 <= kLineBufferSize,
                "the word-wise scan stays inside the line buffer");
  std::size_t start = kFullLine ? kStart : std::min(kStart, line.length);
  std::size_t width = kFullLine ? kWidth : std::min(kWidth, line.length - start);
  const char* text = line.text.data() + start;
  fields.*kField.text = std::string_view(text, trimmed_length<kWidth>(text, width));
}

template <bool kFullLine, std::size_t... I>
void extract_nul_free_fields(const SourceLine& line, SourceFields& fields,
                             std::index_sequence<I...>) {
  (extract_nul_free_field<I, kFullLine>(line, fields), ...);
}

}  // namespace

LineRead read_source_line(SourceReader& source, SourceLine& line) {
  std::size_t raw_length = 0;  // bytes before the line feed, a final CR included
  char last_byte = '\0';
  for (;;) {
    std::string_view chunk = source.pending();
    if (chunk.empty()) {
      if (source.error()) return LineRead::error;
      if (raw_length == 0) return LineRead::end;
      finish_line(line, raw_length);  // no line feed follows, so a final CR is text
      return LineRead::line;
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
      return LineRead::line;
    }
    source.consume(count);
  }
}

SourceFields extract_fields(const SourceLine& line) {
  SourceFields fields;
  // Lines rarely hold a NUL: one search for the whole line spares one per field, and the
  // rare line with one takes the plain loops. The text is NUL-terminated, so strlen finds
  // the first NUL with the vector code; when that is at length, no field holds a NUL.
  if (std::strlen(line.text.data()) != line.length) return plain_extract_fields(line);
  constexpr auto kAllFields = std::make_index_sequence<kListingFields.size()>();
  // The kind letter's column is the last of all, so a line that reaches it holds every
  // field whole.
  if (line.length >= kKindLetterField.first_column) {
    extract_nul_free_fields<true>(line, fields, kAllFields);
  } else {
    extract_nul_free_fields<false>(line, fields, kAllFields);
  }
  return fields;
}

}  // namespace pbload
