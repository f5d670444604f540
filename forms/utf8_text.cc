// The well-formed UTF-8 sequences of Unicode's table 3-7, checked one sequence at a time.
#include "forms/utf8_text.h"

#include <cstddef>

namespace pbload::forms {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Windows-1252's characters for 0x80-0x9F; 0 where it defines none.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// text must not be empty, as its first byte is read unconditionally. That byte sets the length and
// the second byte's range; later bytes need only be 0x80 to 0xBF.
std::size_t utf8_sequence_length(std::string_view text) {
  auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range narrows for a few first bytes
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    // E0 9F BF would decode to 0x7FF, which fits in two bytes.
    if (first == 0xE0) low = 0xA0;   // no over-long forms
    if (first == 0xED) high = 0x9F;  // no surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;   // no over-long forms
    if (first == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;  // a continuation byte, C0, C1, or F5 and above
  }
  // The size test comes first, so a sequence cut short is rejected before bytes past the end are
  // read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void append_valid_utf8(std::string_view text, std::string& out) {
  while (!text.empty()) {
    std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += kReplacement;
      // Skipping a single byte lets the next one start a sequence of its own: E2 82 41 gives two
      // U+FFFD, then "A".
      length = 1;
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
}

void append_latin1_as_utf8(std::string_view text, std::string& out) {
  // Where char is signed, 0xE9 without the cast would turn into a huge code point instead of
  // U+00E9, written C3 A9.
  for (char c : text) append_utf8(static_cast<unsigned char>(c), out);
}

void append_windows1252_as_utf8(std::string_view text, std::string& out) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // 0x80 finds 0x20AC; 0x81 finds 0 and so keeps its own value, as do bytes outside the table.
    char16_t high = byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : 0;
    append_utf8(high != 0 ? high : byte, out);
  }
}

char32_t utf8_code_point(std::string_view sequence) {
  auto byte = [sequence](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  // The mask below would strip bit 6 from a single byte, turning 0x41 into 0x01.
  if (sequence.size() == 1) return byte(0);
  // The shift leaves the first byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t code_point = byte(0) & (0x7F >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i) code_point = code_point << 6 | (byte(i) & 0x3F);
  return code_point;
}

// The range of code_point is not checked here, so callers must keep to it.
void append_utf8(char32_t code_point, std::string& out) {
  auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | code_point >> 6);
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | code_point >> 12);
    put(0x80 | (code_point >> 6 & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | code_point >> 18);
    put(0x80 | (code_point >> 12 & 0x3F));
    put(0x80 | (code_point >> 6 & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace pbload::forms
