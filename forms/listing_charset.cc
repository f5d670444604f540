// An 8-bit set's letters found by decoding each high byte alone, so that every set the
// converter knows (built in, iconv or Windows' code pages) is judged by one rule.
#include "forms/listing_charset.h"

#include "forms/book_encoding.h"
#include "forms/utf8_converter.h"
#include "forms/utf8_text.h"

namespace pbload::forms {
namespace {

// Whether one byte decodes to a letter: not U+FFFD, not a C1 control.
bool decodes_to_letter(Utf8Converter& converter, char byte) {
  std::string decoded;
  converter.append(std::string_view(&byte, 1), decoded);
  if (decoded.empty() || utf8_sequence_length(decoded) != decoded.size()) return false;
  char32_t code_point = utf8_code_point(decoded);
  return code_point != U'\uFFFD' && !(code_point >= 0x80 && code_point <= 0x9F);
}

// Whether byte leads a character of two bytes, as in Shift_JIS or GB18030: then the set is
// not 8-bit, and a byte alone says nothing.
bool leads_two_bytes(Utf8Converter& converter, char byte) {
  for (char second : {'\x40', '\xA1'}) {
    std::string decoded;
    const char pair[] = {byte, second};
    converter.append(std::string_view(pair, 2), decoded);
    if (!decoded.empty() && utf8_sequence_length(decoded) == decoded.size() &&
        utf8_code_point(decoded) != U'\uFFFD')
      return true;
  }
  return false;
}

}  // namespace

std::optional<ListingCharset> ListingCharset::open(const std::string& encoding) {
  ListingCharset charset;
  charset.name = encoding;
  if (is_raw_encoding(encoding)) return charset;
  std::optional<Utf8Converter> converter = Utf8Converter::open(encoding);
  if (!converter) return std::nullopt;
  charset.utf8 = normalized_encoding_name(encoding) == "UTF8";
  if (charset.utf8) return charset;
  for (std::size_t byte = 0x80; byte <= 0xFF; ++byte) {
    auto value = static_cast<char>(byte);
    if (decodes_to_letter(*converter, value)) continue;
    if (leads_two_bytes(*converter, value)) return ListingCharset{.name = encoding};
    charset.no_letter.set(byte);
  }
  return charset;
}

}  // namespace pbload::forms
