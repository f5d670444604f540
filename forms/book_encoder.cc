// The phone book's character set reached from UTF-8 by inverting its decoding, byte by byte.
#include "forms/book_encoder.h"

#include "forms/book_encoding.h"
#include "forms/utf8_converter.h"
#include "forms/utf8_text.h"

namespace pbload::forms {
namespace {

// A byte that decodes to this gets no table entry, because it stands for no character that could
// be written back.
constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

std::optional<BookEncoder> BookEncoder::open(const std::string& encoding) {
  if (is_raw_encoding(encoding)) return BookEncoder(Kind::raw, {});
  // Needs no converter or table: append only checks the text and copies it.
  if (normalized_encoding_name(encoding) == "UTF8") return BookEncoder(Kind::utf8, {});
  std::optional<Utf8Converter> decoder = Utf8Converter::open(encoding);
  if (!decoder) return std::nullopt;
  std::unordered_map<char32_t, char> bytes;
  std::string decoded;
  // Byte 0 is never tried, so it gets no entry of its own.
  for (int value = 1; value < 256; ++value) {
    decoded.clear();
    auto byte = static_cast<char>(value);
    decoder->append({&byte, 1}, decoded);
    if (utf8_sequence_length(decoded) != decoded.size()) continue;  // not one character
    char32_t code_point = utf8_code_point(decoded);
    // emplace keeps an entry that is already there: if two bytes decode to the same character, the
    // lower byte is the one written.
    if (code_point != kReplacementCharacter) bytes.emplace(code_point, byte);
  }
  return BookEncoder(Kind::table, std::move(bytes));
}

// On failure, the characters before the offending one have already been appended to out and stay
// there.
std::optional<Unencodable> BookEncoder::append(std::string_view utf8, std::string& out) const {
  // Raw text is copied without a check, so even malformed UTF-8 goes through.
  if (kind_ == Kind::raw) {
    out += utf8;
    return std::nullopt;
  }
  while (!utf8.empty()) {
    std::size_t length = utf8_sequence_length(utf8);
    if (length == 0) return Unencodable{false, 0, {}};
    std::string_view sequence = utf8.substr(0, length);
    utf8.remove_prefix(length);
    if (kind_ == Kind::utf8) {
      out += sequence;
      continue;
    }
    char32_t code_point = utf8_code_point(sequence);
    auto found = bytes_.find(code_point);
    if (found == bytes_.end())
      return Unencodable{true, code_point, std::string(sequence)};
    out += found->second;
  }
  return std::nullopt;
}

}  // namespace pbload::forms
