// Shell quoting of file names for messages, after the style the system's own tools use.
#include "forms/quoted_name.h"

#include <algorithm>
#include <cstdio>

#include "forms/utf8_text.h"

namespace pbload::forms {
namespace {

bool is_plain(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') ||
         std::string_view("%+,-./:=@^_").find(c) != std::string_view::npos;
}

// The length of the printable character text starts with, or 0 for a control character
// (C0, DEL, C1) or a byte that begins no UTF-8 sequence.
std::size_t printable_length(std::string_view text) {
  auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20 || byte == 0x7F) return 0;
  if (byte < 0x80) return 1;
  std::size_t length = utf8_sequence_length(text);
  if (length == 0 || utf8_code_point(text.substr(0, length)) < 0xA0) return 0;
  return length;
}

bool needs_escapes(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = printable_length(name.substr(i));
    if (length == 0) return true;
    i += length;
  }
  return false;
}

// One byte inside $'...': the shell's named escapes, else three octal digits.
std::string dollar_escape(unsigned char byte) {
  constexpr std::string_view kNamed = "\a\b\t\n\v\f\r";
  constexpr std::string_view kLetters = "abtnvfr";
  if (std::size_t at = kNamed.find(static_cast<char>(byte)); at != std::string_view::npos && byte)
    return std::string("\\") + kLetters[at];
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
  return escaped;
}

}  // namespace

std::string quoted_name(std::string_view name) {
  bool escapes = needs_escapes(name);
  if (!name.empty() && !escapes && std::all_of(name.begin(), name.end(), [](char c) {
        return is_plain(c) || static_cast<unsigned char>(c) >= 0x80;
      })) {
    return std::string(name);
  }
  if (!escapes && name.find('\'') != std::string_view::npos &&
      name.find_first_of("\"$`\\!") == std::string_view::npos) {
    return "\"" + std::string(name) + "\"";
  }
  // Inside '...' every byte stands for itself; a run of escapes closes it for a $'...'.
  std::string quoted = "'";
  bool in_dollar = false;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = printable_length(name.substr(i));
    if (length == 0) {
      if (!in_dollar) quoted += "'$'";
      in_dollar = true;
      quoted += dollar_escape(static_cast<unsigned char>(name[i++]));
      continue;
    }
    if (in_dollar) quoted += "''";
    in_dollar = false;
    std::string_view character = name.substr(i, length);
    quoted += character == "'" ? std::string("'\\''") : std::string(character);
    i += length;
  }
  return quoted + "'";
}

}  // namespace pbload::forms
