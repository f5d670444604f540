// How wide pbdump's text table may be on a console, the same way on every platform.
#include "pbdump/console_width.h"

#include <charconv>
#include <string_view>

namespace pbload::dump {

std::size_t chosen_columns(const char* columns_variable, std::size_t window_columns) {
  std::size_t columns = 0;
  if (columns_variable != nullptr) {
    std::string_view text(columns_variable);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
    if (error != std::errc() || end != text.data() + text.size()) columns = 0;
  }
  if (columns > 0) return columns;
  return window_columns > 0 ? window_columns : 80;
}

}  // namespace pbload::dump
