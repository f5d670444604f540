// What a program's FILE may hold: a phone book, a listing pbload would load, or pbdump's own
// CSV, TSV or JSON lines to be made into records again.
#pragma once

#include <optional>
#include <string_view>

#include "forms/table_reader.h"

namespace pbload::forms {

// What FILE holds.
enum class Input { book, listing, csv, tsv, json };

// The table a csv, tsv or json input is read as.
constexpr TableForm table_form(Input input) {
  return input == Input::tsv ? TableForm::tsv : input == Input::json ? TableForm::json : TableForm::csv;
}

// The names input_named knows, for messages.
inline constexpr std::string_view kInputNames = "book, listing, csv, tsv or json";

// nullopt for a name that is none of kInputNames.
std::optional<Input> input_named(std::string_view name);

}  // namespace pbload::forms
