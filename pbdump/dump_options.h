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

namespace pbload::dump {

using namespace forms;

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
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> count;
  bool help = false;
  bool version = false;
  std::string file = "PHONEBK";  // "-" is standard input
  // PBLOAD_ENCODING's set, or kDefaultEncoding: the caller reads the environment.
  std::string books_encoding = std::string(kDefaultEncoding);

  // The character set the texts are read in; raw_encoding() when they pass unconverted.
  std::string encoding_name() const { return encoding.value_or(books_encoding); }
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
