// The one way the programs put a text on a stream.
#pragma once

#include <cstdio>
#include <string_view>

namespace pbload::forms {

// The text as it is. A message that cannot be written has nowhere else to go.
inline void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace pbload::forms
