// The phone book's character set reached from UTF-8 by inverting its decoding, byte by byte.
#include "forms/book_encoder.h"

#include <cstdio>

#include "forms/book_encoding.h"
#include "forms/utf8_converter.h"
#include "forms/utf8_text.h"

namespace pbload::forms {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

std::string unholdable(char32_t code_point, std::string_view sequence) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  bool control = code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
  std::string why = "holds ";
  if (!control) why.append("'").append(sequence).append("' ");
  return why.append("(").append(name).append("), which the book's character set cannot hold");
}

}  // namespace

std::optional<BookEncoder> BookEncoder::open(const std::string& encoding) {
  if (is_raw_encoding(encoding)) return BookEncoder(Kind::raw, {});
  if (normalized_encoding_name(encoding) == "UTF8") return BookEncoder(Kind::utf8, {});
  std::optional<Utf8Converter> decoder = Utf8Converter::open(encoding);
  if (!decoder) return std::nullopt;
  std::unordered_map<char32_t, char> bytes;
  std::string decoded;
  for (int value = 1; value < 256; ++value) {
    decoded.clear();
    auto byte = static_cast<char>(value);
    decoder->append({&byte, 1}, decoded);
    if (utf8_sequence_length(decoded) != decoded.size()) continue;  // not one character
    char32_t code_point = utf8_code_point(decoded);
    if (code_point != kReplacementCharacter) bytes.emplace(code_point, byte);
  }
  return BookEncoder(Kind::table, std::move(bytes));
}

std::string BookEncoder::append(std::string_view utf8, std::string& out) const {
  if (kind_ == Kind::raw) {
    out += utf8;
    return "";
  }
  while (!utf8.empty()) {
    std::size_t length = utf8_sequence_length(utf8);
    if (length == 0)
      return "is not valid UTF-8 (a table in the book's own character set, as a spreadsheet "
             "may save it, reads with -e raw)";
    std::string_view sequence = utf8.substr(0, length);
    utf8.remove_prefix(length);
    if (kind_ == Kind::utf8) {
      out += sequence;
      continue;
    }
    char32_t code_point = utf8_code_point(sequence);
    auto found = bytes_.find(code_point);
    if (found == bytes_.end()) return unholdable(code_point, sequence);
    out += found->second;
  }
  return "";
}

}  // namespace pbload::forms
