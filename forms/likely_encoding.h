// A guess at the character set a book's texts are really in, when they do not read as the
// one in use: UTF-8 bytes read as Windows-1252 show as "å±±ç”°", and Windows-1252 bytes
// read as UTF-8 as U+FFFD.
#pragma once

#include <string_view>

namespace pbload::forms {

// The set text more likely is in than in_use ("UTF-8" or "Windows-1252"), or "" when it
// reads as in_use or nothing tells.
std::string_view likely_encoding(std::string_view text, std::string_view in_use);

}  // namespace pbload::forms
