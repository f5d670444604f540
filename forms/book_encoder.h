// UTF-8 texts back into the phone book's character set, for rows read from CSV, TSV or JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pbload::forms {

// Why a text cannot go into the book's character set.
struct Unencodable {
  bool utf8 = true;          // false: the text is no UTF-8
  char32_t code_point = 0;   // else the first character the set cannot hold
  std::string sequence;      // and its UTF-8 bytes
};

class BookEncoder {
 public:
  // nullopt for a name Utf8Converter does not know. "raw" keeps bytes as they are.
  static std::optional<BookEncoder> open(const std::string& encoding);

  // Appends utf8 in the book's character set to out and returns nullopt, or returns why it
  // cannot: it is no UTF-8, or the first character the set cannot hold.
  std::optional<Unencodable> append(std::string_view utf8, std::string& out) const;

 private:
  enum class Kind { raw, utf8, table };
  BookEncoder(Kind kind, std::unordered_map<char32_t, char> bytes)
      : kind_(kind), bytes_(std::move(bytes)) {}

  Kind kind_;
  // For an 8-bit set: the byte of each character a byte decodes to. Built by decoding each
  // byte, so what is read always writes back as the same byte.
  std::unordered_map<char32_t, char> bytes_;
};

}  // namespace pbload::forms
