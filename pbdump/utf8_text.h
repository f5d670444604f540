// UTF-8 that is always valid: repairing it byte by byte, and ISO-8859-1 turned into it.
#pragma once

#include <string>
#include <string_view>

namespace pbload::dump {

// Appends text to out with every byte that begins no well-formed UTF-8 sequence (over-long
// forms, surrogates, code points past U+10FFFF, a sequence cut short) replaced by U+FFFD.
void append_valid_utf8(std::string_view text, std::string& out);

// Appends text, read as ISO-8859-1 (every byte is the code point of its value), as UTF-8.
void append_latin1_as_utf8(std::string_view text, std::string& out);

}  // namespace pbload::dump
