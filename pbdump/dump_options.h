// pbdump's command line: [OPTION]... [FILE], read into DumpOptions or a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pbdump/output_format.h"

namespace pbload::dump {

struct DumpOptions {
  Format format = Format::text;
  std::optional<std::string> encoding;  // given by --encoding
  bool check = false;
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> count;
  bool help = false;
  bool version = false;
  std::string file = "PHONEBK";  // "-" is standard input
};

struct ParsedOptions {
  DumpOptions options;
  std::string error;  // a usage error, or empty
};

// arguments excludes the program's name.
ParsedOptions parse_options(std::span<const char* const> arguments);

extern const char* const kHelpText;
extern const char* const kVersionText;

}  // namespace pbload::dump
