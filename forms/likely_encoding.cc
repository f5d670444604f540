// Well-formed UTF-8 of more than one byte is rare in an 8-bit text by chance, and a high
// byte outside a well-formed sequence cannot be UTF-8: that is all the guess needs.
#include "forms/likely_encoding.h"

#include <string>

#include "forms/utf8_converter.h"
#include "forms/utf8_text.h"

namespace pbload::forms {

std::string_view likely_encoding(std::string_view text, std::string_view in_use) {
  bool multibyte = false;
  bool not_utf8 = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text.substr(i));
    multibyte = multibyte || length > 1;
    not_utf8 = not_utf8 || length == 0;
    i += length == 0 ? 1 : length;
  }
  std::string name = normalized_encoding_name(in_use);
  if (name == "RAW") return "";
  if (name == "UTF8") return not_utf8 ? "Windows-1252" : "";
  return multibyte && !not_utf8 ? "UTF-8" : "";
}

}  // namespace pbload::forms
