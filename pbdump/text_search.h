// pbdump --grep: whether a record's texts hold a text, letters of either case alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "forms/utf8_converter.h"
#include "record/record_texts.h"

namespace pbload::dump {

using namespace forms;

class TextSearch {
 public:
  // The texts are read in encoding, as the output reads them; raw compares bytes, with
  // only ASCII letters folded. wanted is UTF-8, or else bytes of the book's character set.
  // nullopt for an encoding Utf8Converter does not know.
  static std::optional<TextSearch> open(std::string_view wanted, const std::string& encoding);

  // Whether wide_text, mid_text, composite_text or short_text holds the text.
  bool matches(const RecordTexts& texts);
  // Whether one text holds it.
  bool holds(std::string_view text) { return folded(text).find(wanted_) != std::u32string::npos; }
  // text's characters, each folded to its small letter.
  std::u32string folded(std::string_view text);

 private:
  explicit TextSearch(std::optional<Utf8Converter> converter) : converter_(std::move(converter)) {}

  std::optional<Utf8Converter> converter_;  // none when bytes are compared as they are
  std::u32string wanted_;
  std::string utf8_;  // a text converted, kept to reuse its room
};

// The small letter of a Latin, Greek or Cyrillic capital; any other character as it is.
char32_t small_letter(char32_t c);

}  // namespace pbload::dump
