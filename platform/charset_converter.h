// The system's own conversions of character sets to UTF-8 (iconv, or Windows' code pages):
// a primitive with no choice of its own; forms/utf8_converter.h decides what to ask of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pbload {

// The system's conversion of one character set. Its output may be invalid UTF-8 (iconv
// passes some of it through); the caller repairs it.
class SystemCharacterSet {
 public:
  virtual ~SystemCharacterSet() = default;
  virtual void append(std::string_view text, std::string& out) = 0;
};

// Defined once per platform: nullptr when the system knows no character set of that name.
std::unique_ptr<SystemCharacterSet> open_system_character_set(const std::string& name);

// The name in capitals without '-' and '_', for comparing the spellings of one name.
std::string normalized_encoding_name(std::string_view name);

}  // namespace pbload
