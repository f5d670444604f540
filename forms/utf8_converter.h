// Texts from the character set --encoding names to valid UTF-8: UTF-8, ISO-8859-1 and
// Windows-1252 here, every other set through the system (iconv, or Windows' code pages).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/charset_converter.h"

namespace pbload::forms {

class Utf8Converter {
 public:
  // nullopt for an empty name or one the system does not know.
  static std::optional<Utf8Converter> open(const std::string& encoding);

  // Appends text converted to UTF-8 to out. A byte that cannot be decoded becomes U+FFFD,
  // so the result is always valid UTF-8.
  void append(std::string_view text, std::string& out);

 private:
  enum class Kind { utf8, latin1, windows1252, system };
  Utf8Converter(Kind kind, std::unique_ptr<SystemCharacterSet> system)
      : kind_(kind), system_(std::move(system)) {}

  Kind kind_;
  std::unique_ptr<SystemCharacterSet> system_;
  std::string converted_;  // the system's output, before its repair
};

}  // namespace pbload::forms
