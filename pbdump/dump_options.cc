// Long options in the GNU style: --name=value or --name value, and -- to end them.
#include "pbdump/dump_options.h"

#include <charconv>
#include <string_view>

namespace pbload::dump {
namespace {

bool parse_count(std::string_view text, std::uint64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Applies one option that takes a value; returns a usage error or "".
std::string apply_value(std::string_view name, std::string_view value, DumpOptions& options) {
  if (name == "--format") {
    std::optional<Format> format = format_named(value);
    if (!format) return "invalid format '" + std::string(value) + "' (text, tsv, csv or json)";
    options.format = *format;
  } else if (name == "--encoding") {
    if (value.empty()) return "option '--encoding' needs the name of a character set";
    options.encoding = std::string(value);
  } else if (name == "--skip" || name == "--count") {
    std::uint64_t number = 0;
    if (!parse_count(value, number)) {
      return "invalid number '" + std::string(value) + "' for " + std::string(name);
    }
    if (name == "--skip")
      options.skip = number;
    else
      options.count = number;
  }
  return "";
}

bool takes_value(std::string_view name) {
  return name == "--format" || name == "--encoding" || name == "--skip" || name == "--count";
}

}  // namespace

ParsedOptions parse_options(std::span<const char* const> arguments) {
  ParsedOptions parsed;
  DumpOptions& options = parsed.options;
  bool files_only = false;
  bool have_file = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (files_only || argument == "-" || !argument.starts_with("-")) {
      if (have_file) return {options, "only one FILE may be given"};
      options.file = std::string(argument);
      have_file = true;
      continue;
    }
    if (argument == "--") {
      files_only = true;
      continue;
    }
    std::size_t equals = argument.find('=');
    std::string_view name = argument.substr(0, equals);
    if (takes_value(name)) {
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return {options, "option '" + std::string(name) + "' requires an argument"};
      }
      if (std::string error = apply_value(name, value, options); !error.empty()) {
        return {options, error};
      }
    } else if (argument == "--check") {
      options.check = true;
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else {
      return {options, "unrecognized option '" + std::string(argument) + "'"};
    }
  }
  return parsed;
}

const char* const kHelpText =
    "Usage: pbdump [OPTION]... [FILE]\n"
    "Print the records of a phone-book file (PHONEBK by default; - reads standard input).\n"
    "\n"
    "  --format=FORMAT   text (aligned, the default), tsv, csv or json (JSON lines)\n"
    "  --encoding=NAME   character set of the texts, converted to UTF-8 (e.g. CP850,\n"
    "                    ISO-8859-1, UTF-8); JSON always converts, from ISO-8859-1 by default\n"
    "  --check           check every record instead of printing it\n"
    "  --skip=N          leave out the first N records\n"
    "  --count=N         print or check at most N records\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Only committed records are read: while a load is unfinished, FILE.pbload-undo names\n"
    "where they end.\n"
    "\n"
    "Exit status: 0 all well, 1 the file has problems (a partial record at the end, an\n"
    "undo record that cannot be trusted, or any problem --check finds), 2 a usage error,\n"
    "a file that cannot be read, or no memory.\n";

const char* const kVersionText = "pbdump (pbload) " PBLOAD_VERSION "\n";

}  // namespace pbload::dump
