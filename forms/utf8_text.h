// UTF-8 that is always valid: repairing it byte by byte, and the built-in 8-bit sets turned
// into it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pbload::forms {

// Appends text to out with every byte that begins no well-formed UTF-8 sequence (over-long
// forms, surrogates, code points past U+10FFFF, a sequence cut short) replaced by U+FFFD.
void append_valid_utf8(std::string_view text, std::string& out);

// Appends text, read as ISO-8859-1 (every byte is the code point of its value), as UTF-8.
void append_latin1_as_utf8(std::string_view text, std::string& out);

// Appends text, read as Windows-1252, as UTF-8. The five bytes that set leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their ISO-8859-1 code points, so every byte reads.
void append_windows1252_as_utf8(std::string_view text, std::string& out);

// The length of the well-formed UTF-8 sequence text starts with, or 0 when it starts none.
std::size_t utf8_sequence_length(std::string_view text);

// The code point of a well-formed sequence of utf8_sequence_length bytes.
char32_t utf8_code_point(std::string_view sequence);

// Appends code_point (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(char32_t code_point, std::string& out);

}  // namespace pbload::forms
