// The books' character set from the environment, with the built-in default behind it.
#include "pbdump/book_encoding.h"

#include <cstdlib>

namespace pbload::dump {

std::string books_encoding(const char* variable_value) {
  if (variable_value == nullptr || *variable_value == '\0') return std::string(kDefaultEncoding);
  return variable_value;
}

std::string books_encoding_from_environment() {
  return books_encoding(std::getenv(kEncodingVariable));
}

}  // namespace pbload::dump
