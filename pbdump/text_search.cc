// Texts compared as characters of the book's set, each folded to its small letter, so
// that "müller" finds "MÜLLER" in a Windows-1252 book whose bytes are 0xFC and 0xDC.
#include "pbdump/text_search.h"

#include "forms/utf8_text.h"
#include "pbdump/dump_options.h"

namespace pbload::dump {

using namespace forms;

namespace {

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    if ((length = utf8_sequence_length(text.substr(i))) == 0) return false;
  }
  return true;
}

std::u32string code_points(std::string_view utf8) {
  std::u32string points;
  for (std::size_t i = 0, length = 0; i < utf8.size(); i += length) {
    length = utf8_sequence_length(utf8.substr(i));
    points += length == 0 ? char32_t{0xFFFD} : utf8_code_point(utf8.substr(i, length));
    length = length == 0 ? 1 : length;
  }
  return points;
}

// Capitals whose small letter follows them: pairs from first to last, capital even or odd.
struct AlternatingCase {
  char32_t first;
  char32_t last;
};
constexpr AlternatingCase kAlternating[] = {
    {0x0100, 0x012F}, {0x0132, 0x0137}, {0x0139, 0x0148}, {0x014A, 0x0177}, {0x0179, 0x017E}};

}  // namespace

char32_t small_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x178) return 0xFF;  // Y with diaeresis, whose small letter is in Latin-1
  for (const AlternatingCase& range : kAlternating) {
    if (c >= range.first && c <= range.last && (c - range.first) % 2 == 0) return c + 1;
  }
  return c;
}

std::optional<TextSearch> TextSearch::open(std::string_view wanted, const std::string& encoding) {
  if (is_raw_encoding(encoding)) {
    TextSearch search(std::nullopt);
    search.wanted_ = search.folded(wanted);
    return search;
  }
  std::optional<Utf8Converter> converter = Utf8Converter::open(encoding);
  if (!converter) return std::nullopt;
  TextSearch search(std::move(converter));
  // Typed on a UTF-8 terminal, or else given in the book's own bytes.
  std::string utf8;
  if (is_valid_utf8(wanted)) {
    utf8 = wanted;
  } else {
    search.converter_->append(wanted, utf8);
  }
  for (char32_t c : code_points(utf8)) search.wanted_ += small_letter(c);
  return search;
}

std::u32string TextSearch::folded(std::string_view text) {
  std::u32string points;
  if (!converter_) {
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      points += byte < 0x80 ? small_letter(byte) : char32_t{byte};
    }
    return points;
  }
  utf8_.clear();
  converter_->append(text, utf8_);
  for (char32_t c : code_points(utf8_)) points += small_letter(c);
  return points;
}

bool TextSearch::matches(const RecordTexts& texts) {
  for (std::string_view text :
       {texts.wide_text, texts.mid_text, texts.composite_text, texts.short_text}) {
    if (holds(text)) return true;
  }
  return false;
}

}  // namespace pbload::dump
