// pbdump's command line: [OPTION]... [FILE], read into DumpOptions or a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pbdump/output_format.h"

namespace pbload::dump {

// The character set of the records' texts unless --encoding names another.
inline constexpr std::string_view kDefaultEncoding = "ISO-8859-1";

struct DumpOptions {
  Format format = Format::text;
  std::optional<std::string> encoding;  // given by --encoding; kDefaultEncoding otherwise
  bool header = true;                   // false under --no-header
  bool check = false;
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> count;
  bool help = false;
  bool version = false;
  std::string file = "PHONEBK";  // "-" is standard input

  // The character set the texts are read in; raw_encoding() when they pass unconverted.
  std::string encoding_name() const { return encoding.value_or(std::string(kDefaultEncoding)); }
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

extern const char* const kHelpText;
extern const char* const kVersionText;

}  // namespace pbload::dump
