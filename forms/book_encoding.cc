// The books' character set from the environment, with the built-in default behind it.
#include "forms/book_encoding.h"

#include <cstdlib>

#include "platform/charset_converter.h"

namespace pbload::forms {

std::string books_encoding(const char* variable_value) {
  if (variable_value == nullptr || *variable_value == '\0') return std::string(kDefaultEncoding);
  return variable_value;
}

std::string books_encoding_from_environment() {
  return books_encoding(std::getenv(kEncodingVariable));
}

bool is_raw_encoding(std::string_view name) {
  return normalized_encoding_name(name) == "RAW";
}

}  // namespace pbload::forms
