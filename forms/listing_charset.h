// What a listing's character set means for its byte columns: whether a character may take
// more than one byte (UTF-8), and which bytes are no letter in an 8-bit set.
#pragma once

#include <bitset>
#include <optional>
#include <string>

namespace pbload::forms {

struct ListingCharset {
  std::string name;   // as the user gave it, for messages
  bool utf8 = false;  // else one byte is one character, as in every 8-bit set
  // Bytes an 8-bit set leaves undefined or makes control codes (ISO-8859-1's 0x80-0x9F);
  // none for a set of two-byte characters other than UTF-8, read a byte a column.
  std::bitset<256> no_letter{};

  // nullopt for a name the converter does not know; "raw" is 8-bit with every byte a letter.
  static std::optional<ListingCharset> open(const std::string& encoding);
};

}  // namespace pbload::forms
