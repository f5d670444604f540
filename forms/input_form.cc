// The names of the input forms, as the command lines take them.
#include "forms/input_form.h"

#include <utility>

namespace pbload::forms {

std::optional<Input> input_named(std::string_view name) {
  constexpr std::pair<std::string_view, Input> kInputs[] = {{"book", Input::book},
                                                            {"listing", Input::listing},
                                                            {"csv", Input::csv},
                                                            {"tsv", Input::tsv},
                                                            {"json", Input::json}};
  for (const auto& [input_name, input] : kInputs) {
    if (input_name == name) return input;
  }
  return std::nullopt;
}

}  // namespace pbload::forms
