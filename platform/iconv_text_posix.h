// One text through iconv, with a byte or character it cannot convert replaced, never dropped.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace pbload::posix {

// What stands in for input iconv cannot convert, and how much of the input it covers.
enum class Unconvertible { byte_as_fffd, utf8_character_as_question_mark };

// Appends text converted by descriptor to out, from a reset state.
void append_through_iconv(iconv_t descriptor, std::string_view text, Unconvertible unconvertible,
                          std::string& out);

}  // namespace pbload::posix
