// pbdump's command line: [OPTION]... [FILE], read into DumpOptions or a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pbdump/book_encoding.h"
#include "pbdump/output_format.h"
#include "pbdump/record_selection.h"
#include "pbdump/table_reader.h"

namespace pbload::dump {

// What FILE holds: a phone book, a listing pbload would load, or pbdump's own CSV, TSV or
// JSON lines to be made into records again.
enum class Input { book, listing, csv, tsv, json };

// The table a csv, tsv or json input is read as.
constexpr TableForm table_form(Input input) {
  return input == Input::tsv ? TableForm::tsv : input == Input::json ? TableForm::json : TableForm::csv;
}

// --duplicates: none, records whose bytes repeat an earlier record's, or records whose
// texts differ from an earlier record's only in case or blanks.
enum class Duplicates { none, exact, near };

// The names input_named knows, for messages.
inline constexpr std::string_view kInputNames = "book, listing, csv, tsv or json";

// nullopt for a name that is none of kInputNames.
std::optional<Input> input_named(std::string_view name);

struct DumpOptions {
  Input input = Input::book;
  Format format = Format::text;  // a listing when the input is a table and none is named
  bool format_given = false;
  std::optional<std::string> encoding;  // given by --encoding; books_encoding otherwise
  bool header = true;                   // false under --no-header
  bool header_given = false;
  bool offset = false;  // the text table keeps its offset column on a narrow terminal
  bool check = false;
  std::optional<std::string> grep;  // only records whose texts hold it, in any case
  std::vector<TextField> grep_fields;  // the texts --grep looks in; empty for all four
  std::optional<KindSet> kinds;        // only records of these kinds
  Duplicates duplicates = Duplicates::none;
  std::vector<TextField> sort;       // the texts records are ordered by; empty: the book's order
  std::optional<std::string> diff;  // the other book to compare with
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> count;
  bool help = false;
  bool version = false;
  std::string file = "PHONEBK";  // "-" is standard input
  // PBLOAD_ENCODING's set, or kDefaultEncoding: the caller reads the environment.
  std::string books_encoding = std::string(kDefaultEncoding);

  // The character set the texts are read in; raw_encoding() when they pass unconverted.
  std::string encoding_name() const { return encoding.value_or(books_encoding); }
  // Whether records are selected, so that the status says whether any was, as grep's does.
  bool selecting() const {
    return grep.has_value() || kinds.has_value() || duplicates != Duplicates::none;
  }
};

struct ParsedOptions {
  DumpOptions options;
  std::string error;  // a usage error, or empty
};

// arguments excludes the program's name. Options are read by getopt_long, so a unique
// abbreviation of a long option is accepted and options may follow FILE.
ParsedOptions parse_options(std::span<const char* const> arguments);

// Whether an --encoding name asks for the bytes as they are ("raw").
bool is_raw_encoding(std::string_view name);

// The long options' names, without "--", as the options table holds them.
std::vector<std::string_view> long_option_names();

extern const char* const kHelpText;
extern const char* const kVersionText;

}  // namespace pbload::dump
