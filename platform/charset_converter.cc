// What the character-set primitives compare the same way on every platform.
#include "platform/charset_converter.h"

namespace pbload {

std::string normalized_encoding_name(std::string_view name) {
  std::string normalized;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    normalized += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return normalized;
}

}  // namespace pbload
