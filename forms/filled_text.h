// The one way the programs' message tables fill in their {fields}.
#pragma once

#include <string>
#include <string_view>

namespace pbload::forms {

// text with each {field} in it replaced by what append_field(field, text) appends: the one
// way the programs' message tables are filled in.
template <class AppendField>
std::string filled(std::string_view text, AppendField&& append_field) {
  std::string result;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    result += text.substr(0, open);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open);
    append_field(text.substr(open + 1, close - open - 1), result);
    text.remove_prefix(close + 1);
  }
  return result;
}

}  // namespace pbload::forms
