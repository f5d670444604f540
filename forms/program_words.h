// What pbdump and pbedit say alike: text put on a stream, a usage error, and a character
// set neither knows.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pbload::forms {

// The text as it is. A message that cannot be written has nowhere else to go.
inline void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// A usage error, after the program's name, with the way to its help.
inline std::string usage_words(std::string_view program, std::string_view reason) {
  std::string text(program);
  text.append(": ").append(reason).append("\nTry '").append(program);
  return text.append(" --help' for more information.\n");
}

inline std::string unknown_encoding_words(std::string_view encoding) {
  return "unknown encoding '" + std::string(encoding) + "'";
}

}  // namespace pbload::forms
