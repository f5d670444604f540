// pbdump's command line: [OPTION]... [FILE], read into DumpOptions or a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forms/book_encoding.h"
#include "forms/input_form.h"
#include "forms/output_format.h"
#include "forms/table_reader.h"
#include "pbdump/record_selection.h"

namespace pbload::dump {

using namespace forms;

// --duplicates: none, records whose bytes repeat an earlier record's, or records whose
// texts differ from an earlier record's only in case or blanks.
enum class Duplicates { none, exact, near };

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

// The long options' names, without "--", as the options table holds them.
std::vector<std::string_view> long_option_names();

extern const char* const kHelpText;
extern const char* const kVersionText;

}  // namespace pbload::dump
