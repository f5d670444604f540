// getopt_long driven over a copy of the arguments, and its error answers put in words.
#include "forms/command_line.h"

#include <cstring>

namespace pbload::forms {
namespace {

// The long options whose names start as argument's ("--fo=x" gives format).
std::vector<const option*> long_options_named(const CommandLine& line,
                                                std::string_view argument) {
  std::string_view name = argument.substr(2, argument.find('=') - 2);
  std::vector<const option*> found;
  for (const option& entry : line.long_options) {
    if (entry.name == nullptr || !std::string_view(entry.name).starts_with(name)) continue;
    if (entry.name == name) return {&entry};
    found.push_back(&entry);
  }
  return found;
}

// getopt_long's error answers put in words. optopt is a long option's value, a short
// option's character, or 0 for a long option it could not pin down; argument is the
// argument it stopped at.
std::string option_error(const CommandLine& line, int optopt_value, std::string_view argument) {
  if (optopt_value != 0 && optopt_value < kFirstLongOption) {
    std::string letter(1, static_cast<char>(optopt_value));
    const char* known = std::strchr(line.short_options + 1, optopt_value);
    if (known != nullptr && known[1] == ':')
      return "option requires an argument -- '" + letter + "'";
    return "invalid option -- '" + letter + "'";
  }
  std::vector<const option*> named = long_options_named(line, argument);
  if (named.empty()) return "unrecognized option '" + std::string(argument) + "'";
  if (named.size() > 1) {
    std::string error = "option '" + std::string(argument.substr(0, argument.find('='))) +
                        "' is ambiguous; possibilities:";
    for (const option* entry : named) error += " '--" + std::string(entry->name) + "'";
    return error;
  }
  std::string name = "--" + std::string(named.front()->name);
  if (argument.find('=') != std::string_view::npos && named.front()->has_arg == no_argument)
    return "option '" + name + "' doesn't allow an argument";
  return "option '" + name + "' requires an argument";
}

}  // namespace

std::string read_command_line(const CommandLine& line, std::span<const char* const> arguments,
                              const std::function<std::string(int, std::string_view)>& apply,
                              std::vector<std::string>& operands) {
  // getopt_long wants argv as main has it, and may reorder its pointers (not the texts).
  std::vector<char*> argv{const_cast<char*>(line.program)};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size() - 1);
  optind = 0;  // starts getopt afresh, with glibc and with mingw-w64 alike
  opterr = 0;
  int value = 0;
  while ((value = getopt_long(argc, argv.data(), line.short_options, line.long_options.data(),
                              nullptr)) != -1) {
    if (value == '?' || value == ':') {
      std::string_view stopped_at =
          optind > 0 && optind <= argc ? argv[static_cast<std::size_t>(optind - 1)] : "";
      // A short option within a group ("-cx") leaves optind where it was.
      if (optopt != 0 && optopt < kFirstLongOption) stopped_at = "";
      return option_error(line, optopt, stopped_at);
    }
    if (std::string error = apply(value, optarg ? optarg : ""); !error.empty()) return error;
  }
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  return "";
}

}  // namespace pbload::forms
